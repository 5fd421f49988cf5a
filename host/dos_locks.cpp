// Region locks of the Linux host and the bookkeeping that they need.
//
// A region lock is an open-file-description lock (F_OFD_SETLK) where the
// file system takes one: it belongs to the handle, as a DOS lock does, and
// other processes (DOS emulators, other runs, a file server) see it. Some
// file systems refuse that kind (a network share answering EINVAL); such a
// file is locked with a classic process lock (F_SETLK) on the same range
// instead, which the same peers see as well. The kind is found out per
// file at its first lock and kept while the program has the file open.
//
// A classic lock belongs to the process, not to a handle, and the kernel
// drops all of the process's classic locks on a file when the process
// closes any descriptor of it. So every handle is known here by its file
// (device and inode): a handle of a file with classic locks held is not
// closed when the program closes it but kept idle until the last of those
// locks is released, and an idle handle is handed out again when the same
// file is opened the same way. Within the process the table also makes
// handles exclude each other, as they do with the other kind. A shared
// (read) lock is the kernel's read lock of either kind: shared holders, in
// this process or others, do not exclude each other. The kernel keeps one
// classic lock per byte for the whole process, so giving up one handle's
// shared region releases only the bytes that no other handle of the file
// still holds. flock() is
// never used on data files: DOS emulators take it around their own
// transfers and would wait for it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/dos.h"
#include "host/dos_internal.h"

namespace fw {

namespace {

using FileKey = std::pair<dev_t, ino_t>;

enum class LockKind { Unknown, OpenFile, Process };

struct HeldRegion {
  int handle;
  int64_t offset, length;
  bool shared;
  bool Overlaps(int64_t o, int64_t l) const { return o < offset + length && offset < o + l; }
  // Two holders exclude each other unless both are shared.
  bool Excludes(int64_t o, int64_t l, bool s) const { return Overlaps(o, l) && !(shared && s); }
};

struct IdleHandle {
  int handle;
  bool readOnly;
};

struct FileLocks {
  LockKind kind = LockKind::Unknown;
  int handles = 0;                  // handles the program holds open
  std::vector<HeldRegion> held;     // process-kind regions, by handle
  std::vector<IdleHandle> idle;     // closed by the program, kept for `held`
};

struct OpenHandle {
  FileKey key;
  bool readOnly;
};

struct LockTable {
  std::map<FileKey, FileLocks> files;
  std::unordered_map<int, OpenHandle> handles;
  size_t idleCount = 0;
};

LockTable& Table() {
  static LockTable table;
  return table;
}

void CloseNow(int handle) {
  // Linux releases the descriptor even when close reports EINTR.
  ::close(handle);
}

void Forget(const FileKey& key) {
  LockTable& t = Table();
  auto it = t.files.find(key);
  if (it != t.files.end() && it->second.handles == 0 && it->second.idle.empty() &&
      it->second.held.empty())
    t.files.erase(it);
}

// The idle handles of a file go once no process-kind lock is left on it.
void CloseIdleIfFree(const FileKey& key, FileLocks& file) {
  if (!file.held.empty()) return;
  for (const IdleHandle& h : file.idle) CloseNow(h.handle);
  Table().idleCount -= file.idle.size();
  file.idle.clear();
  Forget(key);
}

int SetLock(int handle, int command, short type, int64_t offset, int64_t length) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = off_t(offset);
  fl.l_len = off_t(length);
  fl.l_pid = 0;
  int r;
  do {
    r = fcntl(handle, command, &fl);
  } while (r < 0 && errno == EINTR);
  return r == 0 ? 0 : errno;
}

// The file system does not take this kind of lock at all.
bool KindRefused(int e) { return e == EINVAL || e == EOPNOTSUPP || e == ENOTSUP || e == ENOLCK; }

int DosLockCode(int e) {
  if (e == 0) return kDosOk;
  if (e == EAGAIN || e == EACCES) return kDosLockViolation;
  if (e == EBADF) return kDosInvalidHandle;
  if (KindRefused(e)) return kDosInvalidFunction;
  return kDosLockViolation;
}

OpenHandle* Known(int handle) {
  LockTable& t = Table();
  auto it = t.handles.find(handle);
  if (it != t.handles.end()) return &it->second;
  // A handle that did not come through Open (the temporary file).
  struct stat st;
  if (fstat(handle, &st) != 0) return nullptr;
  const int flags = fcntl(handle, F_GETFL);
  NoteHandleOpened(handle, st, flags >= 0 && (flags & O_ACCMODE) == O_RDONLY);
  return &t.handles.find(handle)->second;
}

// Releases the process-kind lock on the bytes of [offset, offset+length)
// that none of `others` (the regions still held) covers: the kernel's lock
// of those bytes is the process's, and still theirs. Returns the first
// error.
int UnlockUncovered(int handle, int64_t offset, int64_t length, const std::vector<HeldRegion>& others) {
  std::vector<std::pair<int64_t, int64_t>> covered;  // [start, end)
  for (const HeldRegion& r : others) {
    if (r.Overlaps(offset, length)) covered.emplace_back(r.offset, r.offset + r.length);
  }
  std::sort(covered.begin(), covered.end());
  const int64_t end = offset + length;
  int64_t cursor = offset;
  int first = 0;
  auto release = [&](int64_t from, int64_t to) {
    const int e = SetLock(handle, F_SETLK, F_UNLCK, from, to - from);
    if (first == 0) first = e;
  };
  for (const auto& [start, stop] : covered) {
    if (start > cursor) release(cursor, std::min(start, end));
    cursor = std::max(cursor, stop);
    if (cursor >= end) break;
  }
  if (cursor < end) release(cursor, end);
  return first;
}

int ProcessKindLock(int handle, FileLocks& file, const FileKey& key, bool unlock, int64_t offset,
                    int64_t length, bool shared) {
  auto own = std::find_if(file.held.begin(), file.held.end(), [&](const HeldRegion& r) {
    return r.handle == handle && r.offset == offset && r.length == length;
  });
  if (unlock) {
    if (own == file.held.end()) {
      // A DOS unlock names a region exactly as it was locked; a region this
      // handle does not hold at all is left alone, as the other kind does.
      for (const HeldRegion& r : file.held) {
        if (r.handle == handle && r.Overlaps(offset, length)) return kDosLockViolation;
      }
      return kDosOk;
    }
    file.held.erase(own);
    const int e = UnlockUncovered(handle, offset, length, file.held);
    CloseIdleIfFree(key, file);
    return DosLockCode(e);
  }
  if (own != file.held.end() && own->shared == shared) return kDosOk;  // held already so
  for (auto r = file.held.begin(); r != file.held.end(); ++r) {
    // Another handle of this process, or another region of this one.
    if (r != own && r->Excludes(offset, length, shared)) return kDosLockViolation;
  }
  // A region held the other way through this handle changes its kind.
  const int e = SetLock(handle, F_SETLK, shared ? F_RDLCK : F_WRLCK, offset, length);
  if (e == 0) {
    if (own != file.held.end())
      own->shared = shared;
    else
      file.held.push_back({handle, offset, length, shared});
  }
  return DosLockCode(e);
}

}  // namespace

void NoteHandleOpened(int handle, const struct stat& st, bool readOnly) {
  LockTable& t = Table();
  const FileKey key{st.st_dev, st.st_ino};
  // A number still noted belonged to a descriptor closed behind the host's
  // back; the kernel has given it out again.
  if (auto stale = t.handles.find(handle); stale != t.handles.end()) {
    const FileKey old = stale->second.key;
    t.handles.erase(stale);
    FileLocks& file = t.files[old];
    --file.handles;
    std::erase_if(file.held, [&](const HeldRegion& r) { return r.handle == handle; });
    CloseIdleIfFree(old, file);
  }
  t.handles[handle] = {key, readOnly};
  ++t.files[key].handles;
}

bool TakeIdleHandle(const std::string& hostPath, bool readOnly, int& handle) {
  LockTable& t = Table();
  if (t.idleCount == 0) return false;
  struct stat st;
  if (stat(hostPath.c_str(), &st) != 0) return false;
  const FileKey key{st.st_dev, st.st_ino};
  auto it = t.files.find(key);
  if (it == t.files.end()) return false;
  std::vector<IdleHandle>& idle = it->second.idle;
  auto h = std::find_if(idle.begin(), idle.end(), [&](const IdleHandle& i) { return i.readOnly == readOnly; });
  if (h == idle.end()) return false;
  handle = h->handle;
  idle.erase(h);
  --t.idleCount;
  t.handles[handle] = {key, readOnly};
  ++it->second.handles;
  return true;
}

int CloseHandle(int handle) {
  LockTable& t = Table();
  auto it = t.handles.find(handle);
  if (it == t.handles.end()) return ::close(handle) == 0 || errno == EINTR ? kDosOk : kDosInvalidHandle;
  const OpenHandle open = it->second;
  t.handles.erase(it);
  FileLocks& file = t.files[open.key];
  --file.handles;
  // The regions of this handle go with it; the others must stay, shared
  // bytes of other handles too.
  std::vector<HeldRegion> own;
  for (auto r = file.held.begin(); r != file.held.end();) {
    if (r->handle != handle) {
      ++r;
      continue;
    }
    own.push_back(*r);
    r = file.held.erase(r);
  }
  for (const HeldRegion& r : own) UnlockUncovered(handle, r.offset, r.length, file.held);
  if (!file.held.empty()) {
    file.idle.push_back({handle, open.readOnly});
    ++t.idleCount;
    return kDosOk;
  }
  CloseNow(handle);
  CloseIdleIfFree(open.key, file);
  return kDosOk;
}

int LockHandle(int handle, bool unlock, int64_t offset, int64_t length, bool shared) {
  if (handle < 0) return kDosInvalidHandle;
  OpenHandle* open = Known(handle);
  if (open == nullptr) return kDosInvalidHandle;
  const FileKey key = open->key;
  FileLocks& file = Table().files[key];
  if (file.kind != LockKind::Process) {
    const int e = HostConfig().refuseOpenFileLocks
                      ? EINVAL
                      : SetLock(handle, F_OFD_SETLK, unlock ? F_UNLCK : shared ? F_RDLCK : F_WRLCK,
                                offset, length);
    if (e == 0) file.kind = LockKind::OpenFile;
    if (!(KindRefused(e) && file.kind == LockKind::Unknown)) return DosLockCode(e);
    file.kind = LockKind::Process;
  }
  return ProcessKindLock(handle, file, key, unlock, offset, length, shared);
}

}  // namespace fw
