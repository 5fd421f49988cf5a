/*
 * Forks a child that runs the caller's function and writes the returned string to a pipe, while
 * the parent collects it. The child puts the memory and processor limits on itself before the
 * function runs; the deadline, the output cap and pending signals are checked in the parent's read
 * loop. However that loop ends, the child is reaped and its status sets the result flags.
 */
#include "host/cage.h"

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

void WriteAll(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += size_t(n);
  }
}

[[noreturn]] void Child(const CageLimits& limits, const std::function<std::string()>& body,
                        int out, pid_t parent) {
  // The child never outlives the program, however the program ends: the
  // wall-clock limit is kept only by the parent waiting for it.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(4);  // the parent died before the line above
  // The child acts on no signal of the terminal: the parent decides.
  struct sigaction sa = {};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  sa.sa_handler = SIG_DFL;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGXCPU, &sa, nullptr);
  if (kCageLimitsMemory) {
    struct rlimit as = {rlim_t(limits.memoryBytes), rlim_t(limits.memoryBytes)};
    setrlimit(RLIMIT_AS, &as);
  }
  // With cpuSeconds at 10, SIGXCPU comes at 10 seconds of processor time and SIGKILL at 11.
  struct rlimit cpu = {rlim_t(limits.cpuSeconds), rlim_t(limits.cpuSeconds + 1)};
  setrlimit(RLIMIT_CPU, &cpu);
  struct rlimit core = {0, 0};
  setrlimit(RLIMIT_CORE, &core);
  int code = 0;
  try {
    WriteAll(out, body());
  } catch (...) {
    // An exception must not unwind into the parent's code copied by the fork; code 3 keeps
    // `finished` false.
    code = 3;
  }
  ::close(out);
  _exit(code);
}

}  // namespace

CageRun RunCaged(const CageLimits& limits, const std::function<std::string()>& body) {
  CageRun run;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return run;
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return run;
  }
  if (pid == 0) {
    ::close(fds[0]);
    Child(limits, body, fds[1], parent);
  }
  ::close(fds[1]);
  run.started = true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limits.wallSeconds);
  char buf[16384];
  bool kill_ = false;
  for (;;) {
    // The flag is read but not cleared, so CheckInterrupt can still act on the signal later.
    if (PendingSignalFlag() != 0) {
      run.interrupted = true;
      kill_ = true;
      break;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      run.timedOut = true;
      kill_ = true;
      break;
    }
    pollfd p = {fds[0], POLLIN, 0};
    // Slices of at most 200 ms let a signal that lands just before poll be seen soon.
    int ready = poll(&p, 1, int(std::min<int64_t>(left.count(), 200)));
    if (ready <= 0) continue;  // EINTR or a slice of the wait gone
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // End of file arrives only because the parent closed its own copy of the write end.
    if (n <= 0) break;
    // The output never grows past the cap, so this cannot wrap; an answer of exactly outputCap
    // bytes is accepted.
    size_t room = limits.outputCap - run.output.size();
    run.output.append(buf, std::min(room, size_t(n)));
    if (size_t(n) > room) {
      run.overCap = true;
      kill_ = true;
      break;
    }
  }
  ::close(fds[0]);
  if (kill_) ::kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) {
    run.signal = WTERMSIG(status);
    // A SIGKILL that the parent did not send is counted as the hard processor limit.
    run.cpuLimit = run.signal == SIGXCPU || (!kill_ && run.signal == SIGKILL);
  }
  run.finished = !kill_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

}  // namespace fw
