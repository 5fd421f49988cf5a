// Checksums of file contents: CRC-32 (the one ZIP archives use) and SHA-1,
// both fed in pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fw {

class Crc32 {
 public:
  void Add(const void* data, size_t count);
  uint32_t Value() const { return ~state_; }
  std::string Hex() const;  // 8 lower-case hex digits

 private:
  uint32_t state_ = 0xFFFFFFFFu;
};

class Sha1 {
 public:
  Sha1();
  void Add(const void* data, size_t count);
  std::string Hex();  // 40 lower-case hex digits; ends the digest

 private:
  void Block(const uint8_t* p);
  uint32_t h_[5];
  uint8_t buffer_[64];
  size_t used_ = 0;
  uint64_t total_ = 0;
  bool done_ = false;
};

}  // namespace fw
