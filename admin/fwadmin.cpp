// fwadmin: administration commands for FileWard installations.
//
//   fwadmin [--help | --version] COMMAND [OPTIONS] [ARGUMENTS]
//
// Each command is one row of kCommands: its name, a one-line summary and
// the maker of the command object that RunCommand runs (its option table,
// what it needs, its steps; one file each, admin/commands.h). A row may
// instead name a function that runs on the arguments after the command
// name. A command returns its exit code: 0 done and nothing wrong, 1 done
// and problems found, 2 not done (bad arguments, no installation, a file
// that cannot be read). fwadmin's own lines end in LF;
// errors and warnings go to standard error.
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "admin/commands.h"
#include "admin/options.h"
#include "admin/report.h"
#include "commands/startup.h"
#include "host/console.h"
#include "host/dos.h"

namespace {

using Args = std::vector<std::string>;
using fw::admin::AdminUsageError;
using fw::admin::kExitOk;
using fw::admin::Line;

struct Command {
  const char* name;
  const char* summary;
  int (*run)(const Args& args);
  std::unique_ptr<fw::admin::AdminCommand> (*make)() = nullptr;
};

const Command kCommands[] = {
    {"init", "create a sample installation in DIR", nullptr, fw::admin::MakeInitCommand},
    {"list", "list the entries of the file areas (read-only)", nullptr, fw::admin::MakeListCommand},
    {"check", "check the data files, the directories and their descriptions (read-only)", nullptr,
     fw::admin::MakeCheckCommand},
    {"import", "add entries for new files, with descriptions from FILE_ID.DIZ or lists", nullptr,
     fw::admin::MakeImportCommand},
    {"export", "write an area's descriptions as FILES.BBS, DESCRIPT.ION or JSON", nullptr,
     fw::admin::MakeExportCommand},
    {"dupes", "list files found in more than one entry (read-only)", nullptr, fw::admin::MakeDupesCommand},
    {"files", "the file list as text, ZIP, JSON or a static web site (read-only)", nullptr,
     fw::admin::MakeFilesCommand},
    {"relocate", "point the stored paths of a copied installation inside its home", nullptr,
     fw::admin::MakeRelocateCommand},
    {"area", "add, rename or remove a file area (area add|rename|remove)", fw::admin::AreaCommand},
    {"sync", "bring the entries in step with the files on disk (sizes, offline marks)", nullptr,
     fw::admin::MakeSyncCommand},
    {"move", "move entries with their files to another area", nullptr, fw::admin::MakeMoveCommand},
    {"purge", "remove the entries that are old or not downloaded", nullptr, fw::admin::MakePurgeCommand},
    {"edit", "change an entry's descriptions in your editor", nullptr, fw::admin::MakeEditCommand},
    {"toss", "take in the files that arrived by file echo (TIC files)", nullptr, fw::admin::MakeTossCommand},
};

void ShowHelp() {
  Line("Usage: fwadmin [--help | --version] COMMAND [OPTIONS] [ARGUMENTS]");
  Line("Administration commands for FileWard installations.");
  Line("");
  Line("Commands:");
  for (const Command& c : kCommands) {
    std::string name = c.name;
    Line("  " + name + std::string(name.size() < 10 ? 10 - name.size() : 1, ' ') + c.summary);
  }
  fw::Out(fw::admin::kExitCodeHelp);
  Line("");
  Line("Run 'fwadmin COMMAND --help' for the options and exit codes of a command;");
  Line("'fwadmin --version' prints the version.");
}

int Dispatch(const Args& args) {
  if (args.empty()) return AdminUsageError("", "missing command");
  const std::string& first = args[0];
  if (first == "-h" || first == "--help" || first == "help") {
    ShowHelp();
    return kExitOk;
  }
  if (first == "--version") {
    Line(std::string("fwadmin (FileWard) ") + FILEWARD_VERSION);
    return kExitOk;
  }
  for (const Command& c : kCommands) {
    if (first != c.name) continue;
    const Args rest(args.begin() + 1, args.end());
    return c.make ? fw::admin::RunCommand(*c.make(), rest) : c.run(rest);
  }
  if (!first.empty() && first[0] == '-') return AdminUsageError("", "unknown option '" + first + "'");
  return AdminUsageError("", "unknown command '" + first + "'");
}

}  // namespace

int main(int argc, char** argv) {
  fw::SetProgramName("fwadmin");
  fw::SetLinesToStderr(true);
  fw::InstallSignalHandlers();
  fw::InstallTestFaults();
  Args args(argv + 1, argv + argc);
  const int code = fw::RunProgram([&] {
    fw::StartUnits();
    int code = Dispatch(args);
    if (code != kExitOk) fw::Halt(code);
  });
  // A reader that closed the pipe (fwadmin list | head -1) ends the run
  // without a word, with the status of a program ended by SIGPIPE.
  if (fw::StdoutReaderGone()) return 128 + SIGPIPE;
  return code;
}
