/*
 * Gives tests scoped changes to the process (a directory, the current directory, an environment
 * variable) that destructors undo, plus file access and a way to run programs. RunProgram forks,
 * wires three pipes to the child and leaves the exec to ExecInChild, then gathers both output
 * streams until they close or the deadline passes. The current directory and environment are
 * shared by the whole process, so nested scopes must end in reverse order.
 */
#include "tests/support/testutil.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "app/startup.h"

namespace fw::test {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/fwtest.XXXXXX";
  // mkdtemp overwrites the X characters in place, so it needs a writable, null-terminated copy.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  // The error_code overload reports a failed removal without throwing from the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

ScopedCwd::ScopedCwd(const std::string& dir) {
  char b[4096];
  if (getcwd(b, sizeof b)) old_ = b;
  if (chdir(dir.c_str()) != 0) throw std::runtime_error("chdir failed: " + dir);
}
ScopedCwd::~ScopedCwd() {
  if (!old_.empty() && chdir(old_.c_str()) != 0) {
  }
}

ScopedEnv::ScopedEnv(const std::string& name, const char* value) : name_(name) {
  if (const char* o = std::getenv(name.c_str())) {
    // Tells a variable that was set but empty from one that was unset, so each is restored as it
    // was.
    had_ = true;
    old_ = o;
  }
  if (value)
    setenv(name.c_str(), value, 1);
  else
    unsetenv(name.c_str());
}
ScopedEnv::~ScopedEnv() {
  if (had_)
    setenv(name_.c_str(), old_.c_str(), 1);
  else
    unsetenv(name_.c_str());
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& env, const std::string& cwd,
                     const std::string* input, int timeoutSeconds) {
  RunResult res;
  int outPipe[2], errPipe[2], inPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0 || pipe(inPipe) != 0)
    throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    setsid();  // no controlling terminal: prompts read standard input
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    if (input) {
      dup2(inPipe[0], 0);
    } else {
      int dn = open("/dev/null", O_RDONLY);
      dup2(dn, 0);
    }
    close(outPipe[0]);
    close(errPipe[0]);
    // If the child kept this write end, it would never see end of input on its own standard input.
    close(inPipe[1]);
    ExecInChild(program, args, env, cwd);
  }
  // The parent must drop its write ends, or the reads below would never reach end of file after
  // the child exits.
  close(outPipe[1]);
  close(errPipe[1]);
  close(inPipe[0]);
  if (input) {
    size_t done = 0;
    // A child that exits without reading its input then makes write fail instead of killing the
    // test process. The setting stays in force after the call.
    signal(SIGPIPE, SIG_IGN);
    while (done < input->size()) {
      ssize_t n = write(inPipe[1], input->data() + done, input->size() - done);
      if (n <= 0) break;
      done += size_t(n);
    }
  }
  close(inPipe[1]);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  bool outOpen = true, errOpen = true;
  char buf[4096];
  while (outOpen || errOpen) {
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int ms = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                     deadline - std::chrono::steady_clock::now())
                     .count());
    if (ms <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    int r = poll(fds, 2, ms);
    // An interrupted poll is retried with the time left. A timeout returns 0 with no events set,
    // and the next pass finds the deadline reached.
    if (r < 0) continue;
    for (int k = 0; k < 2; ++k) {
      // A closed pipe with nothing left to read may report POLLHUP alone; the read then returns 0
      // and marks that stream finished.
      if (fds[k].revents & (POLLIN | POLLHUP)) {
        ssize_t n = read(fds[k].fd, buf, sizeof buf);
        if (n <= 0) {
          (k == 0 ? outOpen : errOpen) = false;
        } else {
          (k == 0 ? res.out : res.err).append(buf, size_t(n));
        }
      }
    }
  }
  close(outPipe[0]);
  close(errPipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status))
    res.exitCode = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    res.exitCode = 128 + WTERMSIG(status);
  return res;
}

void ExecInChild(const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& env, const std::string& cwd) {
  if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
  // putenv keeps the pointer it is given, so each entry needs its own lasting copy. The copies
  // vanish when exec replaces the process.
  for (const std::string& e : env) putenv(strdup(e.c_str()));
  std::vector<char*> argv;
  argv.push_back(strdup(program.c_str()));
  for (const std::string& a : args) argv.push_back(strdup(a.c_str()));
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  // Reached only when execv fails. _exit skips the exit handlers and stdio buffers inherited from
  // the test process, which would otherwise run or be flushed twice.
  _exit(127);
}

std::string BinaryDir() { return FW_BINARY_DIR; }
std::string FilewardBinary() { return BinaryDir() + "/fileward"; }
std::string FwadminBinary() { return BinaryDir() + "/fwadmin"; }

void ResetAllUnits() {
  ResetUnits();
  StartUnits();
}

}  // namespace fw::test
