// The engine session of a command that changes areas (import, sync): the
// configuration, node and user files loaded as fileward loads them, the
// engine's area list, and one area at a time opened for change through
// the file-command engine. What the engine prints itself meanwhile is held
// back for the report (Output). Ended by End() or the destructor; a run that
// the engine halted leaves the closing to the exit chain, as fileward does.
// Design: doc/architecture.md ("fwadmin's hallway").
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "admin/installation.h"
#include "admin/report.h"

namespace fw::admin {

// How opening an area for change went.
struct AreaOpening {
  // kOtherInstallation: a stored path of the area leads into another
  // installation than the home; nothing of it was opened or changed.
  enum State { kOpen, kNoDirectory, kDamaged, kOtherInstallation } state = kOpen;
  std::string entryPath;  // the area's entry file
  std::string problem;    // what is wrong with it (kDamaged), or the refusal (kOtherInstallation)
};

// Opens the record file at `path` and takes its lock, for a change made
// outside the engine session (relocate's stored paths). False when it
// cannot be opened or the lock is refused (the LOCK error line is shown):
// the file is closed again and IoStatus cleared, since the caller says
// what was left unchanged and the refusal is not the run's status.
bool OpenLockedForChange(RecordFile& f, const std::string& path);

// Runs one step of a run through the engine. When the engine ends the run
// meanwhile (a write that failed, a signal it acted on), returns the code
// it halted with, so that the command can still report what was done.
std::optional<int> RunStep(const std::function<void()>& step);
// Why the engine ended a run, from the code it halted with: a signal, a
// failed write (the disk may be full), another I/O error.
std::string HaltReason(int code);

class EngineSession {
 public:
  EngineSession() = default;
  EngineSession(const EngineSession&) = delete;
  EngineSession& operator=(const EngineSession&) = delete;
  ~EngineSession();

  // Loads the data files of `inst` (found in `home`, "" for the usual
  // places) for changes. False, said with `command` as the prefix, when
  // they cannot be opened.
  bool Start(const char* command, const Installation& inst, const std::string& home);
  // The names in the engine's area list that are among `wanted` (case
  // ignored), in the area list's order.
  std::vector<std::string> AreaNames(const std::vector<std::string>& wanted) const;
  // Opens the area `name` for change (closing the one open before). A
  // damaged entry file is named here rather than met by the engine.
  AreaOpening OpenArea(const std::string& name);
  // Closes the open area and the data files.
  void End();
  // What the engine printed itself since the session started, held back
  // from the command's report.
  EngineOutput& Output() { return *output_; }

 private:
  bool started_ = false;
  std::optional<EngineOutput> output_;
};

}  // namespace fw::admin
