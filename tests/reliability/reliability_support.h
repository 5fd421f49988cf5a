// Support of the reliability tests: seeds and settings from the
// environment, programs started in the background (several at once, or
// killed at a chosen moment), and the reading of the program's output.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <random>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/seed.h"
#include "tests/support/testutil.h"

extern char** environ;

// In a namespace of their own, apart from the other helpers in fw::test.
namespace fw::test::rel {

// An integer setting from the environment, or `fallback` when unset.
inline long EnvSetting(const char* name, long fallback) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return fallback;
  return std::strtol(v, nullptr, 10);
}

// A program started in the background with its standard output and error
// on one pipe.
class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args,
        const std::vector<std::string>& env, const std::string& cwd) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

    std::vector<std::string> envStrings;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string s = *e;
      bool replaced = false;
      for (const std::string& o : env) {
        replaced = replaced || s.compare(0, o.find('=') + 1, o, 0, o.find('=') + 1) == 0;
      }
      if (!replaced) envStrings.push_back(s);
    }
    envStrings.insert(envStrings.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (std::string& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStrings = {program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : argStrings) argv.push_back(s.data());
    argv.push_back(nullptr);

    const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
      close(fds[0]);
      throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
    }
    out_ = fds[0];
    const int now = ++Running();
    for (int peak = Peak().load(); now > peak && !Peak().compare_exchange_weak(peak, now);) {
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (out_ >= 0) {
      Kill();
      Wait(5);
    }
  }

  void Kill() {
    if (!reaped_) ::kill(pid_, SIGKILL);
  }

  // Reads the output to its end and collects the exit status; a program
  // still running after `timeoutSeconds` is killed.
  RunResult Wait(int timeoutSeconds) {
    RunResult res;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    char buf[4096];
    while (out_ >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        Kill();
        res.err = "killed after " + std::to_string(timeoutSeconds) + " s";
      }
      pollfd p = {out_, POLLIN, 0};
      if (poll(&p, 1, int(std::max<int64_t>(left.count(), 100))) <= 0) continue;
      const ssize_t n = read(out_, buf, sizeof buf);
      if (n > 0) {
        res.out.append(buf, size_t(n));
      } else if (n == 0 || errno != EINTR) {
        close(out_);
        out_ = -1;
      }
    }
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    --Running();
    res.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return res;
  }

  // Programs of this test process running now, and the most at one time.
  static std::atomic<int>& Running() {
    static std::atomic<int> n{0};
    return n;
  }
  static std::atomic<int>& Peak() {
    static std::atomic<int> n{0};
    return n;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  bool reaped_ = false;
};

inline RunResult RunToEnd(const std::string& program, const std::vector<std::string>& args,
                          const std::vector<std::string>& env, const std::string& cwd,
                          int timeoutSeconds = 120) {
  Child c(program, args, env, cwd);
  return c.Wait(timeoutSeconds);
}

// What one run of the program printed, sorted out.
struct RunReport {
  int exitCode = -1;
  int64_t total = -1;                  // number on the total line; -1: no total line
  int directoryLines = 0;              // "Directory: " lines
  std::vector<std::string> lockFiles;  // path of every "LOCK Error" line
  std::vector<std::string> faults;     // READ, WRITE and UNLOCK errors, runtime errors
  size_t lockNotes = 0;                // standard error's notes of a change skipped after a LOCK error
  std::string out;

  int LocksOn(const std::string& suffix) const {
    int n = 0;
    for (const std::string& f : lockFiles) {
      n += f.size() >= suffix.size() && f.compare(f.size() - suffix.size(), suffix.size(), suffix) == 0;
    }
    return n;
  }
  // Printable form for failure messages.
  std::string Shown() const {
    std::string s;
    for (char c : out) {
      if (c == '\b') continue;
      s += c;
    }
    return "exit code " + std::to_string(exitCode) + ", output:\n" + s;
  }
};

inline RunReport ReadRun(const RunResult& r) {
  static const std::regex lockLine("(UN)?LOCK Error ([0-9]+) on file ([^\r\n]*)");
  static const std::regex faultLine("(READ|WRITE) Error [0-9]+ on file [^\r\n]*|Runtime error [0-9]+");
  static const std::regex totalLine("\r\n *([0-9]+) (File\\(s\\) Added|File\\(s\\) Deleted|"
                                    "File\\(s\\) Updated|Directories Balanced)\r\n");
  RunReport rep;
  rep.exitCode = r.exitCode;
  rep.out = r.out + r.err;
  for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), lockLine); it != std::sregex_iterator(); ++it) {
    if ((*it)[1].matched) {
      rep.faults.push_back((*it)[0]);
    } else {
      rep.lockFiles.push_back((*it)[3]);
    }
  }
  for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), faultLine); it != std::sregex_iterator(); ++it) {
    rep.faults.push_back((*it)[0]);
  }
  for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), totalLine); it != std::sregex_iterator(); ++it) {
    rep.total = std::stoll((*it)[1]);
  }
  for (size_t p = r.out.find("Directory: "); p != std::string::npos; p = r.out.find("Directory: ", p + 1)) {
    ++rep.directoryLines;
  }
  // Standard error holds one note for each change skipped after a LOCK
  // error; anything else there is a fault.
  static const std::regex lockNote("fileward: [^\n]* skipped \\(LOCK Error [0-9]+ on file [^\n]*\n");
  std::string err = r.err;
  for (std::smatch m; std::regex_search(err, m, lockNote);) {
    ++rep.lockNotes;
    err = m.prefix().str() + m.suffix().str();
  }
  if (!err.empty()) rep.faults.push_back(err);
  return rep;
}

// What a reader meets in a record file that a killed program left: every
// link it may follow must lie in the file and lead to a record in use (tree
// and list) or to a free one (free chain), and no walk may meet a record
// twice. A tree that leads twice to one record (a subtree hung under two
// nodes, which a search still walks correctly) is counted, not reported;
// so is a list that leads back into itself when `listLoopsAllowed`.
struct LinkState {
  std::vector<std::string> problems;
  int sharedNodes = 0;
  std::vector<int32_t> treeRecords;  // in the order met
};

inline LinkState ReadLinkState(const std::string& bytes, bool listLoopsAllowed = false) {
  LinkState st;
  auto at = [&](int64_t offset) -> int32_t {
    if (offset < 0 || offset + 4 > int64_t(bytes.size())) return 0;
    uint32_t v = 0;
    std::memcpy(&v, bytes.data() + offset, 4);
    return int32_t(v);
  };
  if (bytes.size() < 24) {
    st.problems.push_back("file too short for its headers");
    return st;
  }
  const int64_t rs = uint8_t(bytes[2]) | uint8_t(bytes[3]) << 8;
  const int64_t dataOffset = at(4);
  if (rs < 17 || dataOffset < 24 || dataOffset > int64_t(bytes.size())) {
    st.problems.push_back("damaged file header");
    return st;
  }
  const int32_t n = int32_t((int64_t(bytes.size()) - dataOffset) / rs);
  auto field = [&](int32_t r, int off) { return at(dataOffset + (r - 1) * rs + off); };
  auto status = [&](int32_t r) { return uint8_t(bytes[size_t(dataOffset + (r - 1) * rs)]); };
  auto inFile = [n](int32_t r) { return r >= 1 && r <= n; };
  std::vector<bool> seen(size_t(n) + 1);
  std::vector<int32_t> stack;
  if (int32_t root = at(12)) stack.push_back(root);
  while (!stack.empty()) {
    const int32_t r = stack.back();
    stack.pop_back();
    if (!inFile(r)) {
      st.problems.push_back("tree link " + std::to_string(r) + " outside the file");
      continue;
    }
    if (seen[size_t(r)]) {
      ++st.sharedNodes;
      continue;
    }
    seen[size_t(r)] = true;
    if (status(r) != 0) {
      st.problems.push_back("tree leads to record " + std::to_string(r) + " of status " +
                            std::to_string(status(r)));
      continue;
    }
    st.treeRecords.push_back(r);
    for (int link : {1, 5}) {
      if (int32_t c = field(r, link)) stack.push_back(c);
    }
  }
  std::vector<bool> listed(size_t(n) + 1);
  for (int32_t r = at(16); r != 0; r = field(r, 13)) {
    if (!inFile(r) || listed[size_t(r)]) {
      if (inFile(r) && listLoopsAllowed) break;
      st.problems.push_back("list link " + std::to_string(r) + (inFile(r) ? " leads back into the list" : " outside the file"));
      break;
    }
    listed[size_t(r)] = true;
    if (status(r) != 0) {
      st.problems.push_back("list leads to record " + std::to_string(r) + " of status " +
                            std::to_string(status(r)));
      break;
    }
  }
  std::vector<bool> chained(size_t(n) + 1);
  for (int32_t r = at(8); r != 0; r = field(r, 2)) {
    if (!inFile(r) || chained[size_t(r)]) {
      st.problems.push_back("free chain link " + std::to_string(r) +
                            (inFile(r) ? " leads back into the chain" : " outside the file"));
      break;
    }
    chained[size_t(r)] = true;
    if (status(r) != 255) {
      st.problems.push_back("free chain leads to record " + std::to_string(r) + " in use");
      break;
    }
  }
  return st;
}

}  // namespace fw::test::rel
