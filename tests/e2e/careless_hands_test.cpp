// Careless hands through the real binary: a copied installation whose
// stored paths still name the original, a home path too long for its
// field, words meant as Linux options, and a standard output that is closed
// or full. None of them may change the board otherwise than the run says.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "bbsdata/arealist.h"
#include "bbsdata/config.h"
#include "tests/e2e/e2e_support.h"

namespace fw::test {
namespace {

namespace fs = std::filesystem;

const std::string kUsage =
    "\r\n"
    "FileWard: Vantor BBS Directory Maintenance, Ver 4.5\r\n"
    "\r\n"
    "Syntax: FILEWARD DirName Command [Options] Filename(s) [\"Descrip/Passwd\"]\r\n"
    "\r\n"
    " DirName = Directory Name (wildcards *,? allowed)\r\n"
    "\r\n"
    " Commands:  A  Add New Files    Options:  /F  Use File Dates\r\n"
    "            K  Kill Files                 /D  Use DOS Date\r\n"
    "            U  Update Files               /P  Prompt For Description/Password\r\n"
    "            P  Password Protect Files     /X<File>  Get description from file\r\n"
    "            D  Increment Download Count   /O<Name>  Set file uploader name\r\n"
    "            B  Balance Directory\r\n"
    "\r\n";

const std::string kThreeLines =
    "Fileward could not open the Vantor data files. Change to your\r\n"
    "VTBBS home directory, or set a Vantor environment variable to\r\n"
    "your home directory path by typing SET VTBBS=<Path>.\r\n";

// Stored paths of an installation, written through the record views.
void SetDataPath(const std::string& home, const std::string& path) {
  std::string bytes = ReadFileBytes(home + "/CONFIG.VT2");
  ConfigView(reinterpret_cast<uint8_t*>(bytes.data())).setDataPath(path);
  WriteFileBytes(home + "/CONFIG.VT2", bytes);
}

void SetAreaPath(const std::string& home, const std::string& area, const std::string& path) {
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

void SetFilesPath(const std::string& entryFile, const std::string& path) {
  std::string bytes = ReadFileBytes(entryFile);
  DirectoryHeaderView(reinterpret_cast<uint8_t*>(bytes.data()) + DirectoryHeaderView::kFileOffset)
      .setFilesPath(path);
  WriteFileBytes(entryFile, bytes);
}

uint32_t Downloads(const std::string& entryFile, const std::string& name) {
  FileImage img(entryFile);
  const int32_t r = img.find(name);
  return r == 0 ? 0xFFFFFFFFu : img.record(r).entry().downloads();
}

class CarelessHands : public Installation {
 protected:
  void SetUp() override {
    admin::InstallOptions options;
    options.sampleEntries = true;
    Make(options);
  }
  RunResult FwIn(const std::string& home, const std::vector<std::string>& args,
                 const std::vector<std::string>& env = {}) {
    std::vector<std::string> e = {"VTBBS=", "FILEWARD_TEST_TICK_MS=1"};
    e.insert(e.end(), env.begin(), env.end());
    return RunProgram(FilewardBinary(), args, e, home);
  }
  // A copy of the installation, as cp -r makes it: its stored paths name
  // the original.
  std::string Copy(const std::string& name) {
    const std::string copy = dir.path() + "/" + name;
    fs::copy(root, copy, fs::copy_options::recursive);
    return copy;
  }
};

// cp -r mybbs copy2; cd copy2; fileward UTILS D UTIL1.ZIP: the data path
// leads into the original, so nothing of it is opened: the BBS's three
// lines, exit code 1, the cause on standard error, and the original (its
// files and their times) untouched. The copy is not changed either.
TEST_F(CarelessHands, ACopyDoesNotTouchTheOriginal) {
  const std::string copy = Copy("copy2");
  const auto original = SnapshotWithTimes(root);
  const auto copied = SnapshotWithTimes(copy);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"UTILS", "D", "UTIL1.ZIP"}, {"GAMES", "K", "GAME1.ZIP"}, {"*", "B"}}) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    RunResult r = FwIn(copy, args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, kThreeLines);
    EXPECT_NE(r.err.find("fileward: CONFIG.VT2: the data path " + root + "/ leads into another installation, " +
                         root + "/ (it holds its own CONFIG.VT2), not into the home " + copy +
                         "/; nothing there is changed. 'fwadmin relocate' points the stored paths inside "
                         "the home\n"),
              std::string::npos)
        << r.err;
  }
  EXPECT_TRUE(SnapshotWithTimes(root) == original);
  EXPECT_TRUE(SnapshotWithTimes(copy) == copied);
}

// The same with DOS paths: C:\BBS\ is the original through VTBBS_DRIVE_C,
// and the copy keeps naming it. The original itself is used as always.
TEST_F(CarelessHands, ACopyWithDosPathsDoesNotTouchTheOriginal) {
  const std::string drive = "VTBBS_DRIVE_C=" + dir.path();
  SetDataPath(root, "C:\\BBS\\");
  for (const std::string& area : admin::SampleAreaNames()) {
    SetAreaPath(root, area, "C:\\BBS\\AREAS\\" + area + "\\");
    SetFilesPath(EntryFile(area), "C:\\BBS\\FILES\\" + area + "\\");
  }
  RunResult own = FwIn(root, {"GAMES", "D", "GAME1.ZIP"}, {drive});
  EXPECT_EQ(own.exitCode, 0) << own.out << own.err;
  EXPECT_EQ(own.err, "");
  ASSERT_EQ(Downloads(EntryFile("GAMES"), "GAME1.ZIP"), 1u);

  const std::string copy = Copy("copy2");
  const auto original = SnapshotWithTimes(root);
  RunResult r = FwIn(copy, {"GAMES", "K", "GAME1.ZIP"}, {drive});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, kThreeLines);
  EXPECT_NE(r.err.find("the data path C:\\BBS\\ leads into another installation, " + root + "/"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(SnapshotWithTimes(root) == original);

  // With its own data path the copy's areas still name the original: each
  // is refused and none is opened; as no area was worked on, exit code 1.
  SetDataPath(copy, copy + "/");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"GAMES", "K", "GAME1.ZIP"}, {"*", "D", "GAME1.ZIP"}}) {
    SCOPED_TRACE(args[0]);
    RunResult area = FwIn(copy, args, {drive, "FILEWARD_SKIP_EXIT=1"});
    EXPECT_EQ(area.exitCode, 1);
    EXPECT_EQ(StripRedraws(area.out).find("Directory:"), std::string::npos) << area.out;
    EXPECT_NE(area.out.find("     0 File(s) "), std::string::npos) << area.out;
    EXPECT_NE(area.err.find("fileward: area GAMES's directory path C:\\BBS\\AREAS\\GAMES\\ leads into another "
                            "installation, " + root + "/ (it holds its own CONFIG.VT2), not into the home " +
                            copy + "/; nothing there is changed"),
              std::string::npos)
        << area.err;
  }
  EXPECT_TRUE(SnapshotWithTimes(root) == original);
}

// An area whose own directory is the home's but whose files path names
// another installation is closed again unchanged; the areas of the home
// are worked on, so the run ends as runs with skips do.
TEST_F(CarelessHands, AFilesPathIntoAnotherInstallationSkipsTheArea) {
  const std::string other = Copy("other");
  SetFilesPath(EntryFile("GAMES"), other + "/files/GAMES/");
  const std::string before = ReadFileBytes(EntryFile("GAMES"));
  WriteFileBytes(other + "/files/GAMES/NEW.ZIP", "new");
  WriteFileBytes(FilesPath("UTILS") + "NEW.ZIP", "new");
  for (bool strict : {false, true}) {
    std::vector<std::string> env;
    if (strict) env.push_back("FILEWARD_SKIP_EXIT=1");
    RunResult r = FwIn(root, {"*", "A", "NEW.ZIP", "\"New\""}, env);
    EXPECT_EQ(r.exitCode, strict ? 98 : 0);
    EXPECT_NE(r.err.find("fileward: area GAMES's files path " + other + "/files/GAMES/ leads into another "
                         "installation, " + other + "/"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(ReadFileBytes(EntryFile("GAMES")), before);
    EXPECT_NE(FileImage(EntryFile("UTILS")).find("NEW.ZIP"), 0);
  }
}

// A VTBBS longer than the home field is refused, not cut: cut to 60
// characters it would name a 59-character link to this installation and
// its separator, and the run would change this one.
TEST_F(CarelessHands, AHomePathTooLongIsRefusedNotCut) {
  std::string prefix = dir.path() + "/";
  prefix += std::string(59 - prefix.size(), 'p');
  ASSERT_EQ(prefix.size(), 59u);
  fs::create_directory_symlink(root, prefix);
  const std::string vtbbs = prefix + "/elsewhere";
  const auto before = SnapshotWithTimes(root);
  RunResult r = FwIn(dir.path(), {"GAMES", "D", "GAME1.ZIP"}, {"VTBBS=" + vtbbs});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, kThreeLines);
  EXPECT_EQ(r.err, "fileward: VTBBS names a home of 69 characters (" + vtbbs +
                       "), more than the 60 the home path holds with its closing separator; it is not cut, "
                       "as a cut path names another folder: run from the home folder, or reach it by a "
                       "shorter path (a symbolic link)\n");
  EXPECT_TRUE(SnapshotWithTimes(root) == before);
  // Homes that fit are used: the link (59 characters and its separator)
  // and the folder itself.
  for (const std::string& home : {prefix, root}) {
    RunResult fits = FwIn(dir.path(), {"GAMES", "D", "GAME1.ZIP"}, {"VTBBS=" + home});
    EXPECT_EQ(fits.exitCode, 0) << fits.err;
    EXPECT_EQ(fits.err, "");
  }
  EXPECT_EQ(Downloads(EntryFile("GAMES"), "GAME1.ZIP"), 2u);
}

// A word that starts with "--" was meant as an option fileward does not
// have: the usage screen, a note, and nothing opened or changed.
TEST_F(CarelessHands, LongOptionsChangeNothing) {
  const auto before = SnapshotWithTimes(root);
  const struct {
    std::vector<std::string> args;
    std::string word;
  } cases[] = {
      {{"GAMES", "K", "--dry-run", "GAME1.ZIP"}, "--dry-run"},
      {{"GAMES", "D", "GAME1.ZIP", "--"}, "--"},
      {{"--all", "K", "GAME1.ZIP"}, "--all"},
      {{"GAMES", "--kill", "GAME1.ZIP"}, "--kill"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    for (bool strict : {false, true}) {
      std::vector<std::string> env;
      if (strict) env.push_back("FILEWARD_SKIP_EXIT=1");
      RunResult r = FwIn(root, c.args, env);
      EXPECT_EQ(r.exitCode, strict ? 98 : 0);
      EXPECT_EQ(r.out, kUsage);
      EXPECT_EQ(r.err, "fileward: " + c.word +
                           ": fileward has no such option, so nothing was done; its options are /F /D /N /P "
                           "/X<file> /O<name> (and --help, --version)\n");
    }
  }
  // --help anywhere is the usage screen, and changes nothing either.
  RunResult help = FwIn(root, {"GAMES", "K", "--help", "GAME1.ZIP"}, {"FILEWARD_SKIP_EXIT=1"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.out, kUsage);
  EXPECT_EQ(help.err, "");
  EXPECT_TRUE(SnapshotWithTimes(root) == before);
}

// Runs fileward with standard output on /dev/full or on a pipe whose
// reader is gone (| true); standard error is captured.
RunResult RunWithLostOutput(const std::vector<std::string>& args, const std::vector<std::string>& env,
                            const std::string& cwd, bool full) {
  int err[2];
  int out[2] = {-1, -1};
  EXPECT_EQ(pipe(err), 0);
  if (!full) {
    EXPECT_EQ(pipe(out), 0);
    close(out[0]);  // the reader is gone before the first write
  }
  const pid_t pid = fork();
  if (pid == 0) {
    const int target = full ? open("/dev/full", O_WRONLY) : out[1];
    dup2(target, 1);
    dup2(err[1], 2);
    close(err[0]);
    ExecInChild(FilewardBinary(), args, env, cwd);
  }
  close(err[1]);
  if (!full) close(out[1]);
  RunResult r;
  char buf[4096];
  ssize_t n;
  while ((n = read(err[0], buf, sizeof buf)) > 0) r.err.append(buf, size_t(n));
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

// A closed or full standard output does not change the outcome: the
// command is done once, its exit code is what it would have been, and one
// note says the output was lost.
TEST_F(CarelessHands, AClosedOrFullStandardOutputChangesNothingElse) {
  const std::string note = "standard output cannot be written (DOS error ";
  for (bool full : {true, false}) {
    SCOPED_TRACE(full ? "/dev/full" : "| true");
    const uint32_t was = Downloads(EntryFile("GAMES"), "GAME1.ZIP");
    RunResult d = RunWithLostOutput({"GAMES", "D", "GAME1.ZIP"}, {"VTBBS=", "FILEWARD_TEST_TICK_MS=1"}, root, full);
    EXPECT_EQ(d.exitCode, 0);
    EXPECT_EQ(Downloads(EntryFile("GAMES"), "GAME1.ZIP"), was + 1);
    EXPECT_EQ(d.err.find("fileward: " + note), 0u) << d.err;
    EXPECT_EQ(d.err.find(note, 20), std::string::npos) << d.err;  // once

    // Other ends keep their codes: a skip with FILEWARD_SKIP_EXIT, the
    // data files missing, the usage screen.
    RunResult skip = RunWithLostOutput({"GAMES", "D", "NOSUCH.ZIP"}, {"VTBBS=", "FILEWARD_SKIP_EXIT=1"}, root, full);
    EXPECT_EQ(skip.exitCode, 98);
    EXPECT_NE(skip.err.find("no entry matches NOSUCH.ZIP"), std::string::npos) << skip.err;
    RunResult missing = RunWithLostOutput({"GAMES", "D", "GAME1.ZIP"}, {"VTBBS="}, dir.path(), full);
    EXPECT_EQ(missing.exitCode, 1);
    RunResult usage = RunWithLostOutput({}, {"VTBBS="}, root, full);
    EXPECT_EQ(usage.exitCode, 0);
    EXPECT_NE(usage.err.find(note), std::string::npos) << usage.err;
  }
}

}  // namespace
}  // namespace fw::test
