// Worker program of the multi-process record engine tests. Each instance
// plays one node on a shared record file with region locking on.
//
//   work PATH ID OPS SEED   random tree/list/chain sequences under the file
//                           lock; prints "I key stamp" for every insert and
//                           "D key" for every delete it made
//   hold PATH READY RELEASE [one-node]
//                           takes the file lock (as on a one-node
//                           installation when asked), opens and closes a
//                           second handle of the file, creates READY, and
//                           keeps the lock until RELEASE exists
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "host/console.h"
#include "host/dos.h"
#include "memory/ems.h"
#include "memory/vstore.h"
#include "recfile/freechain.h"
#include "recfile/list.h"
#include "recfile/recfile.h"
#include "host/timer.h"
#include "recfile/tree.h"
#include "tests/support/units.h"
#include "tests/recfile/test_record.h"

namespace fw::test {
namespace {

constexpr int16_t kCacheSlots = 15;

// Unique per worker and sequence number, spread over the key space so that
// the tree does not degenerate into one list per worker.
int32_t MakeKey(int id, uint32_t seq) {
  return int32_t(((seq * 2654435761u) & 0xFFFFFu) << 4 | uint32_t(id));
}

void Open(RecordFile& f, const std::string& path) {
  InitRecordFile(f);
  SetRecordFilePath(f, path);
  if (!OpenRecordFile(f)) Halt(3);
}

void InsertOne(RecordFile& f, int id, uint32_t& seq, std::mt19937& rng) {
  const int32_t key = MakeKey(id, seq++);
  const int32_t stamp = int32_t(rng() % 50);
  std::vector<uint8_t> rec = MakeRecord(key, stamp);
  RecordNumber r = 0;
  if (!TreeInsert(f, rec.data(), KeyCompareFn, 0, r) || r == 0) Halt(4);
  ListInsert(f, rec.data(), StampCompareFn, r);
  OutLine("I " + std::to_string(key) + " " + std::to_string(stamp));
}

// Deletes whichever record the search for a random key ends on, made by any
// worker.
void DeleteOne(RecordFile& f, std::mt19937& rng) {
  std::vector<uint8_t> probe = MakeRecord(int32_t(rng() % (1u << 24)));
  TreeSearchResult s = TreeSearch(f, probe.data(), KeyCompareFn);
  if (s.lastVisited == 0) return;
  const RecordNumber r = s.lastVisited;
  std::vector<uint8_t> rec(f.recordSize);
  ReadRecord(f, r, rec.data());
  const int32_t key = GetI32(rec.data() + TestRecordView::kKey);
  TreeDelete(f, rec.data(), KeyCompareFn);
  if (!ListUnlink(f, r)) Halt(5);
  ReleaseRecord(f, r);
  OutLine("D " + std::to_string(key));
}

// Takes a few records under a header hold, uses them, and gives them back.
void ChurnChain(RecordFile& f, std::mt19937& rng) {
  if (!HoldHeader(f, kCacheSlots)) return;
  std::vector<RecordNumber> taken;
  const int n = 1 + int(rng() % 3);
  for (int i = 0; i < n; ++i) {
    const RecordNumber expected = NextFreeRecord(f);
    const RecordNumber r = AllocateRecord(f);
    if (r != expected) Halt(6);
    std::vector<uint8_t> scratch = MakeRecord(-1);
    WriteRecord(f, r, scratch.data());
    taken.push_back(r);
  }
  for (RecordNumber r : taken) ReleaseRecord(f, r);
  ReleaseHeader(f);
}

void Work(const std::string& path, int id, int ops, uint32_t seed) {
  RecordFile f;
  Open(f, path);
  std::mt19937 rng(seed);
  uint32_t seq = 0;
  for (int i = 0; i < ops; ++i) {
    const uint32_t choice = rng() % 10;
    if (!Lock(f, kCacheSlots)) continue;  // reported; the step is skipped
    if (choice < 5) {
      InsertOne(f, id, seq, rng);
    } else if (choice < 8) {
      DeleteOne(f, rng);
    } else {
      ChurnChain(f, rng);
    }
    Unlock(f);
    WaitTicks(1);  // let the other nodes in
  }
  CloseRecordFile(f);
}

void Hold(const std::string& path, const std::string& ready, const std::string& release) {
  RecordFile f;
  Open(f, path);
  if (!Lock(f, 0)) Halt(7);
  RefreshLength(f.file);  // closing another handle of the file keeps the lock
  int h = -1;
  if (Dos().Create(ready, h) != 0) Halt(8);
  Dos().Close(h);
  for (int i = 0; i < 200000; ++i) {
    if (Dos().Open(release, h, true) == 0) {
      Dos().Close(h);
      break;
    }
    WaitTicks(1);
  }
  Unlock(f);
  CloseRecordFile(f);
}

}  // namespace
}  // namespace fw::test

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return fw::RunProgram([&] {
    fw::test::StartHelperProcessUnits();
    if (args.size() == 5 && args[0] == "work") {
      fw::test::Work(args[1], std::atoi(args[2].c_str()), std::atoi(args[3].c_str()),
                     uint32_t(std::strtoul(args[4].c_str(), nullptr, 10)));
    } else if ((args.size() == 4 || (args.size() == 5 && args[4] == "one-node")) && args[0] == "hold") {
      fw::MultinodeLocking() = args.size() == 4;
      fw::test::Hold(args[1], args[2], args[3]);
    } else {
      fw::Halt(9);
    }
  });
}
