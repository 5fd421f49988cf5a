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
#include <cctype>
#include <cstdint>
#include <vector>

#include "admin/commands.h"
#include "admin/installation.h"
#include "admin/options.h"
#include "admin/report.h"
#include "admin/session.h"
#include "base/text.h"
#include "bbsdata/arealist.h"
#include "bbsdata/config.h"
#include "directory/dirfile.h"
#include "host/console.h"
#include "host/dos.h"
#include "host/resolvedpath.h"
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

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

std::string WithSlash(std::string p) {
  if (!p.empty() && !IsSeparator(p.back()) && p.back() != ':') p += p.find('\\') != std::string::npos ? '\\' : '/';
  return p;
}

// A DOS drive path: "C:\BBS\".
bool IsDosPath(const std::string& p) {
  return p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]));
}

// The folder a stored path leads to as a run reaches it (DOS drives
// through VTBBS_DRIVE_X, "..", links), closed by '/'; "" when its drive is
// not mapped.
std::string Reached(const std::string& stored) {
  std::string r = ResolvedHostPath(stored);
  if (!r.empty() && r.back() != '/') r += '/';
  return r;
}

// Whether a stored path leads outside the home (`homeReached`, as Reached
// gives it). Relative paths and unmapped drives cannot be told: not outside.
bool Outside(const std::string& homeReached, const std::string& stored) {
  if (stored.empty() || (stored[0] != '/' && !IsDosPath(stored))) return false;
  const std::string r = Reached(stored);
  return !r.empty() && r.compare(0, homeReached.size(), homeReached) != 0;
}

// Where the new paths go, in the form the old ones had: a DOS path when they
// were DOS paths and a mapped drive reaches the home, else the home's host
// path.
struct NewRoot {
  std::string root;  // closed by its separator
  char separator = '/';
};

NewRoot NewRootFor(const std::string& oldRoot, const std::string& home, const std::string& homeReached) {
  if (IsDosPath(oldRoot)) {
    for (char d = 'A'; d <= 'Z'; ++d) {
      const std::string mapped = Dos().GetEnv(std::string("VTBBS_DRIVE_") + d);
      if (mapped.empty()) continue;
      const std::string drive = Reached(mapped);
      if (drive.empty() || homeReached.compare(0, drive.size(), drive) != 0) continue;
      std::string rest = homeReached.substr(drive.size());
      for (char& c : rest)
        if (c == '/') c = '\\';
      return {std::string(1, d) + ":\\" + rest, '\\'};
    }
  }
  return {home, '/'};
}

// `rest` (the part of a stored path after the old home) with the new
// root's separators.
std::string Joined(const NewRoot& to, std::string rest) {
  for (char& c : rest)
    if (IsSeparator(c)) c = to.separator;
  return to.root + rest;
}

bool Exists(const std::string& path) {
  int handle;
  if (Dos().Open(path, handle, true) != kDosOk) return false;
  Dos().Close(handle);
  return true;
}

// The stored path under `oldRoot` (DOS paths compared case-blind), moved
// under `to`; "" when it is not under it.
std::string Moved(const std::string& stored, const std::string& oldRoot, const NewRoot& to) {
  if (oldRoot.empty()) return "";
  const std::string lead = stored.substr(0, oldRoot.size());
  const bool under = IsDosPath(oldRoot) ? Upper(lead) == Upper(oldRoot) : lead == oldRoot;
  if (under) return Joined(to, stored.substr(oldRoot.size()));
  // Spelt another way (a DOS path beside a host path, "..", a link): the
  // folders they lead to.
  const std::string from = Reached(stored), root = Reached(oldRoot);
  if (from.empty() || root.empty() || from.compare(0, root.size(), root) != 0) return "";
  return Joined(to, from.substr(root.size()));
}

std::string ChangeText(const Change& c, bool dryRun) {
  return c.file + (c.record > 0 ? " record " + std::to_string(c.record) : std::string()) + ": " +
         c.what + " " + c.from + (dryRun ? " would become " : " -> ") + c.to;
}

// An area's stored paths and what becomes of them.
struct AreaMove {
  Area area;
  std::string directory;                 // where its files are now
  int dirChange = -1, filesChange = -1;  // indexes into Plan::changes
};

// What relocate would change, found before anything is written.
struct Plan {
  std::string home;      // the installation's home, in full
  std::string homeReached;  // the folder it leads to (Reached)
  NewRoot newRoot;       // where moved paths go, in the old paths' form
  std::string newData;   // the new data path; "" when it stays
  std::string dataPath;  // where the area file is now
  std::vector<Change> changes;
  std::vector<std::string> left;  // paths outside the home that stay as they are
  std::vector<AreaMove> moves;
};

// The old home: the longest leading part of the data path whose rest,
// under the new home, holds the area file; "" when the data path lies
// inside the home. Sets plan.newData. False when the data path lies
// outside and no folder of the home holds its area file (said).
bool FindOldHome(const Installation& inst, Plan& plan, std::string& oldRoot) {
  const std::string& home = plan.home;
  const std::string stored = WithSlash(inst.dataPath);
  // A path that climbs out of the home with ".." is outside it too.
  if (!Outside(plan.homeReached, stored)) return true;
  for (size_t cut = stored.size(); cut > 0; --cut) {
    if (!IsSeparator(stored[cut - 1])) continue;
    const std::string rest = stored.substr(cut);
    if (rest.find("..") != std::string::npos) continue;
    if (Exists(Joined({home, '/'}, rest) + "FILEDIR.VT2")) {
      oldRoot = stored.substr(0, cut);
      plan.newRoot = NewRootFor(oldRoot, home, plan.homeReached);
      plan.newData = Joined(plan.newRoot, rest);
      return true;
    }
  }
  ErrorLine("relocate: the data path " + inst.dataPath + " lies outside the home " + home +
            ", but no folder of the home holds its FILEDIR.VT2; nothing was written");
  return false;
}

// The changes of one area: its directory path, and the files path of its
// directory file (read where the directory now is).
void PlanArea(const Area& a, const std::string& oldRoot, Plan& plan) {
  const std::string& home = plan.homeReached;
  std::vector<Change>& changes = plan.changes;
  std::vector<std::string>& left = plan.left;
  AreaMove m;
  m.area = a;
  m.directory = a.directoryPath;
  if (Outside(home, a.directoryPath)) {
    const std::string to = Moved(a.directoryPath, oldRoot, plan.newRoot);
    if (to.empty()) {
      left.push_back("area " + a.name + "'s directory path " + a.directoryPath);
      return;
    }
    m.directory = to;
    m.dirChange = int(changes.size());
    changes.push_back({plan.dataPath + "FILEDIR.VT2", a.record, "area " + a.name + "'s directory path",
                       a.directoryPath, to, AreaRecordView::kPathCap});
  }
  const std::string entryFile = m.directory + a.name + ".VT2";
  if (Outside(home, entryFile)) return;  // never read or change the original's files
  const HeaderCheck h = ProbeEntryFile(entryFile);
  if (h.state != HeaderState::Ok) {
    left.push_back("area " + a.name + "'s files path (" + entryFile + ": " +
                   (h.state == HeaderState::Missing ? std::string("missing") : h.problem) + ")");
    plan.moves.push_back(m);
    return;
  }
  const std::string files = PeekFilesPath(entryFile);
  if (Outside(home, files)) {
    const std::string to = Moved(files, oldRoot, plan.newRoot);
    if (to.empty()) {
      left.push_back("area " + a.name + "'s files path " + files);
    } else {
      m.filesChange = int(changes.size());
      changes.push_back({entryFile, 0, "area " + a.name + "'s files path", files, to,
                         DirectoryHeaderView::kFilesPathCap});
    }
  }
  plan.moves.push_back(m);
}

// Finds the changes of the data path, the areas' directory paths and
// their files paths. Returns kExitOk or the exit code (said).
int MakePlan(const Installation& inst, Plan& plan) {
  plan.home = FullHome(inst);
  plan.homeReached = Reached(plan.home);
  plan.newRoot = {plan.home, '/'};
  std::string oldRoot;
  if (!FindOldHome(inst, plan, oldRoot)) return kExitFailed;
  plan.dataPath = plan.newData.empty() ? inst.dataPath : plan.newData;
  // The area file of this installation, not the one the stored path names.
  Installation here = inst;
  here.dataPath = plan.dataPath;
  if (!ReadAreaList(here)) return kExitFailed;
  if (!plan.newData.empty())
    plan.changes.push_back({inst.configPath, 0, "the data path", inst.dataPath, plan.newData,
                            ConfigView::kDataPathCap});
  for (const Area& a : here.areas) PlanArea(a, oldRoot, plan);
  return kExitOk;
}

// Every new path must fit its field before anything is written; each that
// does not is said.
bool FitsFields(const Plan& plan) {
  bool fits = true;
  for (const Change& c : plan.changes) {
    if (c.to.size() <= c.capacity) continue;
    ErrorLine("relocate: " + c.file + ": " + c.what + " " + c.to + " has " +
              std::to_string(c.to.size()) + " characters, more than the " +
              std::to_string(c.capacity) + " its field holds; nothing was written");
    fits = false;
  }
  return fits;
}

// The files paths, each in its entry file under the entry file's lock.
// False when one could not be changed (said).
bool ApplyFilesPaths(const Plan& plan, size_t& done) {
  bool failed = false;
  for (const AreaMove& m : plan.moves) {
    if (m.filesChange < 0) continue;
    const Change& c = plan.changes[size_t(m.filesChange)];
    RecordFile entries;
    if (!OpenLockedForChange(entries, c.file)) {
      ErrorLine("relocate: " + c.file + ": cannot be opened or is locked by another node; " + c.what +
                " not changed");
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
  return !failed;
}

// The areas' directory paths, under the area file's lock. False when the
// area file could not be had (said).
bool ApplyDirectoryPaths(const Plan& plan, size_t& done) {
  bool anyArea = false;
  for (const AreaMove& m : plan.moves) anyArea = anyArea || m.dirChange >= 0;
  if (!anyArea) return true;
  RecordFile areas;
  if (!OpenLockedForChange(areas, plan.dataPath + "FILEDIR.VT2")) {
    ErrorLine("relocate: " + plan.dataPath + "FILEDIR.VT2: cannot be opened or is locked by another "
              "node; the directory paths and the data path were not changed");
    return false;
  }
  for (const AreaMove& m : plan.moves) {
    if (m.dirChange < 0) continue;
    const Change& c = plan.changes[size_t(m.dirChange)];
    uint8_t rec[AreaRecordView::kSize];
    ReadRecord(areas, c.record, rec);
    AreaRecordView(rec).setPath(c.to);
    WriteRecord(areas, c.record, rec);
    Line("  " + ChangeText(c, false));
    ++done;
  }
  Unlock(areas);
  CloseRecordFile(areas);
  return true;
}

// The data path in the configuration. False when it could not be written
// (said).
bool ApplyDataPath(const Installation& inst, const Plan& plan, size_t& done) {
  const Change& c = plan.changes[0];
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
    ErrorLine("relocate: " + inst.configPath + ": cannot be written (DOS error " + std::to_string(rc) +
              "); the data path was not changed");
    return false;
  }
  Line("  " + ChangeText(c, false));
  ++done;
  return true;
}

// The files paths, then the area records, and the data path last, so that
// a killed run leaves the old data path behind and a second run finishes.
int Apply(const Installation& inst, const Plan& plan) {
  Line("Relocate into " + plan.home);
  size_t done = 0;
  const bool filesDone = ApplyFilesPaths(plan, done);
  if (!ApplyDirectoryPaths(plan, done)) return kExitProblems;
  if (!plan.newData.empty() && filesDone) {
    if (!ApplyDataPath(inst, plan, done)) return kExitProblems;
  } else if (!plan.newData.empty()) {
    ErrorLine("relocate: the data path was not changed, as not every files path could be; "
              "run relocate again");
  }
  Line(std::to_string(done) + " path(s) changed");
  return !filesDone || !plan.left.empty() ? kExitProblems : kExitOk;
}

class RelocateCommand : public AdminCommand {
 public:
  CommandSpec Spec() override {
    return {"relocate",
            kRelocateIntro,
            {{"dry-run", 0, Arg::kNone, "", "show what would change; change nothing",
              [this](const OptionUse&) {
                dryRun_ = true;
                return Took::kYes;
              }},
             HomeOption("the BBS home directory (default: the current directory,\nthen VTBBS)"),
             HelpOption()},
            {15},
            kRelocateOutro,
            "argument",
            Operands::kAtMostOne};
  }
  int Validate(const CommandLine& line) override {
    if (!line.operands.empty())
      return AdminUsageError("relocate", "unexpected argument '" + line.operands[0] + "'");
    return kExitOk;
  }
  // The area list is read by the plan, where the data path leads now.
  unsigned Needs() const override { return kNeedsInstallation; }
  int Run(CommandContext& c) override {
    Plan plan;
    if (const int code = MakePlan(c.inst, plan); code != kExitOk) return code;
    if (!FitsFields(plan)) return kExitFailed;
    for (const std::string& l : plan.left)
      ErrorLine("relocate: " + l + " lies outside the home " + plan.home +
                " and not under the old home; left as it is");
    const int found = plan.left.empty() ? kExitOk : kExitProblems;
    if (plan.changes.empty()) {
      Line("Nothing to change: the stored paths lie inside " + plan.home +
           (plan.left.empty() ? "." : ", or are named above."));
      return found;
    }
    if (dryRun_) {
      Line("Dry run, nothing is changed: relocate into " + plan.home);
      for (const Change& change : plan.changes) Line("  " + ChangeText(change, true));
      Line(std::to_string(plan.changes.size()) + " path(s) would change");
      return found;
    }
    return Apply(c.inst, plan);
  }

 private:
  bool dryRun_ = false;
};

}  // namespace

std::unique_ptr<AdminCommand> MakeRelocateCommand() { return std::make_unique<RelocateCommand>(); }

}  // namespace fw::admin
