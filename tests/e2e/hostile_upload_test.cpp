// Hostile uploads and input through the real binaries: archives that would
// hold the run or its memory are skipped with their reason, a signal or a
// failed write still ends with the report, control bytes from outside are
// never stored and never reach the terminal raw, and no FIFO or device
// holds a read for ever.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "admin/archive.h"
#include "tests/e2e/e2e_support.h"

namespace fw::test {
namespace {

using nlohmann::json;

class HostileUpload : public Installation {
 protected:
  RunResult Admin(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                  int timeoutSeconds = 120) {
    std::vector<std::string> e = {"VTBBS=", "FILEWARD_TEST_TICK_MS=1"};
    e.insert(e.end(), env.begin(), env.end());
    return RunProgram(FwadminBinary(), args, e, root, nullptr, timeoutSeconds);
  }
  void Put(const std::string& area, const std::string& name, const std::string& bytes) {
    WriteFileBytes(FilesPath(area) + name, bytes);
  }
  std::map<std::string, json> Files(const json& doc) {
    std::map<std::string, json> files;
    for (const json& f : doc["files"]) files[f["name"].get<std::string>()] = f;
    return files;
  }
  Record Entry(const std::string& area, const std::string& name) {
    FileImage img(EntryFile(area));
    int32_t r = img.find(name);
    EXPECT_NE(r, 0) << name;
    return r ? img.record(r) : Record{std::vector<uint8_t>(256, 0)};
  }
};

// A compressed tar named like a ZIP with 200 MiB of zeros in front of its
// FILE_ID.DIZ: the cage stops decompressing at its cap and the file is
// imported without a description, the reason in the report.
TEST_F(HostileUpload, ADecompressionBombIsSkippedWithItsReason) {
  for (const char* filter : {"gzip", "bzip2"}) {
    const std::string name = std::string(filter == std::string("gzip") ? "GZ" : "BZ") + "BOMB.ZIP";
    ASSERT_TRUE(admin::WriteArchiveFile(FilesPath("UPLOADS") + name, "pax", filter,
                                        {{"FILE_ID.DIZ", "Never reached"}}, "ZEROS.BIN",
                                        200LL << 20));
  }
  auto r = Admin({"import", "--json", "UPLOADS", "*BOMB.ZIP"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  json doc = json::parse(r.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << r.out;
  for (const char* name : {"GZBOMB.ZIP", "BZBOMB.ZIP"}) {
    json f = Files(doc)[name];
    EXPECT_EQ(f["action"], "added") << name;
    EXPECT_EQ(f["source"], "none") << name;
    EXPECT_EQ(f["note"], "more than 64 MiB to decompress before its description") << name;
    EXPECT_EQ(Entry("UPLOADS", name).description(), "");
  }
}

// --test through the binary: tar, tar.bz2 and tar.xz cut off are left out
// with their reason, whole ones are added.
TEST_F(HostileUpload, TheTestReadsCompressedTarsThrough) {
  std::string data;
  for (int i = 0; i < 30000; ++i) data += char((i * 7919) % 251 ^ (i >> 3));
  for (const auto& [ext, filter] : std::vector<std::pair<std::string, std::string>>{
           {"TAR", ""}, {"TBZ", "bzip2"}, {"TXZ", "xz"}}) {
    const std::string good = FilesPath("UPLOADS") + "GOOD." + ext;
    ASSERT_TRUE(admin::WriteArchiveFile(good, "ustar", filter,
                                        {{"FILE_ID.DIZ", "Whole " + ext}, {"DATA.BIN", data}}));
    const std::string bytes = ReadFileBytes(good);
    Put("UPLOADS", "CUT." + ext, bytes.substr(0, filter.empty() ? 10000 : bytes.size() / 2));
  }
  auto r = Admin({"import", "--json", "--test", "UPLOADS"});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  json doc = json::parse(r.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << r.out;
  auto files = Files(doc);
  for (const char* ext : {"TAR", "TBZ", "TXZ"}) {
    SCOPED_TRACE(ext);
    EXPECT_EQ(files["GOOD." + std::string(ext)]["action"], "added") << doc.dump();
    EXPECT_EQ(Entry("UPLOADS", "GOOD." + std::string(ext)).description(), "Whole " + std::string(ext));
    EXPECT_EQ(files["CUT." + std::string(ext)]["action"], "skipped") << doc.dump();
    EXPECT_NE(files["CUT." + std::string(ext)]["reason"].get<std::string>().find("archive"),
              std::string::npos)
        << doc.dump();
    EXPECT_EQ(FileImage(EntryFile("UPLOADS")).find("CUT." + std::string(ext)), 0);
  }
}

// Very many empty members before the description: the walk stops at its
// bound of members, in the cage's memory.
TEST_F(HostileUpload, VeryManyMembersStopAtTheMemberBound) {
  std::vector<std::pair<std::string, std::string>> members;
  for (int i = 0; i < admin::kMaxMembers + 10; ++i) members.push_back({"E" + std::to_string(i), ""});
  members.push_back({"FILE_ID.DIZ", "Never reached"});
  ASSERT_TRUE(admin::WriteArchiveFile(FilesPath("UPLOADS") + "MANY.ZIP", "ustar", "gzip", members));
  auto r = Admin({"import", "UPLOADS", "MANY.ZIP"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[more than 65536 members before its description]"), std::string::npos)
      << r.out;
  EXPECT_EQ(Entry("UPLOADS", "MANY.ZIP").description(), "");
}

// Files that start like the streams libarchive would hand to an external
// program (lrzip, lzop, lz4, grzip): no program is started, even one that
// waits on PATH under that name.
TEST_F(HostileUpload, NoExternalDecompressorIsStarted) {
  const std::string bin = dir.path() + "/bin";
  ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
  const std::string marker = dir.path() + "/started";
  for (const char* tool : {"lrzip", "lzop", "lz4", "grzip", "lzip", "zstd", "xz", "bzip2", "gzip"}) {
    const std::string path = bin + "/" + tool;
    WriteFileBytes(path, "#!/bin/sh\necho \"$0\" >> '" + marker + "'\ncat >/dev/null\n");
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
  }
  Put("UPLOADS", "LRZ.ZIP", std::string("LRZI\x00\x06", 6) + std::string(200, 'x'));
  Put("UPLOADS", "LZO.ZIP", std::string("\x89LZO\x00\r\n\x1a\n", 9) + std::string(200, 'x'));
  Put("UPLOADS", "LZ4.ZIP", std::string("\x04\x22\x4d\x18", 4) + std::string(200, 'x'));
  Put("UPLOADS", "GRZ.ZIP", std::string("GRZipII\x00\x02\x04:)", 12) + std::string(200, 'x'));
  auto r = Admin({"import", "UPLOADS", "*.ZIP"}, {"PATH=" + bin + ":/usr/bin:/bin"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_FALSE(FileExists(marker)) << ReadFileBytes(marker);
  for (const char* name : {"LRZ.ZIP", "LZO.ZIP", "LZ4.ZIP", "GRZ.ZIP"})
    EXPECT_NE(r.out.find("  " + std::string(name) + "      added        none"), std::string::npos)
        << r.out;
  // Nor when --test reads every archive through.
  Put("UPLOADS", "LRZ2.ZIP", std::string("LRZI\x00\x06", 6) + std::string(200, 'x'));
  Put("UPLOADS", "GZ.TGZ", std::string("\x1f\x8b\x08\x00", 4) + std::string(200, 'x'));
  auto t = Admin({"import", "--test", "UPLOADS"}, {"PATH=" + bin + ":/usr/bin:/bin"});
  EXPECT_EQ(t.exitCode, 1) << t.out << t.err;
  EXPECT_FALSE(FileExists(marker)) << ReadFileBytes(marker);
}

// A program started in the background, its output in files: for signals
// sent while it runs.
struct Background {
  pid_t pid = -1;
  std::string outPath, errPath;
  RunResult Wait() {
    RunResult r;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = ReadFileBytes(outPath);
    r.err = ReadFileBytes(errPath);
    return r;
  }
};

Background Start(const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& env, const std::string& cwd,
                 const std::string& outDir) {
  Background b;
  b.outPath = outDir + "/out";
  b.errPath = outDir + "/err";
  b.pid = fork();
  if (b.pid == 0) {
    int out = open(b.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(b.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    ExecInChild(program, args, env, cwd);
  }
  return b;
}

// SIGINT, SIGTERM and SIGHUP end an import after the current file, with
// the report of what was done, text and JSON. Every lock of the entry file
// is refused (the fault layer), so the import is still busy with its files
// when the first refusal is logged and the signal is sent.
TEST_F(HostileUpload, ASignalEndsTheImportWithItsReport) {
#ifndef FILEWARD_TEST_HOOKS
  GTEST_SKIP() << "the fault layer (FILEWARD_TEST_FAULTS) is compiled in only with "
                  "-DFILEWARD_TEST_HOOKS=ON";
#endif
  for (int i = 0; i < 40; ++i)
    Put("GAMES", "NEW" + std::to_string(i) + ".ZIP", admin::MakeArchive("zip", {{"FILE_ID.DIZ", "New"}}));
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    for (bool asJson : {false, true}) {
      SCOPED_TRACE(std::to_string(sig) + (asJson ? " json" : " text"));
      const std::string log = dir.path() + "/faults.log";
      unlink(log.c_str());
      std::vector<std::string> args = {"import", "GAMES", "NEW*.ZIP"};
      if (asJson) args.insert(args.begin() + 1, "--json");
      Background b = Start(FwadminBinary(), args,
                           {"VTBBS=", "FILEWARD_TEST_TICK_MS=1",
                            "FILEWARD_TEST_FAULTS=lock:games.vt2:0:-1:33",
                            "FILEWARD_TEST_FAULT_LOG=" + log},
                           root, dir.path());
      // The wait for the first refusal is bounded by the program's own end.
      int status = 0;
      bool ended = false;
      while (!FileExists(log)) {
        if (waitpid(b.pid, &status, WNOHANG) == b.pid) {
          ended = true;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      ASSERT_FALSE(ended) << ReadFileBytes(b.outPath) << ReadFileBytes(b.errPath);
      kill(b.pid, sig);
      RunResult r = b.Wait();
      EXPECT_EQ(r.exitCode, 128 + sig) << r.out << r.err;
      const std::string why = "interrupted by signal " + std::to_string(sig);
      if (asJson) {
        json doc = json::parse(r.out, nullptr, false);
        ASSERT_FALSE(doc.is_discarded()) << r.out;
        EXPECT_EQ(doc["stopped"]["reason"], why);
        EXPECT_LT(doc["files"].size(), 40u);
        EXPECT_GT(doc["stopped"]["notLookedAt"].get<int>(), 0);
        EXPECT_EQ(doc["files"].size() + doc["stopped"]["notLookedAt"].get<size_t>(), 40u);
      } else {
        EXPECT_NE(r.out.find("Stopped early (" + why + "): "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(" File(s) Skipped\n"), std::string::npos) << r.out;
      }
    }
  }
}

// The processes among `pids`, and of the group `pgid`, that have not ended
// (a zombie has ended).
std::vector<pid_t> Survivors(pid_t pgid, const std::vector<pid_t>& pids) {
  std::vector<pid_t> members;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return members;
  while (dirent* d = readdir(proc)) {
    if (d->d_name[0] < '0' || d->d_name[0] > '9') continue;
    std::ifstream stat(std::string("/proc/") + d->d_name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const size_t paren = line.rfind(')');
    if (paren == std::string::npos) continue;
    char state = 0;
    long ppid = 0, pgrp = 0;
    if (sscanf(line.c_str() + paren + 1, " %c %ld %ld", &state, &ppid, &pgrp) != 3) continue;
    const pid_t pid = pid_t(atol(d->d_name));
    if (state != 'Z' && (pgrp == pgid || std::find(pids.begin(), pids.end(), pid) != pids.end()))
      members.push_back(pid);
  }
  closedir(proc);
  return members;
}

// A scanner deaf to SIGTERM that leaves a sleeper behind, holding its
// output open: a SIGTERM for fwadmin ends the import within moments with
// its report, the scanner's whole group gone, and the file neither added
// nor set aside (it did not fail its scan, the scan was not finished).
TEST_F(HostileUpload, ASignalEndsAScannerThatIgnoresIt) {
  Put("UPLOADS", "ONE.ZIP", admin::MakeArchive("zip", {{"FILE_ID.DIZ", "One"}}));
  const std::string bad = dir.path() + "/bad";
  ASSERT_EQ(mkdir(bad.c_str(), 0755), 0);
  const std::string pids = dir.path() + "/pids";
  const std::string scanner = dir.path() + "/deaf.sh";
  WriteFileBytes(scanner, "#!/bin/sh\ntrap '' TERM\n(sleep 60) &\necho $$ $! > '" + pids +
                              ".tmp'\nmv '" + pids + ".tmp' '" + pids + "'\nsleep 60\nexit 0\n");
  ASSERT_EQ(chmod(scanner.c_str(), 0755), 0);
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    unlink(pids.c_str());
    Background b = Start(FwadminBinary(),
                         {"import", "--json", "--scan", scanner, "--bad-dir", bad, "UPLOADS", "ONE.ZIP"},
                         {"VTBBS=", "FILEWARD_TEST_TICK_MS=1"}, root, dir.path());
    using Clock = std::chrono::steady_clock;
    int status = 0;
    bool ended = false;
    for (const auto until = Clock::now() + std::chrono::seconds(60); !FileExists(pids);) {
      if (waitpid(b.pid, &status, WNOHANG) == b.pid || Clock::now() > until) {
        ended = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(ended) << ReadFileBytes(b.outPath) << ReadFileBytes(b.errPath);
    long scan = 0, sleeper = 0;
    ASSERT_EQ(sscanf(ReadFileBytes(pids).c_str(), "%ld %ld", &scan, &sleeper), 2);
    ASSERT_GT(scan, 1);
    ASSERT_GT(sleeper, 1);
    auto survivors = [&] { return Survivors(pid_t(scan), {pid_t(scan), pid_t(sleeper)}); };
    ASSERT_GE(survivors().size(), 2u);  // the shell and its sleeper at least
    kill(b.pid, sig);
    // A liveness bound, far from the scanner's 60 s and its 300 s limit.
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (!ended && Clock::now() < until) {
      ended = waitpid(b.pid, &status, WNOHANG) == b.pid;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!ended) {
      kill(b.pid, SIGKILL);
      for (pid_t p : survivors()) kill(p, SIGKILL);
      b.Wait();
      FAIL() << "fwadmin did not end within 10 s of the signal";
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    EXPECT_EQ(code, 128 + sig);
    // The group is killed before fwadmin reports; its members end moments later.
    for (int i = 0; i < 500 && !survivors().empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::vector<pid_t> left = survivors();
    EXPECT_TRUE(left.empty()) << left.size() << " of the scanner's processes outlived fwadmin";
    for (pid_t p : left) kill(p, SIGKILL);
    json doc = json::parse(ReadFileBytes(b.outPath), nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << ReadFileBytes(b.outPath) << ReadFileBytes(b.errPath);
    EXPECT_EQ(doc["stopped"]["reason"], "interrupted by signal " + std::to_string(sig));
    json f = Files(doc)["ONE.ZIP"];
    EXPECT_EQ(f["action"], "skipped") << doc.dump();
    EXPECT_EQ(f["reason"], "the import was interrupted") << doc.dump();
    EXPECT_TRUE(FileExists(FilesPath("UPLOADS") + "ONE.ZIP"));
    EXPECT_FALSE(FileExists(bad + "/ONE.ZIP"));
    EXPECT_EQ(FileImage(EntryFile("UPLOADS")).find("ONE.ZIP"), 0);
  }
}

// A disk that fills during the import: the report is still printed, with
// the reason the import stopped.
TEST_F(HostileUpload, AFullDiskEndsTheImportWithItsReport) {
#ifndef FILEWARD_TEST_HOOKS
  GTEST_SKIP() << "the fault layer (FILEWARD_TEST_FAULTS) is compiled in only with "
                  "-DFILEWARD_TEST_HOOKS=ON";
#endif
  for (int i = 0; i < 5; ++i)
    Put("GAMES", "NEW" + std::to_string(i) + ".ZIP",
        admin::MakeArchive("zip", {{"FILE_ID.DIZ", "New\r\n" + std::string(2000, 'x')}}));
  auto r = Admin({"import", "GAMES", "NEW*.ZIP"}, {"FILEWARD_TEST_FAULTS=full:games:0:-1:101"});
  EXPECT_NE(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Stopped early (a write failed, the disk may be full"), std::string::npos)
      << r.out << r.err;
  EXPECT_NE(r.out.find(" File(s) Added\n"), std::string::npos) << r.out;
}

// --list naming something that is not a readable file: nothing is done.
TEST_F(HostileUpload, AListThatCannotBeReadEndsTheCommand) {
  Put("UPLOADS", "ONE.ZIP", admin::MakeArchive("zip", {{"FILE_ID.DIZ", "One"}}));
  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const std::string before = ReadFileBytes(EntryFile("UPLOADS"));
  for (const std::string& list : {dir.path() + "/missing.bbs", dir.path(), fifo, std::string("/dev/zero")}) {
    auto r = Admin({"import", "--list", list, "UPLOADS"}, {}, 30);
    EXPECT_EQ(r.exitCode, 2) << list << r.out << r.err;
    EXPECT_NE(r.err.find("import: the description list " + list + " cannot be read"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "") << list;
    EXPECT_EQ(ReadFileBytes(EntryFile("UPLOADS")), before) << list;
  }
#ifdef FILEWARD_TEST_HOOKS
  // A file this user may not read (the fault layer refuses its opening).
  WriteFileBytes(dir.path() + "/denied.bbs", "ONE.ZIP  Listed\r\n");
  auto r = Admin({"import", "--list", dir.path() + "/denied.bbs", "UPLOADS"},
                 {"FILEWARD_TEST_FAULTS=open:denied.bbs:0:-1:5"});
  EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
  EXPECT_NE(r.err.find("denied.bbs cannot be read (not a readable file)"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFileBytes(EntryFile("UPLOADS")), before);
#endif
}

// A FIFO among the uploads is passed over, not waited on.
TEST_F(HostileUpload, AFifoAmongTheUploadsIsNotWaitedOn) {
  Put("UPLOADS", "ONE.ZIP", admin::MakeArchive("zip", {{"FILE_ID.DIZ", "One"}}));
  ASSERT_EQ(mkfifo((FilesPath("UPLOADS") + "PIPE.ZIP").c_str(), 0644), 0);
  auto r = Admin({"import", "--json", "UPLOADS", "*.ZIP"}, {}, 30);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  json doc = json::parse(r.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << r.out;
  EXPECT_EQ(Files(doc).count("PIPE.ZIP"), 0u);
  EXPECT_EQ(Files(doc)["ONE.ZIP"]["action"], "added");
  EXPECT_EQ(FileImage(EntryFile("UPLOADS")).find("PIPE.ZIP"), 0);
}

// fileward's /X naming a device or a FIFO is a missing /X file.
TEST_F(HostileUpload, FilewardTakesADeviceAsAMissingDescriptionFile) {
  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  // The first run builds the area index ("Please wait"); the second is
  // the one compared.
  Fw({"UPLOADS", "U", "NEWTOOL.ZIP", "/X" + dir.path() + "/none"});
  RunResult missing = Fw({"UPLOADS", "U", "NEWTOOL.ZIP", "/X" + dir.path() + "/none"});
  for (const std::string& x : {std::string("/dev/zero"), fifo}) {
    RunResult r = RunProgram(FilewardBinary(), {"UPLOADS", "U", "NEWTOOL.ZIP", "/X" + x},
                             {"VTBBS=", "FILEWARD_TEST_TICK_MS=1"}, root, nullptr, 30);
    EXPECT_EQ(r.exitCode, missing.exitCode) << x << r.err;
    EXPECT_EQ(StripRedraws(r.out), StripRedraws(missing.out)) << x;
  }
}

// Control bytes: never stored from an archive or a list, shown escaped
// when stored text holds them (here put there by fileward's /X file), and
// an export of such entries reads back through import --list.
TEST_F(HostileUpload, ControlBytesAreNeitherStoredNorShownRaw) {
  Put("UPLOADS", "ANSI.ZIP",
      admin::MakeArchive("zip", {{"FILE_ID.DIZ", "\x1B]0;owned\x07Title\x1B[2J\x01\x7F\tx\r\n"
                                                 "\x1B[31mred\x1B" "c line\r\n"}}));
  Put("UPLOADS", "FILES.BBS", "LIST.TXT     From\tthe \x1B[1mlist\x1B[0m\r\n");
  Put("UPLOADS", "LIST.TXT", "text");
  auto r = Admin({"import", "UPLOADS", "ANSI.ZIP", "LIST.TXT"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(Entry("UPLOADS", "ANSI.ZIP").description(), "Title x");
  EXPECT_EQ(Entry("UPLOADS", "LIST.TXT").description(), "From the list");

  // Stored control bytes from elsewhere: an ESC and a BEL in a long line.
  const std::string x = dir.path() + "/long.txt";
  WriteFileBytes(x, "bad \x1B[5mline\x07\r\n");
  RunResult added = Fw({"UPLOADS", "A", "NEWTOOL.ZIP", "/X" + x, "Tool \x1B[1mbold"});
  ASSERT_EQ(Entry("UPLOADS", "NEWTOOL.ZIP").description(), "Tool \x1B[1mbold") << added.out;
  auto list = Admin({"list", "--long", "UPLOADS"});
  EXPECT_EQ(list.out.find('\x1B'), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("Tool \\x1b[1mbold"), std::string::npos) << list.out;
  auto asJson = Admin({"list", "--json", "--long", "UPLOADS"});
  EXPECT_EQ(asJson.out.find('\x1B'), std::string::npos);
  EXPECT_NE(asJson.out.find("Tool \\u001b[1mbold"), std::string::npos) << asJson.out;

  auto exported = Admin({"export", "UPLOADS"});
  ASSERT_EQ(exported.exitCode, 0) << exported.err;
  EXPECT_EQ(exported.out.find('\x1B'), std::string::npos);
  EXPECT_EQ(exported.out.find('\x07'), std::string::npos);
  WriteFileBytes(dir.path() + "/back.bbs", exported.out);
  auto back = Admin({"import", "--update", "--json", "--list", dir.path() + "/back.bbs", "UPLOADS",
                     "NEWTOOL.ZIP"});
  ASSERT_EQ(back.exitCode, 0) << back.out << back.err;
  json doc = json::parse(back.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << back.out;
  EXPECT_TRUE(doc["problems"].empty()) << back.out;
  EXPECT_EQ(Files(doc)["NEWTOOL.ZIP"]["source"], "BACK.BBS");
  EXPECT_EQ(Entry("UPLOADS", "NEWTOOL.ZIP").description(), "Tool \\x1b[1mbold");
}

}  // namespace
}  // namespace fw::test
