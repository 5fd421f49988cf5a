#include "host/testhook.h"

#ifdef FILEWARD_TEST_HOOKS
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#endif

namespace fw {

void RunTestHook(const char* point) {
#ifdef FILEWARD_TEST_HOOKS
  const char* command = std::getenv((std::string("FILEWARD_TEST_HOOK_") + point).c_str());
  if (command == nullptr || *command == '\0') return;
  const pid_t pid = fork();
  if (pid < 0) return;
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", command, static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
#else
  (void)point;
#endif
}

}  // namespace fw
