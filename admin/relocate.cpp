// fwadmin relocate: the paths stored in a copied installation (the
// configuration's data path, each area's directory path in FILEDIR.VT2 and
// the files path in each directory header) still name the folder it was
// copied from. Relocate points them inside the installation's own home.
//
// The old home is the part of the stored data path that the copy replaced:
// the longest leading part whose rest, put after the new home, holds
// FILEDIR.VT2. Every stored path under it is rewritten with the same rest;
// paths that lie elsewhere are named and left alone. All new paths are
// checked against their fields first; then, each under its file's lock, the
// directory headers, the area records and last the configuration, so that a
// killed run leaves the old data path behind and a second run finishes.
#include <cstdint>
#include <vector>

#include "admin/commands.h"
#include "admin/installation.h"
#include "admin/options.h"
#include "admin/report.h"
#include "bbsdata/arealist.h"
#include "bbsdata/config.h"
#include "directory/dirfile.h"
#include "host/console.h"
#include "host/dos.h"
#include "recfile/recfile.h"
#include "recfile/tree.h"

namespace fw::admin {
namespace {

const char kRelocateIntro[] =
    "Usage: fwadmin relocate [--dry-run] [--home DIR]\n"
    "Point the paths stored in a copied installation inside its own home: the\n"
    "data path of CONFIG.VT2, the directory path of each area in FILEDIR.VT2 and\n"
    "the files path in each area's directory file. After 'cp -r /srv/bbs copy',\n"
    "'fwadmin relocate --home copy' makes the copy use its own files. Each change\n"
    "is reported; the record files are changed under their locks.\n"
    "\n"
    "Options:\n";

const char kRelocateOutro[] =
    "\n"
    "Exit codes:\n"
    "  0  done (or nothing to do)\n"
    "  1  done, but a stored path outside the home could not be mapped into it\n"
    "     (named on standard error), or an area's directory file could not be read\n"
    "  2  not done: bad arguments, no installation, the area file cannot be read,\n"
    "     or a new path does not fit its field (nothing was written)\n";

struct Change {
  std::string file;  // the file that holds the path
  RecordNumber record = 0;
  std::string what;  // "the data path", "area GAMES's directory path", ...
  std::string from, to;
  size_t capacity = 0;
};

std::string WithSlash(std::string p) {
  if (!p.empty() && p.back() != '/') p += '/';
  return p;
}

bool Exists(const std::string& path) {
  int handle;
  if (Dos().Open(path, handle, true) != kDosOk) return false;
  Dos().Close(handle);
  return true;
}

// The stored path under `oldRoot`, moved under `newRoot`; "" when it is not
// under it.
std::string Moved(const std::string& stored, const std::string& oldRoot, const std::string& newRoot) {
  if (oldRoot.empty() || stored.compare(0, oldRoot.size(), oldRoot) != 0) return "";
  return newRoot + stored.substr(oldRoot.size());
}

std::string ChangeText(const Change& c, bool dryRun) {
  return c.file + (c.record > 0 ? " record " + std::to_string(c.record) : std::string()) + ": " +
         c.what + " " + c.from + (dryRun ? " would become " : " -> ") + c.to;
}

}  // namespace

int RelocateCommand(const std::vector<std::string>& args) {
  bool dryRun = false;
  CommandLine line;
  const CommandSpec spec{"relocate",
                         kRelocateIntro,
                         {{"dry-run", 0, Arg::kNone, "", "show what would change; change nothing",
                           [&](const OptionUse&) {
                             dryRun = true;
                             return Took::kYes;
                           }},
                          HomeOption("the BBS home directory (default: the current directory,\nthen VTBBS)"),
                          HelpOption()},
                         {15},
                         kRelocateOutro,
                         "argument",
                         Operands::kAtMostOne};
  if (auto code = ScanCommand(args, spec, line)) return *code;
  if (!line.operands.empty())
    return AdminUsageError("relocate", "unexpected argument '" + line.operands[0] + "'");
  Installation inst;
  if (!FindInstallation(line.home, inst)) return kExitFailed;
  const std::string home = FullHome(inst);
  const std::string stored = WithSlash(inst.dataPath);
  // The old home: the longest leading part of the data path whose rest,
  // under the new home, holds the area file.
  std::string oldRoot, newData;
  if (LiesOutside(home, stored)) {
    for (size_t cut = stored.size(); cut > 0; --cut) {
      if (stored[cut - 1] != '/') continue;
      const std::string rest = stored.substr(cut);
      if (Exists(home + rest + "FILEDIR.VT2")) {
        oldRoot = stored.substr(0, cut);
        newData = home + rest;
        break;
      }
    }
    if (oldRoot.empty()) {
      ErrLine("relocate: the data path " + inst.dataPath + " lies outside the home " + home +
              ", but no folder of the home holds its FILEDIR.VT2; nothing was written");
      return kExitFailed;
    }
  }
  const std::string dataPath = newData.empty() ? inst.dataPath : newData;
  // The area file of this installation, not the one the stored path names.
  Installation here = inst;
  here.dataPath = dataPath;
  if (!ReadAreaList(here)) return kExitFailed;
  std::vector<Change> changes;
  std::vector<std::string> left;  // paths outside the home that stay as they are
  if (!newData.empty())
    changes.push_back({inst.configPath, 0, "the data path", inst.dataPath, newData,
                       ConfigView::kDataPathCap});
  // Per area: the directory path, and the files path of its directory file
  // (read where the directory now is).
  struct AreaMove {
    Area area;
    std::string directory;  // where its files are now
    int dirChange = -1, filesChange = -1;  // indexes into changes
  };
  std::vector<AreaMove> moves;
  for (const Area& a : here.areas) {
    AreaMove m;
    m.area = a;
    m.directory = a.directoryPath;
    if (LiesOutside(home, a.directoryPath)) {
      const std::string to = Moved(a.directoryPath, oldRoot, home);
      if (to.empty()) {
        left.push_back("area " + a.name + "'s directory path " + a.directoryPath);
        continue;
      }
      m.directory = to;
      m.dirChange = int(changes.size());
      changes.push_back({dataPath + "FILEDIR.VT2", a.record, "area " + a.name + "'s directory path",
                         a.directoryPath, to, AreaRecordView::kPathCap});
    }
    const std::string entryFile = m.directory + a.name + ".VT2";
    if (LiesOutside(home, entryFile)) continue;  // never read or change the original's files
    const HeaderCheck h = ProbeEntryFile(entryFile);
    if (h.state != HeaderState::Ok) {
      left.push_back("area " + a.name + "'s files path (" + entryFile + ": " +
                     (h.state == HeaderState::Missing ? std::string("missing") : h.problem) + ")");
      moves.push_back(m);
      continue;
    }
    const std::string files = PeekFilesPath(entryFile);
    if (LiesOutside(home, files)) {
      const std::string to = Moved(files, oldRoot.empty() ? "" : oldRoot, home);
      if (to.empty()) {
        left.push_back("area " + a.name + "'s files path " + files);
      } else {
        m.filesChange = int(changes.size());
        changes.push_back({entryFile, 0, "area " + a.name + "'s files path", files, to,
                           DirectoryHeaderView::kFilesPathCap});
      }
    }
    moves.push_back(m);
  }
  // Every new path must fit its field before anything is written.
  bool fits = true;
  for (const Change& c : changes) {
    if (c.to.size() <= c.capacity) continue;
    ErrLine("relocate: " + c.file + ": " + c.what + " " + c.to + " has " +
            std::to_string(c.to.size()) + " characters, more than the " +
            std::to_string(c.capacity) + " its field holds; nothing was written");
    fits = false;
  }
  if (!fits) return kExitFailed;
  for (const std::string& l : left)
    ErrLine("relocate: " + l + " lies outside the home " + home +
            " and not under the old home; left as it is");
  if (changes.empty()) {
    Line("Nothing to change: the stored paths lie inside " + home + (left.empty() ? "." : ", or are named above."));
    return left.empty() ? kExitOk : kExitProblems;
  }
  if (dryRun) {
    Line("Dry run, nothing is changed: relocate into " + home);
    for (const Change& c : changes) Line("  " + ChangeText(c, true));
    Line(std::to_string(changes.size()) + " path(s) would change");
    return left.empty() ? kExitOk : kExitProblems;
  }
  Line("Relocate into " + home);
  size_t done = 0;
  bool failed = false;
  // Files paths first, each in its entry file under the entry file's lock.
  for (const AreaMove& m : moves) {
    if (m.filesChange < 0) continue;
    const Change& c = changes[size_t(m.filesChange)];
    RecordFile entries;
    InitRecordFile(entries);
    SetRecordFilePath(entries, c.file);
    const bool opened = OpenRecordFile(entries);
    if (!opened || !Lock(entries, 0)) {
      IoStatus() = 0;
      ErrLine("relocate: " + c.file + ": cannot be opened or is locked by another node; " + c.what +
              " not changed");
      if (opened) CloseRecordFile(entries);
      failed = true;
      continue;
    }
    uint8_t header[DirectoryHeaderView::kSize] = {};
    ReadAt(entries.file, header, DirectoryHeaderView::kFileOffset, sizeof header);
    DirectoryHeaderView(header).setFilesPath(c.to);
    WriteAt(entries.file, header, DirectoryHeaderView::kFileOffset, sizeof header);
    Unlock(entries);
    CloseRecordFile(entries);
    Line("  " + ChangeText(c, false));
    ++done;
  }
  // The area records, under the area file's lock.
  bool anyArea = false;
  for (const AreaMove& m : moves) anyArea = anyArea || m.dirChange >= 0;
  if (anyArea) {
    RecordFile areas;
    InitRecordFile(areas);
    SetRecordFilePath(areas, dataPath + "FILEDIR.VT2");
    const bool opened = OpenRecordFile(areas);
    if (!opened || !Lock(areas, 0)) {
      IoStatus() = 0;
      ErrLine("relocate: " + dataPath + "FILEDIR.VT2: cannot be opened or is locked by another "
              "node; the directory paths and the data path were not changed");
      if (opened) CloseRecordFile(areas);
      return kExitProblems;
    }
    for (const AreaMove& m : moves) {
      if (m.dirChange < 0) continue;
      const Change& c = changes[size_t(m.dirChange)];
      uint8_t rec[AreaRecordView::kSize];
      ReadRecord(areas, c.record, rec);
      AreaRecordView(rec).setPath(c.to);
      WriteRecord(areas, c.record, rec);
      Line("  " + ChangeText(c, false));
      ++done;
    }
    Unlock(areas);
    CloseRecordFile(areas);
  }
  // The data path last.
  if (!newData.empty() && !failed) {
    const Change& c = changes[0];
    int handle;
    uint8_t rec[ConfigView::kSize] = {};
    int rc = Dos().Open(inst.configPath, handle);
    if (rc == kDosOk) {
      rc = Dos().Read(handle, 0, rec, ConfigView::kSize);
      if (rc == kDosOk) {
        ConfigView(rec).setDataPath(c.to);
        rc = Dos().Write(handle, 0, rec, ConfigView::kSize);
      }
      if (rc == kDosOk) rc = Dos().Commit(handle);
      Dos().Close(handle);
    }
    if (rc != kDosOk) {
      ErrLine("relocate: " + inst.configPath + ": cannot be written (DOS error " +
              std::to_string(rc) + "); the data path was not changed");
      return kExitProblems;
    }
    Line("  " + ChangeText(c, false));
    ++done;
  } else if (!newData.empty()) {
    ErrLine("relocate: the data path was not changed, as not every files path could be; "
            "run relocate again");
  }
  Line(std::to_string(done) + " path(s) changed");
  return failed || !left.empty() ? kExitProblems : kExitOk;
}

}  // namespace fw::admin
