// Path translation and the 8.3 directory search of the Linux host.
#include <dirent.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/console.h"
#include "host/dos.h"
#include "host/dos_internal.h"

namespace fw {
namespace {

std::string ToUpper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
std::string ToLower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
bool SameNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}
bool Exists(const std::string& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}
std::string Join(const std::string& base, const std::string& name) {
  if (base.empty()) return name;
  if (base == "/") return "/" + name;
  return base + "/" + name;
}

// Finds the entry of `dir` that matches `name` case-blind: the exact
// spelling first, then upper and lower case, then a scan of the folder.
// Returns false when nothing matches.
bool MatchComponent(const std::string& dir, const std::string& name, std::string& actual) {
  const std::string base = dir.empty() ? "." : dir;
  const std::string upper = ToUpper(name), lower = ToLower(name);
  for (const std::string* cand : {&name, &upper, &lower}) {
    // A spelling already tried is not looked up again.
    if ((cand == &upper && upper == name) || (cand == &lower && (lower == name || lower == upper))) continue;
    if (Exists(Join(base, *cand))) {
      actual = *cand;
      return true;
    }
  }
  DIR* d = opendir(base.c_str());
  if (!d) return false;
  bool found = false;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (SameNoCase(n, name)) {
      actual = n;
      found = true;
      break;
    }
  }
  closedir(d);
  return found;
}

// The folders this run has resolved case-blind: host folder + "/" + the
// name as asked -> the spelling found. A run opens one file after another
// in the same few folders, and each look-up would otherwise test every
// folder on the way again. Only folders are kept (a file's own name is
// looked up every time); a look-up that fails after using a kept folder
// drops them all and is made afresh (RetryWithoutFolderMemo).
struct FolderSpellings {
  std::unordered_map<std::string, std::string> actual;
  bool used = false;  // the last translation took a kept spelling
};

FolderSpellings& Spellings() {
  static FolderSpellings memo;
  return memo;
}

bool MatchFolder(const std::string& dir, const std::string& name, std::string& actual) {
  FolderSpellings& memo = Spellings();
  std::string key = dir;
  key += '/';
  key += name;
  auto it = memo.actual.find(key);
  if (it != memo.actual.end()) {
    actual = it->second;
    memo.used = true;
    return true;
  }
  if (!MatchComponent(dir, name, actual)) return false;
  if (memo.actual.size() > 256) memo.actual.clear();
  memo.actual.emplace(std::move(key), actual);
  return true;
}

}  // namespace

bool TranslationUsedFolderMemo() { return Spellings().used; }

void ForgetFolderSpellings() {
  Spellings().actual.clear();
  Spellings().used = false;
}

bool TranslatePath(const std::string& dosPath, std::string& hostPath) {
  std::string p = dosPath;
  for (char& c : p)
    if (c == '\\') c = '/';
  if (p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]))) {
    char drive = static_cast<char>(std::toupper(static_cast<unsigned char>(p[0])));
    const char* root = std::getenv((std::string("VTBBS_DRIVE_") + drive).c_str());
    if (!root || !*root) {
      const std::string var = std::string("VTBBS_DRIVE_") + drive;
      ErrLineOnce(var, dosPath + " names drive " + drive + ":, but " + var +
                           " is not set; set it to the host folder that stands for " + drive +
                           ":");
      return false;
    }
    std::string rest = p.substr(2);
    while (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
    std::string r = root;
    while (r.size() > 1 && r.back() == '/') r.pop_back();
    p = rest.empty() ? r : Join(r, rest);
  }
  // Case-blind match of every component that exists.
  Spellings().used = false;
  bool absolute = !p.empty() && p[0] == '/';
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    parts.push_back(p.substr(i, j - i));
    i = j + 1;
  }
  std::string out = absolute ? "/" : "";
  bool matching = true;
  bool first = true;
  for (size_t k = 0; k < parts.size(); ++k) {
    const std::string& comp = parts[k];
    if (comp.empty()) {
      // Keep a trailing separator; drop doubled ones.
      if (k + 1 == parts.size() && !first && out != "/") out += "/";
      continue;
    }
    std::string actual = comp;
    if (matching && comp != "." && comp != "..") {
      // Folders on the way (a component with more after it) are kept.
      const bool folder = k + 1 < parts.size();
      if (!(folder ? MatchFolder(out, comp, actual) : MatchComponent(out, comp, actual))) {
        matching = false;
        actual = comp;
      }
    }
    if (out.empty() || out == "/")
      out += actual;
    else
      out += "/" + actual;
    first = false;
  }
  if (out.empty() && absolute) out.assign(1, '/');
  hostPath = out;
  return true;
}

bool IsDosName(const std::string& n) {
  static const std::string extra = "!#$%&()-@_";
  size_t dot = n.find('.');
  std::string base = dot == std::string::npos ? n : n.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : n.substr(dot + 1);
  if (base.empty() || base.size() > 8) return false;
  if (dot != std::string::npos && (ext.empty() || ext.size() > 3)) return false;
  auto ok = [&](const std::string& s) {
    for (unsigned char c : s) {
      if (c >= 128) return false;
      if (std::isalnum(c)) continue;
      if (extra.find(static_cast<char>(c)) != std::string::npos) continue;
      return false;
    }
    return true;
  };
  return ok(base) && ok(ext);
}

namespace {

// Lays a name or pattern out as the 11 characters of a directory entry.
std::string Layout(const std::string& s, bool pattern) {
  std::string base = s, ext;
  size_t dot = s.find('.');
  if (dot != std::string::npos) {
    base = s.substr(0, dot);
    ext = s.substr(dot + 1);
  }
  auto field = [&](const std::string& part, size_t width) {
    std::string f;
    for (char c : part) {
      if (f.size() >= width) break;
      if (pattern && c == '*') {
        while (f.size() < width) f += '?';
        break;
      }
      f += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    while (f.size() < width) f += ' ';
    return f;
  };
  return field(base, 8) + field(ext, 3);
}

}  // namespace

bool DosMaskMatches(const std::string& name, const std::string& mask) {
  std::string n = Layout(name, false), m = Layout(mask, true);
  for (size_t i = 0; i < 11; ++i) {
    if (m[i] == '?') continue;
    if (m[i] != n[i]) return false;
  }
  return true;
}

namespace {

// The folder of the last search and its host form: a run looks up one file
// after another in the same folder. The host form is used again only while
// it is still a folder; otherwise the path is translated afresh.
struct FolderMemo {
  std::string dosFolder;
  std::string drive;  // the drive's mapping the translation was made with
  std::string hostFolder;
};

FolderMemo& LastFolder() {
  static FolderMemo memo;
  return memo;
}

std::string DriveMapping(const std::string& path) {
  if (path.size() < 2 || path[1] != ':' || !std::isalpha(static_cast<unsigned char>(path[0]))) return "";
  const char drive = static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
  const char* root = std::getenv((std::string("VTBBS_DRIVE_") + drive).c_str());
  return root ? root : "";
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The host folder of a search's folder part; false when it names no folder
// (kDosPathNotFound for the caller).
// A folder taken from the memo is not looked at first (`remembered` is
// set): a search there that finds nothing checks it afterwards.
bool SearchFolder(const std::string& dirPart, std::string& hostDir, bool& remembered) {
  remembered = false;
  if (dirPart.empty()) {
    hostDir.assign(1, '.');
    return IsFolder(hostDir);
  }
  FolderMemo& memo = LastFolder();
  const std::string drive = DriveMapping(dirPart);
  if (!memo.hostFolder.empty() && memo.dosFolder == dirPart && memo.drive == drive) {
    hostDir = memo.hostFolder;
    remembered = true;
    return true;
  }
  memo = FolderMemo{};
  if (!TranslatePath(dirPart, hostDir)) return false;
  if (hostDir.empty()) hostDir.assign(1, '.');
  if (!IsFolder(hostDir)) {
    if (!TranslationUsedFolderMemo()) return false;
    ForgetFolderSpellings();
    if (!TranslatePath(dirPart, hostDir)) return false;
    if (hostDir.empty()) hostDir.assign(1, '.');
    if (!IsFolder(hostDir)) return false;
  }
  memo = FolderMemo{dirPart, drive, hostDir};
  return true;
}

int SearchOnce(const std::string& pattern, SearchRec& rec, bool& remembered) {
  rec.found.clear();
  rec.next = 0;
  std::string p = pattern;
  for (char& c : p)
    if (c == '\\') c = '/';
  std::string dirPart, mask;
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) {
    // "X:NAME" keeps its drive in the folder part.
    if (p.size() >= 2 && p[1] == ':') {
      dirPart = p.substr(0, 2);
      mask = p.substr(2);
    } else {
      mask = p;
    }
  } else {
    dirPart = p.substr(0, slash + 1);
    mask = p.substr(slash + 1);
  }
  std::string hostDir;
  if (!SearchFolder(dirPart, hostDir, remembered)) return kDosPathNotFound;
  if (mask.empty()) return kDosNoMoreFiles;

  auto consider = [&](const std::string& entry, const struct stat* known = nullptr) {
    if (!IsDosName(entry)) return;
    struct stat fs;
    if (known) {
      fs = *known;
    } else if (stat(Join(hostDir, entry).c_str(), &fs) != 0) {
      return;
    }
    if (!S_ISREG(fs.st_mode)) return;
    SearchRec::Item item;
    item.name = ToUpper(entry);
    item.size = fs.st_size;
    item.stamp = StampFromTime(fs.st_mtim.tv_sec);
    rec.found.push_back(item);
  };

  bool wild = mask.find_first_of("*?") != std::string::npos;
  if (!wild) {
    // The name as given is the first spelling tried: when it is there, its
    // look-up is the file's.
    struct stat exact;
    std::string actual;
    if (stat(Join(hostDir, mask).c_str(), &exact) == 0) {
      consider(mask, &exact);
    } else if (MatchComponent(hostDir, mask, actual)) {
      consider(actual);
    }
  } else {
    DIR* d = opendir(hostDir.c_str());
    if (!d) return kDosPathNotFound;
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      if (!IsDosName(n) || !DosMaskMatches(n, mask)) continue;
      consider(n);
    }
    closedir(d);
  }
  return NextSearchItem(rec);
}

}  // namespace

int SearchDirectory(const std::string& pattern, SearchRec& rec) {
  bool remembered = false;
  int code = SearchOnce(pattern, rec, remembered);
  if (remembered && rec.found.empty() && !IsFolder(LastFolder().hostFolder)) {
    // The remembered folder is gone: the folder part is translated afresh.
    LastFolder() = FolderMemo{};
    code = SearchOnce(pattern, rec, remembered);
  }
  return code;
}

int NextSearchItem(SearchRec& rec) {
  if (rec.next >= rec.found.size()) return kDosNoMoreFiles;
  const SearchRec::Item& it = rec.found[rec.next++];
  rec.name = it.name;
  rec.size = it.size;
  rec.stamp = it.stamp;
  return kDosOk;
}

}  // namespace fw
