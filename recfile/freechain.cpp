// Free-record chain: records marked free (status 255) linked from the
// FileHeader, growth in batches, and the rebuild from the status bytes.
#include "recfile/freechain.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/coding.h"
#include "host/console.h"
#include "host/dos.h"
#include "recfile/cache.h"
#include "recfile/recfile.h"
#include "host/timer.h"

namespace fw {

namespace {

// A chain entry may be handed out only when it lies in the file and is
// still marked free; anything else is a damaged chain.
bool UsableFreeRecord(RecordFile& f, RecordNumber r, uint8_t* link) {
  if (!RecordInFile(f, r)) return false;
  ReadLink(f, link, r);
  return ConstRecordHeadView(link).isFree();
}

}  // namespace

RecordNumber AllocateRecord(RecordFile& f) {
  ReadHeader(f);
  RecordNumber result = HeaderFirstFree(f);
  if (result != 0) {
    uint8_t link[RecordHeadView::kLinkSize];
    if (UsableFreeRecord(f, result, link)) {
      SetHeaderFirstFree(f, ConstRecordHeadView(link).freeNext());
    } else {
      // Damaged chain: drop it rather than hand out a live record; a rebuild
      // collects the free records again.
      SetHeaderFirstFree(f, 0);
      result = 0;
    }
    WriteHeader(f);
  }
  if (HeaderFirstFree(f) == 0) ExtendFile(f, kDefaultGrowth);
  if (result == 0) {
    ReadHeader(f);
    result = HeaderFirstFree(f);
    SetHeaderFirstFree(f, result + 1);
    WriteHeader(f);
  }
  return result;
}

RecordNumber NextFreeRecord(RecordFile& f) {
  ReadHeader(f);
  RecordNumber head = HeaderFirstFree(f);
  // The same test as AllocateRecord, so that the prediction holds on a
  // damaged chain too.
  uint8_t link[RecordHeadView::kLinkSize];
  if (head != 0 && UsableFreeRecord(f, head, link)) return head;
  EnsureLengthFresh(f);
  int32_t c = RecordCount(f);
  return (c < 0 ? 0 : c) + 1;
}

void ReleaseRecord(RecordFile& f, RecordNumber r) {
  // Outside the file, or free already: linking it again would make a loop.
  if (!RecordInFile(f, r)) return;
  uint8_t link[RecordHeadView::kLinkSize];
  ReadLink(f, link, r);
  if (ConstRecordHeadView(link).isFree()) return;
  ReadHeader(f);
  const int32_t old = HeaderFirstFree(f);
  // On disk, first every change still in the cache (the caller's writes
  // that unlinked r), then r's free mark, then the header that names r. A
  // program killed in between leaves r in use but unlinked, or free but off
  // the chain (a rebuild collects it); never a link or a chain that leads
  // into the wrong kind of record.
  FlushCache(f);
  RecordHeadView(link).setStatus(RecordHeadView::kFree);
  RecordHeadView(link).setFreeNext(old);
  WriteLink(f, link, r);
  FlushRecord(f, r);
  SetHeaderFirstFree(f, r);
  WriteHeader(f);
}

void RebuildFreeChain(RecordFile& f, bool verbose) {
  if (!Lock(f, 15)) return;
  ReadHeader(f);
  SetHeaderFirstFree(f, 0);
  WriteHeader(f);
  if (verbose) {
    Out("      ");
    FlushOut();
  }
  int32_t freeCount = 0;
  int32_t start = SecondsSinceMidnight();
  const int32_t n = RecordCount(f);
  int32_t head = 0;
  for (int32_t r = n; r >= 1; --r) {
    uint8_t link[RecordHeadView::kLinkSize];
    ReadLink(f, link, r);
    if (ConstRecordHeadView(link).isFree()) {
      RecordHeadView(link).setFreeNext(head);
      WriteLink(f, link, r);
      head = r;
      ++freeCount;
    }
    if (verbose && (SecondsElapsed(start) > 0 || r == 1)) {
      Out(std::string(6, '\b') + FormatNumber(r, 6));
      FlushOut();
      start = SecondsSinceMidnight();
    }
  }
  SetHeaderFirstFree(f, head);
  WriteHeader(f);
  if (verbose) {
    OutNewLine();
    OutLine(FormatNumber(freeCount, 6) + " Records Free");
  }
  Unlock(f);
}

}  // namespace fw
