#include "host/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "host/dos.h"

namespace fw {
namespace {

// How often the wait looks at the tool and at the signal flag when no
// output comes: a signal that arrives between two looks waits at most this.
constexpr int kSliceMs = 100;

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void StartChild(pid_t parent, int out, int report, char* const* args,
                             int64_t memoryBytes) {
  setpgid(0, 0);
  if (memoryBytes > 0) {
    struct rlimit as = {rlim_t(memoryBytes), rlim_t(memoryBytes)};
    setrlimit(RLIMIT_AS, &as);
  }
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);  // the program died before the line above
  // This program ignores SIGPIPE and SIGXFSZ; an ignored signal stays
  // ignored across exec, so the tool gets them back at their defaults.
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig : {SIGPIPE, SIGXFSZ, SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  int err = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (in < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) {
    int e = errno;
    (void)!write(report, &e, sizeof e);
    _exit(127);
  }
  execvp(args[0], args);
  int e = errno;
  (void)!write(report, &e, sizeof e);
  _exit(127);
}

// True once the tool has ended. It is not reaped here, so that its pid
// (the group's id) stays reserved until the group has been killed.
bool HasEnded(pid_t pid) {
  siginfo_t info = {};
  if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
  return info.si_pid == pid;
}

}  // namespace

ToolRun RunTool(const std::vector<std::string>& argv, size_t cap, int seconds,
                int64_t memoryBytes) {
  ToolRun run;
  if (argv.empty()) return run;
  if (PendingSignalFlag() != 0) {
    // The program is stopping: no new tool is started.
    run.started = true;
    run.interrupted = true;
    return run;
  }
  int fds[2], report[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return run;
  if (pipe2(report, O_CLOEXEC) != 0) {
    close(fds[0]);
    close(fds[1]);
    return run;
  }
  std::vector<std::string> args = argv;
  std::vector<char*> cargs;
  for (std::string& a : args) cargs.push_back(a.data());
  cargs.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) StartChild(parent, fds[1], report[1], cargs.data(), memoryBytes);
  close(fds[1]);
  close(report[1]);
  if (pid < 0) {
    close(fds[0]);
    close(report[0]);
    return run;
  }
  setpgid(pid, pid);  // also here: no kill of the group before the child's own call
  // The report pipe closes at a successful exec; an errno on it means the
  // tool could not be started.
  int execError = 0;
  ssize_t got;
  while ((got = read(report[0], &execError, sizeof execError)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  run.started = got <= 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  char buf[4096];
  bool ended = false;
  bool eof = !run.started;
  while (!eof) {
    if (PendingSignalFlag() != 0) {
      run.interrupted = true;
      break;
    }
    if (!ended) ended = HasEnded(pid);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 && !ended) {
      run.timedOut = true;
      break;
    }
    // Once the tool has ended, only what is already in the pipe is read:
    // a process it left behind may hold the pipe open for ever.
    pollfd p = {fds[0], POLLIN, 0};
    int ready = poll(&p, 1, ended ? 0 : int(std::min<int64_t>(left.count(), kSliceMs)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0 && ended) break;
    if (ready <= 0) continue;
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    size_t room = cap - run.output.size();
    run.output.append(buf, std::min(room, size_t(n)));
    if (size_t(n) > room) {
      run.overCap = true;
      break;
    }
  }
  close(fds[0]);
  // Whatever is left of the group goes: the tool when it was stopped, and
  // anything it started in any case.
  kill(-pid, SIGKILL);
  if (run.timedOut || run.overCap || run.interrupted) kill(pid, SIGKILL);
  int raw = 0;
  while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  run.exitCode = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return run;
}

}  // namespace fw
