// SHA-1 of file contents, fed in pieces (CRC-32 is base/checksum.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fw {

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
