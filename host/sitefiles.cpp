// The writing of published files. Every file is made with O_CREAT|O_EXCL
// (which never follows a link) under a random name, written, synced and
// renamed into place; a run holds an flock on its temporaries, so the clean
// up of left-behind ones (of a killed run) never takes a live run's.
#include "host/sitefiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/folderfiles.h"

namespace fw {
namespace {

constexpr char kTempMark[] = ".fwadmin-tmp";
constexpr char kSitePrefix[] = ".fwadmin-site-";

std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

std::string ErrnoWords(int e) {
  switch (e) {
    case ENOENT:
    case ENOTDIR: return "path not found";
    case EACCES:
    case EPERM:
    case EROFS: return "access denied";
    case EISDIR: return "a folder is in the way";
    case ENOSPC:
    case EDQUOT: return "disk full";
    default: return std::strerror(e);
  }
}

struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

bool WriteAll(int fd, const std::string& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    at += size_t(n);
  }
  return true;
}

// Whether `name` is one of our temporaries (a page's, a list's or a site
// folder).
bool OurTempName(const std::string& name) {
  return name.rfind(kSitePrefix, 0) == 0 || (name.size() > 1 && name[0] == '.' && name.find(kTempMark) != std::string::npos);
}

// Removes a left-behind temporary `name` of the folder `dirFd` when it is
// ours (our own regular file, or our own folder of regular files) and no
// live run holds it.
void RemoveLeftBehind(int dirFd, const std::string& name) {
  struct stat st;
  if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != geteuid()) return;
  if (S_ISREG(st.st_mode)) {
    Fd f(openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (f.fd >= 0 && flock(f.fd, LOCK_EX | LOCK_NB) == 0) unlinkat(dirFd, name.c_str(), 0);
    return;
  }
  if (!S_ISDIR(st.st_mode) || name.rfind(kSitePrefix, 0) != 0) return;
  const int sub = openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (sub < 0) return;
  if (flock(sub, LOCK_EX | LOCK_NB) != 0) {
    ::close(sub);
    return;
  }
  if (DIR* d = fdopendir(sub)) {  // takes `sub`
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) names.push_back(e->d_name);
    for (const std::string& n : names) {
      struct stat fs;
      if (fstatat(sub, n.c_str(), &fs, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(fs.st_mode) && fs.st_uid == geteuid())
        unlinkat(sub, n.c_str(), 0);
    }
    unlinkat(dirFd, name.c_str(), AT_REMOVEDIR);  // stays when something else is in it
    closedir(d);
  } else {
    ::close(sub);
  }
}

void CleanLeftBehind(int dirFd) {
  const int dup = fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return;
  DIR* d = fdopendir(dup);
  if (!d) {
    ::close(dup);
    return;
  }
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != ".." && OurTempName(n)) names.push_back(n);
  }
  closedir(d);
  for (const std::string& n : names) RemoveLeftBehind(dirFd, n);
}

std::string RandomSuffix() {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  uint32_t seed = 0;
  Fd r(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
  if (r.fd < 0 || ::read(r.fd, &seed, sizeof seed) != ssize_t(sizeof seed)) seed = uint32_t(getpid()) * 2654435761u;
  std::string s;
  for (int i = 0; i < 6; ++i) {
    s += kChars[seed % 36];
    seed = seed / 36 + uint32_t(i) * 7919u + 1u;
  }
  return s;
}

// Creates a new file `name` in `dirFd` for the page whose old file (if a
// regular one) is `target` in `targetDirFd`: its mode and owner are taken
// over. The file is written and synced; false with errno set on failure.
bool MakeFile(int dirFd, const std::string& name, int targetDirFd, const std::string& target,
              const std::string& bytes, int* keepOpen = nullptr) {
  struct stat old;
  const bool had = fstatat(targetDirFd, target.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode);
  const int fd = openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  if (keepOpen) flock(fd, LOCK_EX | LOCK_NB);
  bool ok = WriteAll(fd, bytes);
  if (ok && had) {
    if (old.st_uid != geteuid() || old.st_gid != getegid()) (void)!fchown(fd, old.st_uid, old.st_gid);
    (void)!fchmod(fd, old.st_mode & 07777);
  }
  if (ok) ok = fsync(fd) == 0;
  const int e = errno;
  if (keepOpen && ok) {
    *keepOpen = fd;
  } else {
    ::close(fd);
  }
  errno = e;
  return ok;
}

}  // namespace

bool ExactFileSize(const std::string& dosFolder, const std::string& name, int64_t& size) {
  const std::string dir = dosFolder.empty() ? "." : HostPathOf(dosFolder);
  if (dir.empty() || name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return false;
  std::string upper = name, lower = name;
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  for (const std::string& n : {name, upper, lower}) {
    const std::string path = Join(dir, n);
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      size = st.st_size;
      return true;
    }
    if (!S_ISLNK(st.st_mode)) continue;
    // A link counts only when it leads to a regular file inside the folder.
    char* real = realpath(path.c_str(), nullptr);
    char* folder = realpath(dir.c_str(), nullptr);
    bool inside = false;
    if (real && folder) {
      const std::string r = real, f = std::string(folder) + (std::strcmp(folder, "/") == 0 ? "" : "/");
      inside = r.rfind(f, 0) == 0 && stat(real, &st) == 0 && S_ISREG(st.st_mode);
    }
    std::free(real);
    std::free(folder);
    if (inside) {
      size = st.st_size;
      return true;
    }
    return false;  // a link out of the folder: not this file
  }
  return false;
}

bool IsPlainFile(const std::string& hostPath) {
  struct stat st;
  return lstat(hostPath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool WriteFileReplacing(const std::string& path, const std::string& bytes, std::string& why) {
  const size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  auto fail = [&](int e) {
    why = "cannot write " + path + " (" + ErrnoWords(e) + ")";
    return false;
  };
  if (base.empty()) return fail(EISDIR);
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd < 0) return fail(errno);
  CleanLeftBehind(dir.fd);
  struct stat st;
  if (fstatat(dir.fd, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) return fail(EISDIR);
  std::string temp;
  int held = -1;
  for (int attempt = 0;; ++attempt) {
    temp = "." + base + kTempMark + "-" + RandomSuffix();
    if (MakeFile(dir.fd, temp, dir.fd, base, bytes, &held)) break;
    const int e = errno;
    unlinkat(dir.fd, temp.c_str(), 0);
    if (e != EEXIST || attempt >= 20) return fail(e);
  }
  Fd hold(held);
  if (renameat(dir.fd, temp.c_str(), dir.fd, base.c_str()) != 0) {
    const int e = errno;
    unlinkat(dir.fd, temp.c_str(), 0);
    return fail(e);
  }
  fsync(dir.fd);
  return true;
}

bool WriteFolderReplacing(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& pages,
                          std::string& why) {
  Fd out(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (out.fd < 0) {
    why = "cannot open the folder " + dir + " (" + ErrnoWords(errno) + ")";
    return false;
  }
  CleanLeftBehind(out.fd);
  // A name taken by a folder, a device or anything else is refused before
  // anything changes; a link there is replaced, never written through.
  for (const auto& [name, bytes] : pages) {
    struct stat st;
    if (fstatat(out.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
      why = "cannot write " + Join(dir, name) + " (" + ErrnoWords(S_ISDIR(st.st_mode) ? EISDIR : EACCES) + ")";
      return false;
    }
  }
  std::string temp;
  int e = 0;
  for (int attempt = 0; attempt < 20; ++attempt) {
    temp = kSitePrefix + RandomSuffix();
    if (mkdirat(out.fd, temp.c_str(), 0700) == 0) break;
    e = errno;
    temp.clear();
    if (e != EEXIST) break;
  }
  if (temp.empty()) {
    why = "cannot write in " + dir + " (" + ErrnoWords(e) + ")";
    return false;
  }
  Fd site(openat(out.fd, temp.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (site.fd >= 0) flock(site.fd, LOCK_EX | LOCK_NB);
  auto remove = [&] {
    for (const auto& p : pages) unlinkat(site.fd, p.first.c_str(), 0);
    unlinkat(out.fd, temp.c_str(), AT_REMOVEDIR);
  };
  if (site.fd < 0) {
    why = "cannot write in " + dir + " (" + ErrnoWords(errno) + ")";
    unlinkat(out.fd, temp.c_str(), AT_REMOVEDIR);
    return false;
  }
  for (const auto& [name, bytes] : pages) {
    if (!MakeFile(site.fd, name, out.fd, name, bytes)) {
      why = "cannot write " + Join(dir, name) + " (" + ErrnoWords(errno) + ")";
      remove();
      return false;
    }
  }
  // Every page is whole on disk: now each goes into place (renames within
  // one folder, which a full disk does not stop), the last one last.
  for (const auto& [name, bytes] : pages) {
    if (renameat(site.fd, name.c_str(), out.fd, name.c_str()) != 0) {
      why = "cannot write " + Join(dir, name) + " (" + ErrnoWords(errno) + ")";
      remove();
      return false;
    }
  }
  unlinkat(out.fd, temp.c_str(), AT_REMOVEDIR);
  fsync(out.fd);
  return true;
}

}  // namespace fw
