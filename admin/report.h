// Output of fwadmin's commands: lines and JSON documents, the problems
// found in files, report lines, error lines, usage errors, and the hold on
// what the engine prints by itself while an import runs.
// Design: doc/architecture.md ("Three error styles").
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "admin/installation.h"
#include "base/dates.h"
#include "host/dos_forwarding.h"

namespace fw::admin {

// A problem found in a file: which file, which record (0 = the file as a
// whole) and what is wrong; the area it belongs to, when one.
struct Problem {
  Problem() = default;
  Problem(std::string f, RecordNumber r, std::string t, std::string a = "")
      : file(std::move(f)), record(r), text(std::move(t)), area(std::move(a)) {}
  std::string file;
  RecordNumber record = 0;
  std::string text;
  std::string area;
};
// The "finding" shape: {area, file, record, text} (null where none).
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
// The "area" shape: {name, record, directoryPath, filesPath} (the paths
// as stored; filesPath null when the directory was not read).
nlohmann::json AreaJson(const Area& area, std::string_view filesPath);

// The user names of an installation's USER.VT2, looked up by record.
class UserNames {
 public:
  explicit UserNames(const std::string& dataPath);
  ~UserNames();
  UserNames(const UserNames&) = delete;
  UserNames& operator=(const UserNames&) = delete;
  // "" when the record is not in the user file (or there is none).
  std::string Name(RecordNumber record);

 private:
  RecordFile users_;
  bool open_ = false;
};

// "YYYY-MM-DD" of a stored date, "" for no date.
std::string IsoDate(PackedDate date);

// The "entry" shape: {record, name, description, longDescription, blocks,
// bytesAtLeast, date, downloads, uploader {record, name}, protected,
// offline, ownPath, filePath}. `longLines` null: not read (the key is
// null). `withLinks` adds {longDescriptionBlock, links} (list only).
nlohmann::json EntryJson(RecordNumber record, const uint8_t* entry,
                         const std::vector<std::string>* longLines, UserNames& users,
                         bool withLinks = false);

// What one command did or would do with one file: import, and every command
// that works file by file.
struct FileAction {
  std::string name;
  std::string action;  // added, updated, skipped; would add, would update
  std::string source;  // where the description came from ("none")
  std::string via, note, reason;
  bool described = false;
  std::string shortText;
  std::vector<std::string> longLines;
  std::vector<std::string> messages;  // what the engine printed meanwhile
};
// The "action" shape: {name, action, source, via, note, reason,
// description, longDescription, messages} (null where none).
nlohmann::json ActionJson(const FileAction& a);

// The run's errors and warnings: each is said on standard error at once
// and kept for the JSON document ("errors" and "warnings", findings).
// `said`, when given, is the text for standard error in place of the
// problem's own.
void NoteError(const Problem& p);
void NoteWarning(const Problem& p, const std::string& said = "");
bool HaveErrors();
// Adds "errors" and "warnings" to a command's document (WithRunNotes) and
// prints it.
nlohmann::json WithRunNotes(nlohmann::json document);
void PrintDocument(nlohmann::json document);
void ResetRunNotes();

// Warns (standard error, and the run's warnings) of every path stored in
// the configuration or the area file that lies outside the installation's
// home: the data files of a copied installation still name the original.
void WarnOutsideHome(const Installation& inst, const std::vector<Area>& areas);
// The same for an area's files path (read from its directory header).
void WarnFilesPathOutsideHome(const Installation& inst, const Area& area,
                              const std::string& filesPath);
// The home as a full host path, with a trailing separator.
std::string FullHome(const Installation& inst);
// True when `stored` is a full host path (starting with '/') outside the
// folder `fullHome`.
bool LiesOutside(const std::string& fullHome, const std::string& stored);



// A line of the report (standard output), past any hold; control bytes in
// it are shown escaped (VisibleText), never sent to the terminal.
void ReportLine(const std::string& line);
// A JSON document (control bytes escaped as JSON escapes them).
void ReportDocument(const nlohmann::json& document);
// The same without a line end (progress redraws).
void ReportText(const std::string& text);
// An error line on standard error ("fwadmin: " + line).
void ErrorLine(const std::string& line);
// "fwadmin: CMD: message" (no CMD for the program's own errors) and the hint
// on standard error; returns the exit code of bad arguments.
int AdminUsageError(const std::string& command, const std::string& message);
// Lines on standard error, one ErrorLine each.
void RelayToStderr(const std::vector<std::string>& lines);

// While an import runs, what the engine prints on standard output itself
// (the area index's "Please wait") is held back and handed to the report,
// so that it breaks neither into a report line nor into the JSON document.
// One at a time; whatever is still held at the end (or when the program
// halts) goes to standard error.
class EngineOutput : public ForwardingDos {
 public:
  EngineOutput();
  ~EngineOutput() override;
  EngineOutput(const EngineOutput&) = delete;
  EngineOutput& operator=(const EngineOutput&) = delete;

  int StdoutWrite(const void* d, size_t n) override;
  int StdoutFlush() override;
  // The held text as lines (a text without a line end counts as one).
  std::vector<std::string> Take();
  // The report's own output, past the hold.
  void Emit(const std::string& text);
  static EngineOutput*& Active();

 private:
  DosServices* previous_;
  std::string held_;
};

}  // namespace fw::admin
