/*
 * Turns stored paths into absolute host paths with links followed, and looks for a file under a
 * few spellings. ResolvedHostPath answers from a small memo shared by the process, which
 * ForgetResolvedPaths empties; HoldsFileSpelled does not use it and asks the file system each
 * time.
 */
#include "host/resolvedpath.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "host/dos.h"

namespace fw {

namespace {

// The last paths resolved: a run resolves its home and the same few
// stored paths again and again, each a readlink per component.
struct ResolvedPath {
  std::string from, to;
};
constexpr size_t kMemoSize = 16;
std::vector<ResolvedPath>& Memo() {
  static std::vector<ResolvedPath> memo;
  return memo;
}

}  // namespace

std::string ResolvedHostPath(const std::string& path) {
  // A drive that is not mapped is told where its files are opened, not here.
  if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) {
    const char drive = static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
    const char* root = std::getenv((std::string("VTBBS_DRIVE_") + drive).c_str());
    if (root == nullptr || *root == 0) return "";
  }
  std::string host;
  if (!TranslatePath(path.empty() ? std::string(".") : path, host)) return "";
  if (host.empty()) host = ".";
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(host, ec);
  if (ec) return "";
  // The key is absolute, so a relative path looked up after a change of the current directory gets
  // an entry of its own.
  const std::string key = p.lexically_normal().string();
  std::vector<ResolvedPath>& memo = Memo();
  for (const ResolvedPath& r : memo)
    if (r.from == key) return r.to;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(p, ec);
  // When the links cannot be followed, the answer falls back to the path tidied as text, and is
  // remembered like any other.
  if (ec) resolved = p.lexically_normal();
  std::string s = resolved.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  // The oldest entry goes first, even if it was used lately: the 17th distinct path drops the
  // first.
  if (memo.size() >= kMemoSize) memo.erase(memo.begin());
  memo.push_back(ResolvedPath{key, s});
  return s;
}

void ForgetResolvedPaths() { Memo().clear(); }

}  // namespace fw

namespace fw {

bool HoldsFileSpelled(const std::string& hostFolder, const std::string& name) {
  std::string upper = name, lower = name;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  const std::string base = hostFolder.empty() || hostFolder.back() == '/' ? hostFolder : hostFolder + "/";
  const std::string spellings[3] = {name, upper, lower};
  for (int k = 0; k < 3; ++k) {
    bool tried = false;
    for (int j = 0; j < k; ++j) tried = tried || spellings[j] == spellings[k];
    // README.TXT equals its own upper case, so only two of the three spellings are looked up.
    if (tried) continue;
    struct stat st;
    // stat follows links, so a link to a regular file counts.
    if (stat((base + spellings[k]).c_str(), &st) == 0 && S_ISREG(st.st_mode)) return true;
  }
  return false;
}

}  // namespace fw
