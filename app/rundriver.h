// The run driver: command line, usage screen, the area loop and the totals.
// Design: doc/architecture.md ("One run, end to end").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "commands/options.h"
#include "directory/filespec.h"

namespace fw {

// What the command line gives besides the command options (commands/options.h).
struct RunOptions {
  uint8_t command = kNoCommand;
  std::string fileNames;  // capacity 255
  bool inQuote = false;
  std::string dirName;  // capacity 255
  FileSpecList specs;
};
RunOptions& Run();
void ResetRunDriver();

constexpr size_t kArgumentCap = 255;

void ShowUsage();
uint8_t CommandFromArgument(const std::string& arg);
// Steps 6 to 8 of the main sequence on the given arguments (from the third).
void ScanArguments(const std::vector<std::string>& args);
// Exit code, with FILEWARD_SKIP_EXIT=1, of a run that would end with 0 but
// passed over something (an ignored option, an unknown /O user, an /X file
// that cannot be opened, a DirName that matches no area, an area that
// cannot be opened, a last file name that matched nothing while it may
// have been meant as the description, a change skipped after a LOCK
// error, a word starting with "--", a K/U/P/D name that matched no entry,
// names past the 85 characters of names, an area that leads into another
// installation). Each of them is told on standard error.
constexpr int kExitSkipped = 98;
// Exit code of a run whose data path, or every area it matched, leads into
// another installation (a copy whose stored paths still name the
// original): nothing was changed. The code of data files that cannot be
// opened.
constexpr int kExitOtherInstallation = 1;

// The whole run on argv[1..]; ends through Halt or returns normally.
void RunFileWard(const std::vector<std::string>& args);
// The run without the exit code for skipped work (RunFileWard's body).
void RunFileWardCommand(const std::vector<std::string>& args);

}  // namespace fw
