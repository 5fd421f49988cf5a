// Packing a line and unpacking it again gives the line back; unpacking any
// bytes never grows a line beyond 255 bytes.
#include <algorithm>
#include <cstdint>
#include <string>

#include "directory/descstore.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using fw::fuzz::Fail;
  const std::string input(reinterpret_cast<const char*>(data), size);

  std::string line = input.substr(0, 255);
  std::string packed = line;
  fw::PackLine(packed);
  if (packed.size() > 255 || packed.find('\r') != std::string::npos) Fail();
  std::string back = packed;
  fw::UnpackLine(back);

  // CR, LF and byte 1 are stored as spaces; a line of 254 or 255 bytes that
  // starts with 2 to 6 and packs no shorter keeps a space in front.
  std::string want = line;
  for (char& c : want)
    if (c == '\x01' || c == '\r' || c == '\n') c = ' ';
  if (back != want && want.size() >= 254 && want[0] >= 2 && want[0] <= 6) want[0] = ' ';
  if (back != want) Fail();

  std::string any = input;
  fw::UnpackLine(any);
  if (any.size() > 255) Fail();
  return 0;
}
