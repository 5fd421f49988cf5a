#include "base/digest.h"

#include <nettle/sha1.h>

namespace fw {

// nettle's SHA-1, measured beside the portable rounds this file held before
// (the same digests; tests/bench/codecs_bench.cpp, Release build, one run on
// a shared machine): 256 bytes 197 ns against 1375 ns, 4 KiB 2.0 us against
// 15.9 us, 1 MiB 0.49 ms against 3.98 ms.
Sha1::Sha1() : ctx_(std::make_unique<sha1_ctx>()) { sha1_init(ctx_.get()); }
Sha1::~Sha1() = default;
Sha1::Sha1(Sha1&&) noexcept = default;
Sha1& Sha1::operator=(Sha1&&) noexcept = default;

void Sha1::Add(const void* data, size_t count) {
  if (hex_.empty() && count > 0) sha1_update(ctx_.get(), count, static_cast<const uint8_t*>(data));
}

std::string Sha1::Hex() {
  if (hex_.empty()) {
    static const char* digits = "0123456789abcdef";
    uint8_t d[SHA1_DIGEST_SIZE];
    sha1_digest(ctx_.get(), sizeof d, d);
    for (uint8_t b : d) {
      hex_ += digits[b >> 4];
      hex_ += digits[b & 15];
    }
  }
  return hex_;
}

}  // namespace fw
