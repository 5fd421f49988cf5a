// A quiet night and the statistics, on installations made by the builder:
// import and sync with --quiet say nothing at all on an unchanged board
// (not even the area index's "Please wait"), and only the changes and the
// problems otherwise; fwadmin stats counts what the area files and the
// files folders hold.
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "tests/e2e/e2e_support.h"

namespace fw::test {
namespace {

using nlohmann::json;

class QuietNight : public Installation {
 protected:
  void SetUp() override {
    admin::InstallOptions o;
    o.sampleEntries = true;
    Make(o);
  }
  RunResult Admin(const std::vector<std::string>& args) {
    return RunProgram(FwadminBinary(), args, {"VTBBS=", "FILEWARD_TEST_TICK_MS=1"}, root);
  }
  void DropAreaIndex() { unlink((root + "/FILEDIR.SQX").c_str()); }
};

TEST_F(QuietNight, AnUnchangedBoardSaysNothingAtAll) {
  // Every file of the sample board has its entry; the index is rebuilt by
  // each run below, which the engine announces when not quiet.
  const std::vector<std::vector<std::string>> runs = {
      {"import", "*", "--quiet"},          {"import", "*", "--quiet", "--test"},
      {"import", "--quiet", "--dry-run", "*"}, {"sync", "--quiet", "*"},
      {"sync", "--quiet", "--dry-run", "*"},   {"sync", "--quiet", "--remove-missing", "--add-orphans", "*"}};
  for (const auto& args : runs) {
    SCOPED_TRACE(args[0] + " " + args[1] + " " + args[2]);
    DropAreaIndex();
    RunResult r = Admin(args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
  // Without --quiet the same runs talk: the check above bites.
  DropAreaIndex();
  RunResult loud = Admin({"import", "*"});
  EXPECT_NE(loud.out.find("skipped      (has an entry)"), std::string::npos) << loud.out;
  EXPECT_NE(loud.err.find("Please wait"), std::string::npos) << loud.err;
  EXPECT_NE(Admin({"sync", "*"}).out.find("  in step"), std::string::npos);
}

TEST_F(QuietNight, TossAndPurgeSayNothingWhenNothingIsDue) {
  ASSERT_EQ(mkdir((root + "/inbound").c_str(), 0755), 0);
  const std::vector<std::vector<std::string>> runs = {
      {"toss", "--quiet", root + "/inbound"},
      {"toss", "--quiet", "--dry-run", root + "/inbound"},
      {"purge", "--quiet", "--older-than", "99999", "*"},
      {"purge", "--quiet", "--dry-run", "--downloads-below", "0", "*"}};
  for (const auto& args : runs) {
    SCOPED_TRACE(args[0] + " " + args[2]);
    DropAreaIndex();
    RunResult r = Admin(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
  // Without --quiet they report; with something to purge, quiet says it.
  EXPECT_NE(Admin({"toss", root + "/inbound"}).out.find("0 File(s) Tossed"), std::string::npos);
  RunResult purge = Admin({"purge", "--quiet", "--dry-run", "--downloads-below", "99999", "GAMES"});
  EXPECT_NE(purge.out.find("Would Be Removed"), std::string::npos) << purge.out;
  EXPECT_EQ(Admin({"purge", "--quiet", "--json", "--older-than", "1", "*"}).exitCode, 2);
}

TEST_F(QuietNight, WithChangesOnlyTheChangesAndProblemsAreSaid) {
  WriteFileBytes(FilesPath("GAMES") + "NEW.TXT", "a new upload\r\n");
  WriteFileBytes(FilesPath("UTILS") + "My Long Game.zip", "cannot be an entry");
  RunResult imp = Admin({"import", "*", "--quiet"});
  EXPECT_EQ(imp.exitCode, 0) << imp.err;
  EXPECT_EQ(imp.err, "");
  const std::string games = "Import into GAMES from " + FilesPath("GAMES") + "\n";
  EXPECT_EQ(imp.out.substr(0, games.size()), games) << imp.out;
  EXPECT_NE(imp.out.find("  NEW.TXT      added"), std::string::npos) << imp.out;
  EXPECT_NE(imp.out.find("My Long Game.zip skipped      (the name cannot be an entry"), std::string::npos)
      << imp.out;
  EXPECT_EQ(imp.out.find("has an entry"), std::string::npos) << imp.out;
  EXPECT_EQ(imp.out.find("UPLOADS"), std::string::npos) << imp.out;  // nothing happened there

  // The next night: the new file has its entry; the bad name is still a problem.
  RunResult again = Admin({"import", "*", "--quiet"});
  EXPECT_EQ(again.out.find("GAMES"), std::string::npos) << again.out;
  EXPECT_NE(again.out.find("My Long Game.zip"), std::string::npos) << again.out;

  ASSERT_EQ(unlink((FilesPath("UTILS") + "My Long Game.zip").c_str()), 0);
  ASSERT_EQ(unlink((FilesPath("GAMES") + "GAME2.ZIP").c_str()), 0);
  RunResult sync = Admin({"sync", "*", "--quiet"});
  EXPECT_EQ(sync.exitCode, 0) << sync.err;
  EXPECT_EQ(sync.err, "");
  EXPECT_EQ(sync.out, "Area GAMES from " + FilesPath("GAMES") +
                          "\n  GAME2.ZIP    set-offline          done      the file is gone\n"
                          "     1 Change(s) Made\n     0 Change(s) Left Out\n");
  EXPECT_EQ(Admin({"sync", "*", "--quiet"}).out, "");  // marked once, then in step
}

TEST_F(QuietNight, QuietAndJsonAreOneOrTheOther) {
  for (const char* command : {"import", "sync"}) {
    SCOPED_TRACE(command);
    RunResult r = Admin({command, "--quiet", "--json", "*"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("fwadmin: ") + command + ": give either --quiet or --json, not both\n" +
                         "fwadmin: try 'fwadmin " + command + " --help'\n");
  }
}

// ---- fwadmin stats ----------------------------------------------------------------

class Stats : public QuietNight {
 protected:
  json Doc(const std::vector<std::string>& args, int exit = 0) {
    RunResult r = Admin(args);
    EXPECT_EQ(r.exitCode, exit) << r.err;
    json doc = json::parse(r.out, nullptr, false);
    EXPECT_FALSE(doc.is_discarded()) << r.out;
    return doc;
  }
  static int64_t Bytes(const std::string& area) {
    int64_t n = 0;
    for (const admin::SampleFile& f : admin::SampleFiles(area)) n += int64_t(f.contents.size());
    return n;
  }
};

TEST_F(Stats, CountsEntriesBytesDownloadsOfflineAndNewFiles) {
  for (const char* name : {"GAME2.ZIP", "GAME2.ZIP", "GAME1.ZIP"}) ASSERT_EQ(Fw({"GAMES", "D", name}).exitCode, 0);
  ASSERT_EQ(Fw({"UTILS", "D", "UTIL1.ZIP"}).exitCode, 0);
  // A new file (dated today) and a file gone (offline: its stored size counts).
  WriteFileBytes(FilesPath("GAMES") + "NEW.TXT", std::string(300, 'n'));
  ASSERT_EQ(Fw({"GAMES", "A", "NEW.TXT", "New today"}).exitCode, 0);
  const std::string game1 = ReadFileBytes(FilesPath("GAMES") + "GAME1.ZIP");
  ASSERT_EQ(unlink((FilesPath("GAMES") + "GAME1.ZIP").c_str()), 0);
  ASSERT_EQ(Admin({"sync", "GAMES"}).exitCode, 0);
  const int64_t game1Stored = (int64_t(game1.size()) / 128) * 128;

  json doc = Doc({"stats", "--json"});
  EXPECT_EQ(doc["command"], "stats");
  EXPECT_EQ(doc["errors"], json::array());
  ASSERT_EQ(doc["areas"].size(), 3u);
  json games;
  for (const json& a : doc["areas"])
    if (a["name"] == "GAMES") games = a;
  ASSERT_TRUE(games.is_object());
  EXPECT_EQ(games["read"], true);
  EXPECT_EQ(games["entries"], admin::SampleFiles("GAMES").size() + 1);
  EXPECT_EQ(games["bytes"], Bytes("GAMES") - int64_t(game1.size()) + game1Stored + 300);
  EXPECT_EQ(games["downloads"], 3);
  EXPECT_EQ(games["offline"], 1);
  EXPECT_EQ(games["new7Days"], 1);
  EXPECT_EQ(games["new30Days"], 1);
  // Only files downloaded at least once, most first.
  ASSERT_EQ(games["top"].size(), 2u);
  EXPECT_EQ(games["top"][0]["name"], "GAME2.ZIP");
  EXPECT_EQ(games["top"][0]["downloads"], 2);
  EXPECT_EQ(games["top"][1]["name"], "GAME1.ZIP");
  const json& total = doc["total"];
  EXPECT_EQ(total["areas"], 3);
  EXPECT_EQ(total["downloads"], 4);
  EXPECT_EQ(total["offline"], 1);
  EXPECT_EQ(total["bytes"], games["bytes"].get<int64_t>() + Bytes("UPLOADS") + Bytes("UTILS"));
  ASSERT_EQ(total["top"].size(), 3u);
  EXPECT_EQ(total["top"][0]["area"], "GAMES");
  EXPECT_EQ(total["top"][2]["area"], "UTILS");
  EXPECT_EQ(total["top"][2]["name"], "UTIL1.ZIP");

  // The pattern narrows the areas and the total; the table says the same.
  json one = Doc({"stats", "--json", "g*"});
  ASSERT_EQ(one["areas"].size(), 1u);
  EXPECT_EQ(one["total"]["downloads"], 3);
  RunResult table = Admin({"stats", "GAMES"});
  EXPECT_EQ(table.exitCode, 0);
  EXPECT_EQ(table.err, "");
  EXPECT_NE(table.out.find("\nGAMES           4"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("Most downloaded in GAMES:\n        2  GAME2.ZIP"), std::string::npos) << table.out;
}

TEST_F(Stats, AnAreaThatCannotBeReadIsNamedAndCountsNothing) {
  WriteFileBytes(EntryFile("UTILS"), "not a directory file");
  json doc = Doc({"stats", "--json"}, 1);
  ASSERT_EQ(doc["errors"].size(), 1u);
  EXPECT_EQ(doc["errors"][0]["area"], "UTILS");
  EXPECT_EQ(doc["total"]["areas"], 2);
  for (const json& a : doc["areas"])
    if (a["name"] == "UTILS") {
      EXPECT_EQ(a["read"], false);
      EXPECT_EQ(a["entries"], 0);
    }
  RunResult table = Admin({"stats"});
  EXPECT_EQ(table.exitCode, 1);
  EXPECT_NE(table.out.find("UTILS     not read"), std::string::npos) << table.out;
  EXPECT_NE(table.err.find("UTILS.VT2"), std::string::npos) << table.err;
  RunResult none = Admin({"stats", "NOSUCH"});
  EXPECT_EQ(none.exitCode, 2);
  EXPECT_EQ(none.out, "");
}

}  // namespace
}  // namespace fw::test
