// The option and quote scan of the command line.
#include <gtest/gtest.h>

#include "app/cmdline.h"
#include "app/rundriver.h"
#include "tests/support/testutil.h"

namespace fw {
namespace {

// Runs the command line code over fixed argument lists: the option and quote scan, the command
// letter, and the quoting of host arguments. ScanArguments leaves its results in the shared
// Options() and Run() state, so the table test resets the run driver before each case. A
// ScanCase's default members are the values expected when no option changes them.
struct ScanCase {
  const char* name;
  std::vector<std::string> args;  // from the third argument on
  std::string text, fileNames;
  uint8_t dateMode = kKeepDate;
  bool prompt = false;
};

TEST(ArgumentScan, Table) {
  // In "cut at 40" three words and three blanks take 33 characters, which leaves 7 of the last
  // word's 10. An unclosed quote takes all later words as text, yet options inside a quote still
  // work.
  ScanCase cases[] = {
      {"quoted words", {"\"Great", "new", "game\""}, "Great new game", ""},
      {"cut at 40", {"\"aaaaaaaaaa", "bbbbbbbbbb", "cccccccccc", "dddddddddd\""},
       "aaaaaaaaaa bbbbbbbbbb cccccccccc ddddddd", ""},
      {"unclosed quote eats names", {"a.zip", "\"text", "b.zip", "c.zip"}, "text b.zip c.zip",
       "A.ZIP"},
      {"lone quote opens", {"\"", "x", "y"}, " x y", ""},
      {"two quotes add a space", {"\"\""}, "", ""},
      {"option inside a quote", {"\"one", "-", "/F", "two\""}, "one two", "", kFileDate},
      {"names upper-cased", {"a.zip", "b.zip"}, "", "A.ZIP B.ZIP"},
      {"options and last wins", {"/FILEDATES", "-d", "/n", "/p", "/q", "/"}, "", "", kKeepDate,
       true},
      {"D option", {"-D"}, "", "", kDosDate},
  };
  for (const ScanCase& c : cases) {
    ResetRunDriver();
    ScanArguments(c.args);
    EXPECT_EQ(fw::Options().description.text, c.text) << c.name;
    EXPECT_EQ(fw::Run().fileNames, c.fileNames) << c.name;
    EXPECT_EQ(fw::Options().dateMode, c.dateMode) << c.name;
    EXPECT_EQ(fw::Options().prompt, c.prompt) << c.name;
  }
}

TEST(ArgumentScan, CommandLetters) {
  EXPECT_EQ(CommandFromArgument("add"), kAdd);
  // The first letter alone decides, in either case, so any word starting with A adds.
  EXPECT_EQ(CommandFromArgument("Apple"), kAdd);
  EXPECT_EQ(CommandFromArgument("k"), kKill);
  EXPECT_EQ(CommandFromArgument("B"), kBalance);
  EXPECT_EQ(CommandFromArgument("x"), kNoCommand);
  EXPECT_EQ(CommandFromArgument(""), kNoCommand);
}

TEST(HostArguments, QuotedShellWordsBecomeQuotedWords) {
  using V = std::vector<std::string>;
  // An argument with blanks is split at them and gets quote marks on its first and last word, the
  // form ScanArguments reads as one text.
  EXPECT_EQ(SplitHostArguments(V{"*", "A", "a.zip", "Great new game"}),
            (V{"*", "A", "a.zip", "\"Great", "new", "game\""}));
  EXPECT_EQ(SplitHostArguments(V{"*", "P", "a.zip", ""}), (V{"*", "P", "a.zip", "\"\""}));
  // Words that already carry their quote marks pass unchanged.
  EXPECT_EQ(SplitHostArguments(V{"*", "A", "\"Great", "game\""}),
            (V{"*", "A", "\"Great", "game\""}));
  EXPECT_EQ(SplitHostArguments(V{"*", "A", " one "}), (V{"*", "A", "\"one\""}));
}

}  // namespace
}  // namespace fw
