// Checksums against their published check values, fed whole and in pieces,
// and code page 437 text at the edges of its table and against iconv's.
#include <gtest/gtest.h>
#include <iconv.h>

#include "base/text.h"
#include "base/checksum.h"
#include "base/digest.h"

namespace fw {
namespace {

struct Vector {
  std::string input, crc32, sha1;
};

const Vector kVectors[] = {
    {"", "00000000", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {"123456789", "cbf43926", "f7c3bc1d808e04732adf679965ccc34ca7ae3441"},
    {"abc", "352441c2", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    // 56 bytes: the padding needs a second block.
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "171a3f5f",
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
};

std::string CrcHex(uint32_t v) {
  char b[9];
  std::snprintf(b, sizeof b, "%08x", v);
  return b;
}

TEST(Digest, KnownValuesWholeAndInPieces) {
  for (const Vector& v : kVectors) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(v.input.data());
    EXPECT_EQ(CrcHex(Crc32(bytes, v.input.size())), v.crc32) << v.input;
    Sha1 s;
    s.Add(v.input.data(), v.input.size());
    EXPECT_EQ(s.Hex(), v.sha1) << v.input;
    uint32_t c2 = 0;
    Sha1 s2;
    for (size_t i = 0; i < v.input.size(); ++i) {
      c2 = Crc32(bytes + i, 1, c2);
      s2.Add(bytes + i, 1);
    }
    EXPECT_EQ(CrcHex(c2), v.crc32) << v.input;
    EXPECT_EQ(s2.Hex(), v.sha1) << v.input;
  }
}

TEST(Digest, NothingAddedKeepsTheValue) {
  EXPECT_EQ(Crc32(nullptr, 0, 0xCBF43926u), 0xCBF43926u);
  Sha1 s;
  s.Add(nullptr, 0);
  EXPECT_EQ(s.Hex(), kVectors[0].sha1);
  EXPECT_EQ(s.Hex(), kVectors[0].sha1);  // asked again after the end
}

TEST(Digest, MillionLetters) {
  std::string a(1000000, 'a');
  Sha1 s;
  s.Add(a.data(), 999);
  s.Add(a.data() + 999, a.size() - 999);
  EXPECT_EQ(s.Hex(), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(DosText, CodePage437BytesBecomeTheirCharacters) {
  EXPECT_EQ(DosTextToUtf8("A\tz~"), "A\tz~");
  EXPECT_EQ(DosTextToUtf8("\x80"), "\xC3\x87");                    // C cedilla
  EXPECT_EQ(DosTextToUtf8("\xB0\xC4\xDB"), "\xE2\x96\x91\xE2\x94\x80\xE2\x96\x88");  // shade, line, block
  EXPECT_EQ(DosTextToUtf8("\xE1"), "\xC3\x9F");                    // sharp s
  EXPECT_EQ(DosTextToUtf8("\xFF"), "\xC2\xA0");                    // no-break space
}

// glibc's IBM437 converter is an independent table of the same code page:
// every byte alone, and texts mixing the halves, come out the same.
TEST(DosText, SameAsIconvOnEveryByte) {
  iconv_t cd = iconv_open("UTF-8", "IBM437");
  if (cd == iconv_t(-1)) GTEST_SKIP() << "iconv has no IBM437 here";
  auto viaIconv = [&](const std::string& in) {
    std::string out(in.size() * 3, '\0');
    char* src = const_cast<char*>(in.data());
    size_t left = in.size(), room = out.size();
    char* dst = out.data();
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    EXPECT_NE(iconv(cd, &src, &left, &dst, &room), size_t(-1));
    out.resize(out.size() - room);
    return out;
  };
  std::string all;
  for (int b = 0; b < 256; ++b) {
    const std::string one(1, char(b));
    EXPECT_EQ(DosTextToUtf8(one), viaIconv(one)) << "byte " << b;
    all += one;
  }
  for (const std::string& text : {all, std::string("\xC9\xCD\xBB Caf\x82 \xAB\xBD\xBB \xFF\xFE end"),
                                  std::string(255, '\xDB'), std::string()})
    EXPECT_EQ(DosTextToUtf8(text), viaIconv(text));
  iconv_close(cd);
}

}  // namespace
}  // namespace fw
