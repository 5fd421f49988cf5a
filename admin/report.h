// Output of fwadmin's commands: lines and JSON documents, the problems
// found in files, report lines, error lines, usage errors, and the hold on
// what the engine prints by itself while an import runs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "admin/installation.h"
#include "host/dos_forwarding.h"

namespace fw::admin {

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
nlohmann::json AreaJson(const Area& area, std::string_view filesPath);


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
