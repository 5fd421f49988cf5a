// Other processes that take or look at byte-range locks on a file, as the
// peers of the program do: BBS nodes under DOS emulators (classic process
// locks, or open-file-description locks, for writing or, on read-only
// handles, for reading) and other runs of the program. They are forked, as
// the kernel keeps a process's own locks from conflicting with each other.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace fw::test {

enum class Kind { Process, OpenFile };

// The region of one-node installations (kSoleNodeRegion), and the share-mode
// byte of DOS emulators.
constexpr int64_t kOneNodeRegion = int64_t{1} << 40;
constexpr int64_t kFourGiB = int64_t{1} << 32;

inline struct flock Region(short type, int64_t offset, int64_t length) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = off_t(offset);
  fl.l_len = off_t(length);
  return fl;
}

inline void PipePut(int fd, const void* b, size_t n) {
  if (write(fd, b, n) != ssize_t(n)) _exit(3);
}
inline bool PipeGet(int fd, void* b, size_t n) { return read(fd, b, n) == ssize_t(n); }

// Another process that holds a lock until it is released.
class Peer {
 public:
  Peer(const std::string& path, Kind kind, short type, int64_t offset, int64_t length) {
    int ready[2], release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(release[1]);
      const int fd = open(path.c_str(), type == F_RDLCK ? O_RDONLY : O_RDWR);
      struct flock fl = Region(type, offset, length);
      const char ok = fd >= 0 && fcntl(fd, kind == Kind::OpenFile ? F_OFD_SETLK : F_SETLK, &fl) == 0;
      PipePut(ready[1], &ok, 1);
      char c;
      PipeGet(release[0], &c, 1);  // returns when the test closes its end
      _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    release_ = release[1];
    char ok = 0;
    locked_ = PipeGet(ready[0], &ok, 1) && ok;
    close(ready[0]);
  }
  ~Peer() { Release(); }
  void Release() {
    if (release_ < 0) return;
    close(release_);
    release_ = -1;
    waitpid(pid_, nullptr, 0);
  }
  bool locked() const { return locked_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool locked_ = false;
};

// What another process meets when it asks for the region for writing with
// a lock of the kind: 0 when it is free, else the holder's process id as the
// kernel reports it (-1 for an open-file lock).
inline int HolderSeenBy(const std::string& path, Kind kind, int64_t offset, int64_t length) {
  int result[2];
  if (pipe(result) != 0) return -99;
  const pid_t pid = fork();
  if (pid == 0) {
    close(result[0]);
    const int fd = open(path.c_str(), O_RDWR);
    struct flock fl = Region(F_WRLCK, offset, length);
    int seen = -98;
    if (fd >= 0 && fcntl(fd, kind == Kind::OpenFile ? F_OFD_GETLK : F_GETLK, &fl) == 0)
      seen = fl.l_type == F_UNLCK ? 0 : int(fl.l_pid);
    PipePut(result[1], &seen, sizeof seen);
    _exit(0);
  }
  close(result[1]);
  int seen = -97;
  if (!PipeGet(result[0], &seen, sizeof seen)) seen = -96;
  close(result[0]);
  waitpid(pid, nullptr, 0);
  return seen;
}

}  // namespace fw::test
