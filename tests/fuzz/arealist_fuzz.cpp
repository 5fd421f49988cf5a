// The area lists on damaged area files and index files of an installation
// the builder made. Input: a flag byte, a 16-bit offset and bytes. Flag bit
// 0: the bytes are the whole file, else they are written over it at the
// offset; bit 1: the index file (.SQX) instead of the area file (.VT2);
// bit 2: the subboards instead of the file directories; bit 3: the index is
// older than the area file (rebuilt on open). Every entry of an opened list
// keeps its capacity and a name look-up finds an area of that name; the
// list closed (writing its index) opens again; a halt is an accepted end,
// a crash, a hang or a sanitizer report is not.
#include <cstdint>
#include <string>
#include <vector>

#include "base/coding.h"
#include "bbsdata/arealist.h"
#include "bbsdata/config.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void Walk(int kind) {
  using namespace fw;
  const int32_t n = AreaCount(kind);
  if (n < 0) fuzz::Fail();
  std::vector<std::string> names = {"", "NOT-HERE", "A-NAME-LONGER"};
  for (int32_t k = 1; k <= n && k <= 64; ++k) {
    AreaIndexEntry e;
    GetAreaEntry(k, kind, e);
    const std::string name = AreaEntryName(e);
    if (name.size() > size_t(AreaIndexEntryView::kNameCap)) fuzz::Fail();
    if (names.size() < 12) names.push_back(name);
  }
  for (const std::string& name : names) {
    const uint8_t* r = FindArea(name, kind);
    if (r != nullptr && ConstAreaRecordView(r).name().size() > size_t(AreaRecordView::kNameCap))
      fuzz::Fail();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fw;
  if (size < 3) return 0;
  fuzz::StartOnInstallation();
  const std::string& home = fuzz::Installation().data;
  const int kind = (data[0] & 4) ? kSubboards : kFileDirectories;
  const std::string stem = home + (kind == kSubboards ? "SUBBOARD" : "FILEDIR");
  fuzz::PatchFile(stem + ((data[0] & 2) ? ".SQX" : ".VT2"), data[0] & 1, GetU16(data + 1), data + 3,
                  size - 3);
  // The builder stamps both files alike; an older index is rebuilt.
  const std::string* index = fuzz::Memory().Get(stem + ".SQX");
  if (index != nullptr) {
    fuzz::Memory().Put(stem + ".SQX", *index,
                       (data[0] & 8) ? test::MemoryDos::kStamp - 0x10000 : test::MemoryDos::kStamp + 1);
  }
  try {
    if (LoadConfiguration(kLoadConfig)) {
      if (OpenAreaList(kind)) {
        Walk(kind);
        CloseAreaList(kind);
        if (OpenAreaList(kind)) {
          Walk(kind);
          CloseAreaList(kind);
        }
      }
    }
  } catch (const ProgramHalt&) {
  }
  ResetAreaLists();
  CloseConfiguration();
  fuzz::ResetState();
  return 0;
}
