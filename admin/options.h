// fwadmin's command line, one scanner for every command. A long option
// takes its value as "--name VALUE" or "--name=VALUE", a short one as
// "-n VALUE" or "-nVALUE"; "--" ends the options, "-" is an operand.
// Each command declares its options as rows of a table; ScanCommand
// parses them, handles -h/--help, --home DIR and --json where the table
// has them, counts the operands and says the usage error of an option that
// no row takes. The options part of each command's help is made from the
// same rows.
// Design: doc/architecture.md ("fwadmin's hallway").
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fw::admin {

class ArgScanner {
 public:
  explicit ArgScanner(const std::vector<std::string>& args) : args_(args) {}
  // Moves to the next argument; false at the end.
  bool Next() {
    if (++at_ >= args_.size()) return false;
    const std::string& a = args_[at_];
    if (!operandsOnly_ && a == "--") {
      operandsOnly_ = true;
      return Next();
    }
    return true;
  }
  const std::string& Current() const { return args_[at_]; }
  bool IsOperand() const {
    const std::string& a = Current();
    return operandsOnly_ || a.empty() || a[0] != '-' || a == "-";
  }
  bool Flag(const char* name) const { return !operandsOnly_ && Current() == name; }
  // The option `name` with its value; `missing` is set when no value
  // follows (Current() is then still the option as typed).
  bool Value(const char* name, std::string& value, bool& missing) {
    missing = false;
    if (operandsOnly_) return false;
    const std::string& a = Current();
    const std::string n = name;
    const bool isShort = n.size() == 2 && n[0] == '-' && n[1] != '-';
    const bool attached = isShort ? a.size() > 2 && a.compare(0, 2, n) == 0
                                  : a.compare(0, n.size() + 1, n + "=") == 0;
    if (attached) {
      value = a.substr(isShort ? 2 : n.size() + 1);
      return true;
    }
    if (a != n) return false;
    if (at_ + 1 >= args_.size()) {
      missing = true;
      return true;
    }
    value = args_[++at_];
    return true;
  }

 private:
  const std::vector<std::string>& args_;
  size_t at_ = size_t(-1);
  bool operandsOnly_ = false;
};

// The global help's part on the exit codes (each command's help has its own).
extern const char kExitCodeHelp[];

// How many operands a command takes.
enum class Operands { kAtMostOne, kOne, kOneOrMore };

// What a command's setter made of one of its options.
enum class Took {
  kYes,      // taken
  kRefused,  // its value is wrong; the usage error has been said
};
// Says the usage error of `command` and returns kRefused.
Took Refuse(const char* command, const std::string& message);

// One use of an option on the command line.
struct OptionUse {
  std::string typed;      // the option as typed ("-n", "--nodes", "--date=x")
  std::string value;      // its value
  bool hasValue = false;  // a value was given
  bool missing = false;   // a value was due and none followed
};

// What an option takes after its name.
enum class Arg {
  kNone,      // a flag: "--name" alone
  kValue,     // "--name VALUE", "--name=VALUE"; "-n VALUE", "-nVALUE"
  kAttached,  // "--name" alone or "--name=VALUE"
};

// The options that the scanner itself handles.
enum class Shared { kOwn, kHelp, kHome, kJson };

// One row of a command's option table: the names it is typed as, what it
// takes, how the help shows it, and what it sets.
struct Option {
  const char* longName;  // without the dashes
  char shortName = 0;    // 0: none
  Arg arg = Arg::kNone;
  const char* shownValue = "";  // what the help shows after the name (" DIR", "=N")
  const char* help = "";        // its help, lines apart by '\n'
  std::function<Took(const OptionUse&)> set = nullptr;
  Shared shared = Shared::kOwn;
};

// The rows that the scanner handles for every command that has them.
Option HelpOption(const char* help = "show this help and exit");
Option HomeOption(const char* help);  // --home DIR: the BBS home directory
Option JsonOption(const char* help);  // --json

// How the options part of a help is laid out.
struct HelpLayout {
  size_t column = 22;        // where the help text starts
  bool shortColumn = false;  // long-only names stand behind the "-x, " of short ones
};

struct CommandSpec {
  const char* name;    // the command as typed after fwadmin
  std::string intro;   // the help before the options part
  std::vector<Option> options;
  HelpLayout layout;
  std::string outro;   // the help after the options part
  const char* operand;  // the operand's name in messages ("DIR", "AREA")
  Operands operands = Operands::kAtMostOne;
};

// What -h/--help prints: the intro, one entry for each row, the outro.
std::string HelpText(const CommandSpec& spec);
// The names of the rows ("--nodes", "-n", ...), for the manual's test.
std::vector<std::string> OptionNames(const CommandSpec& spec);

// What the scan found besides the command's own options.
struct CommandLine {
  std::string home;   // --home; empty: the current directory, then VTBBS
  bool json = false;  // --json
  std::vector<std::string> operands;
};

// Scans the arguments of a command with its table; -h/--help is taken by
// every command. Returns nothing when the command is to run with `line`;
// otherwise the exit code to end with (0 after the help, 2 after a usage
// error, which has been said).
std::optional<int> ScanCommand(const std::vector<std::string>& args, const CommandSpec& spec,
                               CommandLine& line);

}  // namespace fw::admin
