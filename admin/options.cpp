/*
 * Matches a command's arguments against its option table and lays out the help from the same rows.
 * ScanCommand drives an ArgScanner: operands are collected, and an option goes through Matches,
 * which fills an OptionUse for the row that took it. Shared rows are then handled here, while a
 * command's own rows pass the use to their setter. The operands are counted last, after the
 * setters have run.
 */
#include "admin/options.h"

#include "admin/exitcodes.h"
#include "admin/report.h"
#include "host/console.h"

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

// Lets a setter say its error and end in one return; ScanCommand then adds no message of its own.
Took Refuse(const char* command, const std::string& message) {
  AdminUsageError(command, message);
  return Took::kRefused;
}

Option HelpOption(const char* help) {
  Option o{"help", 'h'};
  o.help = help;
  o.shared = Shared::kHelp;
  return o;
}

Option HomeOption(const char* help) {
  Option o{"home", 0, Arg::kValue, " DIR", help};
  o.shared = Shared::kHome;
  return o;
}

Option JsonOption(const char* help) {
  Option o{"json", 0, Arg::kNone, "", help};
  o.shared = Shared::kJson;
  return o;
}

namespace {

// A row with short name 'n' shows as "-n, --nodes"; the four blanks for a row without one are as
// wide as "-n, ".
std::string Shown(const Option& o, const HelpLayout& layout) {
  std::string s;
  if (o.shortName != 0)
    s = std::string("-") + o.shortName + ", ";
  else if (layout.shortColumn)
    s = "    ";
  return s + "--" + o.longName + o.shownValue;
}

// Whether the current argument is `o`, and its value when it takes one.
bool Matches(ArgScanner& s, const Option& o, OptionUse& use) {
  const std::string longName = std::string("--") + o.longName;
  use = OptionUse{};
  // Kept before Value() runs, because that may step on to the value: after "-n 5" the current
  // argument is "5".
  use.typed = s.Current();
  switch (o.arg) {
    case Arg::kNone:
      return s.Flag(longName.c_str()) ||
             (o.shortName != 0 && s.Flag((std::string("-") + o.shortName).c_str()));
    case Arg::kAttached:
      if (s.Flag(longName.c_str())) return true;
      // The rfind from position 0 is a test for the prefix "--name=". "--name=" with nothing
      // behind it counts as a value given, an empty one.
      if (s.IsOperand() || use.typed.rfind(longName + "=", 0) != 0) return false;
      use.value = use.typed.substr(longName.size() + 1);
      use.hasValue = true;
      return true;
    case Arg::kValue:
      // An option whose value is missing still matches, so that the error can name what it needs
      // and not call it unknown.
      if (s.Value(longName.c_str(), use.value, use.missing) ||
          (o.shortName != 0 && s.Value((std::string("-") + o.shortName).c_str(), use.value, use.missing))) {
        use.hasValue = !use.missing;
        return true;
      }
      return false;
  }
  return false;
}

}  // namespace

std::string HelpText(const CommandSpec& spec) {
  std::string text = spec.intro;
  // The two columns taken off are the indent before the option. With column 22, "--json" gets 14
  // blanks to fill 20; a name of 20 or more gets two blanks and pushes its help to the right.
  const size_t width = spec.layout.column - 2;
  for (const Option& o : spec.options) {
    std::string shown = Shown(o, spec.layout);
    shown.append(shown.size() < width ? width - shown.size() : 2, ' ');
    std::string help = o.help;
    size_t from = 0;
    for (bool first = true;; first = false) {
      const size_t to = help.find('\n', from);
      text += (first ? "  " + shown : std::string(spec.layout.column, ' ')) +
              help.substr(from, to == std::string::npos ? std::string::npos : to - from) + "\n";
      if (to == std::string::npos) break;
      from = to + 1;
    }
  }
  return text + spec.outro;
}

std::vector<std::string> OptionNames(const CommandSpec& spec) {
  std::vector<std::string> names;
  for (const Option& o : spec.options) {
    names.push_back(std::string("--") + o.longName);
    if (o.shortName != 0) names.push_back(std::string("-") + o.shortName);
  }
  return names;
}

std::optional<int> ScanCommand(const std::vector<std::string>& args, const CommandSpec& spec,
                               CommandLine& line) {
  static const Option kHelp = HelpOption();
  ArgScanner s(args);
  while (s.Next()) {
    if (s.IsOperand()) {
      line.operands.push_back(s.Current());
      continue;
    }
    OptionUse use;
    const Option* taken = nullptr;
    // Help is tried before the table, so it works for a command without a help row; the loop below
    // skips such a row.
    if (Matches(s, kHelp, use)) taken = &kHelp;
    // Stops at the first match, as Matches may already have moved the scanner past a value.
    for (size_t i = 0; taken == nullptr && i < spec.options.size(); ++i)
      if (spec.options[i].shared != Shared::kHelp && Matches(s, spec.options[i], use)) taken = &spec.options[i];
    if (taken == nullptr) return AdminUsageError(spec.name, "unknown option '" + s.Current() + "'");
    switch (taken->shared) {
      case Shared::kHelp:
        // Returns at once, so help needs no operand; setters of options typed before it have run
        // by then.
        Out(HelpText(spec));
        return kExitOk;
      case Shared::kJson:
        line.json = true;
        break;
      case Shared::kHome:
        if (use.missing) return AdminUsageError(spec.name, "option '--home' needs a folder");
        line.home = use.value;
        break;
      case Shared::kOwn:
        if (taken->set && taken->set(use) == Took::kRefused) return kExitFailed;
        break;
    }
  }
  const std::string operand = spec.operand;
  // kAtMostOne passes with none or one, kOne with exactly one, kOneOrMore with one and up.
  if (line.operands.empty() && spec.operands != Operands::kAtMostOne)
    return AdminUsageError(spec.name, "missing " + operand);
  if (line.operands.size() > 1 && spec.operands != Operands::kOneOrMore)
    return AdminUsageError(spec.name, "only one " + operand + " may be given");
  return std::nullopt;
}

}  // namespace fw::admin
