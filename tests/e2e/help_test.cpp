// Help that finds its way: every command that 'fwadmin --help' lists has
// the same sections in its own help (Usage, a description, Options with
// the help row, Exit codes with 0 and 2), and a refusal says how to get
// past it.
#include <sstream>

#include "tests/e2e/e2e_support.h"

namespace fw::test {
namespace {

class Help : public Installation {
 protected:
  RunResult Admin(const std::vector<std::string>& args) {
    return RunProgram(FwadminBinary(), args, {"VTBBS="}, root);
  }
};

std::vector<std::string> ListedCommands(const std::string& help) {
  std::vector<std::string> names;
  std::istringstream in(help.substr(help.find("\nCommands:\n") + 11));
  std::string line;
  while (std::getline(in, line) && line.rfind("  ", 0) == 0) names.push_back(line.substr(2, line.find(' ', 2) - 2));
  return names;
}

// The sub-commands a group's help names in its usage lines
// ("Usage: fwadmin area add ...", "       fwadmin area rename ...").
std::vector<std::string> SubCommands(const std::string& command, const std::string& help) {
  std::vector<std::string> subs;
  std::istringstream in(help);
  std::string line;
  while (std::getline(in, line)) {
    const size_t at = line.find("fwadmin " + command + " ");
    if (at != 7) break;  // after "Usage: " or its indent, both 7 wide
    const size_t from = at + 9 + command.size();
    subs.push_back(line.substr(from, line.find(' ', from) - from));
  }
  return subs.size() > 1 ? subs : std::vector<std::string>{};
}

TEST_F(Help, EveryCommandsHelpHasTheSameSections) {
  std::vector<std::vector<std::string>> commands;
  for (const std::string& c : ListedCommands(Admin({"--help"}).out)) {
    const std::string group = Admin({c, "--help"}).out;
    EXPECT_NE(group.find("\n\nExit codes:\n  0  "), std::string::npos) << group;
    const std::vector<std::string> subs = SubCommands(c, group);
    if (subs.empty()) commands.push_back({c});
    for (const std::string& sub : subs) commands.push_back({c, sub});
  }
  ASSERT_GE(commands.size(), 10u);
  for (std::vector<std::string> words : commands) {
    const std::string command = words.size() == 1 ? words[0] : words[0] + " " + words[1];
    SCOPED_TRACE(command);
    words.push_back("--help");
    RunResult r = Admin(words);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    const std::string& h = r.out;
    ASSERT_EQ(h.rfind("Usage: fwadmin " + command + " ", 0), 0u) << h;
    const size_t options = h.find("\n\nOptions:\n"), helpRow = h.find("\n  -h, --help "),
                 exits = h.find("\n\nExit codes:\n  0  ");
    ASSERT_NE(options, std::string::npos) << h;
    EXPECT_NE(helpRow, std::string::npos) << h;
    ASSERT_NE(exits, std::string::npos) << h;
    EXPECT_LT(options, helpRow);
    EXPECT_LT(helpRow, exits);
    // A description between the usage and the options; the exit codes last.
    const size_t usageEnd = h.find('\n');
    EXPECT_GT(options, h.find_first_not_of('\n', usageEnd) + 40) << h;
    EXPECT_NE(h.find("\n  2  not done: bad arguments", exits), std::string::npos) << h;
    EXPECT_EQ(h.find("\n\n", exits + 2), std::string::npos) << "a section after the exit codes:\n" << h;
  }
}

TEST_F(Help, InitOnAnInstallationNamesForce) {
  RunResult r = Admin({"init", root});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "fwadmin: init: " + root +
                       " already holds an installation (CONFIG.VT2; --force replaces it); nothing was written\n");
  EXPECT_EQ(Admin({"init", "--force", root}).exitCode, 0);
}

}  // namespace
}  // namespace fw::test
