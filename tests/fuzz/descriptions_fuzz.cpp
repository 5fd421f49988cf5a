// Uploads and description lists made of arbitrary bytes: the lists of both
// formats, the cleaning of a description member, the short and long
// description cut from it, and the archive reader on the bytes.
// Every result must keep its limits; a crash, a hang or a sanitizer report
// is a failure.
#include <cstdint>
#include <map>
#include <string>

#include "admin/archive.h"
#include "admin/desclists.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void CheckDescription(const std::vector<std::string>& lines) {
  fw::admin::Description d = fw::admin::SplitDescription(lines);
  if (d.shortText.size() > fw::admin::kShortCap) fw::fuzz::Fail();
  if (d.longLines.size() > fw::admin::kLongLinesMax) fw::fuzz::Fail();
  for (const std::string& l : d.longLines)
    if (l.size() > fw::admin::kLongLineCap) fw::fuzz::Fail();
  if (!d.present && (!d.shortText.empty() || !d.longLines.empty())) fw::fuzz::Fail();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fw::fuzz::ResetState();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  for (auto kind : {fw::admin::ListKind::kFilesBbs, fw::admin::ListKind::kDescriptIon}) {
    std::map<std::string, std::vector<std::string>> out;
    std::string error;
    if (fw::admin::ParseDescriptionList(bytes, kind, out, error)) {
      for (const auto& [name, lines] : out) CheckDescription(lines);
    } else if (error.empty()) {
      fw::fuzz::Fail();
    }
  }
  for (bool ansi : {false, true}) {
    std::vector<std::string> lines = fw::admin::DescriptionTextLines(bytes, ansi);
    for (const std::string& l : lines)
      if (l.find_first_of("\r\n\x1A") != std::string::npos) fw::fuzz::Fail();
    CheckDescription(lines);
  }
  // In memory: the file reader would start a child process for each input.
  try {
    fw::admin::ArchiveDescription d = fw::admin::ReadArchiveBytes(bytes);
    if (d.text.size() > fw::admin::kMemberCap) fw::fuzz::Fail();
    if (d.outcome == fw::admin::ArchiveDescription::kUnreadable && d.reason.empty()) fw::fuzz::Fail();
  } catch (const fw::ProgramHalt&) {
  }
  return 0;
}
