// Opening and walking a directory whose entry file is made of arbitrary
// bytes: the checker, name look-ups, the scan for matching entries and the
// long descriptions the entries name. Input: a 16-bit length, that many
// bytes of entry file, and the rest as the description file (none: it is
// created empty). A halt (a READ error on a damaged file) is an accepted
// end; a crash, a hang or a sanitizer report is not.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/coding.h"
#include "bbsdata/arealist.h"
#include "directory/dirfile.h"
#include "directory/filespec.h"
#include "directory/textlines.h"
#include "recfile/checker.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr const char* kArea = "FUZZ";

void Walk() {
  using namespace fw;
  CheckOptions options;
  options.treeCompare = NameCompare;
  options.listCompare = DateCompare;
  (void)CheckRecordFile(Dir().entries, options);

  FileSpecList specs;
  ParseFileSpecs("*.ZIP *", specs);
  uint8_t buffer[FileEntryView::kSize];
  std::vector<std::string> names;
  const int32_t n = RecordCount(Dir().entries);
  int32_t steps = 0;
  int32_t last = 0;
  for (int32_t r = NextMatchingEntry(0, specs, buffer); r != 0; r = NextMatchingEntry(r, specs, buffer)) {
    if (r <= last || r > n || ++steps > n) fuzz::Fail();  // the scan only moves forward
    last = r;
    if (names.size() < 8) names.push_back(EntryName(buffer));
    if (steps <= 8) {
      TextLineList* list = ReadLongDescription(ConstFileEntryView(buffer).longDescription());
      if (list != nullptr) DisposeLineList(list);
    }
  }
  names.push_back("");
  names.push_back("NOT.HERE");
  names.push_back("A-NAME-LONGER-THAN-12");
  for (const std::string& name : names) {
    const RecordNumber r = FindEntry(name, buffer);
    if (r != 0 && EntryName(buffer) != name.substr(0, FileEntryView::kNameCap)) fuzz::Fail();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fw;
  fuzz::ResetState();
  size_t entryBytes = size >= 2 ? std::min<size_t>(GetU16(data), size - 2) : 0;
  const uint8_t* entries = size >= 2 ? data + 2 : data;
  fuzz::WriteWholeFile(std::string(kArea) + ".VT2", entries, entryBytes);
  const size_t rest = size >= 2 ? size - 2 - entryBytes : 0;
  if (rest > 0) {
    fuzz::WriteWholeFile(std::string(kArea) + ".EDF", entries + entryBytes, rest);
  } else {
    Dos().Delete(std::string(kArea) + ".EDF");
  }

  try {
    if (OpenDirectory("", kArea, true)) {
      Walk();
      CloseDirectory();
    }
  } catch (const ProgramHalt&) {
  }
  fuzz::Drop(Dir().entries);
  fuzz::Drop(Dir().descriptions);
  fuzz::ResetState();
  return 0;
}
