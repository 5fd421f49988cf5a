// What fileward passed over is told on standard error, and with
// FILEWARD_SKIP_EXIT=1 such a run ends with 98; standard output and the
// exit code without the setting stay what they were.
#include <fcntl.h>
#include <unistd.h>

#include "base/version.h"
#include "recfile/recfile.h"
#include "tests/e2e/e2e_support.h"

namespace fw::test {
namespace {

class SkipNotes : public Installation {
 protected:
  // A fresh installation with entries for the sample files and one more
  // file on disk, NEW.ZIP in GAMES.
  void Fresh() {
    admin::InstallOptions options;
    options.sampleEntries = true;
    options.overwrite = true;
    Make(options);
    WriteFileBytes(FilesPath("GAMES") + "NEW.ZIP", "new");
  }
  // The run on a fresh installation without and with FILEWARD_SKIP_EXIT=1.
  std::pair<RunResult, RunResult> Both(const std::vector<std::string>& args) {
    Fresh();
    RunResult plain = Fw(args);
    Fresh();
    RunResult strict = Fw(args, {"FILEWARD_SKIP_EXIT=1"});
    return {plain, strict};
  }
};

const std::string kNote = "fileward: ";

// Standard output without the clock's redraws and without the area index's
// "Please wait", which a run shows when it finds the index older than the
// area file (a matter of the seconds between making and running).
std::string Shown(const std::string& out) {
  std::string s = StripRedraws(out);
  const std::string wait = "Please wait";
  if (s.compare(0, wait.size(), wait) == 0) s.erase(0, wait.size());
  return s;
}

TEST_F(SkipNotes, EachSkipIsToldOnStderrAndEndsWith98WhenAskedFor) {
  const struct {
    std::vector<std::string> args;
    std::string out;   // standard output, redraws stripped
    std::string note;  // the line on standard error, after "fileward: "
  } cases[] = {
      {{"GAMES", "K", "/Q", "GAME1.ZIP"},
       DirLine("GAMES") + Redraw(1) + "\r\n     1 File(s) Deleted\r\n",
       "option /Q ignored; the options are /F /D /N /P /X<file> /O<name>"},
      {{"GAMES", "D", "GAME1.ZIP", "GAME9.ZIP"},
       DirLine("GAMES") + Redraw(1) + "\r\n     1 File(s) Updated\r\n",
       "no entry matches GAME9.ZIP in the areas matching 'GAMES'; nothing was done for it"},
      {{"GAMES", "K", "NOSUCH.ZIP"}, DirLine("GAMES") + Redraw(0) + "\r\n     0 File(s) Deleted\r\n",
       "no entry matches NOSUCH.ZIP in the areas matching 'GAMES'; nothing was done for it"},
      {{"*", "U", "NONE*.ZIP"}, DirLine("GAMES") + Redraw(0) + DirLine("UPLOADS") + Redraw(0) +
                                    DirLine("UTILS") + Redraw(0) + "\r\n     0 File(s) Updated\r\n",
       "no entry matches NONE*.ZIP in the areas matching '*'; nothing was done for it"},
      {{"GAMES", "D", "GAME1.ZIP", "-"},
       DirLine("GAMES") + Redraw(1) + "\r\n     1 File(s) Updated\r\n",
       "option - ignored: no letter follows it"},
      {{"GAMEZ", "D", "GAME1.ZIP"}, "\r\n     0 File(s) Updated\r\n",
       "no file area matches 'GAMEZ'; fwadmin list --areas shows the names"},
      {{"GAMES", "D", "GAME1.ZIP", "/ONO_BODY"},
       "Username NO BODY not found. Using currently logged-in username.\r\n" + DirLine("GAMES") + Redraw(1) +
           "\r\n     1 File(s) Updated\r\n",
       "/ONO_BODY: no user or alias of that name; the uploader is the logged-in user (write a blank in "
       "the name as _)"},
      {{"GAMES", "U", "GAME1.ZIP", "/Xnone.txt"},
       DirLine("GAMES") + Redraw(1) + "\r\n     1 File(s) Updated\r\n",
       "/Xnone.txt: the file none.txt cannot be opened; the entries get no long description"},
      {{"GAMES", "A", "NEW.ZIP", "x"},
       DirLine("GAMES") + Redraw(2) + "\r\n     2 File(s) Added\r\n",
       "no file X in the files folder; it was added as an offline entry. If x was meant as the "
       "description, keep its quotes through the shell: '\"x\"'"},
      {{"GAMES", "P", "GAME1.ZIP", "secret"},
       DirLine("GAMES") + Redraw(1) + "\r\n     1 File(s) Updated\r\n",
       "no entry matches SECRET. If secret was meant as the password, keep its quotes through the "
       "shell: '\"secret\"'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2]);
    auto [plain, strict] = Both(c.args);
    EXPECT_EQ(plain.exitCode, 0);
    EXPECT_EQ(strict.exitCode, 98);
    EXPECT_EQ(Shown(plain.out), c.out);
    EXPECT_EQ(Shown(strict.out), Shown(plain.out));
    EXPECT_EQ(plain.err, kNote + c.note + "\n");
    EXPECT_EQ(strict.err, plain.err);
  }
}

// Runs that skip nothing say nothing, and FILEWARD_SKIP_EXIT leaves them at 0.
TEST_F(SkipNotes, CleanRunsStaySilent) {
  const std::vector<std::vector<std::string>> runs = {
      {"GAMES", "A", "NEW.ZIP", "\"x\""},       // a one-word description kept its quotes
      {"GAMES", "D", "GAME1.ZIP", "GAME1.ZIP"},  // a repeated name that matches
      {"*", "D", "GAME1.ZIP", "UTIL1.ZIP"},      // each name matches in one of the areas
      {"GAMES", "U", "GAME1.ZIP", "GAME2.ZIP"},  // both names match
      {"GAMES", "A", "NEW.ZIP", "A great game"},
      {"GAMES", "K", "/FILEDATES", "GAME1.ZIP"},  // /F with more letters is /F
      {"*", "B"},
  };
  for (const auto& args : runs) {
    SCOPED_TRACE(args[0] + " " + args[1] + " " + args.back());
    auto [plain, strict] = Both(args);
    EXPECT_EQ(plain.exitCode, 0);
    EXPECT_EQ(strict.exitCode, 0);
    EXPECT_EQ(plain.err, "");
    EXPECT_EQ(strict.err, "");
  }
}

// A run that ends with another code keeps it.
TEST_F(SkipNotes, OtherExitCodesAreKept) {
  Fresh();
  RunResult r = Fw({"GAMES", "U", "GAME1.ZIP", "/P", "/Q"}, {"FILEWARD_SKIP_EXIT=1"}, nullptr);
  EXPECT_EQ(r.exitCode, 99) << r.out;
  EXPECT_NE(r.err.find("option /Q ignored"), std::string::npos) << r.err;
}

// A change skipped after a LOCK error: one note naming the entry and the
// file, and 98 with the setting.
TEST_F(SkipNotes, LockErrorSkipIsTold) {
  for (bool strict : {false, true}) {
    Fresh();
    const int fd = open(EntryFile("GAMES").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    struct flock l = {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    l.l_start = kSoleNodeRegion;
    l.l_len = 12;
    ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &l), 0);
    std::vector<std::string> env;
    if (strict) env.push_back("FILEWARD_SKIP_EXIT=1");
    RunResult r = Fw({"GAMES", "D", "GAME1.ZIP"}, env);
    close(fd);
    EXPECT_EQ(r.exitCode, strict ? 98 : 0);
    EXPECT_NE(r.out.find("LOCK Error 33 on file " + EntryFile("GAMES") + "\r\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, kNote + "GAMES: GAME1.ZIP skipped (LOCK Error 33 on file " + EntryFile("GAMES") +
                         "); run the command again when the nodes let go of the file\n");
  }
}

TEST(FilewardVersion, PrintsTheVersionAndNothingElse) {
  TempDir empty;
  RunResult r = RunProgram(FilewardBinary(), {"--version"}, {"VTBBS="}, empty.path());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "fileward " + std::string(FileWardVersion()) + "\n");
  EXPECT_EQ(r.err, "");
  // Anywhere on the line, before anything is opened.
  RunResult late = RunProgram(FilewardBinary(), {"GAMES", "K", "--version", "X"}, {"VTBBS="}, empty.path());
  EXPECT_EQ(late.exitCode, 0);
  EXPECT_EQ(late.out, r.out);
}

}  // namespace
}  // namespace fw::test
