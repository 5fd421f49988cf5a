// fwadmin's hallway in process: RunCommand's steps in order, what a row's
// needs bring (the installation, the matching areas, the engine session),
// and where a failed step ends the run.
#include <gtest/gtest.h>

#include "admin/commands.h"
#include "admin/session.h"
#include "tests/bbsdata/bbs_fixture.h"

namespace fw::test {
namespace {

using namespace fw::admin;

// Writes down each step it is given and what it was handed.
class Recorder : public AdminCommand {
 public:
  explicit Recorder(unsigned needs, int failAt = -1) : needs_(needs), failAt_(failAt) {}
  CommandSpec Spec() override {
    return {"test", "", {HomeOption("home")}, {}, "", "AREA-PATTERN", Operands::kAtMostOne};
  }
  int Validate(const CommandLine&) override { return Step("validate", 0); }
  unsigned Needs() const override { return needs_; }
  int Prepare(CommandContext& c) override {
    for (const Area& a : c.areas) areas.push_back(a.name);
    return Step("prepare", 1);
  }
  int Run(CommandContext& c) override {
    if (c.session != nullptr) {
      opened = c.session->OpenArea("GAMES").state == AreaOpening::kOpen;
      named = c.session->AreaNames({"games", "NONE"});
    }
    return Step("run", 2);
  }
  int Finish(int code) override {
    steps.push_back("finish");
    return code;
  }

  std::vector<std::string> steps, areas, named;
  bool opened = false;

 private:
  int Step(const char* name, int at) {
    steps.push_back(name);
    return at == failAt_ ? kExitProblems : kExitOk;
  }
  unsigned needs_;
  int failAt_;
};

class Hallway : public BbsTest {};

TEST_F(Hallway, FindsWhatTheRowNeedsOnceAndHandsItOver) {
  Build();
  Recorder c(kNeedsAreas | kNeedsSession);
  EXPECT_EQ(RunCommand(c, {"--home", root_, "G*"}), kExitOk);
  EXPECT_EQ(c.steps, (std::vector<std::string>{"validate", "prepare", "run", "finish"}));
  EXPECT_EQ(c.areas, std::vector<std::string>{"GAMES"});
  EXPECT_TRUE(c.opened);
  EXPECT_EQ(c.named, std::vector<std::string>{"GAMES"});
}

TEST_F(Hallway, AFailedStepEndsTheRunWithItsCode) {
  Build();
  struct Case {
    int failAt;
    std::vector<std::string> steps;
  } cases[] = {
      {0, {"validate"}},
      {1, {"validate", "prepare"}},
      {2, {"validate", "prepare", "run", "finish"}},
  };
  for (const Case& k : cases) {
    Recorder c(kNeedsAreas, k.failAt);
    EXPECT_EQ(RunCommand(c, {"--home", root_}), kExitProblems) << k.failAt;
    EXPECT_EQ(c.steps, k.steps) << k.failAt;
  }
  // What the row needs and cannot have ends it before Prepare.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--home", root_ + "/none"}, {"--home", root_, "NOSUCH"}, {"--bogus"}}) {
    Recorder c(kNeedsAreas);
    EXPECT_EQ(RunCommand(c, args), kExitFailed) << args.back();
    EXPECT_LE(c.steps.size(), 1u) << args.back();
  }
  // Without needs nothing is looked for.
  Recorder free(0);
  EXPECT_EQ(RunCommand(free, {"--home", root_ + "/none"}), kExitOk);
}

TEST_F(Hallway, TheSessionNamesADamagedEntryFileInsteadOfOpeningIt) {
  Build();
  const std::string entries = admin::AreaDirectoryPath(root_, "GAMES") + "GAMES.VT2";
  WriteFileBytes(entries, "short");
  Installation inst;
  ASSERT_TRUE(FindInstallation(root_, inst));
  EngineSession session;
  ASSERT_TRUE(session.Start("test", inst, root_));
  const AreaOpening games = session.OpenArea("GAMES");
  EXPECT_EQ(games.state, AreaOpening::kDamaged);
  EXPECT_EQ(games.entryPath, entries);
  EXPECT_FALSE(games.problem.empty());
  EXPECT_EQ(session.OpenArea("UTILS").state, AreaOpening::kOpen);
  EXPECT_EQ(session.OpenArea("NONE").state, AreaOpening::kNoDirectory);
}

// Every option of init, import and sync, as its table declares it, is in
// the manual's section of the command.
TEST(OptionTables, TheManualNamesEveryOptionOfEveryTable) {
  const std::string man = ReadFileBytes(std::string(FW_SOURCE_DIR) + "/doc/fwadmin.1");
  const std::pair<const char*, std::unique_ptr<AdminCommand> (*)()> commands[] = {
      {"init", MakeInitCommand}, {"import", MakeImportCommand}, {"sync", MakeSyncCommand}};
  for (const auto& [name, make] : commands) {
    SCOPED_TRACE(name);
    const size_t section = man.find(std::string(".SS \"") + name);
    ASSERT_NE(section, std::string::npos);
    const std::string own = man.substr(section, man.find(".SS", section + 3) - section);
    const std::vector<std::string> names = OptionNames(make()->Spec());
    EXPECT_FALSE(names.empty());
    for (const std::string& o : names) {
      if (o == "--help" || o == "-h") continue;  // said once for all commands
      std::string roff = o;
      for (size_t at = 0; (at = roff.find('-', at)) != std::string::npos; at += 2) roff.insert(at, "\\");
      EXPECT_NE(own.find(roff), std::string::npos) << o << " is not in the manual's section";
    }
  }
}

}  // namespace
}  // namespace fw::test
