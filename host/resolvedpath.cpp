#include "host/resolvedpath.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "host/dos.h"

namespace fw {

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
  std::filesystem::path resolved = std::filesystem::weakly_canonical(p, ec);
  if (ec) resolved = p.lexically_normal();
  std::string s = resolved.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace fw

namespace fw {

bool HoldsFileSpelled(const std::string& hostFolder, const std::string& name) {
  std::string upper = name, lower = name;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  const std::string base = hostFolder.empty() || hostFolder.back() == '/' ? hostFolder : hostFolder + "/";
  for (const std::string& spelling : {name, upper, lower}) {
    struct stat st;
    if (stat((base + spelling).c_str(), &st) == 0 && S_ISREG(st.st_mode)) return true;
  }
  return false;
}

}  // namespace fw
