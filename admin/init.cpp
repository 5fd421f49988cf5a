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

// Implements the init command: the option table and usage text, one check across options, and the
// call that has the builder make the installation. The option handlers write straight into the
// InstallOptions held by the command object, Validate then looks at the combination, and Run
// passes the same struct to the builder with the DIR operand. Afterwards it prints the created
// folder, an export line ready to paste into a shell, and a next step chosen by the same options.
const char kInitIntro[] =
    "Usage: fwadmin init [OPTIONS] DIR\n"
    "Create a complete sample installation in DIR (made when missing): CONFIG.VT2,\n"
    "NODES.VT2, USER.VT2, ALIAS.VT2, SUBBOARD.VT2, FILEDIR.VT2 with the file areas\n"
    "UPLOADS, GAMES and UTILS, their directory files under DIR/areas/ and a few\n"
    "sample files under DIR/files/. DIR's absolute path may have at most 44\n"
    "characters (the configuration's data path holds 45 with the separator).\n"
    "With --no-areas, FILEDIR.VT2 holds no area and no sample file is written: a\n"
    "board set up from scratch with 'fwadmin area add NAME'.\n"
    "\n"
    "Options:\n";

const char kInitOutro[] =
    "\n"
    "Exit codes:\n"
    "  0  made\n"
    "  2  not done: bad arguments, DIR already holds an installation (without\n"
    "     --force), a path too long, or DIR cannot be written; nothing was written\n";


// Accepts plain digits only, so a sign, a space or an empty value fails and leaves `out`
// unchanged. The six-character cap keeps the number at 999999 or less, well inside what atoi can
// return; the caller checks the real range.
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
  // An empty word starts out as not plain, so it comes back as '' and still counts as one word to
  // the shell.
  bool plain = !word.empty();
  for (char c : word) {
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      std::string_view("/._-+:,@%").find(c) != std::string_view::npos;
    plain = plain && safe;
  }
  if (plain) return word;
  std::string quoted = "'";
  // Nothing can be escaped inside single quotes, so each quote in the word closes the string, adds
  // an escaped quote and opens it again: it's becomes 'it'\''s'.
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The handlers keep a reference to `options`, so the struct must outlive the returned spec.
CommandSpec InitSpec(InstallOptions& options) {
  return {"init",
          kInitIntro,
          {{"nodes", 'n', Arg::kValue, "=N", "number of nodes of the installation (1 to 255, default 1)",
            [&](const OptionUse& u) {
              if (u.missing) return Refuse("init", "option '" + u.typed + "' needs a number");
              // The order matters: ParseCount fills options.nodes before the range tests read it.
              // For 300 the field already holds 300 when the value is refused.
              if (!ParseCount(u.value, options.nodes) || options.nodes < 1 || options.nodes > kMaxNodes)
                return Refuse("init", "invalid node count '" + u.value + "' (1 to 255)");
              return Took::kYes;
            }},
           {"sample-entries", 0, Arg::kNone, "", "give every area entries for its sample files",
            [&](const OptionUse&) {
              options.sampleEntries = true;
              return Took::kYes;
            }},
           {"no-areas", 0, Arg::kNone, "", "make no file area (add them with 'fwadmin area add')",
            [&](const OptionUse&) {
              options.noAreas = true;
              return Took::kYes;
            }},
           {"force", 0, Arg::kNone, "", "replace an installation that DIR already holds",
            [&](const OptionUse&) {
              options.overwrite = true;
              return Took::kYes;
            }},
           HelpOption()},
          {23, true},
          kInitOutro,
          "DIR",
          Operands::kOne};
}

class InitCommand : public AdminCommand {
 public:
  CommandSpec Spec() override { return InitSpec(options_); }
  int Validate(const CommandLine&) override {
    // Tested here and not in the option handlers, because the two options may come in either order
    // and the conflict shows only once both have been seen.
    if (options_.noAreas && options_.sampleEntries)
      return AdminUsageError("init", "--sample-entries needs the sample areas, and --no-areas makes none");
    return kExitOk;
  }
  int Run(CommandContext& c) override { return Build(c.line.operands[0]); }

 private:
  int Build(const std::string& dir) {
    InstallOptions& options = options_;
    std::string error;
    if (!BuildInstallation(dir, options, error)) {
      ErrorLine("init: " + error + "; nothing was written");
      return kExitFailed;
    }
    Line("Installation created in " + InstallationRoot(dir) + " (" + std::to_string(options.nodes) +
         (options.nodes == 1 ? " node" : " nodes") + ").");
    Line("Run the programs from that folder, or from anywhere after:");
    Line("  export VTBBS=" + ShellQuoted(InstallationRoot(dir)));
    // The next step fits what was made: with no areas there is nothing to list, and with sample
    // entries the listing works at once; otherwise the suggested fileward run comes before the
    // listing.
    if (options.noAreas)
      Line("The board has no file area yet; add one with: fwadmin area add NAME");
    else if (options.sampleEntries)
      Line("Then try: fwadmin list");
    else
      Line("Then try: fileward '*' A '*.*' && fwadmin list");
    return kExitOk;
  }

  // Filled by the handlers from Spec, then read by Validate and Build, so one command object must
  // serve the whole run.
  InstallOptions options_;
};

}  // namespace

std::unique_ptr<AdminCommand> MakeInitCommand() { return std::make_unique<InitCommand>(); }

}  // namespace fw::admin
