// The upkeep of a file base on installations made by the builder: check's
// findings about the files folder, sync's changes (and its dry run), the
// removal of entries whose file is gone, uploads tested and scanned on
// import, and AREA-PATTERN on every command.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <random>
#include <nlohmann/json.hpp>
#include <set>

#include "admin/archive.h"
#include "tests/e2e/e2e_support.h"

namespace fw::test {
namespace {

using nlohmann::json;


// Runs fwadmin, and fileward where an entry must change from the other side, on an installation
// with sample entries, then reads the entry files back to see that they agree with the report.
// SetUp builds the installation, DamageUtils makes the UTILS folder disagree with its entries, and
// the tests call check, sync or import through Admin or AdminJson. UploadChecks adds good and
// broken uploads for import. Each test changes its installation step by step, so an expectation
// often rests on the runs before it.
class Upkeep : public Installation {
 protected:
  void SetUp() override {
    admin::InstallOptions o;
    o.sampleEntries = true;
    Make(o);
  }
  // Leaves the exit code to the caller, because some runs here are meant to end with 1 or 2.
  RunResult Admin(const std::vector<std::string>& args) {
    return RunProgram(FwadminBinary(), args, {"VTBBS=", "FILEWARD_TEST_TICK_MS=1"}, root);
  }
  // Parses with exceptions turned off, so output that is not JSON becomes a failed expectation
  // showing the text instead of an exception. A wrong exit code does not stop the test either; the
  // document is still returned.
  json AdminJson(const std::vector<std::string>& args, int expectedExit = 0) {
    RunResult r = Admin(args);
    EXPECT_EQ(r.exitCode, expectedExit) << r.out << r.err;
    json doc = json::parse(r.out, nullptr, false);
    EXPECT_FALSE(doc.is_discarded()) << r.out;
    return doc;
  }
  // Opens the entry file anew on each call, so it sees what the last run wrote. find gives 0 for a
  // name without an entry; that fails the test, and a zeroed record of 256 bytes is returned so
  // the caller still has fields to read.
  Record Entry(const std::string& area, const std::string& name) {
    FileImage img(EntryFile(area));
    int32_t r = img.find(name);
    EXPECT_NE(r, 0) << name;
    return r ? img.record(r) : Record{std::vector<uint8_t>(256, 0)};
  }
  // The three changes of the folder that the upkeep is about.
  void DamageUtils() {
    // The file is moved aside, not deleted, so that RestoreUtil1 can bring the same file back.
    ASSERT_EQ(rename((FilesPath("UTILS") + "UTIL1.ZIP").c_str(), (dir.path() + "/UTIL1.ZIP").c_str()), 0);
    WriteFileBytes(FilesPath("UTILS") + "ORPHAN.TXT", "no entry\r\n");
    // This name is not 8.3, so unlike ORPHAN.TXT it cannot become an entry; check and sync have to
    // report it in a way of its own.
    WriteFileBytes(FilesPath("UTILS") + "My Long Game.zip", "long name");
  }
  // Undoes only the move. ORPHAN.TXT and the long-named file stay in the folder.
  void RestoreUtil1() {
    ASSERT_EQ(rename((dir.path() + "/UTIL1.ZIP").c_str(), (FilesPath("UTILS") + "UTIL1.ZIP").c_str()), 0);
  }
  // kind -> names of the findings of a check document.
  static std::multimap<std::string, std::string> Findings(const json& doc) {
    // A multimap holds several findings of one kind, and it sorts by kind, so the order in which
    // the kinds are reported does not matter to a comparison.
    std::multimap<std::string, std::string> m;
    for (const json& f : doc["findings"]) m.emplace(f["kind"].get<std::string>(), f["name"].get<std::string>());
    return m;
  }
};

TEST_F(Upkeep, CheckListsExactlyTheFindingsOfTheDisk) {
  // The untouched installation has no findings, so the three expected below come from DamageUtils
  // alone.
  EXPECT_EQ(Findings(AdminJson({"check", "--json"})).size(), 0u);
  DamageUtils();
  json doc = AdminJson({"check", "--json", "*"});
  // Findings about the disk are not problems: the count stays 0, and so does the exit code that
  // AdminJson expects by default.
  EXPECT_EQ(doc["problemCount"], 0);
  const std::multimap<std::string, std::string> expected = {
      {"missing", "UTIL1.ZIP"}, {"orphan", "ORPHAN.TXT"}, {"bad-name", "My Long Game.zip"}};
  EXPECT_EQ(Findings(doc), expected);
  for (const json& f : doc["findings"]) {
    EXPECT_EQ(f["area"], "UTILS");
    if (f["kind"] == "missing") {
      EXPECT_EQ(f["offline"], false);
      // The reported record number must be the one under which the entry really stands in the
      // file.
      EXPECT_EQ(f["record"], FileImage(EntryFile("UTILS")).find("UTIL1.ZIP"));
    }
    if (f["kind"] == "bad-name") {
      EXPECT_EQ(f["reason"], "not an 8.3 name");
    }
  }
  RunResult text = Admin({"check", "UTILS"});
  EXPECT_EQ(text.exitCode, 0);
  EXPECT_NE(text.out.find("  missing: UTIL1.ZIP (record "), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("the file is missing (not marked offline)\n"), std::string::npos);
  EXPECT_NE(text.out.find("  orphan: ORPHAN.TXT: the file has no entry\n"), std::string::npos);
  EXPECT_NE(text.out.find("  bad-name: My Long Game.zip: cannot be an entry (not an 8.3 name)\n"),
            std::string::npos);
  EXPECT_NE(text.out.find("No problems found.\n3 findings about the files on disk"), std::string::npos);
  // With --strict a finding alone is enough for exit code 1. GAMES has none and still ends with 0,
  // so the option does not fail a run by itself.
  EXPECT_EQ(Admin({"check", "--strict", "UTILS"}).exitCode, 1);
  EXPECT_EQ(Admin({"check", "--strict", "GAMES"}).exitCode, 0);

  // A files folder that does not exist stays a problem.
  ASSERT_EQ(system(("rm -rf '" + FilesPath("GAMES") + "'").c_str()), 0);
  // The missing folder counts once as a problem, not as one missing file for each entry, and it
  // gives exit code 1 even without --strict.
  json gone = AdminJson({"check", "--json", "GAMES"}, 1);
  EXPECT_EQ(gone["problemCount"], 1);
  EXPECT_EQ(gone["findingCount"], 0);
}

TEST_F(Upkeep, SyncFollowsTheDiskAndItsDryRunChangesNoByte) {
  DamageUtils();
  WriteFileBytes(FilesPath("GAMES") + "README.TXT", std::string(1000, 'x'));  // 7 blocks
  // Taken after the last change of the setup. The times are compared too, so a dry run that
  // rewrote a file with the same bytes would be noticed.
  const auto before = SnapshotWithTimes(dir.path());
  RunResult dry = Admin({"sync", "*", "--dry-run"});
  EXPECT_EQ(dry.exitCode, 0) << dry.err;
  EXPECT_TRUE(SnapshotWithTimes(dir.path()) == before);
  EXPECT_NE(dry.out.find("Dry run, nothing is changed: area UTILS"), std::string::npos) << dry.out;
  // The two are the offline mark for UTIL1.ZIP and the new size of README.TXT. The long-named file
  // can only be skipped, and ORPHAN.TXT is left alone without --add-orphans.
  EXPECT_NE(dry.out.find("     2 Change(s) Would Be Made\n"), std::string::npos) << dry.out;

  json doc = AdminJson({"sync", "*", "--json"});
  std::map<std::string, json> touched;
  for (const json& a : doc["areas"])
    for (const json& t : a["touched"]) touched[a["name"].get<std::string>() + " " + t["name"].get<std::string>()] = t;
  // Must stop the test on a wrong count, since looking up a name that is not in the map would
  // quietly insert an empty value.
  ASSERT_EQ(touched.size(), 3u) << doc.dump(1);
  EXPECT_EQ(touched["UTILS UTIL1.ZIP"]["action"], "set-offline");
  EXPECT_EQ(touched["UTILS UTIL1.ZIP"]["result"], "done");
  EXPECT_EQ(touched["GAMES README.TXT"]["action"], "size");
  EXPECT_EQ(touched["GAMES README.TXT"]["toBlocks"], 7);
  EXPECT_EQ(touched["UTILS My Long Game.zip"]["action"], "skip");
  // Three files are listed as touched, but a skip is not a change.
  EXPECT_EQ(doc["changed"], 2);
  EXPECT_EQ(Entry("UTILS", "UTIL1.ZIP").entry().offline(), 1);
  EXPECT_EQ(Entry("GAMES", "README.TXT").entry().blocks(), 7);

  // fileward's U keeps the mark when the file is back; sync clears it.
  RestoreUtil1();
  Fw({"UTILS", "U", "UTIL1.ZIP"});
  EXPECT_EQ(Entry("UTILS", "UTIL1.ZIP").entry().offline(), 1);
  json back = AdminJson({"sync", "UTILS", "--json"});
  EXPECT_EQ(back["areas"][0]["touched"][0]["action"], "clear-offline");
  EXPECT_EQ(Entry("UTILS", "UTIL1.ZIP").entry().offline(), 0);
  // In step: a second sync changes nothing.
  const auto synced = SnapshotWithTimes(dir.path() + "/bbs/areas");
  EXPECT_EQ(AdminJson({"sync", "*", "--json"})["changed"], 0);
  EXPECT_TRUE(SnapshotWithTimes(dir.path() + "/bbs/areas") == synced);

  // A files folder that does not exist: that area is left alone and named,
  // the others are synced, and the run is not done (exit code 2).
  ASSERT_EQ(system(("rm -rf '" + FilesPath("UTILS") + "'").c_str()), 0);
  // Gives GAMES a change to make, so that the run shows whether sync goes on past the area it
  // cannot read.
  WriteFileBytes(FilesPath("GAMES") + "README.TXT", std::string(2000, 'x'));
  // With the folder gone each file of UTILS looks missing. The saved bytes show that sync did not
  // mark the entries offline for that reason.
  const std::string utils = ReadFileBytes(EntryFile("UTILS"));
  RunResult gone = Admin({"sync", "*"});
  EXPECT_EQ(gone.exitCode, 2);
  EXPECT_NE(gone.out.find("  not synced: the files folder " + FilesPath("UTILS") + " does not exist\n"),
            std::string::npos) << gone.out;
  EXPECT_EQ(ReadFileBytes(EntryFile("UTILS")), utils);
  // 1000 bytes gave 7 blocks and 2000 give 15, which agrees with blocks of 128 bytes where an
  // incomplete last one is dropped: 15 * 128 = 1920.
  EXPECT_EQ(Entry("GAMES", "README.TXT").entry().blocks(), 15);
}

TEST_F(Upkeep, RemoveMissingKillsTheEntryAndReleasesItsDescription) {
  const std::string desc = dir.path() + "/long.txt";
  WriteFileBytes(desc, "first line\r\nsecond line\r\n");
  Fw({"UTILS", "U", "UTIL1.ZIP", "/X" + desc});
  // Without a long description there would be nothing to release, and the block counts at the end
  // would prove nothing.
  ASSERT_NE(Entry("UTILS", "UTIL1.ZIP").entry().longDescription(), 0);
  DamageUtils();
  // An entry younger than DAYS stays (marked offline); without DAYS any goes.
  EXPECT_EQ(AdminJson({"sync", "*", "--json", "--remove-missing=99999"})["changed"], 1);
  // The one change was the offline mark: the entry is younger than 99999 days and therefore stays.
  EXPECT_EQ(Entry("UTILS", "UTIL1.ZIP").entry().offline(), 1);
  // The entry is already marked offline by the run before, and that mark does not keep it from
  // being removed.
  json doc = AdminJson({"sync", "*", "--json", "--remove-missing"});
  // Index 2 is UTILS, the area that was damaged. A new area listed before it would shift this
  // index.
  EXPECT_EQ(doc["areas"][2]["touched"][0]["action"], "remove");
  EXPECT_EQ(FileImage(EntryFile("UTILS")).find("UTIL1.ZIP"), 0);
  // The two other files are taken away as well, because the check below uses --strict and would
  // end with 1 for any finding.
  ASSERT_EQ(unlink((FilesPath("UTILS") + "ORPHAN.TXT").c_str()), 0);
  ASSERT_EQ(unlink((FilesPath("UTILS") + "My Long Game.zip").c_str()), 0);
  // Balances after the removal, so the check that follows also covers the links as the balance
  // leaves them.
  EXPECT_EQ(Fw({"*", "B"}).exitCode, 0);
  json check = AdminJson({"check", "--json", "--strict", "*"});
  EXPECT_EQ(check["problemCount"], 0);
  EXPECT_EQ(check["findingCount"], 0);
  for (const json& a : check["areas"]) {
    // UTIL1.ZIP was given the only long description, so once its entry is gone no area may count a
    // description block.
    EXPECT_EQ(a["descriptionBlocks"], 0) << a["name"];
    EXPECT_EQ(a["leakedBlocks"].size(), 0u);
  }
}

TEST_F(Upkeep, AddOrphansAddsThemAsImportDoes) {
  // Two orphans with different sources for their description: the archive carries its own, while
  // NOTE.TXT can only get one from the FILES.BBS list beside it.
  WriteFileBytes(FilesPath("GAMES") + "NEW.ZIP",
                 admin::MakeArchive("zip", {{"FILE_ID.DIZ", "A new game\r\nwith a second line\r\n"}}));
  WriteFileBytes(FilesPath("GAMES") + "NOTE.TXT", "plain");
  WriteFileBytes(FilesPath("GAMES") + "FILES.BBS", "NOTE.TXT  A note from the list\r\n");
  json doc = AdminJson({"sync", "GAMES", "--add-orphans", "--json"});
  // NEW.ZIP and NOTE.TXT. FILES.BBS has no entry either, but it is read as a list and not added.
  EXPECT_EQ(doc["changed"], 2) << doc.dump(1);
  EXPECT_EQ(Entry("GAMES", "NEW.ZIP").description(), "A new game");
  // The text in the archive has a second line, so the entry gets a long description besides the
  // first line stored in the record.
  EXPECT_NE(Entry("GAMES", "NEW.ZIP").entry().longDescription(), 0);
  EXPECT_EQ(Entry("GAMES", "NOTE.TXT").description(), "A note from the list");
  EXPECT_EQ(FileImage(EntryFile("GAMES")).find("FILES.BBS"), 0);
  EXPECT_TRUE(Check("GAMES").ok()) << Problems(Check("GAMES"));
}

// Fills UPLOADS with six files: a whole archive, three that fail the test in different ways, and
// two texts that only the scanner script tells apart.
class UploadChecks : public Upkeep {
 protected:
  void SetUp() override {
    Upkeep::SetUp();
    // Random bytes are stored as they are: one changed byte is found by the
    // member's checksum alone.
    std::mt19937 rng(7);
    std::string data;
    for (int i = 0; i < 5000; ++i) data += char(rng());
    std::string good = admin::MakeArchive("zip", {{"FILE_ID.DIZ", "A good upload\r\n"}, {"DATA.BIN", data}});
    Put("GOOD.ZIP", good);
    // The directory of a zip stands at its end, so the first 100 bytes alone are a damaged
    // archive.
    Put("CUT.ZIP", good.substr(0, 100));
    std::string crc = good;
    // Finds 16 bytes from the middle of DATA.BIN inside the archive. This works only while the
    // member is stored uncompressed, which the assertion makes sure of.
    const size_t at = crc.find(data.substr(2000, 16));
    ASSERT_NE(at, std::string::npos);
    // An XOR with a value other than 0 always changes the byte, while the length and the headers
    // stay as they were.
    crc[at] ^= 0x55;
    Put("CRC.ZIP", crc);
    Put("FAKE.ZIP", "not an archive at all");
    Put("EVIL.TXT", "EICAR stand-in");
    Put("CLEAN.TXT", "clean");
    scanner = dir.path() + "/scan.sh";
    // The script ends with 2 unless its first argument is exactly --flag, so a clean result also
    // shows that the quotes were removed and that the file name came second. 1 stands for
    // infected, 0 for clean.
    WriteFileBytes(scanner, "#!/bin/sh\n[ \"$1\" = \"--flag\" ] || exit 2\n"
                            "grep -q EICAR \"$2\" && exit 1\nexit 0\n");
    chmod(scanner.c_str(), 0755);
  }
  void Put(const std::string& name, const std::string& bytes) { WriteFileBytes(FilesPath("UPLOADS") + name, bytes); }
  // Indexes the report by file name, so the tests do not depend on the order in which import took
  // the files.
  std::map<std::string, json> Files(const json& doc) {
    std::map<std::string, json> m;
    for (const json& f : doc["files"]) m[f["name"].get<std::string>()] = f;
    return m;
  }
  std::string scanner;
};

TEST_F(UploadChecks, TestAndScanLeaveOutWhatFailsAndSayWhy) {
  // Exit code 1 is expected although two files are added, because others were left out.
  json doc = AdminJson({"import", "UPLOADS", "--json", "--test", "--scan", scanner + " '--flag'"}, 1);
  auto files = Files(doc);
  struct Case {
    const char* name;
    const char* action;
    const char* reason;  // part of it
  } cases[] = {
      {"GOOD.ZIP", "added", ""},
      {"CLEAN.TXT", "added", ""},
      {"CUT.ZIP", "skipped", "damaged"},
      {"CRC.ZIP", "skipped", "CRC"},
      {"FAKE.ZIP", "skipped", "named as an archive"},
      {"EVIL.TXT", "skipped", "infected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(files[c.name]["action"], c.action) << files[c.name].dump();
    if (*c.reason) {
      EXPECT_NE(files[c.name]["reason"].get<std::string>().find(c.reason), std::string::npos);
    }
    // The report must agree with the entry file: an entry exists exactly when the action says
    // added.
    EXPECT_EQ(FileImage(EntryFile("UPLOADS")).find(c.name) != 0, std::string(c.action) == "added");
    EXPECT_TRUE(FileExists(FilesPath("UPLOADS") + c.name));  // nothing moved without --bad-dir
  }
  EXPECT_EQ(Entry("UPLOADS", "GOOD.ZIP").description(), "A good upload");
}

TEST_F(UploadChecks, BadDirTakesTheFailedFilesOnlyWhenItCan) {
  const std::string bad = dir.path() + "/bad";
  const auto before = SnapshotWithTimes(dir.path());
  struct Refused {
    const char* what;
    std::vector<std::string> args;
    const char* err;
  } refused[] = {
      {"missing scanner", {"--scan", "/no/such/scanner"}, "the scanner /no/such/scanner cannot be found"},
      {"missing bad-dir", {"--test", "--bad-dir", bad}, "is not a folder"},
      {"open quote", {"--scan", "'scan"}, "quote"},
  };
  // These options are refused before the first upload is handled. Exit code 2 and an unchanged
  // snapshot show that no file was added or moved.
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.what);
    std::vector<std::string> args = {"import", "UPLOADS"};
    args.insert(args.end(), r.args.begin(), r.args.end());
    RunResult run = Admin(args);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find(r.err), std::string::npos) << run.err;
    EXPECT_TRUE(SnapshotWithTimes(dir.path()) == before);
  }
  // Made only now, because the loop above needs this folder to be missing.
  ASSERT_EQ(mkdir(bad.c_str(), 0755), 0);
  json doc = AdminJson({"import", "UPLOADS", "--json", "--test", "--bad-dir", bad}, 1);
  EXPECT_TRUE(FileExists(bad + "/CUT.ZIP"));
  EXPECT_FALSE(FileExists(FilesPath("UPLOADS") + "CUT.ZIP"));
  EXPECT_TRUE(FileExists(FilesPath("UPLOADS") + "GOOD.ZIP"));
  EXPECT_EQ(Files(doc)["CUT.ZIP"]["note"], "moved to " + bad);

  // A scanner that hangs is stopped at its time limit and the file left out.
  const std::string slow = dir.path() + "/slow.sh";
  // exec puts sleep in the place of the shell, so stopping the scanner's process stops the sleep
  // as well. 30 seconds is far beyond the limit of 1 given below.
  WriteFileBytes(slow, "#!/bin/sh\nexec sleep 30\n");
  chmod(slow.c_str(), 0755);
  Put("LATE.TXT", "late");
  // Naming LATE.TXT keeps the run to that file; otherwise the slow scanner would be started for
  // other uploads too.
  json late = AdminJson({"import", "UPLOADS", "--json", "--scan", slow, "--scan-seconds", "1", "LATE.TXT"}, 1);
  EXPECT_NE(Files(late)["LATE.TXT"]["reason"].get<std::string>().find("no answer within 1 s"), std::string::npos);
  EXPECT_EQ(FileImage(EntryFile("UPLOADS")).find("LATE.TXT"), 0);
}

TEST_F(UploadChecks, ABadDirOnAnotherFileSystemIsRefused) {
  struct stat a, b;
  // The order matters: the device numbers are compared only after both stat calls have filled
  // their structures. Equal numbers mean one file system, where the refusal cannot be provoked.
  if (stat("/dev/shm", &b) != 0 || stat(dir.path().c_str(), &a) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second file system at hand";
  // mkdtemp writes the chosen name over the six X, so this must be an array that can be changed.
  char other[] = "/dev/shm/fwbadXXXXXX";
  ASSERT_NE(mkdtemp(other), nullptr);
  RunResult r = Admin({"import", "UPLOADS", "--test", "--bad-dir", other});
  // Removed before the expectations, so a failing one leaves no folder behind in /dev/shm.
  rmdir(other);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("on another file system"), std::string::npos) << r.err;
  // Even the good archive was not added: the refusal comes before the import starts.
  EXPECT_EQ(FileImage(EntryFile("UPLOADS")).find("GOOD.ZIP"), 0);
}

// First a pattern that matches no area, which each command must refuse with exit code 2, then
// import and export over several areas at once.
TEST_F(Upkeep, EveryCommandTakesAnAreaPattern) {
  for (const char* command : {"import", "export", "dupes", "sync", "check", "list"}) {
    SCOPED_TRACE(command);
    RunResult r = Admin({command, "NOPE*"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("no file area matches 'NOPE*'"), std::string::npos) << r.err;
  }
  WriteFileBytes(FilesPath("GAMES") + "G.ZIP", admin::MakeArchive("zip", {{"FILE_ID.DIZ", "G\r\n"}}));
  WriteFileBytes(FilesPath("UTILS") + "U.ZIP", admin::MakeArchive("zip", {{"FILE_ID.DIZ", "U\r\n"}}));
  WriteFileBytes(FilesPath("UTILS") + "Long Name.zip", "x");
  json doc = AdminJson({"import", "*", "--json"});
  // UPLOADS is listed too, though no file was put there.
  ASSERT_EQ(doc["areas"].size(), 3u);
  std::map<std::string, std::set<std::string>> added, skipped;
  for (const json& a : doc["areas"])
    for (const json& f : a["files"]) {
      if (f["action"] == "added") added[a["area"]].insert(f["name"]);
      if (f["reason"] == "the name cannot be an entry: not an 8.3 name") skipped[a["area"]].insert(f["name"]);
    }
  EXPECT_EQ(added["GAMES"], std::set<std::string>{"G.ZIP"});
  EXPECT_EQ(added["UTILS"], std::set<std::string>{"U.ZIP"});
  EXPECT_EQ(skipped["UTILS"], std::set<std::string>{"Long Name.zip"});
  json exported = AdminJson({"export", "--format", "json", "*"});
  ASSERT_EQ(exported["areas"].size(), 3u);
  EXPECT_EQ(exported["areas"][0]["name"], "GAMES");
  // U* takes in UPLOADS and UTILS but not GAMES. The text form puts a heading before each area.
  RunResult lists = Admin({"export", "U*"});
  EXPECT_EQ(lists.exitCode, 0);
  EXPECT_NE(lists.out.find("==> UPLOADS <==\n"), std::string::npos);
  EXPECT_NE(lists.out.find("==> UTILS <==\n"), std::string::npos);
}

}  // namespace
}  // namespace fw::test
