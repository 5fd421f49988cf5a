/*
 * Runs a child on a new pseudo-terminal and plays prompts and answers against it, gathering its
 * output in one growing string. Each pass of the loop first tries to answer the current step from
 * text already gathered, and waits for more output only when that prompt has not appeared. After
 * the loop the child is reaped and its status becomes the exit code.
 */
#include "tests/support/pty.h"

#include "tests/support/testutil.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace fw::test {

PtyResult RunOnPty(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::string>& env, const std::string& cwd,
                   const std::vector<PtyExchange>& script, int timeoutSeconds) {
  PtyResult res;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return res;
  if (pid == 0) {
    ExecInChild(program, args, env, cwd);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  size_t step = 0, searchFrom = 0;
  char buf[4096];
  for (;;) {
    if (step < script.size()) {
      // Searching from the end of the last matched prompt means two steps with the same waitFor
      // need two appearances of it.
      size_t at = res.screen.find(script[step].waitFor, searchFrom);
      if (at != std::string::npos) {
        // Give the program a moment to switch the terminal mode.
        usleep(50000);
        struct termios t;
        bool echo = tcgetattr(master, &t) == 0 && (t.c_lflag & ECHO);
        res.echoAtAnswer.push_back(echo);
        if (!echo) res.echoOffSeen = true;
        std::string typed = script[step].answer == "\x03" ? "\x03" : script[step].answer + "\r";
        if (write(master, typed.data(), typed.size()) < 0) break;
        searchFrom = at + script[step].waitFor.size();
        ++step;
        continue;
      }
    }
    int ms = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                     deadline - std::chrono::steady_clock::now())
                     .count());
    if (ms <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) continue;
    ssize_t n = read(master, buf, sizeof buf);
    // On Linux, reading the master fails with EIO once the slave side is fully closed, so an error
    // here is also the ordinary end of output.
    if (n <= 0) break;
    res.screen.append(buf, size_t(n));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  struct termios t;
  res.echoAtEnd = tcgetattr(master, &t) == 0 && (t.c_lflag & ECHO);
  close(master);
  // A child killed at the deadline gives 128 + 9 = 137.
  if (WIFEXITED(status))
    res.exitCode = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    res.exitCode = 128 + WTERMSIG(status);
  return res;
}

}  // namespace fw::test
