// Stored length-prefixed strings.
#include "base/coding.h"

#include <cstring>

namespace fw {

// The result takes n bytes as they stand, so zero bytes within the text are kept.
std::string LoadPString(const uint8_t* field, size_t cap) {
  size_t n = field[0];
  if (n > cap) n = cap;
  return std::string(reinterpret_cast<const char*>(field + 1), n);
}

void StorePString(uint8_t* field, size_t cap, std::string_view s) {
  size_t n = s.size() > cap ? cap : s.size();
  // Needs cap at most 255: a larger n would wrap here.
  field[0] = static_cast<uint8_t>(n);
  std::memcpy(field + 1, s.data(), n);
}

}  // namespace fw
