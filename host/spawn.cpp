/*
 * Starts a child process from its argument list, collects its standard output through a pipe and
 * reaps it before returning. The read loop ends at end of file, on a read error, at the deadline
 * or at the first byte past the cap; the last two kill the child. A return before the child has
 * started leaves started false.
 */
#include "host/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

extern char** environ;

namespace fw {

ToolRun RunTool(const std::vector<std::string>& argv, size_t cap, int seconds) {
  ToolRun run;
  if (argv.empty()) return run;
  int fds[2];
  // Close-on-exec keeps both pipe ends out of the child; the copy dup2 makes on descriptor 1 does
  // not carry the flag.
  if (pipe2(fds, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> args = argv;
  std::vector<char*> cargs;
  for (std::string& a : args) cargs.push_back(a.data());
  cargs.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, cargs[0], &actions, nullptr, cargs.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent holds a write end, the read loop can never see end of file.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return run;
  }
  run.started = true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  char buf[4096];
  bool stop = false;
  while (!stop) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      run.timedOut = true;
      break;
    }
    pollfd p = {fds[0], POLLIN, 0};
    int ready = poll(&p, 1, int(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // With a cap of 10 and 8 bytes held, reading 5 appends 2 and sets overCap; exactly 10 bytes in
    // total does not.
    size_t room = cap - run.output.size();
    run.output.append(buf, std::min(room, size_t(n)));
    if (size_t(n) > room) {
      run.overCap = true;
      stop = true;
    }
  }
  close(fds[0]);
  if (run.timedOut || run.overCap) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // posix_spawnp reports a missing program through the child on some
  // systems: it then ends with 127 before writing anything.
  if (run.exitCode == 127 && run.output.empty()) run.started = false;
  return run;
}

}  // namespace fw
