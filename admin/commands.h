// fwadmin's commands, one source file each. Each runs on the arguments
// after its name and returns the exit code: 0 done and nothing wrong, 1 done
// and problems found, 2 not done (bad arguments, no installation, a file
// that cannot be read).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "admin/exitcodes.h"
#include "admin/installation.h"
#include "admin/options.h"

namespace fw::admin {


class EngineSession;

// What a command needs before it runs; RunCommand finds it once and hands
// it over.
enum Need : unsigned {
  kNeedsInstallation = 1u,  // the installation (--home, then here, then VTBBS)
  kNeedsAreas = 2u,         // with the areas that the first operand matches (default *)
  kNeedsSession = 4u,       // an engine session for changes, once Prepare has passed
  kWarnsFirst = 8u,         // stored paths outside the home are said before the areas are matched
};

struct CommandContext {
  CommandLine line;                  // what the scan found
  Installation inst;                 // kNeedsInstallation, kNeedsAreas
  std::vector<Area> areas;           // kNeedsAreas: the matching areas, in name order
  EngineSession* session = nullptr;  // kNeedsSession
};

// A command in the form RunCommand runs. Each step returns kExitOk to go
// on, or the exit code to end with (its messages said).
class AdminCommand {
 public:
  virtual ~AdminCommand() = default;
  // The option table, bound to this command's options.
  virtual CommandSpec Spec() = 0;
  // After the scan, before anything is read: the options together, the operands.
  virtual int Validate(const CommandLine&) { return kExitOk; }
  // What it needs, with its options as scanned (Need bits).
  virtual unsigned Needs() const { return 0; }
  // With what it needs but the session: checks that read only.
  virtual int Prepare(CommandContext&) { return kExitOk; }
  virtual int Run(CommandContext& context) = 0;
  // After the session has ended: what is said last. Returns the exit code.
  virtual int Finish(int code) { return code; }
};

// Scans `args` with the command's table, then validates, finds what it
// needs, prepares, starts the session, runs and finishes it.
int RunCommand(AdminCommand& command, const std::vector<std::string>& args);

// init: a sample installation in DIR.
std::unique_ptr<AdminCommand> MakeInitCommand();
// import: entries for new files, described from the uploads or from lists.
std::unique_ptr<AdminCommand> MakeImportCommand();
// sync: the entries of the matching areas brought in step with their
// files folders (sizes, offline marks, missing and orphan files).
std::unique_ptr<AdminCommand> MakeSyncCommand();
// list: the entries of the matching areas (reads only).
int ListCommand(const std::vector<std::string>& args);
// check: the data files, the directories and their descriptions (reads only).
int CheckCommand(const std::vector<std::string>& args);
// export: an area's descriptions as a list or as JSON (reads only).
int ExportCommand(const std::vector<std::string>& args);
// dupes: files listed in more than one entry (reads only).
int DupesCommand(const std::vector<std::string>& args);
// The file list of the matching areas as text, ZIP, JSON or a web site; read-only.
int FilesCommand(const std::vector<std::string>& args);
// relocate: the stored paths of a copied installation, pointed inside its home.
int RelocateCommand(const std::vector<std::string>& args);

}  // namespace fw::admin
