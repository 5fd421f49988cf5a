// What fwadmin's reading commands share: finding the installation, reading
// the file-area file's tree, checking a record file's header before the
// engine opens it, and the output of lines (LF) and JSON documents.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "recfile/recfile.h"

namespace fw::admin {

// fwadmin's exit codes.
constexpr int kExitOk = 0;        // done, nothing wrong
constexpr int kExitProblems = 1;  // done, problems found
constexpr int kExitFailed = 2;    // could not be done: bad arguments, no installation, unreadable file

struct Site {
  std::string home;        // the folder CONFIG.VT2 was found in ("" = current directory)
  std::string configPath;  // home + "CONFIG.VT2"
  std::string dataPath;    // DataPath of the configuration
  int16_t nodes = 1;
  int16_t version = 0;           // configuration version
  uint8_t dataPathLength = 0;    // the data path's stored length byte
};

// Finds CONFIG.VT2 (in `home`, or in the current directory and then in
// VTBBS) and reads the data path and node count from it. On failure says
// why on standard error (missing, unreadable, not a configuration) and
// returns false.
bool FindSite(const std::string& home, Site& site);

// One area of FILEDIR.VT2.
struct AreaInfo {
  RecordNumber record = 0;
  std::string name;           // capacity 8
  std::string directoryPath;  // capacity 60, as stored
};

// In-order walk of a record file's tree from `root`, bounded by the record
// count: links outside the file and records met twice end that branch.
std::vector<RecordNumber> TreeOrder(RecordFile& f, RecordNumber root);

// The areas of an open area file, in its tree's order.
std::vector<AreaInfo> ReadAreas(RecordFile& areas);

// What a look at a record file's 12-byte header found.
enum class HeaderState { Ok, Missing, Unreadable, Damaged };
struct HeaderCheck {
  HeaderState state = HeaderState::Ok;
  std::string problem;  // what is wrong, for Unreadable and Damaged
  int dosCode = 0;      // the DOS error of an Unreadable file
  int64_t length = 0;
  uint16_t recordSize = 0;
  int32_t dataOffset = 0;
  int32_t firstFree = 0;
  int64_t partialBytes = 0;  // bytes of a partial last record (Ok, but worth a word)
};
// Reads the header of `path` without the engine (which ends the program on
// a short file) and checks it against the layout the owner expects: the
// record size and a data offset from `minDataOffset` to the file's length.
// The free chain is left to the checker.
// With `smallestSize` set, any record size from it to `recordSize` fits.
HeaderCheck LookAtHeader(const std::string& path, uint16_t recordSize, int32_t minDataOffset,
                         uint16_t smallestSize = 0);

// A problem found in a file: which file, which record (0 = the file as a
// whole) and what is wrong.
struct Problem {
  std::string file;
  RecordNumber record = 0;
  std::string text;
};
nlohmann::json ProblemJson(const Problem& p);
// "FILE record N: TEXT" (or "FILE: TEXT").
std::string ProblemText(const Problem& p);

// Standard output, one line ended by LF; control bytes in it are shown
// escaped (VisibleText), never sent to the terminal.
void Line(std::string_view text);
// A JSON document on standard output (stored texts are DOS text: see
// DosJson).
void PrintJson(const nlohmann::json& document);
// A stored DOS text as a JSON string value.
nlohmann::json DosJson(std::string_view text);
// The fields that name an area in a JSON document: name, record, the
// directory path as stored and the files folder.
nlohmann::json AreaJson(const AreaInfo& area, std::string_view filesPath);

}  // namespace fw::admin
