// The run driver: command line, usage screen, the area loop and the totals.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "directory/filespec.h"
#include "directory/textlines.h"
#include "recfile/recfile.h"

namespace fw {

enum CommandCode : uint8_t {
  kNoCommand = 0,
  kAdd = 1,
  kKill = 2,
  kUpdate = 3,
  kPassword = 4,
  kDownload = 5,
  kBalance = 6,
};

enum DateMode : uint8_t { kKeepDate = 0, kFileDate = 1, kDosDate = 2 };

struct DescriptionInput {
  std::string text;  // capacity 40
  TextLineList* lines = nullptr;
};

struct RunOptions {
  uint8_t command = kNoCommand;
  uint8_t dateMode = kKeepDate;
  bool prompt = false;
  RecordNumber uploader = 0;
  DescriptionInput description;
  std::string fileNames;  // capacity 255
  bool inQuote = false;
  std::string dirName;  // capacity 255
  FileSpecList specs;
};
RunOptions& Run();
void ResetRunDriver();

constexpr size_t kDescriptionCap = 40;
constexpr size_t kArgumentCap = 255;

void ShowUsage();
uint8_t CommandFromArgument(const std::string& arg);
// Steps 6 to 8 of the main sequence on the given arguments (from the third).
void ScanArguments(const std::vector<std::string>& args);
// Opens the directory of a 160-byte area record (nullptr: closes the open
// one and returns false) and brings the area index's copy of its header
// flags up to date.
bool OpenAreaDirectory(const uint8_t* area);
// The whole run on argv[1..]; ends through Halt or returns normally.
void RunFileWard(const std::vector<std::string>& args);

}  // namespace fw
