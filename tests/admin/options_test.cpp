// fwadmin's option scanner: values attached or separate, short and long,
// a missing value, "--" ending the options and "-" as an operand; the
// option tables and the help made from them.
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

// A table with every kind of row; each use is written down as
// "typed=value" (or "typed!" when its value is missing).
struct Recorded {
  std::vector<std::string> uses;
  CommandSpec Spec(bool shared) {
    auto note = [this](const OptionUse& u) {
      uses.push_back(u.typed + (u.missing ? "!" : u.hasValue ? "=" + u.value : ""));
      return u.value == "bad" ? Took::kRefused : Took::kYes;
    };
    std::vector<Option> rows = {
        {"nodes", 'n', Arg::kValue, "=N", "a value", note},
        {"flag", 0, Arg::kNone, "", "a flag", note},
        {"keep", 0, Arg::kAttached, "[=DAYS]", "attached only", note},
    };
    if (shared) {
      rows.push_back(HomeOption("home"));
      rows.push_back(JsonOption("json"));
    }
    return {"test", "intro\n", rows, {}, "outro\n", "X", Operands::kOneOrMore};
  }
};

TEST(ScanCommand, TakesEachRowAsItsTableSays) {
  Recorded r;
  CommandLine line;
  EXPECT_FALSE(ScanCommand({"-n3", "--nodes=4", "a", "--flag", "--keep", "--keep=7", "--keep", "b", "-n"},
                           r.Spec(false), line));
  EXPECT_EQ(r.uses, (std::vector<std::string>{"-n3=3", "--nodes=4=4", "--flag", "--keep", "--keep=7=7",
                                              "--keep", "-n!"}));
  EXPECT_EQ(line.operands, (std::vector<std::string>{"a", "b"}));

  // A flag takes no value; a refusal ends the scan with exit code 2.
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"--flag=1", "x"}, {"--nodes", "bad", "x"}, {"--keeps", "x"}}) {
    Recorded again;
    CommandLine other;
    EXPECT_EQ(ScanCommand(bad, again.Spec(false), other), std::optional<int>(2)) << bad[0];
  }
}

TEST(ScanCommand, TakesTheSharedOptionsOnlyWhereTheTableHasThem) {
  Recorded both;
  CommandLine line;
  EXPECT_FALSE(ScanCommand({"--home=/h", "a", "--json", "--", "--home", "b"}, both.Spec(true), line));
  EXPECT_EQ(line.home, "/h");
  EXPECT_TRUE(line.json);
  EXPECT_EQ(line.operands, (std::vector<std::string>{"a", "--home", "b"}));

  for (const char* shared : {"--json", "--home"}) {
    Recorded none;
    CommandLine other;
    EXPECT_EQ(ScanCommand({shared, "x"}, none.Spec(false), other), std::optional<int>(2)) << shared;
  }
  // -h and --help are every command's.
  Recorded help;
  CommandLine other;
  EXPECT_EQ(ScanCommand({"x", "-h"}, help.Spec(false), other), std::optional<int>(0));
}

TEST(HelpText, LaysTheRowsOutInColumns) {
  Recorded r;
  CommandSpec spec = r.Spec(false);
  spec.options = {{"nodes", 'n', Arg::kValue, "=N", "first line\nsecond line"},
                  {"sample-entries", 0, Arg::kNone, "", "fits with one blank"},
                  {"a-name-too-long-for-it", 0, Arg::kValue, " X", "two blanks after it"},
                  HelpOption()};
  spec.layout = {23, true};
  EXPECT_EQ(HelpText(spec),
            "intro\n"
            "  -n, --nodes=N        first line\n"
            "                       second line\n"
            "      --sample-entries fits with one blank\n"
            "      --a-name-too-long-for-it X  two blanks after it\n"
            "  -h, --help           show this help and exit\n"
            "outro\n");
  EXPECT_EQ(OptionNames(spec), (std::vector<std::string>{"--nodes", "-n", "--sample-entries",
                                                         "--a-name-too-long-for-it", "--help", "-h"}));
}

}  // namespace
}  // namespace fw::admin
