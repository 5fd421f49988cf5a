// The home's own paths: a stored path that leads into another installation
// (a copy's paths still name the original) and a home path too long for its
// field.
#include "bbsdata/homecheck.h"

#include "base/text.h"
#include "host/dos.h"
#include "host/resolvedpath.h"

namespace fw {

namespace {

const char kConfigName[] = "CONFIG.VT2";

// A path is at most a few hundred characters: its walk up is bounded by
// its separators, and this bound holds whatever the path.
constexpr int kMostFolders = 256;

// Looked up as CONFIG.VT2 or config.vt2, never by reading a folder: the
// folders on the way may be a files folder of tens of thousands of names,
// or /tmp. (The home's own CONFIG.VT2 is found case-blind.)
bool HoldsConfig(const std::string& folder) { return HoldsFileSpelled(folder, kConfigName); }

std::string ShownHome(const std::string& homeDir) {
  const std::string full = ResolvedHostPath(homeDir);
  return full.empty() ? homeDir : (full == "/" ? full : full + "/");
}

}  // namespace

bool HomePathFits(std::string_view home) {
  if (home.empty()) return true;
  const char last = home.back();
  const size_t closed = home.size() + (last == ':' || last == '\\' || last == '/' ? 0 : 1);
  return closed <= kHomePathCap;
}

std::string HomePathRefusal(std::string_view source, std::string_view home) {
  return std::string(source) + " names a home of " + std::to_string(home.size()) +
         " characters (" + VisibleText(home) + "), more than the " + std::to_string(kHomePathCap) +
         " the home path holds with its closing separator; it is not cut, as a cut path names another "
         "folder: run from the home folder, or reach it by a shorter path (a symbolic link)";
}

std::string OtherInstallationOf(const std::string& storedPath, const std::string& homeDir) {
  if (storedPath.empty()) return "";  // the current directory, as the home's own files
  const std::string home = ResolvedHostPath(homeDir);
  std::string p = ResolvedHostPath(storedPath);
  if (home.empty() || p.empty()) return "";
  for (int steps = 0; steps < kMostFolders; ++steps) {
    if (p == home) return "";
    if (HoldsConfig(p)) return p;
    if (p == "/") return "";
    const size_t slash = p.rfind('/');
    if (slash == std::string::npos) return "";
    p = slash == 0 ? "/" : p.substr(0, slash);
  }
  return "";
}

std::string OtherInstallationRefusal(const std::string& what, const std::string& storedPath,
                                     const std::string& other, const std::string& homeDir) {
  return what + " " + VisibleText(storedPath) + " leads into another installation, " + other +
         (other == "/" ? "" : "/") + " (it holds its own CONFIG.VT2), not into the home " + ShownHome(homeDir) +
         "; nothing there is changed. 'fwadmin relocate' points the stored paths inside the home";
}

}  // namespace fw
