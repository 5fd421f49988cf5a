// The run driver: command line, usage screen, the area loop and the totals.
// Design: doc/architecture.md. (one run, from main to the disk and back).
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
// The whole run on argv[1..]; ends through Halt or returns normally.
void RunFileWard(const std::vector<std::string>& args);

}  // namespace fw
