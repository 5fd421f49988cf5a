// fwadmin move and purge on installations made by the builder: every field
// and the file moved, taken names refused while the others move, the
// intents a killed run leaves finished or undone, purge's conditions, its
// files deleted or moved, and dry runs that change no byte.
#include <signal.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "admin/move.h"
#include "base/coding.h"
#include "tests/e2e/e2e_support.h"

namespace fw::test {
namespace {

using nlohmann::json;

// Each test starts from a new installation with the sample entries. The helpers run the fwadmin
// binary and then read the entry files from disk again on each call, so the tests judge what the
// program wrote and not only what it reported.
class Board : public Installation {
 protected:
  void SetUp() override {
    admin::InstallOptions o;
    o.sampleEntries = true;
    Make(o);
  }
  RunResult Admin(const std::vector<std::string>& args) {
    return RunProgram(FwadminBinary(), args, {"VTBBS=", "FILEWARD_TEST_TICK_MS=1"}, root);
  }
  // Only standard output is parsed. Exceptions are switched off in the parser, so output that is
  // not JSON comes back as a discarded value and fails the expectation with the text shown,
  // instead of throwing. Callers pass the exit code they expect, such as 1 for a move that refuses
  // an entry.
  json AdminJson(const std::vector<std::string>& args, int expectedExit = 0) {
    RunResult r = Admin(args);
    EXPECT_EQ(r.exitCode, expectedExit) << r.out << r.err;
    json doc = json::parse(r.out, nullptr, false);
    EXPECT_FALSE(doc.is_discarded()) << r.out;
    return doc;
  }
  // The entry of that name (all zero when there is none).
  Record Entry(const std::string& area, const std::string& name) {
    FileImage img(EntryFile(area));
    // Record numbers start at 1, and 0 means that the name was not found; Has() rests on the same
    // rule.
    const int32_t r = img.find(name);
    return r ? img.record(r) : Record{std::vector<uint8_t>(256, 0)};
  }
  bool Has(const std::string& area, const std::string& name) { return FileImage(EntryFile(area)).find(name) != 0; }
  // Writes a field of an entry in place, as a node's download counter does.
  void SetDownloads(const std::string& area, const std::string& name, int32_t n) {
    FileImage img(EntryFile(area));
    const int32_t r = img.find(name);
    // A fatal assertion in a helper leaves only the helper: the test goes on, but nothing is
    // written to a wrong place.
    ASSERT_NE(r, 0) << name;
    uint8_t bytes[4];
    PutI32(bytes, n);
    // Opening for both input and output keeps the rest of the file, where output alone would
    // truncate it. The stream closes on return, so the bytes are on disk before the next program
    // runs.
    std::fstream f(EntryFile(area), std::ios::in | std::ios::out | std::ios::binary);
    // With record numbers from 1, record 3 begins two record sizes after dataOffset; the field's
    // offset is then added.
    f.seekp(img.dataOffset + (r - 1) * img.recordSize + FileEntryLayout::kDownloads);
    f.write(reinterpret_cast<const char*>(bytes), 4);
  }
  std::vector<std::string> LongLines(const std::string& area, const std::string& name) {
    // The text is read through the list command, since the entry itself holds only the number of
    // its first block. One area is asked for, so its entries are in areas[0].
    json doc = AdminJson({"list", "--json", area});
    for (const json& e : doc["areas"][0]["entries"])
      if (e["name"] == name) return e["longDescription"].get<std::vector<std::string>>();
    ADD_FAILURE() << name << " is not in " << area;
    return {};
  }
  void ExpectSound() {
    RunResult r = Admin({"check"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  }
};

// What an entry keeps in a move: everything but its links and the number
// of its first description block.
std::vector<uint8_t> Kept(const Record& r) {
  // Both ranges are half open and end at the offset of the next field that counts. They rest on
  // the layout's order: a field put between kLeft and kName, or between kLongDescription and
  // kOwnPath, would drop out of the comparison unnoticed.
  std::vector<uint8_t> b = r.b;
  std::fill(b.begin() + FileEntryLayout::kLeft, b.begin() + FileEntryLayout::kName, 0);
  std::fill(b.begin() + FileEntryLayout::kLongDescription, b.begin() + FileEntryLayout::kOwnPath, 0);
  return b;
}

TEST_F(Board, AMovedEntryKeepsEveryFieldAndItsFileGoesWithIt) {
  WriteFileBytes(FilesPath("UPLOADS") + "NEW.ZIP", std::string(3000, 'n'));
  WriteFileBytes(root + "/lines.txt", "A long description\r\nof two lines\r\n");
  ASSERT_EQ(Fw({"UPLOADS", "A", "NEW.ZIP", "/Xlines.txt", "\"A new tool\""}).exitCode, 0);
  ASSERT_EQ(Fw({"UPLOADS", "P", "NEW.ZIP", "\"secret\""}).exitCode, 0);
  ASSERT_EQ(Fw({"UPLOADS", "A", "GHOST.ZIP", "\"Not on disk\""}).exitCode, 0);  // offline
  // Set after the fileward commands and before the record is read below, so the 42 is part of what
  // the move must keep.
  SetDownloads("UPLOADS", "NEW.ZIP", 42);
  const Record before = Entry("UPLOADS", "NEW.ZIP"), ghost = Entry("UPLOADS", "GHOST.ZIP");
  // These two make sure that the password and the offline mark are really set before the move;
  // otherwise comparing the kept bytes would prove little about them.
  ASSERT_TRUE(before.entry().hasPassword());
  ASSERT_EQ(ghost.entry().offline(), 1);

  // The name and the target are given in lower case and one pattern has a wildcard, yet both
  // entries match. The report shows the name as it is stored, padded to 14 columns.
  RunResult r = Admin({"move", "UPLOADS", "new.zip", "GHOST.*", "--to", "games"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("  NEW.ZIP       moved\n"), std::string::npos) << r.out;
  // GHOST.ZIP counts too, although it has no file to move.
  EXPECT_NE(r.out.find("     2 Entry(s) Moved\n"), std::string::npos) << r.out;
  EXPECT_EQ(Kept(Entry("GAMES", "NEW.ZIP")), Kept(before));
  EXPECT_EQ(Kept(Entry("GAMES", "GHOST.ZIP")), Kept(ghost));
  EXPECT_EQ(Entry("GAMES", "NEW.ZIP").entry().downloads(), 42);
  // Kept() blanks the block number, so the long description needs this check of its own; its lines
  // come back without their line ends.
  EXPECT_EQ(LongLines("GAMES", "NEW.ZIP"), (std::vector<std::string>{"A long description", "of two lines"}));
  EXPECT_FALSE(Has("UPLOADS", "NEW.ZIP"));
  EXPECT_FALSE(Has("UPLOADS", "GHOST.ZIP"));
  EXPECT_FALSE(FileExists(FilesPath("UPLOADS") + "NEW.ZIP"));
  EXPECT_EQ(ReadFileBytes(FilesPath("GAMES") + "NEW.ZIP"), std::string(3000, 'n'));
  EXPECT_FALSE(FileExists(admin::AreaDirectoryPath(dir.path() + "/bbs", "UPLOADS") + "UPLOADS.FWM"));
  ExpectSound();  // the source's description blocks released, none leaked
  // fileward finds it in its new area at once.
  ASSERT_EQ(Fw({"GAMES", "D", "NEW.ZIP"}).exitCode, 0);
  EXPECT_EQ(Entry("GAMES", "NEW.ZIP").entry().downloads(), 43);
}

// The two refusals have different causes: README.TXT has an entry in both areas, while X.ZIP meets
// only a file in the target's folder, one that no entry describes.
TEST_F(Board, ATakenNameIsRefusedAndStaysWhileTheOthersMove) {
  WriteFileBytes(FilesPath("UPLOADS") + "X.ZIP", "x");
  ASSERT_EQ(Fw({"UPLOADS", "A", "X.ZIP", "\"Has a twin file\""}).exitCode, 0);
  // The name differs in case from X.ZIP. A check for the exact name would miss it on a
  // case-sensitive file system, and the move would leave two files whose names differ only in
  // case.
  WriteFileBytes(FilesPath("GAMES") + "x.zip", "a file of GAMES without an entry");
  const std::string uploads = ReadFileBytes(EntryFile("UPLOADS"));

  RunResult r = Admin({"move", "UPLOADS", "*", "NOSUCH.ZIP", "--to", "GAMES"});
  // Exit code 1 stands for a run that did part of its work, here NEWTOOL.ZIP; the usage errors
  // further down give 2.
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("README.TXT not moved: the target area has an entry README.TXT"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("X.ZIP not moved: the target's files folder holds a file x.zip"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("no entry of UPLOADS matches 'NOSUCH.ZIP'"), std::string::npos) << r.err;
  EXPECT_TRUE(Has("GAMES", "NEWTOOL.ZIP"));
  EXPECT_TRUE(FileExists(FilesPath("GAMES") + "NEWTOOL.ZIP"));
  for (const char* name : {"README.TXT", "X.ZIP"}) {
    EXPECT_TRUE(Has("UPLOADS", name)) << name;
    EXPECT_TRUE(FileExists(FilesPath("UPLOADS") + name)) << name;
  }
  // The target's own file and entry must be as they were: a refusal may not overwrite either of
  // them.
  EXPECT_EQ(ReadFileBytes(FilesPath("GAMES") + "x.zip"), "a file of GAMES without an entry");
  EXPECT_EQ(Entry("GAMES", "README.TXT").description(), "About the games area");
  ExpectSound();

  // Usage errors: nothing is read or written.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"move", "UPLOADS", "*"}, {"move", "UPLOADS", "--to", "GAMES"},
        {"move", "UPLOADS", "*", "--to", "uploads"}, {"move", "U*", "*", "--to", "GAMES"}}) {
    // The rows are, in order: no target, no pattern, a target that is the source in another case,
    // and a wildcard as the source.
    EXPECT_EQ(Admin(args).exitCode, 2) << args.size();
  }
  RunResult none = Admin({"move", "UPLOADS", "*", "--to", "NOSUCH"});
  EXPECT_EQ(none.exitCode, 2);
  EXPECT_EQ(none.err, "fwadmin: no file area matches 'NOSUCH' (the areas are GAMES, UPLOADS, UTILS)\n");
}

TEST_F(Board, DryRunsChangeNoByteAndSayWhatWouldBeDone) {
  // One snapshot is compared after both dry runs, so a change made by either of them fails the
  // test.
  const auto before = SnapshotWithTimes(root);
  // The dry run exits with 1 as a real run would, because README.TXT is refused.
  json move = AdminJson({"move", "UPLOADS", "*", "--to", "GAMES", "--dry-run", "--json"}, 1);
  EXPECT_EQ(move["command"], "move");
  EXPECT_EQ(move["wouldMove"], 1);
  EXPECT_EQ(move["notMoved"], 1);
  std::set<std::string> seen;
  for (const json& e : move["entries"]) seen.insert(e["name"].get<std::string>() + " " + e["action"].get<std::string>());
  EXPECT_EQ(seen, (std::set<std::string>{"NEWTOOL.ZIP would move", "README.TXT refused"}));
  json purge = AdminJson({"purge", "*", "--older-than", "0", "--delete-files", "--dry-run", "--json"});
  // Seven entries in the three areas: three in GAMES, two in UPLOADS and two in UTILS. The two of
  // UPLOADS are still there because the move before was a dry run as well.
  EXPECT_EQ(purge["wouldRemove"], 7);
  EXPECT_GT(purge["freedBytes"].get<int64_t>(), 0);
  EXPECT_EQ(SnapshotWithTimes(root), before);
}

// A rename cannot cross file systems, so here the file has to be copied and the original removed.
// The test needs /dev/shm on another device than the installation and is skipped otherwise.
TEST_F(Board, AFileMovesAcrossFileSystemsByACopy) {
  struct stat a, b;
  if (stat(root.c_str(), &a) != 0 || stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second file system";
  // mkdtemp replaces the X characters in place, so this must be a writable array and not a pointer
  // to a literal.
  char tmpl[] = "/dev/shm/fwboard.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string other = tmpl;
  // The files folder of GAMES lies on the other file system.
  std::string games = FilesPath("GAMES");
  // The trailing slash has to go, since the link is created under this very name.
  games.pop_back();
  // Copying "/." takes the folder's contents, hidden files included, and not the folder itself.
  // The folder is then removed to free its name for the link.
  ASSERT_EQ(std::system(("cp -a '" + games + "/.' '" + other + "' && rm -rf '" + games + "'").c_str()), 0);
  ASSERT_EQ(symlink(other.c_str(), games.c_str()), 0);
  const std::string bytes = ReadFileBytes(FilesPath("UPLOADS") + "NEWTOOL.ZIP");
  RunResult r = Admin({"move", "UPLOADS", "NEWTOOL.ZIP", "--to", "GAMES"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(ReadFileBytes(other + "/NEWTOOL.ZIP"), bytes);
  EXPECT_FALSE(FileExists(FilesPath("UPLOADS") + "NEWTOOL.ZIP"));
  // The copy's temporary name must not be left beside the finished file.
  EXPECT_FALSE(FileExists(other + "/.fwmove-NEWTOOL.ZIP"));
  // This folder lies outside the installation's directory, so the test removes it itself.
  std::system(("rm -rf '" + other + "'").c_str());
}

// The intents a killed run leaves: finished, undone where the target has
// meanwhile got that name, dropped when cut short.
TEST_F(Board, TheNextMoveFinishesOrUndoesWhatAKilledOneLeft) {
  const std::string intent = admin::AreaDirectoryPath(dir.path() + "/bbs", "UPLOADS") + "UPLOADS.FWM";
  // Builds an intent for a move from UPLOADS to GAMES as a killed run would leave it, with the
  // entry's bytes taken from UPLOADS at the time of the call.
  auto intentOf = [&](const std::string& name) {
    admin::MoveIntent m;
    m.source = "UPLOADS";
    m.target = "GAMES";
    m.name = name;
    m.hostFile = name;
    m.entry = Entry("UPLOADS", name).b;
    return admin::EncodeMoveIntent(m);
  };
  struct Case {
    const char* name;
    std::string bytes;
    const char* result;  // of the left intent in the report; "" none
    bool movedNewtool;
  };
  // Encoded once, from the installation that SetUp made, and used again in each installation the
  // loop builds. Without its last three bytes it serves as the intent that was cut short.
  const std::string whole = intentOf("NEWTOOL.ZIP");
  const Case cases[] = {
      {"nothing done yet", whole, "  NEWTOOL.ZIP   finished (an earlier move from UPLOADS to GAMES)\n", true},
      {"the target has another entry of the name", intentOf("README.TXT"), "  README.TXT    undone (an earlier move from UPLOADS to GAMES): the target area has an entry README.TXT\n", false},
      {"cut short while written", whole.substr(0, whole.size() - 3), "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The old installation goes first, so that no case sees the entries or files that the one
    // before it moved.
    std::filesystem::remove_all(dir.path() + "/bbs");
    Make({.nodes = 1, .sampleEntries = true, .overwrite = false});
    // Read before the intent is written, to show later that an undone or dropped intent left the
    // target's entry file the same to the byte.
    const std::string games = ReadFileBytes(EntryFile("GAMES"));
    WriteFileBytes(intent, c.bytes);
    // The command names neither UPLOADS nor an entry that exists, so whatever changes comes from
    // dealing with the left intent.
    RunResult r = Admin({"move", "UTILS", "NOSUCH.ZIP", "--to", "GAMES"});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;  // the pattern matches nothing
    // An empty result only means that no report line is looked for; the checks below still apply
    // to that case.
    if (*c.result) {
      EXPECT_NE(r.out.find(c.result), std::string::npos) << r.out;
    }
    // The intent is gone after all three outcomes. The link made after the loop needs this too, as
    // symlink fails where a name is taken.
    EXPECT_FALSE(FileExists(intent));
    EXPECT_EQ(Has("GAMES", "NEWTOOL.ZIP"), c.movedNewtool);
    EXPECT_EQ(Has("UPLOADS", "NEWTOOL.ZIP"), !c.movedNewtool);
    EXPECT_EQ(FileExists(FilesPath("GAMES") + "NEWTOOL.ZIP"), c.movedNewtool);
    EXPECT_TRUE(Has("UPLOADS", "README.TXT"));
    if (!c.movedNewtool) {
      EXPECT_EQ(ReadFileBytes(EntryFile("GAMES")), games);
    }
    ExpectSound();
  }
  // An intent that is a link is never followed.
  WriteFileBytes(dir.path() + "/elsewhere", whole);
  ASSERT_EQ(symlink((dir.path() + "/elsewhere").c_str(), intent.c_str()), 0);
  RunResult r = Admin({"move", "UTILS", "NOSUCH.ZIP", "--to", "GAMES"});
  EXPECT_NE(r.err.find("is a symbolic link"), std::string::npos) << r.err;
  // The link's target still holds the whole intent: it was neither carried out nor removed through
  // the link.
  EXPECT_EQ(ReadFileBytes(dir.path() + "/elsewhere"), whole);
}

// A download that a node counts on the source's entry while the move is
// under way (here: between a killed run and its rerun) is not lost.
TEST_F(Board, WhatANodeChangedMeanwhileMovesWithTheEntry) {
#ifndef FILEWARD_TEST_HOOKS
  GTEST_SKIP() << "the kill points are compiled in only with -DFILEWARD_TEST_HOOKS=ON";
#endif
  // Step 4: the target's entry is in, the file not yet moved.
  RunResult killed = RunProgram(FwadminBinary(), {"move", "UPLOADS", "NEWTOOL.ZIP", "--to", "GAMES"},
                                {"VTBBS=", "FILEWARD_TEST_TICK_MS=1", "FILEWARD_TEST_MOVE_KILL=4"}, root);
  // A death by signal is reported as 128 plus its number, so SIGKILL, which is 9, gives 137. Any
  // other code means that the kill point was not reached.
  ASSERT_EQ(killed.exitCode, 128 + SIGKILL) << killed.out << killed.err;
  ASSERT_TRUE(Has("GAMES", "NEWTOOL.ZIP"));
  // Both areas have the entry now, and the file is still in UPLOADS. The download and the new
  // description therefore change the source's record after the target's copy was made.
  ASSERT_EQ(Fw({"UPLOADS", "D", "NEWTOOL.ZIP"}).exitCode, 0);
  ASSERT_EQ(Fw({"UPLOADS", "U", "NEWTOOL.ZIP", "\"Described again\""}).exitCode, 0);
  RunResult r = Admin({"move", "UPLOADS", "NEWTOOL.ZIP", "--to", "GAMES"});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;  // finished first: the pattern then matches nothing
  EXPECT_NE(r.out.find("finished"), std::string::npos) << r.out;
  EXPECT_FALSE(Has("UPLOADS", "NEWTOOL.ZIP"));
  // The target's copy was written before that download, so the 1 must have come from the source's
  // record when the move was finished.
  EXPECT_EQ(Entry("GAMES", "NEWTOOL.ZIP").entry().downloads(), 1);
  EXPECT_EQ(Entry("GAMES", "NEWTOOL.ZIP").description(), "Described again");
  EXPECT_TRUE(FileExists(FilesPath("GAMES") + "NEWTOOL.ZIP"));
  ExpectSound();
}

TEST_F(Board, PurgeRemovesTheEntriesThatMeetEveryCondition) {
  SetDownloads("GAMES", "GAME2.ZIP", 5);  // dates: README 01-11, GAME1 01-13, GAME2 01-14 (2024)
  struct Case {
    std::vector<std::string> conditions;
    std::set<std::string> removed;
  };
  // Conditions are joined by "and", and the download limit is exclusive: GAME2.ZIP with 5 stays
  // below 5 and goes below 6. Keeping the newest 2 protects GAME2.ZIP and GAME1.ZIP by date, so
  // adding a limit of 1 download removes README.TXT alone.
  const Case cases[] = {
      {{"--older-than", "0"}, {"GAME1.ZIP", "GAME2.ZIP", "README.TXT"}},
      {{"--older-than", "100000"}, {}},
      {{"--downloads-below", "1"}, {"GAME1.ZIP", "README.TXT"}},
      {{"--downloads-below", "6"}, {"GAME1.ZIP", "GAME2.ZIP", "README.TXT"}},
      {{"--keep-newest", "1"}, {"GAME1.ZIP", "README.TXT"}},
      {{"--keep-newest", "2", "--downloads-below", "1"}, {"README.TXT"}},
      {{"--keep-newest", "0", "--older-than", "0", "--downloads-below", "5"}, {"GAME1.ZIP", "README.TXT"}},
  };
  for (const Case& c : cases) {
    // Four fixed arguments come first, so args[4] and args[5] in the trace are the first condition
    // and its value. The dry run lets all cases work on the same entries.
    std::vector<std::string> args = {"purge", "GAMES", "--dry-run", "--json"};
    args.insert(args.end(), c.conditions.begin(), c.conditions.end());
    SCOPED_TRACE(args[4] + " " + args[5]);
    json doc = AdminJson(args);
    std::set<std::string> removed;
    for (const json& e : doc["areas"][0]["entries"]) removed.insert(e["name"]);
    EXPECT_EQ(removed, c.removed);
  }

  // An entry without a date is of no age.
  {
    FileImage img(EntryFile("GAMES"));
    std::fstream f(EntryFile("GAMES"), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(img.dataOffset + (img.find("README.TXT") - 1) * img.recordSize + FileEntryLayout::kDate);
    // The length is given because zero bytes would end a C string at once. The block's end closes
    // the stream, which puts the bytes on disk before the purge reads them.
    f.write("\0\0\0", 3);
  }
  std::set<std::string> aged;
  const json undated = AdminJson({"purge", "GAMES", "--older-than", "0", "--dry-run", "--json"});
  for (const json& e : undated["areas"][0]["entries"]) aged.insert(e["name"]);
  EXPECT_EQ(aged, (std::set<std::string>{"GAME1.ZIP", "GAME2.ZIP"}));

  // Removed with the long description; the files deleted or moved only when asked.
  WriteFileBytes(FilesPath("UTILS") + "OLD.ZIP", std::string(500, 'o'));
  WriteFileBytes(root + "/lines.txt", "Line one\r\nLine two\r\n");
  const timespec old[2] = {{946684800, 0}, {946684800, 0}};  // 2000-01-01
  ASSERT_EQ(utimensat(AT_FDCWD, (FilesPath("UTILS") + "OLD.ZIP").c_str(), old, 0), 0);
  ASSERT_EQ(Fw({"UTILS", "A", "OLD.ZIP", "/Xlines.txt", "/F", "\"Old\""}).exitCode, 0);
  // The sizes are read before the purge, which deletes both files; the freed bytes must be their
  // sum.
  const int64_t game1 = int64_t(ReadFileBytes(FilesPath("GAMES") + "GAME1.ZIP").size());
  const int64_t readme = int64_t(ReadFileBytes(FilesPath("GAMES") + "README.TXT").size());
  json gone = AdminJson({"purge", "GAMES", "--downloads-below", "1", "--delete-files", "--json"});
  EXPECT_EQ(gone["removed"], 2);
  EXPECT_EQ(gone["freedBytes"], game1 + readme);
  EXPECT_FALSE(FileExists(FilesPath("GAMES") + "GAME1.ZIP"));
  EXPECT_TRUE(FileExists(FilesPath("GAMES") + "GAME2.ZIP"));
  EXPECT_TRUE(Has("GAMES", "GAME2.ZIP"));
  EXPECT_FALSE(Has("GAMES", "GAME1.ZIP"));

  // The folder has to exist beforehand: the last usage error below names a missing one and exits
  // with 2.
  ASSERT_EQ(mkdir((dir.path() + "/attic").c_str(), 0755), 0);
  RunResult moved = Admin({"purge", "UTILS", "--older-than", "3650", "--move-files", dir.path() + "/attic"});
  EXPECT_EQ(moved.exitCode, 0) << moved.out << moved.err;
  EXPECT_NE(moved.out.find("         500 Byte(s) Freed"), std::string::npos) << moved.out;
  EXPECT_EQ(ReadFileBytes(dir.path() + "/attic/OLD.ZIP"), std::string(500, 'o'));
  EXPECT_FALSE(Has("UTILS", "OLD.ZIP"));
  json check = AdminJson({"check", "--json", "UTILS"});
  // No block remains in use, so the purge released OLD.ZIP's long description together with its
  // entry.
  EXPECT_EQ(check["areas"][0]["descriptionBlocks"], 0);
  EXPECT_EQ(check["problemCount"], 0);

  // Of one day, the entry added later is the newer, whatever its record:
  // TIE2 takes the record NEWTOOL.ZIP gave back, below TIE1's.
  WriteFileBytes(FilesPath("UPLOADS") + "TIE1.ZIP", "1");
  WriteFileBytes(FilesPath("UPLOADS") + "TIE2.ZIP", "2");
  ASSERT_EQ(Fw({"UPLOADS", "A", "TIE1.ZIP", "/D", "\"First\""}).exitCode, 0);
  ASSERT_EQ(Fw({"UPLOADS", "K", "NEWTOOL.ZIP"}).exitCode, 0);
  ASSERT_EQ(Fw({"UPLOADS", "A", "TIE2.ZIP", "/D", "\"Second\""}).exitCode, 0);
  // Secures the point of the case: TIE2.ZIP was added later but has the lower record number, so
  // choosing by the highest record would keep TIE1.ZIP instead.
  ASSERT_LT(FileImage(EntryFile("UPLOADS")).find("TIE2.ZIP"), FileImage(EntryFile("UPLOADS")).find("TIE1.ZIP"));
  json ties = AdminJson({"purge", "UPLOADS", "--keep-newest", "1", "--dry-run", "--json"});
  std::set<std::string> tied;
  for (const json& e : ties["areas"][0]["entries"]) tied.insert(e["name"]);
  EXPECT_EQ(tied, (std::set<std::string>{"README.TXT", "TIE1.ZIP"}));

  // Keeping 0 entries protects none of them. This run is real, but without an option for the files
  // it removes the entries only.
  RunResult kept = Admin({"purge", "UPLOADS", "--keep-newest", "0"});
  EXPECT_EQ(kept.exitCode, 0);
  EXPECT_NE(kept.out.find("(the files stay)"), std::string::npos) << kept.out;
  EXPECT_TRUE(FileExists(FilesPath("UPLOADS") + "TIE1.ZIP"));

  // Exit code 2 is due for a purge with no condition, a value that is no number, both file options
  // at once, and a target folder that does not exist.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"purge", "GAMES"}, {"purge", "GAMES", "--older-than", "x"},
        {"purge", "GAMES", "--keep-newest", "1", "--delete-files", "--move-files", dir.path()},
        {"purge", "GAMES", "--keep-newest", "1", "--move-files", dir.path() + "/nowhere"}})
    EXPECT_EQ(Admin(args).exitCode, 2) << args.back();
}

}  // namespace
}  // namespace fw::test
