// fwadmin init: a complete sample installation, made by the builder.
#include <cstdlib>
#include <string_view>

#include "admin/builder.h"
#include "admin/commands.h"
#include "admin/options.h"
#include "admin/report.h"
#include "host/console.h"

namespace fw::admin {
namespace {

const char kInitUsage[] =
    "Usage: fwadmin init [OPTIONS] DIR\n"
    "Create a complete sample installation in DIR (made when missing): CONFIG.VT2,\n"
    "NODES.VT2, USER.VT2, ALIAS.VT2, SUBBOARD.VT2, FILEDIR.VT2 with the file areas\n"
    "UPLOADS, GAMES and UTILS, their directory files under DIR/areas/ and a few\n"
    "sample files under DIR/files/. DIR's absolute path may have at most 44\n"
    "characters (the configuration's data path holds 45 with the separator).\n"
    "With --no-areas, FILEDIR.VT2 holds no area and no sample file is written: a\n"
    "board set up from scratch with 'fwadmin area add NAME'.\n"
    "\n"
    "Options:\n"
    "  -n, --nodes=N        number of nodes of the installation (1 to 255, default 1)\n"
    "      --sample-entries give every area entries for its sample files\n"
    "      --no-areas       make no file area (add them with 'fwadmin area add')\n"
    "      --force          replace an installation that DIR already holds\n"
    "  -h, --help           show this help and exit\n"
    "\n"
    "Exit codes:\n"
    "  0  made\n"
    "  2  not done: bad arguments, DIR already holds an installation (without\n"
    "     --force), a path too long, or DIR cannot be written; nothing was written\n";

bool ParseCount(const std::string& text, int& out) {
  if (text.empty() || text.size() > 6) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  out = std::atoi(text.c_str());
  return true;
}

// The word as the shell reads it back: as it is when it holds only
// characters the shell leaves alone, else in single quotes.
std::string ShellQuoted(const std::string& word) {
  bool plain = !word.empty();
  for (char c : word) {
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      std::string_view("/._-+:,@%").find(c) != std::string_view::npos;
    plain = plain && safe;
  }
  if (plain) return word;
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

int InitCommand(const std::vector<std::string>& args) {
  InstallOptions options;
  CommandLine line;
  const CommandSpec spec{"init", kInitUsage, 0, "DIR", Operands::kOne};
  if (auto code = ScanCommand(args, spec, line, [&](ArgScanner& s) {
        std::string value;
        bool missing = false;
        if (s.Flag("--sample-entries")) {
          options.sampleEntries = true;
        } else if (s.Flag("--no-areas")) {
          options.noAreas = true;
        } else if (s.Flag("--force")) {
          options.overwrite = true;
        } else if (s.Value("-n", value, missing) || s.Value("--nodes", value, missing)) {
          if (missing) return Refuse("init", "option '" + s.Current() + "' needs a number");
          if (!ParseCount(value, options.nodes) || options.nodes < 1 || options.nodes > kMaxNodes)
            return Refuse("init", "invalid node count '" + value + "' (1 to 255)");
        } else {
          return Took::kNo;
        }
        return Took::kYes;
      }))
    return *code;
  if (options.noAreas && options.sampleEntries)
    return AdminUsageError("init", "--sample-entries needs the sample areas, and --no-areas makes none");
  const std::string& dir = line.operands[0];
  std::string error;
  if (!BuildInstallation(dir, options, error)) {
    ErrLine("init: " + error + "; nothing was written");
    return kExitFailed;
  }
  Line("Installation created in " + InstallationRoot(dir) + " (" + std::to_string(options.nodes) +
       (options.nodes == 1 ? " node" : " nodes") + ").");
  Line("Run the programs from that folder, or from anywhere after:");
  Line("  export VTBBS=" + ShellQuoted(InstallationRoot(dir)));
  if (options.noAreas)
    Line("The board has no file area yet; add one with: fwadmin area add NAME");
  else if (options.sampleEntries)
    Line("Then try: fwadmin list");
  else
    Line("Then try: fileward '*' A '*.*' && fwadmin list");
  return kExitOk;
}

}  // namespace fw::admin
