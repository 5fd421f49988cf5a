// fwadmin's option scanner: values attached or separate, short and long,
// a missing value, "--" ending the options and "-" as an operand.
#include <gtest/gtest.h>

#include "admin/options.h"

namespace fw::admin {
namespace {

// Scans with a flag --flag and the value options --name and -n; each
// argument becomes one word of the result.
std::string Scan(const std::vector<std::string>& args) {
  ArgScanner s(args);
  std::string out;
  while (s.Next()) {
    std::string v;
    bool missing = false;
    if (!out.empty()) out += ' ';
    if (s.IsOperand()) {
      out += "op[" + s.Current() + "]";
    } else if (s.Flag("--flag")) {
      out += "flag";
    } else if (s.Value("--name", v, missing) || s.Value("-n", v, missing)) {
      out += missing ? "missing[" + s.Current() + "]" : "value[" + v + "]";
    } else {
      out += "unknown[" + s.Current() + "]";
    }
  }
  return out;
}

TEST(ArgScanner, ClassifiesEveryArgument) {
  struct Case {
    std::vector<std::string> args;
    std::string scanned;
  } cases[] = {
      {{"--name", "x", "--name=y", "--name="}, "value[x] value[y] value[]"},
      {{"-n", "3", "-n4", "-n=5"}, "value[3] value[4] value[=5]"},
      {{"--name"}, "missing[--name]"},
      {{"-n"}, "missing[-n]"},
      {{"--name", "--flag"}, "value[--flag]"},  // a value may look like an option
      {{"--names", "--flagx", "-nx"}, "unknown[--names] unknown[--flagx] value[x]"},
      {{"-", "", "a"}, "op[-] op[] op[a]"},
      {{"--flag", "--", "--flag", "-n3", "--"}, "flag op[--flag] op[-n3] op[--]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scanned);
    EXPECT_EQ(Scan(c.args), c.scanned);
  }
}

TEST(ScanCommand, TakesTheSharedOptionsOnlyWhereTheCommandHasThem) {
  const CommandSpec both{"test", "help", kHomeOption | kJsonOption, "X", Operands::kOneOrMore};
  CommandLine line;
  EXPECT_FALSE(ScanCommand({"--home=/h", "a", "--json", "--", "--home", "b"}, both, line));
  EXPECT_EQ(line.home, "/h");
  EXPECT_TRUE(line.json);
  EXPECT_EQ(line.operands, (std::vector<std::string>{"a", "--home", "b"}));

  // A command's own handler sees what the shared options leave.
  const CommandSpec none{"test", "help", 0, "X", Operands::kAtMostOne};
  std::vector<std::string> seen;
  CommandLine other;
  EXPECT_FALSE(ScanCommand({"--json", "--home", "x"}, none, other, [&](ArgScanner& s) {
    seen.push_back(s.Current());
    return Took::kYes;
  }));
  EXPECT_EQ(seen, (std::vector<std::string>{"--json", "--home"}));
  EXPECT_EQ(other.operands, std::vector<std::string>{"x"});
  EXPECT_FALSE(other.json);
}

}  // namespace
}  // namespace fw::admin
