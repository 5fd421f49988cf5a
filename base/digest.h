// SHA-1 of file contents, fed in pieces (CRC-32 is base/checksum.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct sha1_ctx;

namespace fw {

class Sha1 {
 public:
  Sha1();
  ~Sha1();
  Sha1(Sha1&&) noexcept;
  Sha1& operator=(Sha1&&) noexcept;
  void Add(const void* data, size_t count);
  std::string Hex();  // 40 lower-case hex digits; ends the digest

 private:
  std::unique_ptr<sha1_ctx> ctx_;
  std::string hex_;  // once the digest is ended
};

}  // namespace fw
