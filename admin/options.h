// fwadmin's command line, one scanner for every command. A long option
// takes its value as "--name VALUE" or "--name=VALUE", a short one as
// "-n VALUE" or "-nVALUE"; "--" ends the options, "-" is an operand.
// ScanCommand adds what all commands share: -h/--help, --home DIR and
// --json where the command has them, the count of its operands, and the
// usage error of an option that no one takes.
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

// The options that several commands have, besides -h/--help.
enum SharedOption : unsigned { kHomeOption = 1u, kJsonOption = 2u };

// How many operands a command takes.
enum class Operands { kAtMostOne, kOne, kOneOrMore };

struct CommandSpec {
  const char* name;        // the command as typed after fwadmin
  std::string help;        // what -h/--help prints
  unsigned shared = 0;     // SharedOption bits
  const char* operand;     // the operand's name in messages ("DIR", "AREA")
  Operands operands = Operands::kAtMostOne;
};

// What the scan found besides the command's own options.
struct CommandLine {
  std::string home;   // --home; empty: the current directory, then VTBBS
  bool json = false;  // --json
  std::vector<std::string> operands;
};

// What a command's handler of its own options made of the current option.
enum class Took {
  kYes,      // taken
  kNo,       // not one of its options
  kRefused,  // its value is wrong; the usage error has been said
};
// Says the usage error of `command` and returns kRefused.
Took Refuse(const char* command, const std::string& message);

using OwnOptions = std::function<Took(ArgScanner&)>;

// Scans the arguments of a command. Returns nothing when the command is to
// run with `line`; otherwise the exit code to end with (0 after the help,
// 2 after a usage error, which has been said).
std::optional<int> ScanCommand(const std::vector<std::string>& args, const CommandSpec& spec,
                               CommandLine& line, const OwnOptions& own = nullptr);

}  // namespace fw::admin
