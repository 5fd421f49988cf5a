// A stand-in for a node in the middle of an upload with a long description:
// it writes the chain under the description file's lock, lets go of it, and
// links it from a new entry only when told to, the way a node does between
// its two locks.
//
//   chain_standin AREAPATH AREANAME ENTRYNAME DIR
//
// Writes DIR/written holding the chain's first block once the chain is on
// the disk, waits (at most 120 s) for DIR/go, inserts ENTRYNAME linking the
// chain and writes DIR/linked holding its record number. Anything
// unexpected ends the program with exit code 3.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "directory/dirfile.h"
#include "directory/textlines.h"
#include "host/console.h"
#include "tests/support/units.h"

namespace fw::standin {
namespace {

void Say(const std::string& path, const std::string& text) {
  const std::string temp = path + ".tmp";
  std::ofstream(temp) << text;
  std::filesystem::rename(temp, path);
}

void Work(const std::string& areaPath, const std::string& area, const std::string& name, const std::string& dir) {
  if (!OpenDirectory(areaPath, area, true)) Halt(3);
  TextLineList* lines = NewLineList();
  AddLine(lines, "Written by a node that has not linked it yet");
  AddLine(lines, "a second line");
  const int32_t chain = WriteLongDescription(lines);
  DisposeLineList(lines);
  if (chain == 0) Halt(3);
  Say(dir + "/written", std::to_string(chain));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!std::filesystem::exists(dir + "/go")) {
    if (std::chrono::steady_clock::now() > until) Halt(3);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  uint8_t entry[FileEntryView::kSize] = {};
  const FileEntryView e(entry);
  e.setName(name);
  e.setDescription("Uploaded on a node");
  e.setDate(PackedDate{99, 1, 1});
  e.setLongDescription(chain);
  RecordNumber r = 0;
  if (!InsertEntry(entry, r, true) || r == 0) Halt(3);
  CloseDirectory();
  Say(dir + "/linked", std::to_string(r));
}

}  // namespace
}  // namespace fw::standin

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return fw::RunProgram([&] {
    fw::test::StartHelperProcessUnits();
    if (args.size() != 4) fw::Halt(9);
    fw::standin::Work(args[0], args[1], args[2], args[3]);
  });
}
