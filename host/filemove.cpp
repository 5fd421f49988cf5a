/*
 * Moves files without replacing anything at the target, and keeps lockable intent files that
 * announce such work. A move first tries a rename that refuses to replace; across file systems it
 * copies into a temporary beside the target and renames that. A regular file that was linked or
 * copied keeps its old name until the target's folder is synced, so a kill in between leaves two
 * names rather than none. An intent file's lock lives as long as its descriptor, so its object
 * must stay open while the announced work runs.
 */
#include "host/filemove.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace fw {
namespace {

// The test build stops the process at its Nth step (FILEWARD_TEST_MOVE_KILL
// = N, counted from 0), as a kill there would leave the files.
void Step() {
#ifdef FILEWARD_TEST_HOOKS
  static long left = [] {
    const char* v = std::getenv("FILEWARD_TEST_MOVE_KILL");
    return v && *v ? std::strtol(v, nullptr, 10) : -1L;
  }();
  // A negative count means no kill is wanted. With N = 2 the counter is seen as 2, then 1, then 0,
  // so the third call raises the signal.
  if (left < 0) return;
  if (left-- == 0) raise(SIGKILL);
#endif
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  // A bare "x" gives ".", "/x" gives "/" and "/a/x" gives "/a", so the result can be opened as a
  // folder in each case.
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Syncing a file does not by itself make its name durable; the folder that holds the entry has to
// be synced as well. Callers use this after a create, rename or unlink.
bool SyncFolder(const std::string& folder) {
  Step();
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0 || errno == EINVAL;  // some file systems cannot sync a folder
  close(fd);
  return ok;
}

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

// One write may take fewer bytes than asked, so the loop advances by what was accepted and goes
// on. An interrupted call is repeated, since nothing was written by it.
bool WriteAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += w;
    n -= size_t(w);
  }
  return true;
}

// For "/data/a.dat" this gives "/data/.fwmove-a.dat". Being in the target's folder keeps the last
// rename on one file system, and the fixed name lets a later run find what a killed copy left.
std::string TemporaryOf(const std::string& to) { return Join(FolderOf(to), ".fwmove-" + BaseName(to)); }

// Copies `from` into a fresh temporary beside `to`, synced, with the
// original's mode and times.
bool CopyToTemporary(const std::string& from, const std::string& temp, std::string& why) {
  const int in = open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) {
    why = Errno("cannot read " + from);
    return false;
  }
  struct stat st;
  // The check is made on the open descriptor, so the file examined is the very one that is read
  // below, even if the name changes meanwhile.
  if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(in);
    why = from + " is not a regular file";
    return false;
  }
  Step();
  // O_EXCL makes this fail when the temporary exists, which is why the caller removes a left one
  // first.
  const int out = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 07777);
  if (out < 0) {
    close(in);
    why = Errno("cannot create " + temp);
    return false;
  }
  bool ok = true;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t r = read(in, buffer, sizeof buffer);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      ok = false;
      why = Errno("cannot read " + from);
      break;
    }
    if (r == 0) break;
    Step();
    if (!WriteAll(out, buffer, size_t(r))) {
      ok = false;
      why = Errno("cannot write " + temp);
      break;
    }
  }
  if (ok) {
    // Set after the last write, because writing changes the modification time. IsMovedCopy
    // compares that time to recognise a copy.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    futimens(out, times);
    Step();
    if (fsync(out) != 0) {
      ok = false;
      why = Errno("cannot sync " + temp);
    }
  }
  close(in);
  // A close can still report a write error. The test of `ok` keeps the first failure's message
  // from being replaced by a later one.
  if (close(out) != 0 && ok) {
    ok = false;
    why = Errno("cannot write " + temp);
  }
  if (!ok) unlink(temp.c_str());
  return ok;
}

// Renames `from` to `to`, never over anything there; where the file
// system cannot rename that way, links it under `to` (never over it) and
// leaves the old name to the caller (`renamed` false).
int RenameNoReplace(const std::string& from, const std::string& to, bool& renamed) {
  renamed = false;
  Step();
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    renamed = true;
    return 0;
  }
  // These two errors are taken to mean that the flagged rename is not supported, and the hard link
  // is tried. Others go back unchanged, so that the caller can tell EEXIST (taken) from EXDEV
  // (copy needed).
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (link(from.c_str(), to.c_str()) == 0) return 0;
  return errno;
}

}  // namespace

void RemoveLeftTemporary(const std::string& to) {
  const std::string temp = TemporaryOf(to);
  struct stat st;
  if (lstat(temp.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid()) unlink(temp.c_str());
}

bool LookAtPlainFile(const std::string& hostPath, PlainFile& out) {
  struct stat st;
  if (lstat(hostPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  out.size = st.st_size;
  // Seconds and nanoseconds are joined into one number: 1 s and 500 ns become 1000000500.
  out.mtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  out.device = st.st_dev;
  out.inode = st.st_ino;
  return true;
}

PathKind LookAtPath(const std::string& hostPath) {
  struct stat st;
  if (lstat(hostPath.c_str(), &st) != 0) return PathKind::kNone;
  if (S_ISLNK(st.st_mode)) return PathKind::kLink;
  return S_ISREG(st.st_mode) ? PathKind::kFile : PathKind::kOther;
}

bool SameFolder(const std::string& a, const std::string& b) {
  struct stat x, y;
  return stat(a.c_str(), &x) == 0 && stat(b.c_str(), &y) == 0 && S_ISDIR(x.st_mode) && x.st_dev == y.st_dev &&
         x.st_ino == y.st_ino;
}

std::string HostNameIn(const std::string& hostFolder, const std::string& name) {
  // A stored name is never a path: one with a folder in it names no file here.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos)
    return "";
  PlainFile f;
  std::string upper = name, lower = name;
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  // Three direct lookups come first, since they spare reading the whole folder; the scan below is
  // needed only for mixed spellings such as "Data.Dat".
  for (const std::string& n : {name, upper, lower})
    if (LookAtPlainFile(Join(hostFolder, n), f)) return n;
  DIR* d = opendir(hostFolder.c_str());
  if (!d) return "";
  std::string found;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    // Equal lengths let the loop below index both names with one counter.
    if (n.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < n.size() && same; ++i)
      same = std::toupper(static_cast<unsigned char>(n[i])) == static_cast<unsigned char>(upper[i]);
    if (same && LookAtPlainFile(Join(hostFolder, n), f)) {
      found = n;
      break;
    }
  }
  closedir(d);
  return found;
}

FileMoveResult MoveFileNoReplace(const std::string& from, const std::string& to, std::string& why, bool moveLinks) {
  PlainFile f;
  if (moveLinks && LookAtPath(from) == PathKind::kLink) {
    // Checked before the rename to give the usual answer early; a name that appears after this
    // check is still caught by the EEXIST branch below.
    if (LookAtPath(to) != PathKind::kNone) {
      why = to + " exists already";
      return FileMoveResult::kTaken;
    }
    bool renamed = false;
    const int e = RenameNoReplace(from, to, renamed);
    if (e == 0 && !renamed) unlink(from.c_str());
    if (e == EEXIST) {
      why = to + " exists already";
      return FileMoveResult::kTaken;
    }
    if (e != 0) {
      errno = e;
      why = Errno("cannot move " + from + " to " + to);
      return FileMoveResult::kFailed;
    }
    SyncFolder(FolderOf(to));
    SyncFolder(FolderOf(from));
    return FileMoveResult::kMoved;
  }
  if (!LookAtPlainFile(from, f)) {
    why = from + " is not a regular file";
    return FileMoveResult::kFailed;
  }
  struct stat st;
  // Looking first spares a long copy when the name is taken. It is not what protects the target:
  // the rename that refuses to replace decides if a file appears later.
  if (lstat(to.c_str(), &st) == 0) {
    why = to + " exists already";
    return FileMoveResult::kTaken;
  }
  bool renamed = false;
  int e = RenameNoReplace(from, to, renamed);
  // Must be recorded now, because the second RenameNoReplace call overwrites `renamed` with what
  // happened to the temporary, while `from` is still in place after a copy.
  const bool fromGone = e == 0 && renamed;  // renamed away, not linked
  if (e == EXDEV) {
    const std::string temp = TemporaryOf(to);
    RemoveLeftTemporary(to);
    if (!CopyToTemporary(from, temp, why)) return FileMoveResult::kFailed;
    e = RenameNoReplace(temp, to, renamed);
    // The temporary was linked rather than renamed, so it is now a second name of the finished
    // file and has to go.
    if (e == 0 && !renamed) {
      Step();
      unlink(temp.c_str());
    }
    if (e != 0) unlink(temp.c_str());
  }
  if (e == EEXIST) {
    why = to + " exists already";
    return FileMoveResult::kTaken;
  }
  if (e != 0) {
    errno = e;
    why = Errno("cannot move " + from + " to " + to);
    return FileMoveResult::kFailed;
  }
  // The new name must be durable before the old one is removed; otherwise a power loss could keep
  // the removal and lose the new entry. On failure here a linked or copied original is still in
  // place.
  if (!SyncFolder(FolderOf(to))) {
    why = Errno("cannot sync the folder of " + to);
    return FileMoveResult::kFailed;
  }
  if (!fromGone) {
    Step();
    // An original that is already gone is the wanted end state, so ENOENT counts as success.
    if (unlink(from.c_str()) != 0 && errno != ENOENT) {
      why = Errno("moved to " + to + ", but " + from + " could not be removed");
      return FileMoveResult::kFailed;
    }
  }
  SyncFolder(FolderOf(from));
  return FileMoveResult::kMoved;
}

bool IsMovedCopy(const std::string& from, const std::string& to) {
  PlainFile a, b;
  if (!LookAtPlainFile(from, a) || !LookAtPlainFile(to, b)) return false;
  // A hard link gives both names one device and inode. A copy across file systems has a new inode,
  // so it is judged by size and time below.
  if (a.device == b.device && a.inode == b.inode) return true;
  return a.size == b.size && a.mtimeNs == b.mtimeNs;
}

bool IsWritableFolder(const std::string& hostPath) {
  struct stat st;
  // Adding an entry to a folder needs both write and search permission on it.
  return stat(hostPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && access(hostPath.c_str(), W_OK | X_OK) == 0;
}

bool RemovePlainFile(const std::string& hostPath, std::string& why) {
  PlainFile f;
  if (!LookAtPlainFile(hostPath, f)) {
    struct stat st;
    // A missing file is success, so the removal can be repeated after an interrupted run.
    if (lstat(hostPath.c_str(), &st) != 0 && errno == ENOENT) return true;
    why = hostPath + " is not a regular file";
    return false;
  }
  Step();
  if (unlink(hostPath.c_str()) != 0 && errno != ENOENT) {
    why = Errno("cannot remove " + hostPath);
    return false;
  }
  SyncFolder(FolderOf(hostPath));
  return true;
}

namespace {

// An open-file lock on the whole file; true also where the file system has
// no such locks (a lone run is then assumed).
bool LockWhole(int fd, bool& busy) {
  busy = false;
  // The zeroed start and length, counted from the beginning, cover the whole file however long it
  // grows.
  struct flock l = {};
  l.l_type = F_WRLCK;
  l.l_whence = SEEK_SET;
  // This kind of lock belongs to the open file description, so closing another descriptor of the
  // same file does not release it, as it would with a classic record lock.
  if (fcntl(fd, F_OFD_SETLK, &l) == 0) return true;
  if (errno == EAGAIN || errno == EACCES) {
    busy = true;
    return false;
  }
  return errno == EINVAL || errno == EOPNOTSUPP || errno == ENOLCK;
}

}  // namespace

IntentFile::~IntentFile() { Close(); }

void IntentFile::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool IntentFile::Create(const std::string& hostPath, const std::string& bytes, std::string& why) {
  Close();
  Step();
  fd_ = open(hostPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    why = errno == EEXIST ? hostPath + " exists already" : Errno("cannot create " + hostPath);
    return false;
  }
  path_ = hostPath;
  bool busy = false;
  // Taken before the bytes are written, so that a run which finds the file half written is told it
  // is busy.
  bool ok = LockWhole(fd_, busy);
  Step();
  ok = ok && WriteAll(fd_, bytes.data(), bytes.size());
  Step();
  ok = ok && fsync(fd_) == 0;
  if (!ok) {
    why = Errno("cannot write " + hostPath);
    unlink(hostPath.c_str());
    Close();
    return false;
  }
  // The content is synced by now, but the name is not. If that fails, the file is taken away
  // again, so a failed Create leaves no announcement behind.
  if (!SyncFolder(FolderOf(hostPath))) {
    why = Errno("cannot sync the folder of " + hostPath);
    unlink(hostPath.c_str());
    Close();
    return false;
  }
  return true;
}

IntentFile::Opened IntentFile::Open(const std::string& hostPath, size_t maxBytes, std::string& bytes,
                                    std::string& why) {
  Close();
  // Opened for writing although it is only read here, because a write lock needs a writable
  // descriptor.
  fd_ = open(hostPath.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd_ < 0) {
    if (errno == ENOENT) return Opened::kMissing;
    why = errno == ELOOP ? hostPath + " is a symbolic link" : Errno("cannot open " + hostPath);
    return Opened::kRefused;
  }
  path_ = hostPath;
  struct stat st;
  // Type and size are checked before the buffer is allocated, so `maxBytes` bounds the memory
  // used.
  if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || size_t(st.st_size) > maxBytes) {
    why = hostPath + " is not an intent file of this program (not a regular file, or too large)";
    Close();
    return Opened::kRefused;
  }
  bool busy = false;
  if (!LockWhole(fd_, busy)) {
    Close();
    if (busy) return Opened::kBusy;
    why = Errno("cannot lock " + hostPath);
    return Opened::kRefused;
  }
  bytes.assign(size_t(st.st_size), '\0');
  size_t got = 0;
  // A read may return less than asked, so each one continues at offset `got`. The resize below
  // drops the part of the buffer that was not filled.
  while (got < bytes.size()) {
    const ssize_t r = pread(fd_, bytes.data() + got, bytes.size() - got, off_t(got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += size_t(r);
  }
  bytes.resize(got);
  return Opened::kOk;
}

// The name goes before the lock does, so another run cannot lock this file under its name in
// between. If unlink fails the descriptor stays open, and the call can be repeated; with nothing
// open it returns true at once.
bool IntentFile::Remove(std::string& why) {
  if (fd_ < 0) return true;
  Step();
  if (unlink(path_.c_str()) != 0 && errno != ENOENT) {
    why = Errno("cannot remove " + path_);
    return false;
  }
  SyncFolder(FolderOf(path_));
  Close();
  return true;
}

}  // namespace fw
