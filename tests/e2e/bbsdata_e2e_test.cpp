// The BBS data sets through the real programs: finding the home directory,
// configuration checks and upgrades, the node file, the area index cache,
// path forms, damaged files, and the fwadmin installation builder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>

#include "admin/builder.h"
#include "bbsdata/config.h"
#include "tests/bbsdata/bbs_fixture.h"
#include "tests/support/testutil.h"

namespace fw::test {
namespace {

// The tests compare whole outputs, so this text holds the DOS line ends as printed.
const char kCouldNotOpen[] =
    "Fileward could not open the Vantor data files. Change to your\r\n"
    "VTBBS home directory, or set a Vantor environment variable to\r\n"
    "your home directory path by typing SET VTBBS=<Path>.\r\n";
const char kConfigError[] =
    "Configuration Error -- Your CONFIG.VT2 file appears to be corrupt.\r\n"
    "Try replacing the file from a backup.\r\n";

bool Contains(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

class DataSetsE2E : public ::testing::Test {
 protected:
  // A failed ASSERT leaves only this function, not the calling test, so a failed build is reported
  // here and the test runs on.
  void Build(const admin::InstallOptions& options = {}) {
    std::string error;
    ASSERT_TRUE(admin::BuildInstallation(root_, options, error)) << error;
  }
  std::string File(const std::string& name) const { return root_ + "/" + name; }
  // Runs the program in `cwd` (the installation by default) with VTBBS unset
  // unless `env` sets it.
  RunResult Run(const std::vector<std::string>& args, std::vector<std::string> env = {},
                const std::string& cwd = "") {
    // The empty value goes in front, so a VTBBS passed by the test comes after it and takes
    // effect. It also keeps a value from the tester's own environment out.
    env.insert(env.begin(), "VTBBS=");
    return RunProgram(FilewardBinary(), args, env, cwd.empty() ? root_ : cwd, nullptr, 60);
  }

  TempDir temp_;
  // Built from temp_, so it has to stay declared after it.
  std::string root_ = temp_.path() + "/bbs";
};

TEST_F(DataSetsE2E, MissingDataFilesGiveTheThreeLines) {
  struct Case {
    const char* what;
    std::vector<std::string> remove;
  } cases[] = {
      {"no user file", {"USER.VT2"}},
      {"no node file", {"NODES.VT2"}},
  };
  for (const Case& c : cases) {
    // Each case starts from a new installation, so the file removed for the case before is back in
    // place.
    std::filesystem::remove_all(root_);
    Build();
    for (const std::string& f : c.remove) std::filesystem::remove(File(f));
    RunResult r = Run({"*", "A", "X"});
    // The whole output is compared next, so nothing else may be printed. Code 2 is the DOS error
    // for a file that was not found.
    EXPECT_EQ(r.exitCode, 1) << c.what;
    // The exit report then names the DOS code of the failed open.
    EXPECT_EQ(r.out, std::string(kCouldNotOpen) + "I/O Error Code = 2\r\n") << c.what;
  }
}

TEST_F(DataSetsE2E, CorruptConfigurationEndsWithCode1AndWritesNothing) {
  struct Case {
    const char* what;
    // The right size is 6858 bytes, so one byte less and one byte more are both wrong. Each case
    // spoils one thing, the size or the version.
    int sizeChange;
    int16_t version;
  } cases[] = {
      {"6857 bytes", -1, 200},
      {"6859 bytes", +1, 200},
      {"version 199", 0, 199},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(root_);
    Build();
    // Pending upgrades and a short node file: a run that went on would write.
    PatchBytes(File("CONFIG.VT2"), ConfigUpgradeLayout::kMarkE, std::string(1, '\0'));
    PatchBytes(File("CONFIG.VT2"), ConfigLayout::kConfigVersion,
               U16(static_cast<uint16_t>(c.version)));
    WriteFileBytes(File("NODES.VT2"), "");
    std::string config = ReadFileBytes(File("CONFIG.VT2"));
    // A change of -1 is converted to an unsigned value, and the sum wraps round to one byte less,
    // as wanted.
    config.resize(config.size() + c.sizeChange, '\0');
    WriteFileBytes(File("CONFIG.VT2"), config);
    // The snapshot takes in the whole test folder, so a file created beside the installation would
    // show up too.
    const auto before = Snapshot(temp_.path());
    RunResult r = Run({"*", "A", "X"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, kConfigError);
    EXPECT_EQ(Snapshot(temp_.path()), before);
  }
}

TEST_F(DataSetsE2E, AreaIndexIsBuiltOnceAndThenReused) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
  } cases[] = {
      {"no area matches", {"NOSUCH", "A", "X"}},
      {"every area opened", {"*", "A", "X"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(root_);
    Build();
    // "Please wait" is the sign that the index is being built. The build is expected even if no
    // area matches, because the area names have to be looked up first.
    RunResult first = Run(c.args);
    EXPECT_EQ(first.exitCode, 0);
    EXPECT_TRUE(Contains(first.out, "Please wait")) << first.out;
    EXPECT_EQ(ReadFileBytes(File("FILEDIR.SQX")).size(), 48u);
    // Two more runs, to show that using the index does not itself make it look out of date to the
    // next run.
    for (int run = 2; run <= 3; ++run) {
      RunResult again = Run(c.args);
      EXPECT_EQ(again.exitCode, 0);
      EXPECT_FALSE(Contains(again.out, "Please wait")) << run << ": " << again.out;
    }
  }
}

// An index newer than the area file that disagrees with it (empty, cut
// short, with bytes appended) is rebuilt, and the areas are found: once
// by that run and by every later one.
TEST_F(DataSetsE2E, AFreshLookingIndexThatDisagreesIsRebuilt) {
  Build();
  // A first run makes a good index, which the damaged forms are derived from and the rebuilt one
  // is compared with.
  ASSERT_EQ(Run({"GAMES", "D", "NONE"}).exitCode, 0);
  const std::string good = ReadFileBytes(File("FILEDIR.SQX"));
  ASSERT_EQ(good.size(), 48u);
  struct Case {
    const char* what;
    std::string index;
  } cases[] = {
      {"empty", ""},
      {"cut short", good.substr(0, 20)},
      {"bytes appended", good + std::string(7, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(File("FILEDIR.SQX"), c.index);
    // Makes the area file older than the index just written. By age alone the index would be
    // accepted, so only its contents can give it away.
    SetModified(File("FILEDIR.VT2"), EvenPast(3));
    // The first run has to rebuild and the second to reuse. A rebuild that left the index looking
    // wrong would print "Please wait" twice.
    for (int run = 1; run <= 2; ++run) {
      RunResult r = Run({"*", "U", "NONE"});
      EXPECT_EQ(r.exitCode, 0) << r.out;
      EXPECT_EQ(Contains(r.out, "Please wait"), run == 1) << r.out;
      EXPECT_TRUE(Contains(r.out, "Directory: GAMES")) << r.out;
      EXPECT_TRUE(Contains(r.out, "Directory: UPLOADS")) << r.out;
      EXPECT_TRUE(Contains(r.out, "Directory: UTILS")) << r.out;
    }
    EXPECT_EQ(ReadFileBytes(File("FILEDIR.SQX")), good);
  }
}

TEST_F(DataSetsE2E, LineSpeedsUpgradeIsWrittenBack) {
  Build();
  // Clearing the mark makes the upgrade pending; the run has to set it to 1 again, so that the
  // upgrade is not repeated.
  PatchBytes(File("CONFIG.VT2"), ConfigUpgradeLayout::kMarkE, std::string(1, '\0'));
  PatchBytes(File("CONFIG.VT2"), ConfigLayout::kLineSpeeds, std::string(1, '\x0A'));
  // NOSUCH matches no area, so the write comes from starting up and not from work on a directory.
  RunResult r = Run({"NOSUCH", "A", "X"});
  EXPECT_EQ(r.exitCode, 0);
  const std::string c = ReadFileBytes(File("CONFIG.VT2"));
  ASSERT_EQ(c.size(), size_t(ConfigView::kSize));
  EXPECT_EQ(c.substr(ConfigUpgradeLayout::kLowestSpeed, 4), I32(1200));
  EXPECT_EQ(c[ConfigUpgradeLayout::kSpeedClass], 3);
  EXPECT_EQ(c[ConfigUpgradeLayout::kMarkE], 1);
}

TEST_F(DataSetsE2E, NodeFileIsExtendedToTheNodeCount) {
  struct Case {
    // The file holds one 128-byte record more than there are nodes: 4 nodes need 5 * 128 = 640
    // bytes. A file of 256 bytes is extended to that, and one of 1000 is left at its length, not
    // cut.
    size_t size, expected;
  } cases[] = {{256, 640}, {1000, 1000}};
  for (const Case& c : cases) {
    std::filesystem::remove_all(root_);
    Build({.nodes = 4});
    // The filling is not zero, so the comparison below would reveal existing records that were
    // cleared while the file was extended.
    WriteFileBytes(File("NODES.VT2"), std::string(c.size, '\x11'));
    RunResult r = Run({"NOSUCH", "A", "X"});
    EXPECT_EQ(r.exitCode, 0);
    const std::string nodes = ReadFileBytes(File("NODES.VT2"));
    EXPECT_EQ(nodes.size(), c.expected) << c.size;
    EXPECT_EQ(nodes.substr(0, c.size), std::string(c.size, '\x11'));
  }
}

TEST_F(DataSetsE2E, HomeDirectoryThroughVtbbsInEveryForm) {
  Build();
  const std::string elsewhere = temp_.path() + "/elsewhere";
  std::filesystem::create_directory(elsewhere);
  // The value may end in a slash, a backslash or neither, and the data files must be found each
  // time.
  for (const std::string& value : {root_, root_ + "/", root_ + "\\"}) {
    RunResult r = Run({"GAMES", "A", "README.TXT"}, {"VTBBS=" + value}, elsewhere);
    EXPECT_EQ(r.exitCode, 0) << value << ": " << r.out;
    EXPECT_TRUE(Contains(r.out, "Directory: GAMES")) << value << ": " << r.out;
  }
  // The program ran in this folder, so a file written relative to the working directory would have
  // landed here.
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

TEST_F(DataSetsE2E, DosStyleDataPathThroughADriveMapping) {
  Build();
  // C:\BBS\ is <temp>/bbs; the host matches the folder name case-blind.
  PatchBytes(File("CONFIG.VT2"), ConfigLayout::kDataPath, std::string(1, 7) + "C:\\BBS\\");
  const std::string elsewhere = temp_.path() + "/elsewhere";
  std::filesystem::create_directory(elsewhere);
  RunResult r = Run({"*", "A", "README.TXT"},
                    {"VTBBS=C:\\BBS", "VTBBS_DRIVE_C=" + temp_.path()}, elsewhere);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(Contains(r.out, "Please wait"));
  // The count shows that entries were really added through the mapped path, and not just that the
  // program started.
  EXPECT_TRUE(Contains(r.out, "     3 File(s) Added")) << r.out;
  EXPECT_EQ(ReadFileBytes(File("FILEDIR.SQX")).size(), 48u);
}

TEST_F(DataSetsE2E, DataFilesStoredInLowerCase) {
  Build();
  // Every file and folder name below the installation in lower case.
  std::vector<std::filesystem::path> all;
  // The paths are collected first, because renaming while the iterator walks the tree could upset
  // the walk.
  for (const auto& e : std::filesystem::recursive_directory_iterator(root_)) all.push_back(e.path());
  // A path inside a folder is longer than that of the folder, so sorting by length puts the
  // contents first. Renaming a folder before its contents would make the collected paths below it
  // wrong.
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
    return a.string().size() > b.string().size();  // deepest first
  });
  for (const auto& p : all) {
    std::string name = p.filename().string();
    // The parameter is unsigned because std::tolower is undefined for negative values other than
    // EOF.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char ch) { return char(std::tolower(ch)); });
    std::filesystem::rename(p, p.parent_path() / name);
  }
  ASSERT_TRUE(FileExists(File("config.vt2")));
  RunResult first = Run({"*", "A", "README.TXT"});
  EXPECT_EQ(first.exitCode, 0) << first.out;
  EXPECT_TRUE(Contains(first.out, "Please wait"));
  EXPECT_TRUE(Contains(first.out, "     3 File(s) Added")) << first.out;
  // The second run has to find the index that the first one left among the lower-case names;
  // otherwise it would be built again.
  RunResult second = Run({"*", "A", "README.TXT"});
  EXPECT_EQ(second.exitCode, 0);
  EXPECT_FALSE(Contains(second.out, "Please wait")) << second.out;
}

TEST_F(DataSetsE2E, DamagedFilesEndWithAReadErrorAndNoHang) {
  // The first offset is worked out from 140 bytes before the records and 160 bytes for each:
  // record 2 starts at 300 and its left link at 301. Followed blindly, that link would lead round
  // in a circle. The other two cases change the record size, which a file header holds at offset
  // 2.
  struct Case {
    const char* what;
    std::string file;
    size_t offset;
    std::string bytes;
  } cases[] = {
      // GAMES (record 2) points back at the root from its left link.
      {"area tree loop", "FILEDIR.VT2", 140 + 160 + 1, I32(1)},
      {"area record size", "FILEDIR.VT2", 2, U16(100)},
      {"user record size", "USER.VT2", 2, U16(512)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(root_);
    Build();
    PatchBytes(File(c.file), c.offset, c.bytes);
    const auto before = Snapshot(temp_.path());
    RunResult r = Run({"*", "A", "X"});
    // A damaged data file ends the run with code 2, where a corrupt configuration gives 1.
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(Contains(r.out, "READ Error 100 on file " + File(c.file) + "\r\n")) << r.out;
    EXPECT_EQ(Snapshot(temp_.path()), before);
  }
}

// ---- fwadmin -----------------------------------------------------------------------

RunResult Admin(const std::vector<std::string>& args) {
  // No working directory and no extra variables are given, since the folder to work on is passed
  // as an argument.
  return RunProgram(FwadminBinary(), args, {}, "", nullptr, 60);
}

TEST_F(DataSetsE2E, FwadminInitMakesAnInstallationTheProgramRuns) {
  RunResult made = Admin({"init", "--nodes", "3", root_});
  ASSERT_EQ(made.exitCode, 0) << made.out;
  EXPECT_TRUE(Contains(made.out, root_));
  EXPECT_EQ(ReadFileBytes(File("CONFIG.VT2")).size(), size_t(ConfigView::kSize));
  // Three nodes make four records of 128 bytes.
  EXPECT_EQ(ReadFileBytes(File("NODES.VT2")).size(), 4u * 128);
  for (const char* f : {"USER.VT2", "ALIAS.VT2", "FILEDIR.VT2", "SUBBOARD.VT2"}) {
    EXPECT_TRUE(FileExists(File(f))) << f;
  }
  RunResult r = Run({"*", "A", "*.*"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(Contains(r.out, "     7 File(s) Added")) << r.out;

  // The folder now holds an installation, so a second init without --force is refused.
  RunResult again = Admin({"init", root_});
  EXPECT_EQ(again.exitCode, 2);
  EXPECT_TRUE(Contains(again.err, "already holds")) << again.err;
  // The node file goes from 4 records to 3, which shows that --force replaces the file and does
  // not just extend it.
  EXPECT_EQ(Admin({"init", "--force", "--nodes=2", root_}).exitCode, 0);
  EXPECT_EQ(ReadFileBytes(File("NODES.VT2")).size(), 3u * 128);
  EXPECT_EQ(Admin({"init", "--force", "-n5", root_}).exitCode, 0);  // a short option's value attached
  EXPECT_EQ(ReadFileBytes(File("NODES.VT2")).size(), 6u * 128);
}

TEST_F(DataSetsE2E, FwadminRefusesBadUsageAndLongPaths) {
  // The last part alone has 60 characters, so the path is over the limit of 45 wherever the test
  // folder lies.
  const std::string longDir = temp_.path() + "/" + std::string(60, 'd');
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string part;
  } cases[] = {
      {{"--help"}, 0, "init"},
      {{"init", "--help"}, 0, "--nodes"},
      {{}, 2, "missing command"},
      {{"frobnicate"}, 2, "unknown command"},
      {{"init"}, 2, "missing DIR"},
      {{"init", "--nodes", "0", root_}, 2, "node count"},
      {{"init", "-n0", root_}, 2, "invalid node count '0'"},
      {{"init", "-n"}, 2, "option '-n' needs a number"},
      {{"init", "--bogus", root_}, 2, "unknown option"},
      {{"init", longDir}, 2, "at most 45"},
  };
  for (const Case& c : cases) {
    RunResult r = Admin(c.args);
    // The case without arguments has no first argument to be named by.
    const std::string what = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(r.exitCode, c.exitCode) << what << ": " << r.out << r.err;
    // Help goes to standard output, errors to standard error only.
    const std::string& where = c.exitCode == 0 ? r.out : r.err;
    EXPECT_TRUE(Contains(where, c.part)) << what << ": " << r.out << r.err;
    // On an error standard output must stay empty, so a script that reads it does not take a
    // message for a result.
    if (c.exitCode != 0) {
      EXPECT_EQ(r.out, "") << what;
    }
  }
  // Several refused commands named these folders, and none may have created them before the
  // arguments were found wrong.
  EXPECT_FALSE(FileExists(root_));
  EXPECT_FALSE(FileExists(longDir));
}

}  // namespace
}  // namespace fw::test
