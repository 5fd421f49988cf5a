// Output of fwadmin's import, export and dupes: report lines, error lines,
// usage errors, and the hold on what the engine prints by itself while an
// import runs.
#pragma once

#include <string>
#include <vector>

#include "host/dos_forwarding.h"

namespace fw::admin {

// A line of the report (standard output), past any hold.
void ReportLine(const std::string& line);
// The same without a line end (progress redraws).
void ReportText(const std::string& text);
// An error line.
void ErrorLine(const std::string& line);
// "fwadmin CMD: message" and the hint; returns exit code 2.
int AdminUsageError(const std::string& command, const std::string& message);

// While an import runs, what the engine prints itself ("Please wait",
// LOCK lines, the uploader message) is held back and handed to the report,
// so that it breaks neither into a report line nor into the JSON document.
// One at a time; whatever is still held when the program halts is written
// out by the destructor.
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
