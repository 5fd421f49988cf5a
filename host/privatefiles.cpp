/*
 * Keeps working files in a folder of their own and runs another program on the terminal. The
 * functions share no state: the path MakePrivateFolder hands back is what a caller can build file
 * paths under and later pass to RemovePrivate. Where errno explains a failure, `why` is built
 * before close or unlink can change it.
 */
#include "host/privatefiles.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace fw {

bool MakePrivateFolder(const std::string& stem, std::string& folder, std::string& why) {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp && *tmp ? tmp : "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  std::string pattern = base + "/" + stem + "-XXXXXX";
  // mkdtemp overwrites the X's in place, so it needs a writable, NUL-terminated copy; with stem
  // `edit` and no TMPDIR it starts as /tmp/edit-XXXXXX.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) {
    why = "cannot make a private folder in " + base + ": " + std::strerror(errno);
    return false;
  }
  folder = buf.data();
  return true;
}

bool WritePrivateFile(const std::string& path, const std::string& bytes, std::string& why) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    why = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  size_t done = 0;
  while (done < bytes.size()) {
    // A write may take only part: if 4 of 10 bytes went out, the next pass starts at offset 4 with
    // 6 left.
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      why = "cannot write " + path + ": " + std::strerror(errno);
      close(fd);
      unlink(path.c_str());
      return false;
    }
    done += size_t(n);
  }
  // Some file systems report a write error only at close, so the file counts as written only after
  // this succeeds.
  if (close(fd) != 0) {
    why = "cannot write " + path + ": " + std::strerror(errno);
    unlink(path.c_str());
    return false;
  }
  return true;
}

bool ReadPrivateFile(const std::string& path, size_t cap, std::string& bytes, std::string& why) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer, so the regular-file check below
  // gets to refuse it.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    why = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    why = path + " is not a regular file";
    close(fd);
    return false;
  }
  if (size_t(st.st_size) > cap) {
    why = path + " is larger than " + std::to_string(cap) + " bytes";
    close(fd);
    return false;
  }
  bytes.clear();
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = "cannot read " + path + ": " + std::strerror(errno);
      close(fd);
      return false;
    }
    if (n == 0) break;
    bytes.append(buf, size_t(n));
    // The file can grow after fstat, so the cap is checked again on what was really read; on this
    // failure `bytes` keeps the partial content.
    if (bytes.size() > cap) {
      why = path + " is larger than " + std::to_string(cap) + " bytes";
      close(fd);
      return false;
    }
  }
  close(fd);
  return true;
}

void RemovePrivate(const std::string& path, const std::string& folder) {
  if (!path.empty()) unlink(path.c_str());
  if (!folder.empty()) rmdir(folder.c_str());
}

bool RunInteractive(const std::vector<std::string>& argv, int& exitCode) {
  if (argv.empty()) return false;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int report[2];
  // Tells a failed exec from a program that itself exits with 127: a successful exec closes the
  // write end and the parent reads nothing, a failed one sends errno.
  if (pipe2(report, O_CLOEXEC) != 0) return false;
  const pid_t pid = fork();
  if (pid < 0) {
    close(report[0]);
    close(report[1]);
    return false;
  }
  if (pid == 0) {
    // The editor gets the signals at their defaults (this program ignores
    // some and catches others).
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig : {SIGPIPE, SIGXFSZ, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execvp(args[0], args.data());
    const int e = errno;
    (void)!write(report[1], &e, sizeof e);
    _exit(127);
  }
  // The parent's copy must go before the read, or end of file would never come after a successful
  // exec.
  close(report[1]);
  int e = 0;
  ssize_t got;
  do {
    got = read(report[0], &e, sizeof e);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (got == ssize_t(sizeof e)) return false;  // exec failed
  exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return true;
}

void SyncFolder(const std::string& hostFolder) {
  const int fd = open(hostFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace fw
