// Finding an installation and reading its area file for fwadmin.
#include "admin/installation.h"

#include <algorithm>
#include <cstring>

#include "base/coding.h"
#include "base/text.h"
#include "bbsdata/arealist.h"
#include "bbsdata/config.h"
#include "bbsdata/homecheck.h"
#include "directory/filespec.h"
#include "host/console.h"
#include "host/dos.h"
#include "recfile/tree.h"

namespace fw::admin {
namespace {

// Locates an installation through its CONFIG.VT2 and loads the file areas that its data path leads
// to. FindInstallation has to succeed first: it fills in the data path that ReadAreaList builds
// the area file's name from, and it sets the process-wide locking mode. ReadAreaList then probes
// the area file, opens it, walks its tree and keeps the named areas, from which MatchAreas picks
// by pattern. Failures are reported on standard error where they are found, and the caller gets
// only false.
std::string WithSeparator(std::string p) {
  // An empty path stays empty, meaning the current directory; a slash would turn it into the root.
  // A path ending in a colon is left alone too, since on DOS D: is the drive's current directory
  // and D:/ its root.
  if (!p.empty() && p.back() != '\\' && p.back() != '/' && p.back() != ':') p += '/';
  return p;
}

std::string Where(const std::string& home) { return home.empty() ? "the current directory" : home; }

}  // namespace

bool FindInstallation(const std::string& home, Installation& out) {
  std::vector<std::string> homes;
  if (!home.empty()) {
    // A home given by the caller is the only candidate, with no fallback to VTBBS. The separator
    // is added first, so it counts in the length check below.
    homes.push_back(WithSeparator(home));
  } else {
    homes.push_back("");
    std::string env = Dos().GetEnv("VTBBS");
    if (!env.empty()) homes.push_back(WithSeparator(env));
  }
  for (const std::string& h : homes) {
    // A home longer than its field is refused, never cut (fileward too):
    // its first 60 characters may name another installation.
    if (!HomePathFits(h)) {
      ErrLine(VisibleText(HomePathRefusal(home.empty() ? "VTBBS" : "--home", h)));
      return false;
    }
    const std::string path = h + "CONFIG.VT2";
    int handle;
    int code = Dos().Open(path, handle, true);
    // Only a file that isn't there lets the search go on. Any other error ends it, so an
    // unreadable configuration in the current directory is reported and not passed over for the
    // one in VTBBS.
    if (code == kDosFileNotFound || code == kDosPathNotFound) continue;
    if (code != kDosOk) {
      ErrLine(VisibleText("CONFIG.VT2 in " + Where(h) + " cannot be read (" + DosCodeText(code) +
              "); may this user read it?"));
      return false;
    }
    uint8_t rec[ConfigView::kSize] = {};
    int64_t size = 0;
    code = Dos().FileSize(handle, size);
    // A file of the wrong size is not read and `code` stays kDosOk, so it gets past the read-error
    // test and is refused by the size test with its own message.
    if (code == kDosOk && size == ConfigView::kSize) code = Dos().Read(handle, 0, rec, ConfigView::kSize);
    // Closed before the results are judged, so the error returns below leave no handle open.
    Dos().Close(handle);
    if (code != kDosOk) {
      ErrLine(VisibleText("CONFIG.VT2 in " + Where(h) + " cannot be read (" + DosCodeText(code) +
              "); may this user read it?"));
      return false;
    }
    if (size != ConfigView::kSize) {
      ErrLine(VisibleText("CONFIG.VT2 in " + Where(h) + " is not a configuration file (" +
              std::to_string(size) + " bytes, not " + std::to_string(ConfigView::kSize) + ")"));
      return false;
    }
    out.home = h;
    out.configPath = h.empty() ? Dos().FullPath(path) : path;  // named in full in reports
    const ConstConfigView config(rec);
    out.dataPath = config.dataPath();
    out.nodes = config.nodeCount();
    out.version = config.configVersion();
    out.dataPathLength = config.storedDataPathLength();
    // A setting shared by the whole process: 1 node turns it off, 2 or more turn it on. It is set
    // here, before ReadAreaList opens a record file.
    MultinodeLocking() = out.nodes > 1;
    return true;
  }
  ErrLine(VisibleText((home.empty() ? "no Vantor BBS installation found (no CONFIG.VT2 in the current "
                          "directory, and none in VTBBS)"
                        : "no Vantor BBS installation found in " + home + " (no CONFIG.VT2)") +
          std::string("; give --home DIR or set VTBBS, or make one with 'fwadmin init DIR'")));
  return false;
}

std::string NoAreaMatches(const std::vector<Area>& areas, const std::string& pattern) {
  std::string names;
  size_t shown = 0;
  for (const Area& a : areas) {
    if (a.name.empty()) continue;
    // At most 12 names are printed; a 13th named area adds only the dots. Unnamed areas are
    // skipped before the count.
    if (++shown > 12) {
      names += ", ...";
      break;
    }
    names += (names.empty() ? "" : ", ") + a.name;
  }
  return "no file area matches '" + pattern + "'" +
         (names.empty() ? std::string(" (the installation has no file areas)")
                        : " (the areas are " + names + ")");
}

bool MatchAreas(const std::vector<Area>& areas, const std::string& pattern, std::vector<Area>& out) {
  out.clear();
  // Only the pattern is raised to upper case; the area names are compared as stored.
  const std::string upper = Upper(pattern);
  for (const Area& a : areas)
    if (!a.name.empty() && MatchWildcard(a.name, upper)) out.push_back(a);
  if (!out.empty()) return true;
  ErrLine(VisibleText(NoAreaMatches(areas, pattern)));
  return false;
}

std::vector<Area> ReadAreas(RecordFile& areas) {
  std::vector<Area> result;
  // The header is loaded before TreeRoot is asked where the walk starts.
  LoadTreeHeader(areas);
  for (RecordNumber r : TreeOrder(areas, TreeRoot(areas))) {
    uint8_t rec[AreaRecordView::kSize];
    ReadRecord(areas, r, rec);
    Area a;
    a.record = r;
    a.name = ConstAreaRecordView(rec).name();
    a.directoryPath = ConstAreaRecordView(rec).path();
    result.push_back(std::move(a));
  }
  return result;
}

std::string AreaFileTrouble(const Installation& inst, const std::string& areaPath,
                            const HeaderCheck& h) {
  // An Ok header leaves the switch for the last message: the probe found nothing wrong, yet the
  // file could not be opened.
  switch (h.state) {
    case HeaderState::Missing:
      return areaPath + ": missing (the data path of " + inst.configPath +
             " leads there; is it right?)";
    case HeaderState::Unreadable:
      return areaPath + ": " + h.problem + " (may this user read and write it?)";
    case HeaderState::Damaged:
      return areaPath + ": " + h.problem + " ('fwadmin check' says more)";
    case HeaderState::Ok:
      break;
  }
  return areaPath + ": cannot be opened for reading and writing (may this user write it?)";
}

bool ReadAreaList(Installation& inst) {
  const std::string areaPath = inst.dataPath + "FILEDIR.VT2";
  // The last argument is the offset just past the tree header, which ReadAreas needs to load.
  HeaderCheck h = ProbeRecordFile(areaPath, AreaRecordView::kSize,
                                  TreeHeaderView::kFileOffset + TreeHeaderView::kSize);
  RecordFile areas;
  InitRecordFile(areas);
  SetRecordFilePath(areas, areaPath);
  bool readOnly = false;  // a user who may only read the area file lists its areas too
  // The open is tried only after a good probe, because || stops at the first true test.
  if (h.state != HeaderState::Ok || !OpenForReading(areas, readOnly)) {
    ErrLine(VisibleText(AreaFileTrouble(inst, areaPath, h)));
    return false;
  }
  inst.areas.clear();
  // The loop works on the vector ReadAreas returned, so its elements can be moved from.
  for (Area& a : ReadAreas(areas)) {
    if (!a.name.empty()) inst.areas.push_back(std::move(a));
  }
  CloseRecordFile(areas);
  // Replaces tree order with plain byte order of the names; a caller that wants the tree's order
  // must sort again.
  std::sort(inst.areas.begin(), inst.areas.end(),
            [](const Area& x, const Area& y) { return x.name < y.name; });
  return true;
}

}  // namespace fw::admin
