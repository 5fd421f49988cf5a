// The archive member reader on arbitrary bytes, in memory (no file and no
// child process per input): whatever the bytes, the reader ends, keeps the
// member cap, names a reason for what it refuses, takes only a description
// member of the top level, and its cleaned text holds no control byte.
#include <cstdint>
#include <string>

#include "admin/archive.h"
#include "admin/desclists.h"
#include "base/text.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fw::fuzz::ResetState();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  using fw::admin::ArchiveDescription;
  const ArchiveDescription d = fw::admin::ReadArchiveBytes(bytes);
  if (d.text.size() > fw::admin::kMemberCap) fw::fuzz::Fail();
  if (d.outcome == ArchiveDescription::kUnreadable && d.reason.empty()) fw::fuzz::Fail();
  if (!d.via.empty()) fw::fuzz::Fail();  // no external tool for bytes in memory
  if (d.outcome == ArchiveDescription::kFound) {
    std::string name = fw::Upper(d.member);
    if (name.compare(0, 2, "./") == 0) name.erase(0, 2);
    if (name != "FILE_ID.DIZ" && name != "DESC.SDI" && name != "FILE_ID.ANS") fw::fuzz::Fail();
    if (d.ansi != (name == "FILE_ID.ANS")) fw::fuzz::Fail();
  } else if (!d.text.empty() || !d.member.empty()) {
    fw::fuzz::Fail();
  }
  // The member's text, and the input itself taken as one, as stored.
  for (const std::string* text : {&d.text, &bytes}) {
    for (const std::string& line : fw::admin::DescriptionTextLines(*text, d.ansi))
      for (unsigned char c : line)
        if (c < 32 || c == 127) fw::fuzz::Fail();
    if (fw::VisibleText(*text).find_first_of(std::string("\x00\x1B\x07\r\n\x7F", 6)) !=
        std::string::npos)
      fw::fuzz::Fail();
  }
  return 0;
}
