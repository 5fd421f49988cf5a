// B of the largest directory that is balanced: 16,379 entries with random
// names and dates, a quarter of them with a long description. Each
// iteration starts from the same unbalanced files, with region locks on (a
// multinode installation).
//
// BM_BalanceWholeCommand reports, besides B's time: the floor measured in
// the same iterations (the entry file read in one transfer, its records
// sorted by name in memory, the file written once; and the same with one
// sync after the write, as a balance that survives a crash must), B's time
// over each, the longest hold of the entry file's region lock and the syncs
// of one B (B_syncs).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "balance/balancer.h"
#include "balance/rebuild.h"
#include "base/coding.h"
#include "bbsdata/arealist.h"
#include "directory/dirfile.h"
#include "directory/textlines.h"
#include "host/console.h"
#include "recfile/recfile.h"
#include "tests/support/forwarding_dos.h"
#include "tests/support/testutil.h"

namespace fw {
namespace {

using E = FileEntryLayout;

void OpenArea() {
  OpenDirectory("", "BIG", true);
}

// Writes the directory and returns the bytes of its two files.
void MakeLargestDirectory(std::string& entries, std::string& blocks) {
  RecordFile f;
  InitRecordFile(f);
  SetRecordFilePath(f, "BIG.VT2");
  SetRecordLayout(f, E::kSize, DirectoryHeaderView::kSize);
  CreateRecordFile(f, 0);
  CloseRecordFile(f);
  OpenArea();

  std::mt19937 rng(20240601);
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (RecordNumber r = 1; r <= kMaxBalanceRecords; ++r) {
    uint8_t e[E::kSize] = {};
    std::string name;
    for (int i = 0, n = 1 + int(rng() % 8); i < n; ++i) name += kChars[rng() % 36];
    name += ".";
    for (int i = 0; i < 3; ++i) name += kChars[rng() % 36];
    FileEntryView(e).setName(name);
    const uint8_t year = uint8_t(88 + rng() % 40), month = uint8_t(1 + rng() % 12);
    FileEntryView(e).setDate(PackedDate{year, month, uint8_t(1 + rng() % 28)});
    for (int off = 1; off < E::kName; ++off) e[off] = uint8_t(rng());  // stale links
    if (rng() % 4 == 0) {
      TextLineList* list = NewLineList();
      AddLine(list, "A LONG DESCRIPTION OF " + name);
      AddLine(list, "WITH A SECOND LINE " + std::to_string(r));
      FileEntryView(e).setLongDescription(WriteLongDescription(list));
      DisposeLineList(list);
    }
    if (rng() % 20 == 0) e[0] = RecordHeadView::kFree;
    WriteRecord(Dir().entries, r, e);
  }
  CloseDirectory();
  entries = test::ReadFileBytes("BIG.VT2");
  blocks = test::ReadFileBytes("BIG.EDF");
}

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Standard output dropped; the holds of the entry file's region lock timed;
// the syncs counted while `countCommits` is set.
class QuietDos : public test::CaptureDos {
 public:
  int StdoutWrite(const void*, size_t) override { return 0; }
  int Commit(int h) override {
    if (countCommits) ++commits;
    return inner_.Commit(h);
  }
  int LockRegion(int h, bool unlock, int64_t o, int64_t l) override {
    if (h == Dir().entries.file.handle) {
      if (!unlock) {
        lockedAt = Clock::now();
      } else {
        longestHold = std::max(longestHold, Clock::now() - lockedAt);
      }
    }
    return inner_.LockRegion(h, unlock, o, l);
  }
  Clock::time_point lockedAt;
  Clock::duration longestHold{};
  bool countCommits = false;
  long commits = 0;
};

// The floor: the entry file read in one transfer, its records sorted by
// name in memory, the file written once.
Clock::duration Floor(bool synced) {
  const auto t0 = Clock::now();
  DosServices& dos = Dos();
  int h = -1;
  dos.Open("BIG.VT2", h, false);
  int64_t size = 0;
  dos.FileSize(h, size);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  dos.Read(h, 0, bytes.data(), uint32_t(size));
  const size_t offset = DirectoryHeaderView::kFileOffset + DirectoryHeaderView::kSize;
  const size_t n = (bytes.size() - offset) / E::kSize;
  std::vector<uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  const uint8_t* records = bytes.data() + offset;
  std::sort(order.begin(), order.end(), [records](uint32_t a, uint32_t b) {
    return NameCompare(records + size_t(a) * E::kSize, records + size_t(b) * E::kSize) == 0;
  });
  for (size_t i = 0; i < n; ++i) PutI32(bytes.data() + offset + i * E::kSize + E::kLeft, int32_t(order[i]));
  dos.Write(h, 0, bytes.data(), uint32_t(size));
  if (synced) dos.Commit(h);
  dos.Close(h);
  return Clock::now() - t0;
}

// Which part of B is timed.
enum class Part { kLockedRebuild, kWholeCommand };

void BalanceLargest(benchmark::State& state, Part part) {
  QuietDos dos;
  test::ScopedDos scoped(dos);
  test::TempDir tmp;
  test::ScopedCwd cwd(tmp.path());
  test::ResetAllUnits();
  std::string entries, blocks;
  MakeLargestDirectory(entries, blocks);

  MultinodeLocking() = true;
  Clock::duration balance{}, floor{}, floorSynced{};
  for (auto _ : state) {
    state.PauseTiming();
    CloseDirectory();
    test::WriteFileBytes("BIG.VT2", entries);
    test::WriteFileBytes("BIG.EDF", blocks);
    floor += Floor(false);
    test::WriteFileBytes("BIG.VT2", entries);
    floorSynced += Floor(true);
    test::WriteFileBytes("BIG.VT2", entries);
    OpenArea();
    state.ResumeTiming();
    const auto t0 = Clock::now();
    if (part == Part::kWholeCommand) {
      dos.countCommits = true;
      BalanceDirectory();
      balance += Clock::now() - t0;
      dos.countCommits = false;
    } else {
      // What other nodes wait for when the file changed while B relinked it
      // ahead of the lock: the relink made again under the lock, to the
      // end of the write-back.
      RecordFile& f = Dir().entries;
      Lock(f, 0);
      bool failed = BalanceRecordFile(f, NameCompare, DateCompare, EntryMustBeRemoved, true);
      Unlock(f);
      if (failed) state.SkipWithError("the largest directory was not balanced");
    }
  }
  state.counters["records"] = kMaxBalanceRecords;
  if (part == Part::kWholeCommand && state.iterations() > 0) {
    const double b = Ms(balance) / double(state.iterations());
    const double f = Ms(floor) / double(state.iterations());
    state.counters["B_ms"] = b;
    state.counters["floor_ms"] = f;
    state.counters["ratio"] = b / f;
    const double fs = Ms(floorSynced) / double(state.iterations());
    state.counters["floor_synced_ms"] = fs;
    state.counters["ratio_synced"] = b / fs;
    state.counters["longest_lock_ms"] = Ms(dos.longestHold);
    state.counters["B_syncs"] = double(dos.commits) / double(state.iterations());
  }
  MultinodeLocking() = false;
  CloseDirectory();
  test::ResetAllUnits();
}

void BM_BalanceLockedRebuild(benchmark::State& state) {
  BalanceLargest(state, Part::kLockedRebuild);
}
void BM_BalanceWholeCommand(benchmark::State& state) {
  BalanceLargest(state, Part::kWholeCommand);
}

BENCHMARK(BM_BalanceLockedRebuild)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BalanceWholeCommand)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace fw

BENCHMARK_MAIN();
