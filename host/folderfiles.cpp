/*
 * Lists and looks up files in folders given as DOS paths, and moves files into a host folder. DOS
 * folders are turned into host paths first, with an empty folder standing for the current one and
 * a failed translation ending the call. Links are followed to regular files, and LinkStaysInside
 * tells whether the resolved target lies directly in the same folder. CanMoveInto checks
 * beforehand what MoveIntoFolder relies on, above all that both folders are on one file system.
 */
#include "host/folderfiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <strings.h>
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

// Whether the link `path` in the folder `dir` leads to a file of `dir`
// itself: its resolved target's folder is the folder's resolved path.
bool LinkStaysInside(const std::string& dir, const std::string& path) {
  // Both sides are resolved, so a folder that is itself reached through a link still compares
  // equal. A path that cannot be resolved gives null, and the answer is then false.
  char* folder = realpath(dir.c_str(), nullptr);
  char* target = realpath(path.c_str(), nullptr);
  bool inside = false;
  if (folder && target) {
    const std::string f = folder, t = target;
    const size_t slash = t.rfind('/');
    // A target "/data/a.dat" is cut to "/data". For "/a.dat" the slash is at 0, and one character
    // is kept so that the root compares as "/".
    inside = slash != std::string::npos && t.substr(0, slash == 0 ? 1 : slash) == f;
  }
  free(folder);
  free(target);
  return inside;
}

}  // namespace

// An empty result means the path could not be translated; callers test for it before using the
// path.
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
    const std::string path = Join(dir, n);
    struct stat ls, fs;
    // An entry may vanish between the reading of the folder and this call; it is skipped and the
    // listing goes on.
    if (lstat(path.c_str(), &ls) != 0) continue;
    // stat follows links, so a link to a regular file is listed with its target's size and time,
    // while a dangling link or a subfolder is left out.
    if (stat(path.c_str(), &fs) != 0 || !S_ISREG(fs.st_mode)) continue;
    const bool outside = S_ISLNK(ls.st_mode) && !LinkStaysInside(dir, path);
    out.push_back(FolderFile{n, fs.st_size, StampFromTime(fs.st_mtim.tv_sec), outside});
  }
  closedir(d);
  // A folder is read in no particular order; sorting by name makes the result repeatable.
  std::sort(out.begin(), out.end(), [](const FolderFile& a, const FolderFile& b) { return a.name < b.name; });
  return true;
}

bool IsDosFileName(const std::string& name) { return IsDosName(name); }

bool LinkLeadsOutside(const std::string& dosFolder, const std::string& name) {
  const std::string dir = dosFolder.empty() ? "." : HostPathOf(dosFolder);
  if (dir.empty()) return false;
  const std::string path = Join(dir, name);
  struct stat ls;
  if (lstat(path.c_str(), &ls) != 0 || !S_ISLNK(ls.st_mode)) return false;
  // A link whose target cannot be resolved counts as leading outside too.
  return !LinkStaysInside(dir, path);
}

bool FileStillThere(const std::string& dosFolder, const std::string& name, bool followLinks,
                    int64_t& size) {
  const std::string dir = dosFolder.empty() ? "." : HostPathOf(dosFolder);
  if (dir.empty()) return false;
  // The spelling the folder has: as given, in upper or in lower case, else
  // any other case (one pass over the folder).
  std::string upper = name, lower = name;
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  std::string path;
  struct stat ls, st;
  // lstat finds the entry even when it is a dangling link; what it leads to is judged after the
  // search. The first spelling found wins, so "a.dat" as given goes before "A.DAT".
  for (const std::string& n : {name, upper, lower}) {
    if (lstat(Join(dir, n).c_str(), &ls) == 0) {
      path = Join(dir, n);
      break;
    }
  }
  if (path.empty()) {
    DIR* d = opendir(dir.c_str());
    if (!d) return false;
    while (dirent* e = readdir(d)) {
      if (strcasecmp(e->d_name, name.c_str()) != 0) continue;
      path = Join(dir, e->d_name);
      break;
    }
    closedir(d);
    if (path.empty() || lstat(path.c_str(), &ls) != 0) return false;
  }
  // `size` is written only on success. A link must lead to a regular file and, unless links are
  // followed freely, to one in this same folder.
  if (S_ISLNK(ls.st_mode)) {
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (!followLinks && !LinkStaysInside(dir, path)) return false;
  } else if (S_ISREG(ls.st_mode)) {
    st = ls;
  } else {
    return false;
  }
  size = st.st_size;
  return true;
}

// Tries three spellings and does not scan, so a file stored as "Data.Dat" is missed when asked for
// as "data.dat". Links are followed wherever they lead.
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
  // Neither a hard link nor a rename can cross file systems, so this is found out before any move
  // is tried.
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
    // These errors mean that a link cannot be made here, not that the name is taken. After a
    // failed rename, errno is the rename's, and the message below reports that.
    if (errno == EPERM || errno == EOPNOTSUPP || errno == EMLINK) {
      if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    }
    why = errno == EEXIST ? to + " exists already" : "cannot move to " + to + ": " + std::strerror(errno);
    return false;
  }
  if (unlink(from.c_str()) != 0) {
    why = "moved to " + to + ", but " + from + " could not be removed: " + std::strerror(errno);
    // Takes the new name back, so that a failed move leaves the file under its old name alone.
    unlink(to.c_str());
    return false;
  }
  return true;
}

bool ProgramExists(const std::string& program) {
  if (program.empty()) return false;
  // A name with a slash is a path of its own and is not searched for in PATH.
  if (program.find('/') != std::string::npos) return access(program.c_str(), X_OK) == 0;
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/bin:/bin";
  size_t at = 0;
  // The `<=` lets a trailing empty entry count: for "/bin:" the second round starts at 5, the
  // string's length, and yields "", which is looked up as the current folder.
  while (at <= p.size()) {
    size_t colon = p.find(':', at);
    if (colon == std::string::npos) colon = p.size();
    std::string dir = p.substr(at, colon - at);
    struct stat st;
    const std::string cand = Join(dir.empty() ? "." : dir, program);
    // The regular-file test is needed because a folder can pass the X_OK check as well, where it
    // means permission to search.
    if (stat(cand.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(cand.c_str(), X_OK) == 0) return true;
    at = colon + 1;
  }
  return false;
}

}  // namespace fw
