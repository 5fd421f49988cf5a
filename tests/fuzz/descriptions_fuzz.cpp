// Description members made of arbitrary bytes: the cleaning of a
// FILE_ID.DIZ (or FILE_ID.ANS) and the short and long description cut from
// it. Every result must keep its limits; a crash, a hang or a sanitizer
// report is a failure. (The archive reader has a target of its own.)
#include <cstdint>
#include <string>
#include <vector>

#include "admin/desclists.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  for (bool ansi : {false, true}) {
    std::vector<std::string> lines = fw::admin::DescriptionTextLines(bytes, ansi);
    for (const std::string& l : lines)
      if (l.find_first_of("\r\n\x1A") != std::string::npos) fw::fuzz::Fail();
    fw::fuzz::CheckDescription(fw::admin::SplitDescription(lines));
  }
  return 0;
}
