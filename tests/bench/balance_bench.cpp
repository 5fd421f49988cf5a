// B of the largest directory that is balanced: 16,379 entries with random
// names and dates, a quarter of them with a long description. Each
// iteration starts from the same unbalanced files.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>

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
  f.recordSize = E::kSize;
  f.dataOffset = DirectoryHeaderView::kSize;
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

class QuietDos : public test::CaptureDos {
 public:
  int StdoutWrite(const void*, size_t) override { return 0; }
};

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

  for (auto _ : state) {
    state.PauseTiming();
    CloseDirectory();
    test::WriteFileBytes("BIG.VT2", entries);
    test::WriteFileBytes("BIG.EDF", blocks);
    OpenArea();
    state.ResumeTiming();
    if (part == Part::kWholeCommand) {
      BalanceDirectory();
    } else {
      // What other nodes wait for: the entry file's lock from the count to
      // the end of its free-list rebuild.
      RecordFile& f = Dir().entries;
      Lock(f, kBalanceCacheCapacity);
      bool failed = BalanceRecordFile(f, NameCompare, DateCompare, EntryMustBeRemoved);
      if (!failed) RebuildFreeChain(f, true);
      Unlock(f);
      if (failed) state.SkipWithError("the largest directory was not balanced");
    }
  }
  state.counters["records"] = kMaxBalanceRecords;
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
