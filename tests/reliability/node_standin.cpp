// A stand-in for a live BBS node: works on one area's entry file with the
// engine in-process and region locking on, the way a node does while the
// tool runs beside it.
//
//   node_standin ENTRYFILE ID OPS SEED NAME...
//
// Every step takes the entry file's lock (cache of 15 records) and then
// either raises the download counter of one of the NAMEs, inserts an entry
// of its own (named SN<ID><5 digits>.DAT, with a random date) or deletes one
// of its own entries again. Each step that took effect is printed:
//   C NAME           counter of NAME raised by one
//   I NAME YY MM DD  entry inserted with that date
//   K NAME           own entry deleted
// A step whose lock could not be had prints the engine's LOCK line and
// nothing else. Anything unexpected prints a line starting with "E " and
// ends the program with exit code 3.
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/coding.h"
#include "directory/dirfile.h"
#include "host/console.h"
#include "memory/ems.h"
#include "memory/vstore.h"
#include "recfile/recfile.h"
#include "host/timer.h"
#include "tests/support/units.h"

namespace fw::standin {
namespace {

using E = FileEntryView;

constexpr int16_t kCacheSlots = 15;

[[noreturn]] void Fail(const std::string& what) {
  OutLine("E " + what);
  Halt(3);
}

std::string OwnName(int id, int seq) {
  std::string digits = std::to_string(seq);
  digits.insert(0, 5 - std::min<size_t>(digits.size(), 5), '0');
  return "SN" + std::to_string(id % 10) + digits + ".DAT";
}

void RaiseCounter(const std::string& name) {
  uint8_t entry[E::kSize];
  const RecordNumber r = FindEntry(name, entry);
  if (r == 0) Fail("not found: " + name);
  FileEntryView(entry).setDownloads(ConstFileEntryView(entry).downloads() + 1);
  WriteEntry(r, entry);
  OutLine("C " + name);
}

void InsertOwn(const std::string& name, std::mt19937& rng) {
  uint8_t entry[E::kSize] = {};
  const FileEntryView view(entry);
  view.setName(name);
  view.setDescription("Uploaded on a node");
  const uint8_t year = uint8_t(88 + rng() % 37), month = uint8_t(1 + rng() % 12),
                day = uint8_t(1 + rng() % 28);
  view.setDate(PackedDate{year, month, day});
  view.setBlocks(int32_t(rng() % 5000));
  RecordNumber r = 0;
  // The caller holds the lock, so the insert only nests.
  if (!InsertEntry(entry, r, true)) Fail("nested insert refused: " + name);
  if (r == 0) Fail("name exists: " + name);
  OutLine("I " + name + " " + std::to_string(year) + " " + std::to_string(month) + " " +
          std::to_string(day));
}

void DeleteOwn(const std::string& name) {
  if (!DeleteEntry(name, false)) Fail("own entry missing: " + name);
  OutLine("K " + name);
}

void Work(const std::string& path, int id, int ops, uint32_t seed,
          const std::vector<std::string>& counterNames) {
  RecordFile& f = Dir().entries;
  SetRecordFilePath(f, path);
  if (!OpenRecordFile(f)) Fail("cannot open " + path);
  std::mt19937 rng(seed);
  std::vector<std::string> own;  // live entries of this node
  int seq = 0;
  for (int i = 0; i < ops; ++i) {
    const uint32_t choice = rng() % 10;
    if (Lock(f, kCacheSlots)) {
      if (choice < 5 && !counterNames.empty()) {
        RaiseCounter(counterNames[rng() % counterNames.size()]);
      } else if (choice < 8 || own.empty()) {
        const std::string name = OwnName(id, ++seq);
        InsertOwn(name, rng);
        own.push_back(name);
      } else {
        const size_t k = rng() % own.size();
        DeleteOwn(own[k]);
        own.erase(own.begin() + long(k));
      }
      Unlock(f);
    }
    WaitTicks(int16_t(1 + rng() % 3));  // the node does other work meanwhile
  }
  CloseRecordFile(f);
}

}  // namespace
}  // namespace fw::standin

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return fw::RunProgram([&] {
    fw::test::StartHelperProcessUnits();
    if (args.size() < 4) fw::Halt(9);
    fw::standin::Work(args[0], std::atoi(args[1].c_str()), std::atoi(args[2].c_str()),
                      uint32_t(std::strtoul(args[3].c_str(), nullptr, 10)),
                      std::vector<std::string>(args.begin() + 4, args.end()));
  });
}
