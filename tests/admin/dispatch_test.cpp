// fwadmin's hallway in process: RunCommand's steps in order, what a row's
// needs bring (the installation, the matching areas, the engine session),
// and where a failed step ends the run.
#include <gtest/gtest.h>

#include "admin/commands.h"
#include "admin/report.h"
#include "admin/session.h"
#include "base/text.h"
#include "bbsdata/arealist.h"
#include "recfile/recfile.h"
#include "recfile/tree.h"
#include "tests/bbsdata/bbs_fixture.h"
#include "tests/support/forwarding_dos.h"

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

// Refuses the lock of every file whose path ends in `ending`, as a node
// that holds it would.
class LockRefusingDos : public CaptureDos {
 public:
  LockRefusingDos(DosServices& inner, std::string ending) : CaptureDos(inner), ending_(std::move(ending)) {}
  int Open(const std::string& path, int& handle, bool readOnly) override {
    const int code = CaptureDos::Open(path, handle, readOnly);
    if (code == kDosOk) paths_[handle] = path;
    return code;
  }
  int LockRegion(int handle, bool unlock, int64_t offset, int64_t length) override {
    const std::string& path = paths_[handle];
    if (!unlock && path.size() >= ending_.size() &&
        path.compare(path.size() - ending_.size(), ending_.size(), ending_) == 0)
      return kDosLockViolation;
    return CaptureDos::LockRegion(handle, unlock, offset, length);
  }

 private:
  std::string ending_;
  std::map<int, std::string> paths_;
};

// The read commands as rows of the table: an area that another node holds
// locked is named and the run ends with the command's own code (1 done
// with problems found; export: 2, not done), not with
// the refusal's I/O status (even when the refused area is the last read);
// the areas that could be read are still read.
TEST_F(Hallway, AReadCommandNamesALockedAreaAndEndsWithItsOwnCode) {
  Build({.nodes = 2, .sampleEntries = true});
  struct Case {
    const char* name;
    std::unique_ptr<AdminCommand> (*make)();
    std::vector<std::string> args;
    const char* said;  // on standard output or in the notes
    int code = kExitProblems;
  } cases[] = {
      {"check", MakeCheckCommand, {"G*"}, "is locked by another node; not checked"},
      {"list", MakeListCommand, {"G*"}, "is locked by another node; not listed"},
      {"dupes", MakeDupesCommand, {"G*"}, "GAMES is locked by another node"},
      {"export", MakeExportCommand, {"G*", "--json"}, "GAMES is locked by another node", kExitFailed},
      {"files", MakeFilesCommand, {"*"}, "UTILS"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ResetAllUnits();
    LockRefusingDos refusing(dos_, "GAMES.VT2");
    ScopedDos scoped(refusing);
    std::vector<std::string> args = {"--home", root_};
    args.insert(args.end(), k.args.begin(), k.args.end());
    EXPECT_EQ(RunCommand(*k.make(), args), k.code);
    EXPECT_EQ(IoStatus(), 0);
    nlohmann::json notes = WithRunNotes(nlohmann::json::object());
    EXPECT_NE((refusing.out + notes.dump()).find(k.said), std::string::npos) << refusing.out << notes.dump();
    SetDos(&dos_);
  }
}

TEST_F(Hallway, ALockRefusedForAChangeClosesTheFileAndLeavesNoStatus) {
  Build();
  const std::string entries = admin::AreaDirectoryPath(root_, "GAMES") + "GAMES.VT2";
  {
    LockRefusingDos refusing(dos_, "GAMES.VT2");
    ScopedDos scoped(refusing);
    RecordFile f;
    EXPECT_FALSE(OpenLockedForChange(f, entries));
    EXPECT_EQ(IoStatus(), 0);
    EXPECT_FALSE(f.isOpen);
    EXPECT_FALSE(OpenLockedForChange(f, root_ + "/NONE.VT2"));
    EXPECT_EQ(IoStatus(), 0);
  }
  SetDos(&dos_);
  RecordFile f;
  ASSERT_TRUE(OpenLockedForChange(f, entries));
  Unlock(f);
  CloseRecordFile(f);
}

// list shows the areas in the area file's tree order, which ranks a name
// byte from 0x80 before the letters and folds a-z; the hallway hands them
// over in plain byte order.
TEST_F(Hallway, ListKeepsTheAreaFilesTreeOrder) {
  Build();
  {
    RecordFile areas;
    InitRecordFile(areas);
    SetRecordFilePath(areas, DataPath() + "FILEDIR.VT2");
    ASSERT_TRUE(OpenRecordFile(areas));
    RecordNumber n = 4;
    for (const char* name : {"\x8EXTRA", "abc"}) {
      uint8_t record[AreaRecordView::kSize] = {};
      AreaRecordView(record).setName(name);
      AreaRecordView(record).setPath(admin::AreaDirectoryPath(root_, "GAMES"));
      RecordNumber r = 0;
      ASSERT_TRUE(TreeInsert(areas, record, AreaCompare, n++, r));
      ASSERT_NE(r, 0);
    }
    CloseRecordFile(areas);
  }
  ResetAllUnits();
  CaptureDos capture(dos_);
  ScopedDos scoped(capture);
  EXPECT_EQ(RunCommand(*MakeListCommand(), {"--home", root_, "--areas"}), kExitOk);
  EXPECT_EQ(capture.out, DosTextToUtf8("\x8EXTRA") + "\nabc\nGAMES\nUPLOADS\nUTILS\n");
  SetDos(&dos_);
}

// Every option of every command, as its table declares it, is in the
// manual's section of the command.
TEST(OptionTables, TheManualNamesEveryOptionOfEveryTable) {
  const std::string man = ReadFileBytes(std::string(FW_SOURCE_DIR) + "/doc/fwadmin.1");
  const std::pair<const char*, std::unique_ptr<AdminCommand> (*)()> commands[] = {
      {"init", MakeInitCommand},     {"list", MakeListCommand},   {"check", MakeCheckCommand},
      {"import", MakeImportCommand}, {"export", MakeExportCommand}, {"dupes", MakeDupesCommand},
      {"files", MakeFilesCommand},   {"relocate", MakeRelocateCommand}, {"sync", MakeSyncCommand}};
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
