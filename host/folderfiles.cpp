#include "host/folderfiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/dos.h"
#include "host/dos_internal.h"

namespace fw {
namespace {

std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

bool IsFolder(const std::string& p, struct stat& st) {
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string HostPathOf(const std::string& dosPath) {
  std::string host;
  if (!TranslatePath(dosPath, host)) return "";
  return host;
}

bool ListFolderFiles(const std::string& dosFolder, std::vector<FolderFile>& out) {
  out.clear();
  std::string dir = dosFolder.empty() ? "." : HostPathOf(dosFolder);
  struct stat st;
  if (dir.empty() || !IsFolder(dir, st)) return false;
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    struct stat fs;
    if (stat(Join(dir, n).c_str(), &fs) != 0 || !S_ISREG(fs.st_mode)) continue;
    out.push_back(FolderFile{n, fs.st_size, StampFromTime(fs.st_mtim.tv_sec)});
  }
  closedir(d);
  std::sort(out.begin(), out.end(), [](const FolderFile& a, const FolderFile& b) { return a.name < b.name; });
  return true;
}

bool IsDosFileName(const std::string& name) { return IsDosName(name); }

bool QuickLookUp(const std::string& dosFolder, const std::string& name, int64_t& size) {
  const std::string dir = dosFolder.empty() ? "." : HostPathOf(dosFolder);
  if (dir.empty()) return false;
  std::string upper = name, lower = name;
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  for (const std::string& n : {name, upper, lower}) {
    struct stat st;
    if (stat(Join(dir, n).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      size = st.st_size;
      return true;
    }
  }
  return false;
}

bool CanMoveInto(const std::string& fromFolder, const std::string& folder, std::string& why) {
  struct stat to, from;
  const std::string hostFrom = HostPathOf(fromFolder);
  if (!IsFolder(folder, to)) {
    why = folder + " is not a folder";
    return false;
  }
  if (access(folder.c_str(), W_OK | X_OK) != 0) {
    why = folder + " cannot be written to";
    return false;
  }
  if (hostFrom.empty() || !IsFolder(hostFrom, from)) {
    why = "the files folder " + fromFolder + " is missing";
    return false;
  }
  if (from.st_dev != to.st_dev) {
    why = folder + " is on another file system than " + hostFrom +
          " (a file is only ever moved by a rename)";
    return false;
  }
  return true;
}

bool MoveIntoFolder(const std::string& from, const std::string& folder, std::string& why) {
  size_t slash = from.rfind('/');
  const std::string name = slash == std::string::npos ? from : from.substr(slash + 1);
  const std::string to = Join(folder, name);
  // link + unlink never replaces a file of the same name in the folder; a
  // file system without hard links gets a rename that refuses to replace.
  if (link(from.c_str(), to.c_str()) != 0) {
    if (errno == EPERM || errno == EOPNOTSUPP || errno == EMLINK) {
      if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    }
    why = errno == EEXIST ? to + " exists already" : "cannot move to " + to + ": " + std::strerror(errno);
    return false;
  }
  if (unlink(from.c_str()) != 0) {
    why = "moved to " + to + ", but " + from + " could not be removed: " + std::strerror(errno);
    unlink(to.c_str());
    return false;
  }
  return true;
}

bool ProgramExists(const std::string& program) {
  if (program.empty()) return false;
  if (program.find('/') != std::string::npos) return access(program.c_str(), X_OK) == 0;
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/bin:/bin";
  size_t at = 0;
  while (at <= p.size()) {
    size_t colon = p.find(':', at);
    if (colon == std::string::npos) colon = p.size();
    std::string dir = p.substr(at, colon - at);
    struct stat st;
    const std::string cand = Join(dir.empty() ? "." : dir, program);
    if (stat(cand.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(cand.c_str(), X_OK) == 0) return true;
    at = colon + 1;
  }
  return false;
}

CagedRun RunCaged(const std::function<std::string()>& work, int64_t memoryBytes, int seconds) {
  CagedRun run;
  constexpr size_t kCap = 64 * 1024;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    run.why = "no pipe for the child process";
    return run;
  }
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    run.why = "no child process";
    return run;
  }
  if (pid == 0) {
    close(fds[0]);
    struct rlimit as = {rlim_t(memoryBytes), rlim_t(memoryBytes)};
    setrlimit(RLIMIT_AS, &as);
    struct rlimit cpu = {rlim_t(seconds), rlim_t(seconds + 1)};
    setrlimit(RLIMIT_CPU, &cpu);
    struct rlimit fsize = {0, 0};  // the child writes no file
    setrlimit(RLIMIT_FSIZE, &fsize);
    alarm(unsigned(seconds + 1));
    std::string text = work();
    if (text.size() > kCap) text.resize(kCap);
    size_t done = 0;
    while (done < text.size()) {
      ssize_t n = write(fds[1], text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += size_t(n);
    }
    _exit(0);
  }
  close(fds[1]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  bool timedOut = false;
  char buf[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd p = {fds[0], POLLIN, 0};
    int ready = poll(&p, 1, int(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (run.text.size() < kCap) run.text.append(buf, std::min(size_t(n), kCap - run.text.size()));
  }
  close(fds[0]);
  if (timedOut) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timedOut) {
    run.why = "took longer than " + std::to_string(seconds) + " s";
  } else if (WIFSIGNALED(status)) {
    const int s = WTERMSIG(status);
    run.why = s == SIGXCPU || s == SIGALRM ? "took longer than " + std::to_string(seconds) + " s"
                                           : "the reader stopped on signal " + std::to_string(s) +
                                                 (s == SIGSEGV || s == SIGABRT ? " (out of memory or damaged data)" : "");
  } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    run.why = "the reader ended with code " + std::to_string(WEXITSTATUS(status));
  } else {
    run.finished = true;
  }
  return run;
}

}  // namespace fw
