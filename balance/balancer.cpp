#include "balance/balancer.h"

#include <algorithm>
#include <string>
#include <vector>

#include "balance/rebuild.h"
#include "balance/reclaim.h"
#include "base/coding.h"
#include "base/text.h"
#include "directory/descstore.h"
#include "directory/dirfile.h"
#include "directory/filespec.h"
#include "recfile/recovery.h"
#include "host/console.h"
#include "recfile/freechain.h"
#include "recfile/recfile.h"
#include "host/timer.h"

namespace fw {

namespace {

using Entry = FileEntryView;
using Block = DescriptionBlockView;

// The blocks met by the walks of the description check: each block holds
// the number of the last walk that reached it, so a chain that leads back
// into itself is seen the moment it does.
// M, the description file's record count, is taken again when a link
// beyond it is met: a chain another node wrote since the check began lies
// beyond the first M and must not be taken for broken (the file never
// shrinks, so a link up to M is in range).
struct WalkMarks {
  RecordFile* descriptions = nullptr;
  int32_t m = 0;
  std::vector<uint32_t> walkOf;  // index: block number 1..M
  uint32_t walk = 0;
  bool Seen(int32_t b) const { return walkOf[size_t(b)] == walk; }
  bool Broken(int32_t link) {
    if (link > m) {
      m = std::max<int32_t>(RecordCount(*descriptions), 0);
      if (walkOf.size() < size_t(m) + 1) walkOf.resize(size_t(m) + 1, 0);
    }
    return link < 0 || link > m;
  }
};

// Entries the description check reads ahead in one transfer.
constexpr int32_t kCheckWindow = 256;

std::vector<uint8_t> RecordBuffer(const RecordFile& f, int minimum) {
  return std::vector<uint8_t>(std::max<size_t>(f.recordSize, size_t(minimum)), 0);
}

// Mends block b under the description file's lock, on the block as it is
// now: a next-block link that is broken or leads back to a block of the
// current walk becomes 0 (the chain ends here), a byte 0 of 255 becomes 0.
// Returns the block's next link after the mend.
RecordNumber MendBlock(RecordFile& descriptions, RecordNumber b, WalkMarks& marks) {
  if (!Lock(descriptions, 0)) return 0;
  std::vector<uint8_t> block = RecordBuffer(descriptions, Block::kSize);
  ReadRecord(descriptions, b, block.data());
  RecordNumber next = ConstDescriptionBlockView(block.data()).nextBlock();
  bool changed = false;
  if (marks.Broken(next) || (next != 0 && marks.Seen(next))) {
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
// chain, between the read and a mend. The description file is locked
// inside (entry file first, as everywhere) only for a mend.
void CheckEntry(DirectoryState& d, int32_t i, WalkMarks& marks, std::vector<uint8_t>& entry,
                std::vector<uint8_t>& block) {
  if (!Lock(d.entries, 0)) return;
  ReadRecord(d.entries, i, entry.data());
  if (ConstFileEntryView(entry.data()).isFree()) {
    Unlock(d.entries);
    return;
  }
  RecordNumber link = ConstFileEntryView(entry.data()).longDescription();
  if (link == 0) {  // no chain to check
    Unlock(d.entries);
    return;
  }
  if (marks.Broken(link)) {
    FileEntryView(entry.data()).setLongDescription(0);
    WriteRecord(d.entries, i, entry.data());
    Unlock(d.entries);
    return;
  }
  // Each block is visited at most once per walk, so a walk ends within M
  // steps whatever the links say.
  ++marks.walk;
  while (link >= 1 && link <= marks.m) {
    marks.walkOf[size_t(link)] = marks.walk;
    ReadRecord(d.descriptions, link, block.data());
    RecordNumber next = ConstDescriptionBlockView(block.data()).nextBlock();
    if (marks.Broken(next) || (next != 0 && marks.Seen(next)) ||
        ConstDescriptionBlockView(block.data()).refCount() == DescriptionBlockView::kFreeBlock) {
      next = MendBlock(d.descriptions, link, marks);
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
  WalkMarks marks;
  marks.descriptions = &d.descriptions;
  marks.m = std::max<int32_t>(RecordCount(d.descriptions), 0);
  marks.walkOf.assign(size_t(marks.m) + 1, 0);
  std::vector<uint8_t> entry = RecordBuffer(d.entries, Entry::kSize);
  std::vector<uint8_t> block = RecordBuffer(d.descriptions, Block::kSize);
  // Entries are read ahead in windows without the lock: one that is free
  // or has no long description has nothing to mend and is passed by; any
  // other is read again and checked under the lock.
  const size_t rs = d.entries.recordSize;
  std::vector<uint8_t> window(size_t(kCheckWindow) * rs);
  int32_t windowFirst = 1, windowCount = 0;
  int32_t reference = SecondsSinceMidnight();

  for (int32_t i = 1; i <= n; ++i) {
    if (i == n || (i % int32_t(kProgressClockStride) == 0 && SecondsElapsed(reference) > 0)) {
      WriteTextHook("\b\b\b\b\b\b");
      WriteNumber(i, 6);
      reference = SecondsSinceMidnight();
    }
    if (i >= windowFirst + windowCount) {
      windowFirst = i;
      windowCount = std::min(kCheckWindow, n - i + 1);
      ReadAt(d.entries.file, window.data(), RecordOffset(d.entries, i), uint32_t(size_t(windowCount) * rs));
    }
    const ConstFileEntryView seen(window.data() + size_t(i - windowFirst) * rs);
    if (seen.isFree() || seen.longDescription() == 0) continue;
    CheckEntry(d, i, marks, entry, block);
  }

  WriteNewLine();
  WriteTextHook("Rebuilding Free List: ");
  // Blocks that no entry reaches are given back only by the rule of the
  // leak note (balance/reclaim.h), under both locks (entry file first), and
  // with the free chain rebuilt inside the same hold: one change of the
  // description file. Without the locks the chain is rebuilt as it is.
  const bool entriesHeld = LockQuietly(d.entries);
  if (entriesHeld && LockQuietly(d.descriptions)) {
    ReclaimLeakedBlocks(d, Rebuild().leakNoteAge);
    RebuildFreeChain(d.descriptions, true);
    Unlock(d.descriptions);
  } else {
    RebuildFreeChain(d.descriptions, true);
  }
  if (entriesHeld) Unlock(d.entries);
  WriteNewLine();
}

}  // namespace

bool EntryMustBeRemoved(const uint8_t* entry) {
  const ConstFileEntryView view(entry);
  // A stored length above the field's capacity is a name longer than 12
  // characters, whatever the bytes the capped read would keep.
  if (view.storedNameLength() > ConstFileEntryView::kNameCap) return true;
  std::string name = view.name();
  StrTrim(name);
  return name.empty() || name.size() > 12 || !CheckFileNameText(name) || HasWildcard(name) ||
         StrHasLower(name);
}

void BalanceDirectory() {
  DirectoryState& d = Dir();
  WriteNewLine();
  if (!d.entries.isOpen) return;
  // The relink is computed before the lock; under the lock the file is
  // compared with what was read (and relinked there when it changed
  // meanwhile) and written back. The entry file stays locked from the count
  // to the end of its free-list rebuild, so other nodes cannot change it
  // between the comparison and the write-back.
  PrepareBalance(d.entries, NameCompare, DateCompare, EntryMustBeRemoved, true);
  if (!Lock(d.entries, 0)) {
    Rebuild().prepared.reset();
    WriteNewLine();
    return;
  }
  // A partial record at the end of either file (an append that failed) is
  // no record: it goes.
  Recover(d.entries, RecoveryMode::kFinish, kPartialRecord);
  Recover(d.descriptions, RecoveryMode::kFinish, kPartialRecord);
  WriteTextHook("Directory File Contains ");
  WriteNumber(RecordCount(d.entries), 0);
  WriteTextHook(" Records");
  WriteNewLine();
  WriteNewLine();

  // The tree, the list and the free chain reach the file in one write-back.
  bool failed = BalanceRecordFile(d.entries, NameCompare, DateCompare, EntryMustBeRemoved, true);
  Unlock(d.entries);

  if (!failed && d.descriptions.isOpen) CheckDescriptions();
  WriteNewLine();
}

}  // namespace fw
