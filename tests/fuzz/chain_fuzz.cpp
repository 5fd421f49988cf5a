// Reading and releasing description chains of a description file made of
// arbitrary bytes. A halt (a READ error on a damaged file) is an accepted
// end; a crash, a hang or a sanitizer report is not.
#include <algorithm>
#include <cstdint>

#include "directory/descstore.h"
#include "directory/textlines.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr const char* kPath = "FUZZ.EDF";

void ReadChain(fw::RecordFile& f, fw::RecordNumber first) {
  fw::TextLineList* list = fw::ReadDescriptionChain(f, first);
  if (list == nullptr || list->count < 0 || list->count > fw::kMaxLines) fw::fuzz::Fail();
  for (int i = 1; i <= list->count; ++i)
    if (fw::GetLine(list, i).size() > 255) fw::fuzz::Fail();
  fw::DisposeLineList(list);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fw::fuzz::ResetState();
  fw::fuzz::WriteWholeFile(kPath, data, size);
  fw::RecordFile f;
  fw::InitRecordFile(f);
  fw::SetRecordFilePath(f, kPath);
  try {
    if (fw::OpenRecordFile(f)) {
      fw::CheckRecordLayout(f, fw::DescriptionBlockView::kSize);
      const int32_t n = std::min<int32_t>(fw::RecordCount(f), 8);
      for (int32_t first = -1; first <= n + 1; ++first) ReadChain(f, first);
      for (int32_t first = 1; first <= n; ++first) {
        fw::ReleaseDescriptionChain(f, first);
        ReadChain(f, first);
      }
      fw::CloseRecordFile(f);
    }
  } catch (const fw::ProgramHalt&) {
  }
  fw::fuzz::Drop(f);
  fw::fuzz::ResetState();
  return 0;
}
