// fwadmin's commands, one source file each, each an AdminCommand made by
// its MakeXCommand: its option table, what it needs (the installation, the
// areas its pattern matches, an engine session), and its steps. RunCommand
// (dispatch.cpp) scans the arguments after the command's name, finds what
// the command needs once and runs the steps; the exit code is 0 done and
// nothing wrong, 1 done and problems found, 2 not done (bad arguments, no
// installation, a file that cannot be read). Design: doc/architecture.md
// ("fwadmin's hallway").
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
std::unique_ptr<AdminCommand> MakeListCommand();
// check: the data files, the directories and their descriptions (reads only).
std::unique_ptr<AdminCommand> MakeCheckCommand();
// export: an area's descriptions as a list or as JSON (reads only).
std::unique_ptr<AdminCommand> MakeExportCommand();
// dupes: files listed in more than one entry (reads only).
std::unique_ptr<AdminCommand> MakeDupesCommand();
// files: the file list of the matching areas as text, ZIP, JSON or a web
// site (reads only).
std::unique_ptr<AdminCommand> MakeFilesCommand();
// relocate: the stored paths of a copied installation, pointed inside its home.
std::unique_ptr<AdminCommand> MakeRelocateCommand();
// move: entries with their files from one area to another.
std::unique_ptr<AdminCommand> MakeMoveCommand();
// purge: the entries that meet every given condition removed.
std::unique_ptr<AdminCommand> MakePurgeCommand();
// toss: the files that arrived by file echo (TIC files), into their areas.
std::unique_ptr<AdminCommand> MakeTossCommand();
// edit: an entry's descriptions in the user's editor.
std::unique_ptr<AdminCommand> MakeEditCommand();
// area add|rename|remove: a file area made, renamed or taken out; the
// subcommand chooses the command that RunCommand runs.
int AreaCommand(const std::vector<std::string>& args);

}  // namespace fw::admin
