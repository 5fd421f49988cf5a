// fwadmin: administration commands for FileWard installations.
//
//   fwadmin [--help] COMMAND [OPTIONS] [ARGUMENTS]
//
// Each command is one row of kCommands: its name, a one-line summary, its
// usage text and the function that runs it with the arguments after the
// command name. A command returns its exit code: 0 done and nothing wrong,
// 1 done and problems found, 2 not done (bad arguments, no installation, a
// file that cannot be read). fwadmin's own lines end in LF; errors and
// warnings go to standard error.
#include <cstdlib>
#include <string>
#include <vector>

#include "admin/builder.h"
#include "admin/import.h"
#include "admin/list.h"
#include "admin/report.h"
#include "admin/site.h"
#include "admin/sync.h"
#include "commands/startup.h"
#include "host/console.h"
#include "host/dos.h"

namespace {

using fw::admin::kExitFailed;
using fw::admin::kExitOk;

using Args = std::vector<std::string>;

void Say(const std::string& line) {
  fw::Out(line);
  fw::Out("\n");
}

// An error of the command line, on standard error.
using fw::admin::AdminUsageError;

const char kExitCodes[] =
    "\n"
    "Exit codes:\n"
    "  0  done, nothing wrong\n"
    "  1  done, problems found (check), or an area could not be read (list),\n"
    "     duplicates found (dupes), files left out (import), changes left out (sync)\n"
    "  2  not done: bad arguments, no installation, a file that cannot be read,\n"
    "     or an AREA-PATTERN that matches no area\n";

// Splits "--name=value" into its parts; value is empty without '='.
bool LongOption(const std::string& arg, const std::string& name, std::string& value,
                bool& hasValue) {
  if (arg == name) {
    hasValue = false;
    return true;
  }
  if (arg.compare(0, name.size() + 1, name + "=") == 0) {
    value = arg.substr(name.size() + 1);
    hasValue = true;
    return true;
  }
  return false;
}

bool ParseCount(const std::string& text, int& out) {
  if (text.empty() || text.size() > 6) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  out = std::atoi(text.c_str());
  return true;
}

// ---- init -----------------------------------------------------------------------

const char kInitUsage[] =
    "Usage: fwadmin init [OPTIONS] DIR\n"
    "Create a complete sample installation in DIR (made when missing): CONFIG.VT2,\n"
    "NODES.VT2, USER.VT2, ALIAS.VT2, SUBBOARD.VT2, FILEDIR.VT2 with the file areas\n"
    "UPLOADS, GAMES and UTILS, their directory files under DIR/areas/ and a few\n"
    "sample files under DIR/files/. DIR's absolute path may have at most 44\n"
    "characters (the configuration's data path holds 45 with the separator).\n"
    "\n"
    "Options:\n"
    "  -n, --nodes=N        number of nodes of the installation (1 to 255, default 1)\n"
    "      --sample-entries give every area entries for its sample files\n"
    "      --force          replace an installation that DIR already holds\n"
    "  -h, --help           show this help and exit\n";

int RunInit(const Args& args) {
  fw::admin::InstallOptions options;
  std::vector<std::string> operands;
  bool optionsDone = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string value;
    bool hasValue = false;
    if (optionsDone || a.empty() || a[0] != '-' || a == "-") {
      operands.push_back(a);
    } else if (a == "--") {
      optionsDone = true;
    } else if (a == "-h" || a == "--help") {
      fw::Out(kInitUsage);
      fw::Out(kExitCodes);
      return kExitOk;
    } else if (a == "--sample-entries") {
      options.sampleEntries = true;
    } else if (a == "--force") {
      options.overwrite = true;
    } else if (a == "-n" || LongOption(a, "--nodes", value, hasValue)) {
      if (!hasValue) {
        if (i + 1 >= args.size()) return AdminUsageError("init", "option '" + a + "' needs a number");
        value = args[++i];
      }
      if (!ParseCount(value, options.nodes) || options.nodes < 1 ||
          options.nodes > fw::admin::kMaxNodes) {
        return AdminUsageError("init", "invalid node count '" + value + "' (1 to 255)");
      }
    } else {
      return AdminUsageError("init", "unknown option '" + a + "'");
    }
  }
  if (operands.size() != 1) {
    return AdminUsageError("init", operands.empty() ? "missing DIR" : "only one DIR may be given");
  }
  const std::string& dir = operands[0];
  std::string error;
  if (!fw::admin::BuildInstallation(dir, options, error)) {
    fw::ErrLine("init: " + error + "; nothing was written");
    return kExitFailed;
  }
  Say("Installation created in " + fw::admin::InstallationRoot(dir) + " (" +
      std::to_string(options.nodes) + (options.nodes == 1 ? " node" : " nodes") + ").");
  Say("Run the program from that folder, or set VTBBS to it.");
  return kExitOk;
}

// ---- list and check -----------------------------------------------------------

const char kListUsage[] =
    "Usage: fwadmin list [--home DIR] [--by-name] [--long] [--json] [AREA-PATTERN]\n"
    "List the entries of the file areas whose names match AREA-PATTERN (default *),\n"
    "newest first as the BBS shows them. Reads only; never writes a data file.\n"
    "\n"
    "  --home DIR   the BBS home directory (default: the current directory, then VTBBS)\n"
    "  --by-name    in name order instead of date order\n"
    "  --long       with the long descriptions\n"
    "  --json       one JSON document: the areas, their entries with every field\n"
    "               decoded (long descriptions included), the problems met and\n"
    "               the warnings given\n";

const char kCheckUsage[] =
    "Usage: fwadmin check [--home DIR] [--json] [--strict] [AREA-PATTERN]\n"
    "Check the installation: CONFIG.VT2, NODES.VT2, USER.VT2, ALIAS.VT2, the area\n"
    "file FILEDIR.VT2 and its index FILEDIR.SQX, and for every matching area its\n"
    "directory file (name tree, date list, free chain, stored texts, duplicate\n"
    "names), its description file (header, chains, free chain, shared and leaked\n"
    "blocks) and its files folder. Each problem names the file and the record.\n"
    "The files folder is looked at beside the entries: files missing (and whether\n"
    "marked offline), offline entries whose file is back, sizes that differ,\n"
    "files without an entry and names that can never be one. These are findings,\n"
    "not problems: they are listed, and make the exit code 1 only with --strict.\n"
    "Reads only. 'fileward AREA B' repairs trees, lists, free chains and\n"
    "description links.\n"
    "\n"
    "  --home DIR   the BBS home directory (default: the current directory, then VTBBS)\n"
    "  --json       one JSON document: the areas with their counts, the problems\n"
    "               and the findings\n"
    "  --strict     findings about the files on disk count as problems (exit code 1)\n";

int ParseListArgs(const Args& args, const char* command, const char* usage, bool allowListFlags,
                  fw::admin::ListOptions& options, bool& done) {
  done = false;
  std::vector<std::string> operands;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string value;
    bool hasValue = false;
    if (a == "-h" || a == "--help") {
      fw::Out(usage);
      fw::Out(kExitCodes);
      done = true;
      return kExitOk;
    } else if (a == "--json") {
      options.json = true;
    } else if (!allowListFlags && a == "--strict") {
      options.strict = true;
    } else if (allowListFlags && a == "--by-name") {
      options.byName = true;
    } else if (allowListFlags && a == "--long") {
      options.longDescriptions = true;
    } else if (LongOption(a, "--home", value, hasValue)) {
      if (!hasValue) {
        if (i + 1 >= args.size()) return AdminUsageError(command, "option '--home' needs a folder");
        value = args[++i];
      }
      options.home = value;
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      return AdminUsageError(command, "unknown option '" + a + "'");
    } else {
      operands.push_back(a);
    }
  }
  if (operands.size() > 1) return AdminUsageError(command, "only one AREA-PATTERN may be given");
  if (!operands.empty()) options.areaPattern = operands[0];
  return kExitOk;
}

int RunList(const Args& args) {
  fw::admin::ListOptions options;
  bool done;
  int rc = ParseListArgs(args, "list", kListUsage, true, options, done);
  if (rc != kExitOk || done) return rc;
  return fw::admin::ListEntries(options);
}

int RunCheck(const Args& args) {
  fw::admin::ListOptions options;
  bool done;
  int rc = ParseListArgs(args, "check", kCheckUsage, false, options, done);
  if (rc != kExitOk || done) return rc;
  return fw::admin::CheckEntries(options);
}

// ---- dispatcher --------------------------------------------------------------------

struct Command {
  const char* name;
  const char* summary;
  int (*run)(const Args& args);
};

const Command kCommands[] = {
    {"init", "create a sample installation in DIR", RunInit},
    {"list", "list the entries of the file areas (read-only)", RunList},
    {"check", "check the data files, the directories and their descriptions (read-only)", RunCheck},
    {"import", "add entries for new files, with descriptions from FILE_ID.DIZ or lists",
     fw::admin::ImportCommand},
    {"export", "write an area's descriptions as FILES.BBS, DESCRIPT.ION or JSON",
     fw::admin::ExportCommand},
    {"dupes", "list files found in more than one entry (read-only)", fw::admin::DupesCommand},
    {"sync", "bring the entries in step with the files on disk (sizes, offline marks)", fw::admin::SyncCommand},
};

void ShowHelp() {
  Say("Usage: fwadmin [--help] COMMAND [OPTIONS] [ARGUMENTS]");
  Say("Administration commands for FileWard installations.");
  Say("");
  Say("Commands:");
  for (const Command& c : kCommands) {
    std::string name = c.name;
    Say("  " + name + std::string(name.size() < 10 ? 10 - name.size() : 1, ' ') + c.summary);
  }
  fw::Out(kExitCodes);
  Say("");
  Say("Run 'fwadmin COMMAND --help' for the options of a command.");
}

int Dispatch(const Args& args) {
  if (args.empty()) return AdminUsageError("", "missing command");
  const std::string& first = args[0];
  if (first == "-h" || first == "--help" || first == "help") {
    ShowHelp();
    return kExitOk;
  }
  for (const Command& c : kCommands) {
    if (first == c.name) return c.run(Args(args.begin() + 1, args.end()));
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
  return fw::RunProgram([&] {
    fw::StartUnits();
    int code = Dispatch(args);
    if (code != kExitOk) fw::Halt(code);
  });
}
