// File errors that must be reported as such, never passed off as success:
// a write beyond the process's file-size limit, and a description file
// that exists but cannot be opened.
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "tests/e2e/e2e_support.h"

namespace fw::test {
namespace {

// Runs a program with `setup` done in the child before it starts (a limit,
// another user); standard output and standard error apart.
RunResult RunChild(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::string>& env, const std::string& cwd,
                   const std::function<bool()>& setup) {
  RunResult res;
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return res;
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
    if (!setup()) _exit(125);
    ExecInChild(program, args, env, cwd);
  }
  close(out[1]);
  close(err[1]);
  bool open[2] = {true, true};
  char buf[4096];
  while (open[0] || open[1]) {
    pollfd p[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    if (poll(p, 2, 60000) <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    for (int k = 0; k < 2; ++k) {
      if (!(p[k].revents & (POLLIN | POLLHUP))) continue;
      const ssize_t n = read(p[k].fd, buf, sizeof buf);
      if (n <= 0) {
        open[k] = false;
      } else {
        (k == 0 ? res.out : res.err).append(buf, size_t(n));
      }
    }
  }
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  res.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return res;
}

const std::vector<std::string> kEnv = {"VTBBS=", "FILEWARD_TEST_TICK_MS=1"};

class FileErrors : public Installation {};

// The entry file must grow for the new entries, beyond the limit: the
// write fails as on a full disk and is reported, instead of the process
// being killed without a word; the directory stays sound.
TEST_F(FileErrors, AWriteBeyondTheFileSizeLimitIsAWriteError) {
  for (int i = 0; i < 20; ++i) WriteFileBytes(FilesPath("GAMES") + "NEW" + std::to_string(i) + ".ZIP", "x");
  ASSERT_EQ(Fw({"GAMES", "D", "NONE"}).exitCode, 0);  // the area index is written
  const std::string entries = ReadFileBytes(EntryFile("GAMES"));
  const rlim_t limit = entries.size() + 1000;  // less than the growth of 16 records
  RunResult r = RunChild(FilewardBinary(), {"GAMES", "A", "NEW*.ZIP"}, kEnv, root, [limit] {
    const struct rlimit l = {limit, limit};
    return setrlimit(RLIMIT_FSIZE, &l) == 0;
  });
  EXPECT_EQ(r.exitCode, 2) << r.out;
  EXPECT_NE(r.out.find("WRITE Error 101 on file " + EntryFile("GAMES") + "\r\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("I/O Error Code = 101\r\n"), std::string::npos) << r.out;
  CheckReport rep = Check("GAMES");
  EXPECT_TRUE(rep.ok()) << Problems(rep);
  // Without the limit the same run adds every file.
  RunResult again = Fw({"GAMES", "A", "NEW*.ZIP"});
  EXPECT_EQ(again.exitCode, 0) << again.out;
  EXPECT_NE(again.out.find("    20 File(s) Added"), std::string::npos) << again.out;
}

// A description file that is there but cannot be opened: every command
// that needs it reports the file error (exit code 2) and changes nothing;
// the commands that do not need it work as ever.
class UnusableDescriptions : public FileErrors {
 protected:
  void SetUp() override {
    FileErrors::SetUp();
    WriteFileBytes(root + "/long.txt", "A long description\r\n");
    WriteFileBytes(root + "/other.txt", "Another one\r\n");
    WriteFileBytes(FilesPath("GAMES") + "NEW.ZIP", "new");
    ASSERT_EQ(Fw({"GAMES", "A", "GAME1.ZIP", "/Xlong.txt", "First"}).exitCode, 0);
    ASSERT_EQ(Fw({"GAMES", "A", "GAME2.ZIP", "Second"}).exitCode, 0);
    entries_ = ReadFileBytes(EntryFile("GAMES"));
  }

  // The runs of the programs; as another user when `uid` is not -1.
  RunResult Run(const std::string& program, const std::vector<std::string>& args) {
    return RunChild(program, args, kEnv, root, [this] {
      return uid_ == uid_t(-1) || (setgid(gid_t(uid_)) == 0 && setuid(uid_) == 0);
    });
  }

  void ExpectEveryCommand(const std::string& how) {
    struct Case {
      std::vector<std::string> args;
      const char* kind;  // the error line's word; nullptr: the run works
      const char* total;
    } cases[] = {
        {{"GAMES", "U", "GAME1.ZIP", "/Xother.txt", "Updated"}, "WRITE", nullptr},
        {{"GAMES", "U", "GAME2.ZIP", "/Xother.txt"}, "WRITE", nullptr},
        {{"GAMES", "A", "NEW.ZIP", "/Xlong.txt"}, "WRITE", nullptr},
        {{"GAMES", "K", "GAME1.ZIP"}, "WRITE", nullptr},
        {{"GAMES", "D", "*.*"}, nullptr, "     2 File(s) Updated\r\n"},
        {{"GAMES", "U", "GAME2.ZIP", "Plain update"}, nullptr, "     1 File(s) Updated\r\n"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(how + ": " + c.args[1] + " " + c.args[2] + (c.args.size() > 3 ? " " + c.args[3] : ""));
      WriteFileBytes(EntryFile("GAMES"), entries_);
      RunResult r = Run(fileward_, c.args);
      if (c.kind) {
        EXPECT_EQ(r.exitCode, 2) << r.out;
        EXPECT_NE(r.out.find(std::string(c.kind) + " Error 5 on file " + DescFile("GAMES") + "\r\n"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(r.out.find(" File(s) "), std::string::npos) << r.out;
        EXPECT_EQ(ReadFileBytes(EntryFile("GAMES")), entries_);
      } else {
        EXPECT_EQ(r.exitCode, 0) << r.out;
        EXPECT_NE(r.out.find(c.total), std::string::npos) << r.out;
      }
    }
    // fwadmin list reads a file it may only read; of one it cannot open it
    // says why it shows no long descriptions.
    RunResult list = Run(fwadmin_, {"list", "--home", root, "--long", "GAMES"});
    EXPECT_EQ(list.exitCode, 0) << list.out << list.err;
    EXPECT_NE(list.out.find("GAME1.ZIP"), std::string::npos) << list.out;
    const bool readable = how == "read-only";
    EXPECT_EQ(list.out.find("| A long description") != std::string::npos, readable) << list.out;
    EXPECT_EQ(list.err.find("Area GAMES: the long descriptions could not be read") == std::string::npos,
              readable)
        << list.err;
  }

  // Runs as another user use copies of the programs in a folder that user
  // can enter: the build folder may sit where only its owner can (a checkout
  // under /root).
  void UseReachablePrograms() {
    ASSERT_EQ(chmod(programs_.path().c_str(), 0755), 0);
    for (std::string* p : {&fileward_, &fwadmin_}) {
      const std::string copy = programs_.path() + "/" + std::filesystem::path(*p).filename().string();
      std::filesystem::copy_file(*p, copy);
      ASSERT_EQ(chmod(copy.c_str(), 0755), 0);
      *p = copy;
    }
  }

  std::string entries_;
  uid_t uid_ = uid_t(-1);
  std::string fileward_ = FilewardBinary();
  std::string fwadmin_ = FwadminBinary();
  TempDir programs_;
};

// A folder in the file's place cannot be opened as a file by anyone, root
// included.
TEST_F(UnusableDescriptions, AFolderInPlaceOfTheDescriptionFileIsAFileError) {
  const std::string desc = DescFile("GAMES");
  std::filesystem::remove(desc);
  std::filesystem::create_directory(desc);
  ExpectEveryCommand("folder");
  EXPECT_TRUE(std::filesystem::is_directory(desc));
}

// Permission bits do not refuse root's opens: as root, the runs are made
// as an unprivileged user that owns the installation.
TEST_F(UnusableDescriptions, AReadOnlyDescriptionFileIsAFileErrorAndKeepsItsBytes) {
  if (geteuid() == 0) {
    uid_ = 65534;
    for (const auto& f : std::filesystem::recursive_directory_iterator(dir.path())) {
      ASSERT_EQ(lchown(f.path().c_str(), uid_, gid_t(uid_)), 0) << f.path();
    }
    ASSERT_EQ(chown(dir.path().c_str(), uid_, gid_t(uid_)), 0);
    UseReachablePrograms();
    if (Run("/bin/true", {}).exitCode != 0) {
      GTEST_SKIP() << "running as root, and an unprivileged user cannot reach " << root;
    }
  }
  const std::string desc = DescFile("GAMES");
  const std::string bytes = ReadFileBytes(desc);
  ASSERT_EQ(chmod(desc.c_str(), 0444), 0);
  ExpectEveryCommand("read-only");
  EXPECT_EQ(ReadFileBytes(desc), bytes);  // never truncated or created again
  chmod(desc.c_str(), 0644);
}

}  // namespace
}  // namespace fw::test

namespace fw::test {
namespace {

// An append that failed (a full disk) leaves a partial record at the end of
// a record file; a balance cuts it off, and the records before stay as
// they were.
TEST_F(FileErrors, ABalanceCutsOffAPartialRecordThatAFailedAppendLeft) {
  WriteFileBytes(root + "/long.txt", "A long description\r\n");
  ASSERT_EQ(Fw({"GAMES", "A", "GAME1.ZIP", "/Xlong.txt", "\"First\""}).exitCode, 0);
  ASSERT_EQ(Fw({"GAMES", "B"}).exitCode, 0);
  struct Case {
    std::string path;
    size_t partial;
  };
  for (const Case& c : {Case{DescFile("GAMES"), 116}, Case{EntryFile("GAMES"), 50}}) {
    SCOPED_TRACE(c.path);
    const std::string whole = ReadFileBytes(c.path);
    WriteFileBytes(c.path, whole + std::string(c.partial, '\x11'));
    const RunResult before = RunProgram(FwadminBinary(), {"check", "GAMES"}, {"VTBBS=" + root}, root);
    EXPECT_NE(before.out.find("partial record of " + std::to_string(c.partial) + " bytes"), std::string::npos)
        << before.out;
    ASSERT_EQ(Fw({"GAMES", "B"}).exitCode, 0);
    EXPECT_EQ(ReadFileBytes(c.path), whole);
    const RunResult after = RunProgram(FwadminBinary(), {"check", "GAMES"}, {"VTBBS=" + root}, root);
    EXPECT_EQ(after.exitCode, 0) << after.out;
    EXPECT_EQ(after.out.find("partial record"), std::string::npos) << after.out;
  }
}

}  // namespace
}  // namespace fw::test
