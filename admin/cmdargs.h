// Option scanning shared by fwadmin's import, export and dupes commands:
// "--name VALUE" and "--name=VALUE", flags, "--" and operands.
#pragma once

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
  // The option `name` with its value; `missing` is set when no value follows.
  bool Value(const char* name, std::string& value, bool& missing) {
    missing = false;
    if (operandsOnly_) return false;
    const std::string& a = Current();
    const std::string n = name;
    if (a.compare(0, n.size() + 1, n + "=") == 0) {
      value = a.substr(n.size() + 1);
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

}  // namespace fw::admin
