// fwadmin as a Linux tool: LF line ends, errors on standard error, the exit
// codes 0, 1 and 2, the JSON listing, and messages that name the cause
// (an unreadable CONFIG.VT2, a drive variable that is not set), for
// fwadmin and for fileward alike.
#include <sys/stat.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "bbsdata/arealist.h"
#include "tests/e2e/e2e_support.h"

namespace fw::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class FwadminCli : public Installation {
 protected:
  void SetUp() override {
    admin::InstallOptions o;
    o.sampleEntries = true;
    Make(o);
  }
  RunResult Admin(const std::vector<std::string>& args, const std::string& cwd = "",
                  const std::vector<std::string>& env = {}) {
    std::vector<std::string> e = {"VTBBS="};
    e.insert(e.end(), env.begin(), env.end());
    return RunProgram(FwadminBinary(), args, e, cwd.empty() ? root : cwd);
  }
  // Stores a new directory path in an area's record of FILEDIR.VT2.
  void SetAreaPath(const std::string& area, const std::string& path) {
    const std::string file = root + "/FILEDIR.VT2";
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
};

TEST_F(FwadminCli, OwnOutputEndsLinesWithLineFeedOnly) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"list", "--long"}, {"list", "--json"}, {"check"}, {"check", "--json"},
        {"--help"}, {"list", "--help"}}) {
    RunResult r = Admin(args);
    SCOPED_TRACE(args[0] + " " + args[1 % args.size()]);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.find('\r'), std::string::npos) << Hex(r.out.substr(0, 80));
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), '\n');
    EXPECT_EQ(r.err, "");
  }
  RunResult list = Admin({"list", "UTILS"});
  EXPECT_EQ(list.out.substr(0, list.out.find('\n') + 1), "Area UTILS: 2 entries\n");
  EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), 4);  // the area, the header, 2 rows
}

TEST_F(FwadminCli, ExitCodesAndWhereTheMessagesGo) {
  TempDir empty;
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string cwd;  // "" = the installation
    int exitCode;
    std::string err;  // part of standard error; "" = none at all
    bool out;         // something on standard output
  } cases[] = {
      {"sound listing", {"list"}, "", 0, "", true},
      {"sound check", {"check"}, "", 0, "", true},
      {"help lists the exit codes", {"--help"}, "", 0, "", true},
      {"pattern that matches no area (list)", {"list", "NOPE*"}, "", 2,
       "fwadmin: no file area matches 'NOPE*' (the areas are GAMES, UPLOADS, UTILS)\n", false},
      {"pattern that matches no area (check)", {"check", "--json", "X"}, "", 2,
       "fwadmin: no file area matches 'X' (the areas are GAMES, UPLOADS, UTILS)\n", false},
      {"no installation here", {"list"}, empty.path(), 2,
       "fwadmin: no Vantor BBS installation found (no CONFIG.VT2 in the current directory", false},
      {"no installation in --home", {"check", "--home", empty.path()}, "/", 2,
       "no Vantor BBS installation found in " + empty.path(), false},
      {"unknown option", {"list", "--frob"}, "", 2, "fwadmin: list: unknown option '--frob'\n", false},
      {"two patterns", {"check", "A", "B"}, "", 2, "only one AREA-PATTERN", false},
      {"a durability level", {"check", "--durability", "full"}, "", 0, "", true},
      {"a durability level it does not know", {"list", "--durability=fast"}, "", 2,
       "fwadmin: list: option '--durability' needs off, normal or full\n", false},
      {"no durability level", {"list", "--durability"}, "", 2,
       "fwadmin: list: option '--durability' needs off, normal or full\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunResult r = Admin(c.args, c.cwd);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    EXPECT_EQ(!r.out.empty(), c.out) << r.out;
  }
  const std::string help = Admin({"--help"}).out;
  for (const char* line : {"  0  done, nothing wrong\n", "  1  done, problems found",
                           "  2  not done: bad arguments, no installation"})
    EXPECT_NE(help.find(line), std::string::npos) << line;

  // An area that cannot be read: the others are listed, the area is named
  // on standard error, exit code 1.
  std::remove(EntryFile("GAMES").c_str());
  RunResult r = Admin({"list"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("Area UPLOADS: 2 entries\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("GAMES"), std::string::npos);
  EXPECT_EQ(r.err, "fwadmin: " + EntryFile("GAMES") + ": the directory file is missing\n");
}

// Every command refuses an option it does not know with exit code 2 and
// nothing on standard output; after "--" a word that looks like an option
// is an operand, for every command alike.
TEST_F(FwadminCli, UnknownOptionsAndTheEndOfOptions) {
  for (const std::string command : {"init", "list", "check", "import", "export", "dupes"}) {
    SCOPED_TRACE(command);
    RunResult r = Admin({command, "--frob", "GAMES"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "fwadmin: " + command + ": unknown option '--frob'\nfwadmin: try 'fwadmin " +
                         command + " --help'\n");
  }
  auto none = [](const std::string& pattern) {
    return "fwadmin: no file area matches '" + pattern + "' (the areas are GAMES, UPLOADS, UTILS)\n";
  };
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string err;  // all of standard error
    std::string out;  // part of standard output; "" = none at all
  } cases[] = {
      {{"list", "--", "--json"}, 2, none("--json"), ""},
      {{"list", "--by-name", "--", "GAMES"}, 0, "", "Area GAMES: 3 entries\n"},
      {{"check", "--", "--json"}, 2, none("--json"), ""},
      {{"import", "--dry-run", "--", "--help"}, 2, none("--help"), ""},
      {{"import", "--", "--help"}, 2, none("--help"), ""},
      {{"export", "--", "--help"}, 2, none("--help"), ""},
      {{"dupes", "--json", "--", "--by"}, 2, none("--by"), ""},
      {{"dupes", "--json", "--", "G*"}, 0, "", "\"groups\": []"},
      {{"init", "--", "-x"}, 0, "", "Installation created in " + root + "/-x (1 node).\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    RunResult r = Admin(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.err, c.err);
    if (c.out.empty()) {
      EXPECT_EQ(r.out, "");
    } else {
      EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    }
  }
  EXPECT_TRUE(fs::exists(root + "/-x/CONFIG.VT2"));
}

// init ends with the line that sets VTBBS, quoted for the shell, and a
// next command; both work when the shell runs them from another folder.
TEST_F(FwadminCli, InitEndsWithTheVtbbsLineAndANextCommand) {
  for (const bool entries : {false, true}) {
    SCOPED_TRACE(entries);
    const std::string dir = this->dir.path() + "/it's a $bbs" + (entries ? "2" : "1");
    std::vector<std::string> args = {"init", dir};
    if (entries) args.insert(args.begin() + 1, "--sample-entries");
    RunResult r = Admin(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string quoted = "'" + this->dir.path() + "/it'\\''s a $bbs" + (entries ? "2" : "1") + "'";
    const std::string next = entries ? "fwadmin list" : "fileward '*' A '*.*' && fwadmin list";
    EXPECT_EQ(r.out, "Installation created in " + dir + " (1 node).\n"
                     "Run the programs from that folder, or from anywhere after:\n"
                     "  export VTBBS=" + quoted + "\n"
                     "Then try: " + next + "\n");
    const std::string script = "export PATH=" + BinaryDir() + ":$PATH; export VTBBS=" + quoted +
                               "; [ \"$VTBBS\" = " + quoted + " ] || exit 7; " + next;
    RunResult tried = RunProgram("/bin/sh", {"-c", script}, {}, this->dir.path());
    EXPECT_EQ(tried.exitCode, 0) << tried.out << tried.err;
    EXPECT_NE(tried.out.find("Area GAMES: 3 entries"), std::string::npos) << tried.out;
  }
}

TEST_F(FwadminCli, JsonListingDecodesEveryField) {
  WriteFileBytes(root + "/long.txt", "First line\nSecond line\n");
  ASSERT_EQ(Fw({"GAMES", "U", "GAME1.ZIP", "/Xlong.txt", "/OMARY_BROWN", "\"New text\""}).exitCode, 0);
  ASSERT_EQ(Fw({"GAMES", "P", "GAME1.ZIP", "\"pw\""}).exitCode, 0);
  ASSERT_EQ(Fw({"GAMES", "D", "GAME1.ZIP"}).exitCode, 0);
  ASSERT_EQ(Fw({"GAMES", "D", "GAME1.ZIP"}).exitCode, 0);
  // A code page 437 character in a description: 0x82 is e with an acute.
  const int32_t r2 = FileImage(EntryFile("GAMES")).find("GAME2.ZIP");
  {
    std::string bytes = ReadFileBytes(EntryFile("GAMES"));
    const size_t at = size_t(FileImage(EntryFile("GAMES")).dataOffset) + size_t(r2 - 1) * 256 +
                      FileEntryLayout::kDescription;
    bytes.replace(at, 5, Bytes({4, 'C', 'a', 'f', 0x82}));
    WriteFileBytes(EntryFile("GAMES"), bytes);
  }
  RunResult r = Admin({"list", "--json", "--by-name", "GAMES"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  json doc = json::parse(r.out);
  EXPECT_EQ(doc["errors"], json::array());
  EXPECT_EQ(doc["warnings"], json::array());
  ASSERT_EQ(doc["areas"].size(), 1u);
  const json& area = doc["areas"][0];
  EXPECT_EQ(area["name"], "GAMES");
  EXPECT_EQ(area["filesPath"], FilesPath("GAMES"));
  ASSERT_EQ(area["entries"].size(), 3u);
  const json& e = area["entries"][0];  // name order: GAME1.ZIP first
  const Record rec = FileImage(EntryFile("GAMES")).record(e["record"].get<int32_t>());
  EXPECT_EQ(e["name"], "GAME1.ZIP");
  EXPECT_EQ(rec.name(), "GAME1.ZIP");
  EXPECT_EQ(e["description"], "New text");
  EXPECT_EQ(e["downloads"], 2);
  EXPECT_EQ(e["uploader"], json({{"record", 3}, {"name", "MARY BROWN"}}));
  // A password shows as protected, never its hash.
  EXPECT_EQ(e["protected"], true);
  EXPECT_FALSE(e.contains("passwordHash"));
  EXPECT_FALSE(e.contains("password"));
  EXPECT_EQ(area["entries"][1]["protected"], false);
  EXPECT_EQ(e["blocks"], rec.entry().blocks());
  EXPECT_EQ(e["bytesAtLeast"], int64_t(rec.entry().blocks()) * 128);
  EXPECT_EQ(e["date"], "2024-01-13");
  EXPECT_EQ(e["offline"], false);
  EXPECT_EQ(e["ownPath"], false);
  EXPECT_EQ(e["longDescriptionBlock"], rec.entry().longDescription());
  EXPECT_EQ(e["longDescription"], json::array({"First line", "Second line"}));
  EXPECT_EQ(e["links"]["left"], rec.entry().left());
  EXPECT_EQ(e["links"]["next"], rec.entry().next());
  EXPECT_EQ(area["entries"][1]["description"], "Caf\xc3\xa9");
  EXPECT_EQ(area["entries"][1]["date"], "2024-01-14");
}

// CONFIG.VT2 that is there but cannot be read: a folder of that name fails
// to open for every user, root included.
TEST_F(FwadminCli, UnreadableConfigurationIsSaidSo) {
  TempDir home;
  fs::create_directory(home.path() + "/CONFIG.VT2");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"list"}, {"check", "--home", home.path()}}) {
    RunResult r = Admin(args, home.path());
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("CONFIG.VT2 in "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" cannot be read (access denied); may this user read it?\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("No Vantor BBS installation"), std::string::npos) << r.err;
  }
  fs::create_directories(home.path() + "/short");
  // fileward: its three lines on standard output, the cause on standard error.
  RunResult fw = RunProgram(FilewardBinary(), {"GAMES", "D", "GAME1.ZIP"}, {"VTBBS="}, home.path());
  EXPECT_EQ(fw.exitCode, 1);
  EXPECT_EQ(fw.out,
            "Fileward could not open the Vantor data files. Change to your\r\n"
            "VTBBS home directory, or set a Vantor environment variable to\r\n"
            "your home directory path by typing SET VTBBS=<Path>.\r\n");
  EXPECT_EQ(fw.err, "fileward: CONFIG.VT2 in the current directory exists but cannot be opened "
                    "(DOS error 5)\n");
  WriteFileBytes(home.path() + "/short/CONFIG.VT2", "too short");
  RunResult r = Admin({"list", "--home", home.path() + "/short"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("is not a configuration file (9 bytes, not 6858)"), std::string::npos) << r.err;
}

// A stored path on a drive whose VTBBS_DRIVE_X is not set: one line on
// standard error says which variable to set; fileward's standard output is
// what it always was.
TEST_F(FwadminCli, UnsetDriveVariableIsNamed) {
  SetAreaPath("GAMES", "Q:\\AREAS\\GAMES\\");
  const std::string line =
      "Q:\\AREAS\\GAMES\\GAMES.VT2 names drive Q:, but VTBBS_DRIVE_Q is not set; set it to the "
      "host folder that stands for Q:\n";
  RunResult unset = Fw({"GAMES", "D", "GAME1.ZIP"}, {"VTBBS_DRIVE_Q="});
  EXPECT_EQ(unset.exitCode, 0);
  EXPECT_EQ(unset.out, "Please wait\r\n     0 File(s) Updated\r\nI/O Error Code = 3\r\n");
  EXPECT_EQ(unset.err, "fileward: " + line +
                           "fileward: area GAMES skipped: its directory files cannot be opened; "
                           "fwadmin check shows why\n");

  RunResult set = Fw({"GAMES", "D", "GAME1.ZIP"}, {"VTBBS_DRIVE_Q=" + root});
  EXPECT_EQ(set.exitCode, 0);
  EXPECT_EQ(StripRedraws(set.out), DirLine("GAMES") + Redraw(1) + "\r\n     1 File(s) Updated\r\n");
  EXPECT_EQ(set.err, "");

  RunResult listed = Admin({"list", "GAMES"}, "", {"VTBBS_DRIVE_Q="});
  EXPECT_EQ(listed.exitCode, 1);
  EXPECT_EQ(listed.err.rfind("fwadmin: " + line, 0), 0u) << listed.err;
  EXPECT_EQ(Admin({"list", "GAMES"}, "", {"VTBBS_DRIVE_Q=" + root}).exitCode, 0);
}

// fileward keeps its three lines on standard output and says on standard
// error that CONFIG.VT2 is there but refused (an open refused by the fault
// layer stands for a file this user may not open).
TEST_F(FwadminCli, FilewardNamesARefusedConfiguration) {
#ifndef FILEWARD_TEST_HOOKS
  GTEST_SKIP() << "the fault layer (FILEWARD_TEST_FAULTS) is compiled in only with "
                  "-DFILEWARD_TEST_HOOKS=ON";
#endif
  RunResult r = Fw({"GAMES", "D", "GAME1.ZIP"}, {"FILEWARD_TEST_FAULTS=open:config.vt2:0:-1:5"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out,
            "Fileward could not open the Vantor data files. Change to your\r\n"
            "VTBBS home directory, or set a Vantor environment variable to\r\n"
            "your home directory path by typing SET VTBBS=<Path>.\r\n"
            "I/O Error Code = 5\r\n");
  EXPECT_EQ(r.err, "fileward: CONFIG.VT2 in the current directory exists but cannot be opened "
                   "(DOS error 5)\n");
}

}  // namespace
}  // namespace fw::test
