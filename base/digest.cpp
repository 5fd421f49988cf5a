/*
 * Computes a SHA-1 digest of data that arrives in pieces of any size. Add gathers bytes in a
 * 64-byte buffer and hands each full one to Block, which mixes it into the five state words. Hex
 * pads the message and prints those words, so every Add must come before the first Hex.
 */
#include "base/digest.h"

#include <cstring>

namespace fw {
namespace {

std::string HexWord(uint32_t v) {
  static const char* d = "0123456789abcdef";
  std::string s(8, '0');
  for (int i = 7; i >= 0; --i, v >>= 4) s[size_t(i)] = d[v & 15];
  return s;
}

uint32_t Rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

}  // namespace

Sha1::Sha1() : h_{0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u} {}

void Sha1::Block(const uint8_t* p) {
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
    uint32_t t = Rotl(a, 5) + f + e + k + w[i];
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

void Sha1::Add(const void* data, size_t count) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  total_ += count;
  while (count > 0) {
    size_t n = std::min(count, sizeof buffer_ - used_);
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

std::string Sha1::Hex() {
  if (!done_) {
    // Taken before padding, because Add counts the padding bytes in total_ too.
    uint64_t bits = total_ * 8;
    uint8_t pad = 0x80;
    // A 3-byte message gets 0x80, 52 zeros and the 8-byte length, one block in all; with 56 or
    // more bytes buffered, the zeros run on into another block.
    Add(&pad, 1);
    uint8_t zero = 0;
    while (used_ != 56) Add(&zero, 1);
    uint8_t len[8];
    for (int i = 0; i < 8; ++i) len[i] = uint8_t(bits >> (56 - 8 * i));
    Add(len, 8);
    done_ = true;
  }
  std::string s;
  for (uint32_t v : h_) s += HexWord(v);
  return s;
}

}  // namespace fw
