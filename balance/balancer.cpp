#include "balance/balancer.h"

#include <algorithm>
#include <string>
#include <vector>

#include "balance/rebuild.h"
#include "base/coding.h"
#include "base/text.h"
#include "directory/descstore.h"
#include "directory/dirfile.h"
#include "directory/filespec.h"
#include "host/console.h"
#include "recfile/recfile.h"
#include "host/timer.h"

namespace fw {

namespace {

using Entry = FileEntryView;
using Block = DescriptionBlockView;

// The blocks met by the walks of the description check: each block holds
// the number of the last walk that reached it, so a chain that leads back
// into itself is seen the moment it does.
struct WalkMarks {
  std::vector<uint32_t> walkOf;  // index: block number 1..M
  uint32_t walk = 0;
  bool Seen(int32_t b) const { return walkOf[size_t(b)] == walk; }
};

bool LinkBroken(int32_t link, int32_t m) { return link < 0 || link > m; }

std::vector<uint8_t> RecordBuffer(const RecordFile& f, int minimum) {
  return std::vector<uint8_t>(std::max<size_t>(f.recordSize, size_t(minimum)), 0);
}

// Mends block b under the description file's lock, on the block as it is
// now: a next-block link that is broken or leads back to a block of the
// current walk becomes 0 (the chain ends here), a byte 0 of 255 becomes 0.
// Returns the block's next link after the mend.
RecordNumber MendBlock(RecordFile& descriptions, RecordNumber b, int32_t m,
                       const WalkMarks& marks) {
  if (!Lock(descriptions, 0)) return 0;
  std::vector<uint8_t> block = RecordBuffer(descriptions, Block::kSize);
  ReadRecord(descriptions, b, block.data());
  RecordNumber next = ConstDescriptionBlockView(block.data()).nextBlock();
  bool changed = false;
  if (LinkBroken(next, m) || (next != 0 && marks.Seen(next))) {
    next = 0;
    DescriptionBlockView(block.data()).setNextBlock(0);
    changed = true;
  }
  if (ConstDescriptionBlockView(block.data()).refCount() == DescriptionBlockView::kFreeBlock) {
    DescriptionBlockView(block.data()).setRefCount(0);
    changed = true;
  }
  if (changed) WriteRecord(descriptions, b, block.data());
  Unlock(descriptions);
  return next;
}

// Checks entry i and the chain it leads to while holding the entry file's
// lock, so that no node can give the entry a new chain, or release its
// chain, between the read and a mend. M is taken again under the lock: a
// chain another node wrote since the check began lies beyond the first M
// and must not be taken for broken. The description file is locked inside
// (entry file first, as everywhere) only for a mend.
void CheckEntry(DirectoryState& d, int32_t i, WalkMarks& marks, std::vector<uint8_t>& entry,
                std::vector<uint8_t>& block) {
  if (!Lock(d.entries, 0)) return;
  ReadRecord(d.entries, i, entry.data());
  if (ConstFileEntryView(entry.data()).isFree()) {
    Unlock(d.entries);
    return;
  }
  const int32_t m = std::max<int32_t>(RecordCount(d.descriptions), 0);
  if (marks.walkOf.size() < size_t(m) + 1) marks.walkOf.resize(size_t(m) + 1, 0);
  RecordNumber link = ConstFileEntryView(entry.data()).longDescription();
  if (LinkBroken(link, m)) {
    FileEntryView(entry.data()).setLongDescription(0);
    WriteRecord(d.entries, i, entry.data());
    Unlock(d.entries);
    return;
  }
  // Each block is visited at most once per walk, so a walk ends within M
  // steps whatever the links say.
  ++marks.walk;
  while (link >= 1 && link <= m) {
    marks.walkOf[size_t(link)] = marks.walk;
    ReadRecord(d.descriptions, link, block.data());
    RecordNumber next = ConstDescriptionBlockView(block.data()).nextBlock();
    if (LinkBroken(next, m) || (next != 0 && marks.Seen(next)) ||
        ConstDescriptionBlockView(block.data()).refCount() == DescriptionBlockView::kFreeBlock) {
      next = MendBlock(d.descriptions, link, m, marks);
    }
    link = next;
  }
  Unlock(d.entries);
}

void CheckDescriptions() {
  DirectoryState& d = Dir();
  WriteNewLine();
  WriteTextHook("Checking Descriptions:       ");
  int32_t n = RecordCount(d.entries);
  int32_t m = std::max<int32_t>(RecordCount(d.descriptions), 0);
  WalkMarks marks;
  marks.walkOf.assign(size_t(m) + 1, 0);
  std::vector<uint8_t> entry = RecordBuffer(d.entries, Entry::kSize);
  std::vector<uint8_t> block = RecordBuffer(d.descriptions, Block::kSize);
  int32_t reference = SecondsSinceMidnight();

  for (int32_t i = 1; i <= n; ++i) {
    if (SecondsElapsed(reference) > 0 || i == n) {
      WriteTextHook("\b\b\b\b\b\b");
      WriteNumber(i, 6);
      reference = SecondsSinceMidnight();
    }
    CheckEntry(d, i, marks, entry, block);
  }

  WriteNewLine();
  WriteTextHook("Rebuilding Free List: ");
  RebuildFreeChain(d.descriptions, true);
  WriteNewLine();
}

}  // namespace

bool EntryMustBeRemoved(const uint8_t* entry) {
  std::string name = ConstFileEntryView(entry).name();
  StrTrim(name);
  return name.empty() || name.size() > 12 || !CheckFileNameText(name) || HasWildcard(name) ||
         StrHasLower(name);
}

void BalanceDirectory() {
  DirectoryState& d = Dir();
  WriteNewLine();
  if (!d.entries.isOpen) return;
  // The entry file stays locked from the count to the end of its free-list
  // rebuild, so other nodes cannot change it while it is rebuilt.
  if (!Lock(d.entries, kBalanceCacheCapacity)) {
    WriteNewLine();
    return;
  }
  WriteTextHook("Directory File Contains ");
  WriteNumber(RecordCount(d.entries), 0);
  WriteTextHook(" Records");
  WriteNewLine();
  WriteNewLine();

  bool failed = BalanceRecordFile(d.entries, NameCompare, DateCompare, EntryMustBeRemoved);
  if (!failed) {
    WriteTextHook("Rebuilding Free List: ");
    RebuildFreeChain(d.entries, true);
  }
  Unlock(d.entries);

  if (!failed && d.descriptions.isOpen) CheckDescriptions();
  WriteNewLine();
}

}  // namespace fw
