// fwadmin against careless hands and planted files: links in a files
// folder that lead outside it, a sync --remove-missing on a folder that is
// not there (or nearly empty), files deleted and entries changed between
// sync's plan and its changes, and the report's columns with names that
// are not ASCII.
#include <time.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "bbsdata/arealist.h"
#include "bbsdata/config.h"
#include "tests/e2e/e2e_support.h"

namespace fw::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class AdminHardening : public Installation {
 protected:
  void SetUp() override {
    admin::InstallOptions o;
    o.sampleEntries = true;
    Make(o);
  }
  RunResult Admin(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    std::vector<std::string> e = {"VTBBS=", "FILEWARD_TEST_TICK_MS=1"};
    e.insert(e.end(), env.begin(), env.end());
    return RunProgram(FwadminBinary(), args, e, root);
  }
  bool HasEntry(const std::string& area, const std::string& name) {
    return FileImage(EntryFile(area)).find(name) != 0;
  }
  // SHADOW.TXT and LINK.ZIP lead outside the files folder of GAMES; INNER.TXT
  // is a link to a file of the folder itself, so a file of it.
  void PlantLinks() {
    const std::string games = FilesPath("GAMES");
    WriteFileBytes(dir.path() + "/secret", "root:x:0:0\n");
    WriteFileBytes(dir.path() + "/other.zip", std::string(500, 'z'));
    fs::create_symlink(dir.path() + "/secret", games + "SHADOW.TXT");
    fs::create_symlink("../../../other.zip", games + "LINK.ZIP");
    fs::create_symlink("GAME1.ZIP", games + "INNER.ZIP");
  }
};

// Planted links are left out, with their reason, by import (and its
// preview), sync --add-orphans and files; check names them; the sysop's
// --follow-links takes them.
TEST_F(AdminHardening, LinksLeadingOutsideTheFolderAreLeftOutUnlessAskedFor) {
  PlantLinks();
  for (const std::vector<std::string>& run :
       {std::vector<std::string>{"import", "--dry-run", "GAMES"}, {"import", "GAMES"},
        {"sync", "--add-orphans", "GAMES"}}) {
    SCOPED_TRACE(run[0] + " " + run[1]);
    const RunResult r = Admin(run);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    for (const char* name : {"SHADOW.TXT", "LINK.ZIP"}) {
      const size_t line = r.out.find(name);
      ASSERT_NE(line, std::string::npos) << r.out;
      EXPECT_NE(r.out.substr(line, r.out.find('\n', line) - line)
                    .find("a symbolic link leading outside the files folder"),
                std::string::npos)
          << r.out;
      EXPECT_FALSE(HasEntry("GAMES", name));
    }
  }
  EXPECT_TRUE(HasEntry("GAMES", "INNER.ZIP"));  // added by the import

  const RunResult check = Admin({"check", "--json", "GAMES"});
  EXPECT_EQ(check.exitCode, 0) << check.err;
  std::set<std::string> named;
  const json report = json::parse(check.out);
  for (const json& f : report["findings"])
    if (f["kind"] == "link-outside") named.insert(f["name"].get<std::string>());
  EXPECT_EQ(named, (std::set<std::string>{"LINK.ZIP", "SHADOW.TXT"})) << check.out;
  EXPECT_EQ(Admin({"check", "--strict", "GAMES"}).exitCode, 1);

  ASSERT_EQ(Admin({"import", "--follow-links", "GAMES", "LINK.ZIP"}).exitCode, 0);
  ASSERT_TRUE(HasEntry("GAMES", "LINK.ZIP"));
  // An entry whose file is such a link is not published; asked for, it is.
  const RunResult files = Admin({"files", "GAMES"});
  EXPECT_EQ(files.exitCode, 0);
  EXPECT_EQ(files.out.find("LINK.ZIP"), std::string::npos);
  EXPECT_NE(files.out.find("GAME1.ZIP"), std::string::npos);
  EXPECT_NE(files.err.find("LINK.ZIP: left out: a symbolic link leading outside the files folder"),
            std::string::npos)
      << files.err;
  EXPECT_NE(Admin({"files", "--follow-links", "GAMES"}).out.find("LINK.ZIP"), std::string::npos);
  ASSERT_EQ(Admin({"sync", "--add-orphans", "--follow-links", "GAMES"}).exitCode, 0);
  EXPECT_TRUE(HasEntry("GAMES", "SHADOW.TXT"));
}

// --remove-missing refuses, changing nothing, when the folder looks like
// one that is not there; --allow-mass-removal makes the removals.
TEST_F(AdminHardening, RemoveMissingRefusesWhatLooksLikeAnAbsentFolder) {
  const std::string games = FilesPath("GAMES");
  const struct {
    const char* what;
    std::vector<std::string> remove;  // files of GAMES deleted
    std::vector<std::string> add;     // files that are no entry's
    const char* said;                 // in the refusal ("" when none)
  } cases[] = {
      {"an empty folder", {"README.TXT", "GAME1.ZIP", "GAME2.ZIP"}, {}, "holds no file"},
      {"none of the area's files", {"README.TXT", "GAME1.ZIP", "GAME2.ZIP"}, {"LOST.DAT"},
       "none of the area's 3 entries has its file in"},
      {"more than half", {"GAME1.ZIP", "GAME2.ZIP"}, {}, "would remove 2 of the area's 3 entries, more than 50%"},
      {"one of three", {"GAME1.ZIP"}, {}, ""},
  };
  const std::string pristine = dir.path() + "/pristine";
  fs::copy(root, pristine, fs::copy_options::recursive);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root);
    fs::copy(pristine, root, fs::copy_options::recursive);
    for (const std::string& f : c.remove) fs::remove(games + f);
    for (const std::string& f : c.add) WriteFileBytes(games + f, "x");
    const std::string entries = ReadFileBytes(EntryFile("GAMES")), texts = ReadFileBytes(DescFile("GAMES"));
    for (bool dry : {true, false}) {
      std::vector<std::string> args = {"sync", "--remove-missing", "GAMES"};
      if (dry) args.insert(args.begin() + 1, "--dry-run");
      const RunResult r = Admin(args);
      if (*c.said == '\0') {
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        continue;
      }
      EXPECT_EQ(r.exitCode, 2) << r.out;
      EXPECT_NE(r.out.find("not synced: "), std::string::npos) << r.out;
      EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("nothing was changed"), std::string::npos) << r.out;
      EXPECT_TRUE(ReadFileBytes(EntryFile("GAMES")) == entries);
      EXPECT_TRUE(ReadFileBytes(DescFile("GAMES")) == texts);
    }
    if (*c.said != '\0') {
      const RunResult r = Admin({"sync", "--remove-missing", "--allow-mass-removal", "GAMES"});
      EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    }
    for (const std::string& f : c.remove) EXPECT_FALSE(HasEntry("GAMES", f)) << f;
  }
}

// A file deleted between sync's plan and its add gets no entry (it would be
// an offline phantom); an entry a node kills between the plan and the
// change is not brought back.
TEST_F(AdminHardening, SyncLooksAgainAfterItsPlan) {
#ifndef FILEWARD_TEST_HOOKS
  GTEST_SKIP() << "the pause points are compiled in only with -DFILEWARD_TEST_HOOKS=ON";
#endif
  const std::string games = FilesPath("GAMES");
  WriteFileBytes(games + "GONE.ZIP", std::string(300, 'g'));
  WriteFileBytes(games + "stays.zip", std::string(300, 's'));  // looked at again case-blind
  WriteFileBytes(games + "GAME1.ZIP", std::string(5000, 'x'));  // a size to refresh
  const std::string hook = "FILEWARD_TEST_HOOK_SYNC_PLANNED=rm -f '" + games +
                           "GONE.ZIP' && '" + FilewardBinary() + "' GAMES K GAME1.ZIP >/dev/null";
  const RunResult r = Admin({"sync", "--add-orphans", "--json", "GAMES"}, {hook});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_FALSE(HasEntry("GAMES", "GONE.ZIP"));
  EXPECT_TRUE(HasEntry("GAMES", "STAYS.ZIP"));
  EXPECT_FALSE(HasEntry("GAMES", "GAME1.ZIP"));
  std::map<std::string, json> touched;
  const json doc = json::parse(r.out);
  for (const json& t : doc["areas"][0]["touched"]) touched[t["name"]] = t;
  ASSERT_EQ(touched.count("GONE.ZIP"), 1u) << r.out << r.err;
  EXPECT_EQ(touched["GONE.ZIP"]["result"], "unchanged");
  EXPECT_EQ(touched["GAME1.ZIP"]["action"], "size");
  EXPECT_EQ(touched["GAME1.ZIP"]["result"], "unchanged");
  EXPECT_EQ(touched["GAME1.ZIP"]["note"], "another node removed the entry meanwhile");
  EXPECT_EQ(touched["STAYS.ZIP"]["result"], "done");
}

// Names that are not ASCII take as many columns as they show, in sync's
// report and in import's.
TEST_F(AdminHardening, SyncColumnsAlignForNamesThatAreNotAscii) {
  const std::string games = FilesPath("GAMES");
  fs::remove(games + "GAME1.ZIP");
  WriteFileBytes(games + "\xc3\x84gypten.zip", "x");  // "Ägypten.zip", not 8.3
  const RunResult r = Admin({"sync", "--dry-run", "GAMES"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("  GAME1.ZIP    set-offline "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  \xc3\x84gypten.zip  skip        "), std::string::npos) << r.out;
  const RunResult import = Admin({"import", "--dry-run", "GAMES"});
  EXPECT_NE(import.out.find("  README.TXT   skipped      ("), std::string::npos) << import.out;
  EXPECT_NE(import.out.find("  \xc3\x84gypten.zip  skipped      ("), std::string::npos) << import.out;
  const RunResult check = Admin({"check", "GAMES"});
  EXPECT_NE(check.out.find("bad-name: \xc3\x84gypten.zip: cannot be an entry"), std::string::npos) << check.out;
  // The JSON documents name it as it is, too.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"import", "--dry-run", "--json", "GAMES"}, {"sync", "--dry-run", "--json", "GAMES"},
        {"check", "--json", "GAMES"}}) {
    SCOPED_TRACE(args[0]);
    const RunResult j = Admin(args);
    EXPECT_NE(j.out.find("\"\xc3\x84gypten.zip\""), std::string::npos) << j.out;
  }
}

}  // namespace
}  // namespace fw::test

namespace fw::test {
namespace {

// cp -r of an installation: fwadmin's commands that change the board refuse
// to work through the copy's stored paths into the original, naming
// 'fwadmin relocate'; after it, the copy is its own.
TEST_F(AdminHardening, ACopyNamingTheOriginalIsNotChangedThroughIt) {
  const std::string copy = dir.path() + "/copy2";
  fs::copy(root, copy, fs::copy_options::recursive);
  WriteFileBytes(copy + "/files/GAMES/NEW.ZIP", "new");
  WriteFileBytes(FilesPath("GAMES") + "NEW.ZIP", "new");
  fs::remove(FilesPath("GAMES") + "GAME1.ZIP");
  const auto original = SnapshotWithTimes(root);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"import", "GAMES"}, {"sync", "--add-orphans", "GAMES"}}) {
    SCOPED_TRACE(args[0]);
    const RunResult r = RunProgram(FwadminBinary(), args, {"VTBBS="}, copy);
    EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
    EXPECT_NE(r.err.find("the data path " + root + "/ leads into another installation"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("'fwadmin relocate'"), std::string::npos) << r.err;
    EXPECT_TRUE(SnapshotWithTimes(root) == original);
  }
  ASSERT_EQ(RunProgram(FwadminBinary(), {"relocate"}, {"VTBBS="}, copy).exitCode, 0);
  const RunResult own = RunProgram(FwadminBinary(), {"import", "GAMES"}, {"VTBBS="}, copy);
  EXPECT_EQ(own.exitCode, 0) << own.err;
  EXPECT_NE(FileImage(copy + "/areas/GAMES/GAMES.VT2").find("NEW.ZIP"), 0);
  EXPECT_TRUE(SnapshotWithTimes(root) == original);
}

// A home longer than the home field is refused by fwadmin as by fileward,
// never cut to a path that may name another installation.
TEST_F(AdminHardening, AHomePathTooLongIsRefused) {
  std::string prefix = dir.path() + "/";
  prefix += std::string(59 - prefix.size(), 'p');
  fs::create_directory_symlink(root, prefix);
  const std::string home = prefix + "/elsewhere";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"list", "--home", home}, {"sync", "--home", home, "GAMES"}}) {
    SCOPED_TRACE(args[0]);
    const RunResult r = RunProgram(FwadminBinary(), args, {"VTBBS="}, dir.path());
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("--home names a home of 70 characters"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("it is not cut"), std::string::npos) << r.err;
  }
  const RunResult fits = RunProgram(FwadminBinary(), {"list", "--home", prefix}, {"VTBBS="}, dir.path());
  EXPECT_EQ(fits.exitCode, 0) << fits.err;
}

}  // namespace
}  // namespace fw::test

namespace fw::test {
namespace {

uint32_t DownloadsOf(const std::string& entryFile, const std::string& name) {
  FileImage img(entryFile);
  const int32_t r = img.find(name);
  return r == 0 ? 0xFFFFFFFFu : img.record(r).entry().downloads();
}

// A name given twice is counted once; names that share their first 8 bytes
// (and full 12-character names that differ only in the last byte) stay
// apart through B's keyed sort and the name tree's lookup.
TEST_F(AdminHardening, NamesRepeatedOrSharingAPrefixAreKeptApart) {
  const std::string games = FilesPath("GAMES");
  for (const char* n : {"ABCDEFGH.ZIP", "ABCDEFGH.TXT", "ABCDEFGH.ZIQ"}) WriteFileBytes(games + n, "x");
  ASSERT_EQ(Fw({"GAMES", "A", "ABCDEFGH.ZIP", "ABCDEFGH.TXT", "ABCDEFGH.ZIQ", "\"Same prefix\""}).exitCode, 0);
  const RunResult twice = Fw({"GAMES", "D", "GAME1.ZIP", "GAME1.ZIP"});
  EXPECT_EQ(twice.exitCode, 0);
  EXPECT_NE(StripRedraws(twice.out).find("     1 File(s) Updated"), std::string::npos) << twice.out;
  EXPECT_EQ(DownloadsOf(EntryFile("GAMES"), "GAME1.ZIP"), 1u);
  ASSERT_EQ(Fw({"GAMES", "B"}).exitCode, 0);
  EXPECT_EQ(Admin({"check", "GAMES"}).exitCode, 0);
  ASSERT_EQ(Fw({"GAMES", "D", "ABCDEFGH.ZIQ"}).exitCode, 0);
  ASSERT_EQ(Fw({"GAMES", "D", "ABCDEFGH.TXT", "ABCDEFGH.TXT"}).exitCode, 0);
  EXPECT_EQ(DownloadsOf(EntryFile("GAMES"), "ABCDEFGH.ZIQ"), 1u);
  EXPECT_EQ(DownloadsOf(EntryFile("GAMES"), "ABCDEFGH.TXT"), 1u);
  EXPECT_EQ(DownloadsOf(EntryFile("GAMES"), "ABCDEFGH.ZIP"), 0u);
  const RunResult listed = Admin({"list", "--sort", "name", "GAMES"});
  for (const char* n : {"ABCDEFGH.TXT", "ABCDEFGH.ZIP", "ABCDEFGH.ZIQ"})
    EXPECT_NE(listed.out.find(n), std::string::npos) << n << "\n" << listed.out;
}

// --remove-missing=DAYS removes an entry more than DAYS days old: one of
// exactly DAYS days is marked offline instead.
TEST_F(AdminHardening, RemoveMissingDaysIsMoreThanDays) {
  fs::remove(FilesPath("GAMES") + "GAME1.ZIP");
  const PackedDate d = FileImage(EntryFile("GAMES")).record(FileImage(EntryFile("GAMES")).find("GAME1.ZIP")).entry().date();
  using namespace std::chrono;
  const sys_days stored{year(1900 + d.year) / month(d.month) / day(d.day)};
  const time_t now = time(nullptr);
  struct tm local = {};
  localtime_r(&now, &local);  // the run's today, as the DOS clock gives it
  const sys_days today{year(1900 + local.tm_year) / month(unsigned(local.tm_mon + 1)) / day(unsigned(local.tm_mday))};
  const long age = long((today - stored).count());
  const std::string pristine = dir.path() + "/pristine";
  fs::copy(root, pristine, fs::copy_options::recursive);
  for (long days : {age, age - 1}) {
    SCOPED_TRACE(days);
    fs::remove_all(root);
    fs::copy(pristine, root, fs::copy_options::recursive);
    const RunResult r = Admin({"sync", "--remove-missing=" + std::to_string(days), "GAMES"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    FileImage img(EntryFile("GAMES"));
    if (days == age) {
      ASSERT_NE(img.find("GAME1.ZIP"), 0) << r.out;
      EXPECT_NE(img.record(img.find("GAME1.ZIP")).entry().offline(), 0);
    } else {
      EXPECT_EQ(img.find("GAME1.ZIP"), 0) << r.out;
    }
  }
}

}  // namespace
}  // namespace fw::test

namespace fw::test {
namespace {

// Stored paths of an installation, written through the record views.
void StoreDataPath(const std::string& home, const std::string& path) {
  std::string bytes = ReadFileBytes(home + "/CONFIG.VT2");
  ConfigView(reinterpret_cast<uint8_t*>(bytes.data())).setDataPath(path);
  WriteFileBytes(home + "/CONFIG.VT2", bytes);
}

void StoreAreaPath(const std::string& home, const std::string& area, const std::string& path) {
  const std::string file = home + "/FILEDIR.VT2";
  FileImage img(file);
  std::string bytes = img.bytes;
  for (int32_t r = 1; r <= img.count(); ++r) {
    const size_t at = size_t(img.dataOffset) + size_t(r - 1) * img.recordSize;
    const AreaRecordView rec(reinterpret_cast<uint8_t*>(bytes.data() + at));
    if (rec.name() != area) continue;
    rec.setPath(path);
    WriteFileBytes(file, bytes);
    return;
  }
  FAIL() << "no area " << area;
}

void StoreFilesPath(const std::string& entryFile, const std::string& path) {
  std::string bytes = ReadFileBytes(entryFile);
  DirectoryHeaderView(reinterpret_cast<uint8_t*>(bytes.data()) + DirectoryHeaderView::kFileOffset)
      .setFilesPath(path);
  WriteFileBytes(entryFile, bytes);
}

std::string StoredDataPath(const std::string& home) {
  const std::string bytes = ReadFileBytes(home + "/CONFIG.VT2");
  return ConstConfigView(reinterpret_cast<const uint8_t*>(bytes.data())).dataPath();
}

// A copy whose stored paths are DOS paths into the original (through
// VTBBS_DRIVE_C) and one whose paths climb out of its home with "..":
// relocate sees both as outside, rewrites them in the form they had, and
// the copy then changes only itself.
TEST_F(AdminHardening, RelocateMendsDosPathsAndPathsThatClimbOut) {
  const std::string drive = "VTBBS_DRIVE_C=" + dir.path();
  const struct {
    const char* what;
    std::function<std::string(const std::string& copyName, const std::string& rest)> stored;
    std::string dataAfter;  // the copy's data path after relocate
  } cases[] = {
      {"DOS paths", [](const std::string&, const std::string& rest) { return "C:\\BBS\\" + rest; },
       "C:\\copy\\"},
      {"climbing out",
       [this](const std::string& copyName, const std::string& rest) {
         return dir.path() + "/" + copyName + "/../bbs/" + rest;
       },
       dir.path() + "/copy/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string copy = dir.path() + "/copy";
    fs::remove_all(copy);
    fs::copy(root, copy, fs::copy_options::recursive);
    auto dos = [&](std::string rest) {
      if (std::string(c.what) == "DOS paths")
        for (char& ch : rest)
          if (ch == '/') ch = '\\';
      return c.stored("copy", rest);
    };
    StoreDataPath(copy, dos(""));
    for (const std::string& area : admin::SampleAreaNames()) {
      StoreAreaPath(copy, area, dos("AREAS/" + area + "/"));
      StoreFilesPath(copy + "/areas/" + area + "/" + area + ".VT2", dos("FILES/" + area + "/"));
    }
    const auto original = SnapshotWithTimes(root);
    const RunResult refused =
        RunProgram(FilewardBinary(), {"GAMES", "K", "GAME1.ZIP"}, {"VTBBS=", drive}, copy);
    EXPECT_EQ(refused.exitCode, 1) << refused.out << refused.err;
    const RunResult r = RunProgram(FwadminBinary(), {"relocate"}, {"VTBBS=", drive}, copy);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("7 path(s) changed"), std::string::npos) << r.out;
    EXPECT_EQ(StoredDataPath(copy), c.dataAfter);
    const RunResult k = RunProgram(FilewardBinary(), {"GAMES", "K", "GAME1.ZIP"}, {"VTBBS=", drive}, copy);
    EXPECT_EQ(k.exitCode, 0) << k.out << k.err;
    EXPECT_EQ(k.err, "");
    EXPECT_EQ(FileImage(copy + "/areas/GAMES/GAMES.VT2").find("GAME1.ZIP"), 0);
    EXPECT_TRUE(SnapshotWithTimes(root) == original);
    const RunResult again = RunProgram(FwadminBinary(), {"relocate"}, {"VTBBS=", drive}, copy);
    EXPECT_NE(again.out.find("Nothing to change"), std::string::npos) << again.out << again.err;
  }
}

}  // namespace
}  // namespace fw::test

namespace fw::test {
namespace {

// sync --add-orphans takes a new file's description from the folder's
// DESCRIPT.ION as from FILES.BBS, and gives the list itself no entry.
TEST_F(AdminHardening, AddOrphansReadsDescriptIon) {
  const std::string games = FilesPath("GAMES");
  WriteFileBytes(games + "NEW.ZIP", std::string(700, 'n'));
  WriteFileBytes(games + "DESCRIPT.ION", "new.zip A new game from the list\r\n\"OTHER.ZIP\" Not here\r\n");
  const RunResult r = Admin({"sync", "--add-orphans", "GAMES"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  FileImage img(EntryFile("GAMES"));
  ASSERT_NE(img.find("NEW.ZIP"), 0) << r.out;
  EXPECT_EQ(img.record(img.find("NEW.ZIP")).description(), "A new game from the list");
  EXPECT_EQ(img.find("DESCRIPT.ION"), 0);
  EXPECT_EQ(img.find("OTHER.ZIP"), 0);
}

}  // namespace
}  // namespace fw::test

namespace fw::test {
namespace {

// import looks at each file again just before it adds it: one deleted after
// the folder was listed gets no (offline) entry.
TEST_F(AdminHardening, ImportLooksAgainBeforeTheAdd) {
#ifndef FILEWARD_TEST_HOOKS
  GTEST_SKIP() << "the pause points are compiled in only with -DFILEWARD_TEST_HOOKS=ON";
#endif
  const std::string games = FilesPath("GAMES");
  WriteFileBytes(games + "GONE.ZIP", std::string(300, 'g'));
  WriteFileBytes(games + "STAYS.ZIP", std::string(300, 's'));
  const RunResult r =
      Admin({"import", "GAMES"}, {"FILEWARD_TEST_HOOK_IMPORT_ADD=rm -f '" + games + "GONE.ZIP'"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_FALSE(HasEntry("GAMES", "GONE.ZIP"));
  EXPECT_TRUE(HasEntry("GAMES", "STAYS.ZIP"));
  EXPECT_NE(r.out.find("the file is gone (removed meanwhile)"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace fw::test
