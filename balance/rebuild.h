// Rebuilding the tree and the list of a record file: every record is read,
// the records the caller rejects are freed, and the survivors are relinked,
// the tree perfectly balanced by one key and the list in the order of the
// other.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "balance/reclaim.h"
#include "balance/slotcache.h"
#include "recfile/journal.h"
#include "recfile/recfile.h"
#include "recfile/tree.h"

namespace fw {

// Largest file that is balanced: its item array of 4-byte record numbers
// stays within one 65519-byte heap block.
constexpr int32_t kMaxBalanceRecords = 16379;
// Loops that redraw a counter once a second look at the clock only every
// so many steps: a second is still noticed within microseconds, and the
// clock is read a few hundred times a run instead of once per record.
constexpr uint32_t kProgressClockStride = 64;
// Heap a DOS program keeps free beside the slot cache.
constexpr int64_t kBalanceHeapReserve = 4096;
// Rebuilds the tree (when treeCompare is given) and the list (when
// listCompare is given) of f, first freeing every record for which
// mustRemove (when given) is true, and with withFreeChain the free-record
// chain after them (printed as its rebuild prints it). Holds f's lock for
// the whole run (when PrepareBalance computed it ahead and the file is
// still as it was read then, the run under the lock is the comparison and
// the write-back). The file is read in one transfer and relinked in memory;
// the changed records reach the file through a redo journal (see
// recfile/journal.h), so a run killed at any point is either not begun or
// finished by the next run that opens the file.
// Returns true when the run failed: f's lock could not be had, or too
// little memory, more than kMaxBalanceRecords records or 5 records or fewer
// ("Insufficient Memory or file too large for balancing"); f is then left
// as it was.
bool BalanceRecordFile(RecordFile& f, KeyCompare treeCompare, KeyCompare listCompare,
                       bool (*mustRemove)(const uint8_t*), bool withFreeChain = false);

// What the caller gives a rebuild.
struct RelinkKeys {
  KeyCompare treeCompare = nullptr;
  KeyCompare listCompare = nullptr;
  bool (*mustRemove)(const uint8_t*) = nullptr;
  bool withFreeChain = false;
  bool operator==(const RelinkKeys&) const = default;
};

// Console output held back, to be shown later through the same hooks.
class HeldOutput {
 public:
  void Char(char c) { events_.push_back({true, std::string(1, c)}); }
  void Text(std::string_view s) { events_.push_back({false, std::string(s)}); }
  void Replay() const;

 private:
  struct Event {
    bool isChar;
    std::string text;
  };
  std::vector<Event> events_;
};

// A relink computed in memory: the file as read (records relinked in
// place), the heads as read, and what the write-back changes.
struct RelinkResult {
  RecordFile* file = nullptr;
  RelinkKeys keys;
  int32_t n = 0;
  std::vector<uint8_t> bytes;        // as read: the headers and records, or the records
  size_t recordsAt = 0;              // offset of record 1 in bytes
  std::vector<uint8_t> heads;        // kRelinkHeadBytes of each record as read
  uint8_t headersBefore[kRelinkHeaderBytes] = {};
  RelinkPlan plan;
  HeldOutput output;                 // what the relink printed, when computed ahead
  const uint8_t* Records() const { return bytes.data() + recordsAt; }
};

// Computes a rebuild of f without its lock (nothing is printed or written),
// so that BalanceRecordFile, when the file is still as it was read, only
// has to write it back under the lock: other nodes then wait for the
// write-back alone. Does nothing when f is locked already.
void PrepareBalance(RecordFile& f, KeyCompare treeCompare, KeyCompare listCompare,
                    bool (*mustRemove)(const uint8_t*), bool withFreeChain);

struct RebuildState {
  SlotCache cache;
  RecordFile* file = nullptr;          // the file the slot cache loader reads
  KeyCompare compareInUse = nullptr;   // the key of the sort that runs
  std::unique_ptr<uint8_t[]> record;   // one record: the sort's copy of A while slots may move
  uint8_t* records = nullptr;          // records 1..N as read, relinked in place
  std::vector<const uint8_t*> slots;   // [r]: record r's slot, when every record has one
  int32_t loads = 0;                   // records read by the loader in the last run
  uint32_t progressCalls = 0;          // counter redraw checks, for the clock stride
  std::unique_ptr<RelinkResult> prepared;  // computed ahead by PrepareBalance
  // Minutes a leaked description block stays noted before it is given
  // back (balance/reclaim.h); tests shorten it.
  int32_t leakNoteAge = kLeakNoteAge;
};
RebuildState& Rebuild();
void ResetRebuild();

}  // namespace fw
