#include "admin/options.h"

#include "admin/commands.h"
#include "admin/report.h"
#include "host/console.h"
#include "host/durability.h"

namespace fw::admin {

const char kExitCodeHelp[] =
    "\n"
    "Exit codes:\n"
    "  0  done, nothing wrong\n"
    "  1  done, problems found (check), or an area could not be read (list),\n"
    "     duplicates found (dupes), files left out (import), changes left out\n"
    "     (sync), paths left (relocate), an area not read (files)\n"
    "  2  not done: bad arguments, no installation, a file that cannot be read,\n"
    "     or an AREA-PATTERN that matches no area\n"
    "  141  the reader of standard output closed the pipe (nothing is said)\n";

Took Refuse(const char* command, const std::string& message) {
  AdminUsageError(command, message);
  return Took::kRefused;
}

std::optional<int> ScanCommand(const std::vector<std::string>& args, const CommandSpec& spec,
                               CommandLine& line, const OwnOptions& own) {
  ArgScanner s(args);
  while (s.Next()) {
    std::string v;
    bool missing = false;
    if (s.IsOperand()) {
      line.operands.push_back(s.Current());
    } else if (s.Flag("-h") || s.Flag("--help")) {
      Out(spec.help);
      return kExitOk;
    } else if ((spec.shared & kJsonOption) != 0 && s.Flag("--json")) {
      line.json = true;
    } else if ((spec.shared & kHomeOption) != 0 && s.Value("--home", v, missing)) {
      if (missing) return AdminUsageError(spec.name, "option '--home' needs a folder");
      line.home = v;
    } else if (s.Value("--durability", v, missing)) {
      Durability level = Durability::kNormal;
      if (missing || !ParseDurability(v, level))
        return AdminUsageError(spec.name, "option '--durability' needs off, normal or full");
      SetDurabilityLevel(level);
    } else {
      const Took took = own ? own(s) : Took::kNo;
      if (took == Took::kRefused) return kExitFailed;
      if (took == Took::kNo) return AdminUsageError(spec.name, "unknown option '" + s.Current() + "'");
    }
  }
  const std::string operand = spec.operand;
  if (line.operands.empty() && spec.operands != Operands::kAtMostOne)
    return AdminUsageError(spec.name, "missing " + operand);
  if (line.operands.size() > 1 && spec.operands != Operands::kOneOrMore)
    return AdminUsageError(spec.name, "only one " + operand + " may be given");
  return std::nullopt;
}

}  // namespace fw::admin
