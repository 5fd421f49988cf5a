// Output of fwadmin's import, export and dupes: report lines, error lines,
// usage errors, and the hold on what the engine prints by itself while an
// import runs.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/dos_forwarding.h"

namespace fw::admin {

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
