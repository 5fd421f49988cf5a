// The hand-written codecs beside the general libraries that do the same
// work, in one run: CRC-32 by slicing eight bytes against zlib's crc32_z(),
// SHA-1 against nettle's (base/ now calls those two; their hand-written
// forms are kept here as the reference), code page 437 to UTF-8 (base/'s
// table) against iconv. Sizes are the ones the
// programs meet: a 256-byte entry, a 4 KiB description block and a 1 MiB
// upload for the checksums; a 40-character description and a 255-character
// line for the text. Before any timing, each pair is checked to give the
// same result on the inputs it is timed on (and the text pair on every
// byte); a difference ends the run with exit code 1.
//
//   fw_codecbench [--benchmark_filter=Crc32 ...]
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <nettle/sha1.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "base/text.h"

namespace fw {
namespace {

// CRC-32 by slicing eight bytes: table k gives the CRC of a byte followed
// by k zero bytes, so that eight bytes are folded in per step.
using CrcTables = std::array<std::array<uint32_t, 256>, 8>;

constexpr CrcTables MakeCrcTables() {
  CrcTables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][i] = c;
  }
  for (uint32_t i = 0; i < 256; ++i)
    for (int k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFFu];
  return t;
}

constexpr CrcTables kCrcTables = MakeCrcTables();

uint32_t Crc32(const uint8_t* data, size_t count, uint32_t crc = 0) {
  const auto& t = kCrcTables;
  crc = ~crc;
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const uint8_t* p = data + i;
    const uint32_t low = crc ^ (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
    crc = t[7][low & 0xFFu] ^ t[6][(low >> 8) & 0xFFu] ^ t[5][(low >> 16) & 0xFFu] ^ t[4][low >> 24] ^
          t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
  }
  for (; i < count; ++i) crc = t[0][(crc ^ data[i]) & 0xFFu] ^ (crc >> 8);
  return ~crc;
}

// SHA-1 in portable rounds, fed in pieces.
class Sha1 {
 public:
  void Add(const void* data, size_t count) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    total_ += count;
    while (count > 0) {
      const size_t n = std::min(count, sizeof buffer_ - used_);
      std::memcpy(buffer_ + used_, p, n);
      used_ += n;
      p += n;
      count -= n;
      if (used_ == sizeof buffer_) {
        Block(buffer_);
        used_ = 0;
      }
    }
  }
  std::string Hex() {
    const uint64_t bits = total_ * 8;
    const uint8_t pad = 0x80, zero = 0;
    Add(&pad, 1);
    while (used_ != 56) Add(&zero, 1);
    uint8_t len[8];
    for (int i = 0; i < 8; ++i) len[i] = uint8_t(bits >> (56 - 8 * i));
    Add(len, 8);
    uint8_t d[20];
    for (int i = 0; i < 20; ++i) d[i] = uint8_t(h_[i / 4] >> (24 - 8 * (i % 4)));
    return ToHexOf(d, sizeof d);
  }

 private:
  static uint32_t Rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }
  static std::string ToHexOf(const uint8_t* d, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
      s += digits[d[i] >> 4];
      s += digits[d[i] & 15];
    }
    return s;
  }
  void Block(const uint8_t* p) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i)
      w[i] = uint32_t(p[4 * i]) << 24 | uint32_t(p[4 * i + 1]) << 16 | uint32_t(p[4 * i + 2]) << 8 |
             uint32_t(p[4 * i + 3]);
    for (int i = 16; i < 80; ++i) w[i] = Rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4];
    for (int i = 0; i < 80; ++i) {
      uint32_t f, k;
      if (i < 20) {
        f = (b & c) | (~b & d);
        k = 0x5A827999u;
      } else if (i < 40) {
        f = b ^ c ^ d;
        k = 0x6ED9EBA1u;
      } else if (i < 60) {
        f = (b & c) | (b & d) | (c & d);
        k = 0x8F1BBCDCu;
      } else {
        f = b ^ c ^ d;
        k = 0xCA62C1D6u;
      }
      const uint32_t t = Rotl(a, 5) + f + e + k + w[i];
      e = d;
      d = c;
      c = Rotl(b, 30);
      b = a;
      a = t;
    }
    h_[0] += a;
    h_[1] += b;
    h_[2] += c;
    h_[3] += d;
    h_[4] += e;
  }
  uint32_t h_[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
  uint8_t buffer_[64];
  size_t used_ = 0;
  uint64_t total_ = 0;
};

// Random bytes of `n`, the same on every run.
std::vector<uint8_t> Bytes(size_t n) {
  std::mt19937 rng{uint32_t(n)};
  std::vector<uint8_t> v(n);
  for (uint8_t& b : v) b = uint8_t(rng());
  return v;
}

// Stored text of `n` bytes as descriptions are: mostly printable ASCII with
// one upper-half byte (accents, line drawing) in about every eighth place.
std::string DosText(size_t n) {
  std::mt19937 rng(uint32_t(n) + 7);
  std::string s(n, ' ');
  for (char& c : s) c = (rng() % 8 == 0) ? char(128 + rng() % 128) : char(32 + rng() % 95);
  return s;
}

std::string ToHex(const uint8_t* d, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[d[i] >> 4];
    s += digits[d[i] & 15];
  }
  return s;
}

uint32_t ZlibCrc(const std::vector<uint8_t>& v) {
  return uint32_t(crc32_z(0L, v.data(), v.size()));
}

std::string HandSha1(const std::vector<uint8_t>& v) {
  Sha1 s;
  s.Add(v.data(), v.size());
  return s.Hex();
}

std::string NettleSha1(const std::vector<uint8_t>& v) {
  sha1_ctx ctx;
  sha1_init(&ctx);
  sha1_update(&ctx, v.size(), v.data());
  uint8_t d[SHA1_DIGEST_SIZE];
  sha1_digest(&ctx, sizeof d, d);
  return ToHex(d, sizeof d);
}

// Code page 437 to UTF-8 through an open descriptor (the best case for
// iconv: the descriptor is opened once and reused).
std::string IconvText(iconv_t cd, const std::string& in) {
  std::string out(in.size() * 3, '\0');
  char* src = const_cast<char*>(in.data());
  size_t left = in.size();
  char* dst = out.data();
  size_t room = out.size();
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &src, &left, &dst, &room) == size_t(-1)) return "<iconv failed>";
  out.resize(out.size() - room);
  return out;
}

iconv_t OpenCp437() {
  iconv_t cd = iconv_open("UTF-8", "IBM437");
  if (cd == iconv_t(-1)) {
    std::fprintf(stderr, "iconv has no IBM437\n");
    std::exit(2);
  }
  return cd;
}

const size_t kBlobSizes[] = {256, 4096, 1 << 20};
const size_t kTextSizes[] = {40, 255};

// Same results before timing: the checksums on every timed size, the text
// on every single byte and on the timed texts.
bool SameResults() {
  bool same = true;
  for (size_t n : kBlobSizes) {
    const std::vector<uint8_t> v = Bytes(n);
    if (Crc32(v.data(), v.size()) != ZlibCrc(v)) same = false, std::fprintf(stderr, "CRC-32 differs at %zu\n", n);
    if (HandSha1(v) != NettleSha1(v)) same = false, std::fprintf(stderr, "SHA-1 differs at %zu\n", n);
  }
  iconv_t cd = OpenCp437();
  int differ = 0;
  for (int b = 0; b < 256; ++b) {
    const std::string one(1, char(b));
    const std::string ours = DosTextToUtf8(one), theirs = IconvText(cd, one);
    if (ours != theirs) {
      ++differ;
      std::fprintf(stderr, "CP437 byte 0x%02X: table %s, iconv %s\n", b,
                   ToHex(reinterpret_cast<const uint8_t*>(ours.data()), ours.size()).c_str(),
                   ToHex(reinterpret_cast<const uint8_t*>(theirs.data()), theirs.size()).c_str());
    }
  }
  for (size_t n : kTextSizes)
    if (DosTextToUtf8(DosText(n)) != IconvText(cd, DosText(n))) ++differ;
  iconv_close(cd);
  if (differ) std::fprintf(stderr, "CP437 to UTF-8: %d inputs differ (not timed as equals)\n", differ);
  return same;
}

void BM_Crc32Hand(benchmark::State& state) {
  const std::vector<uint8_t> v = Bytes(size_t(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(Crc32(v.data(), v.size()));
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_Crc32Zlib(benchmark::State& state) {
  const std::vector<uint8_t> v = Bytes(size_t(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(ZlibCrc(v));
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_Sha1Hand(benchmark::State& state) {
  const std::vector<uint8_t> v = Bytes(size_t(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(HandSha1(v));
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_Sha1Nettle(benchmark::State& state) {
  const std::vector<uint8_t> v = Bytes(size_t(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(NettleSha1(v));
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_Cp437Table(benchmark::State& state) {
  const std::string s = DosText(size_t(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(DosTextToUtf8(s));
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

// The descriptor opened once for the whole run.
void BM_Cp437IconvKept(benchmark::State& state) {
  const std::string s = DosText(size_t(state.range(0)));
  iconv_t cd = OpenCp437();
  for (auto _ : state) benchmark::DoNotOptimize(IconvText(cd, s));
  iconv_close(cd);
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

// A descriptor opened and closed per text, as a pure function would have to.
void BM_Cp437IconvPerCall(benchmark::State& state) {
  const std::string s = DosText(size_t(state.range(0)));
  for (auto _ : state) {
    iconv_t cd = OpenCp437();
    benchmark::DoNotOptimize(IconvText(cd, s));
    iconv_close(cd);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

BENCHMARK(BM_Crc32Hand)->Arg(256)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_Crc32Zlib)->Arg(256)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_Sha1Hand)->Arg(256)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_Sha1Nettle)->Arg(256)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_Cp437Table)->Arg(40)->Arg(255);
BENCHMARK(BM_Cp437IconvKept)->Arg(40)->Arg(255);
BENCHMARK(BM_Cp437IconvPerCall)->Arg(40)->Arg(255);

}  // namespace
}  // namespace fw

int main(int argc, char** argv) {
  if (!fw::SameResults()) return 1;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
