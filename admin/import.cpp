// fwadmin import: entries for the files of an area's files folder, with
// descriptions from the archives' description members or from a
// description list. Every change goes through the file-command engine of
// `fileward AREA A` and `U` (same fields, same lock protocol); the preview
// (--dry-run) only reads, holding the entry file's lock for one read.
#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "admin/archive.h"
#include "admin/areadata.h"
#include "admin/commands.h"
#include "admin/desclists.h"
#include "admin/diskcheck.h"
#include "admin/installation.h"
#include "admin/options.h"
#include "admin/report.h"
#include "admin/session.h"
#include "admin/upload.h"
#include "admin/uploadtest.h"
#include "commands/filecmd.h"
#include "commands/input.h"
#include "commands/areadir.h"
#include "base/text.h"
#include "bbsdata/arealist.h"
#include "bbsdata/config.h"
#include "bbsdata/users.h"
#include "directory/dirfile.h"
#include "directory/filespec.h"
#include "directory/textlines.h"
#include "host/console.h"
#include "host/dos.h"
#include "host/folderfiles.h"
#include "host/testhook.h"
#include "host/timer.h"

namespace fw::admin {
namespace {

const char kImportIntro[] =
    "Usage: fwadmin import [OPTIONS] AREA-PATTERN [PATTERN...]\n"
    "For every area matching AREA-PATTERN (\"*\" is every area, each from its own\n"
    "files folder), add an entry for every file of the folder that matches a PATTERN\n"
    "(default *.*) and has none, as 'fileward AREA A NAME' adds it, with its\n"
    "description taken from, in order: the archive's FILE_ID.DIZ, DESC.SDI or\n"
    "FILE_ID.ANS; the folder's FILES.BBS or DESCRIPT.ION; --description.\n"
    "\n"
    "Options:\n";

const char kImportOutro[] =
    "Files whose name cannot be an entry (not 8.3, or not in code page 437) are\n"
    "listed as skipped with the reason. With more than one area the JSON document\n"
    "holds one document per area under \"areas\".\n"
    "\n"
    "Exit codes:\n"
    "  0  done (files that have entries or are description lists are left alone)\n"
    "  1  done, but a file to add or update was left out (the directory stayed\n"
    "     locked, another node changed it meanwhile, or --test or --scan failed it)\n"
    "  2  not done: bad arguments, no installation, AREA-PATTERN matches no area,\n"
    "     an area whose directory file or files folder cannot be read\n";

struct ImportOptions {
  std::string pattern;             // AREA-PATTERN as given
  std::vector<std::string> areas;  // the names of the areas it matches
  std::vector<std::string> patterns;
  uint8_t dateMode = kKeepDate;
  bool hasUploader = false;
  std::string uploader;
  std::string listFile;
  bool hasDescription = false;
  std::string description;
  bool update = false;
  bool followLinks = false;  // symbolic links leading outside the folder are imported too
  bool dryRun = false;
  bool json = false;
  bool quiet = false;
  std::string home;
  UploadChecks checks;
  bool manyAreas = false;  // more than one area: the JSON documents are collected
  nlohmann::json* collected = nullptr;  // there
};


// One file of the folder and what is done with it.
struct Planned {
  std::string name;
  std::string action;  // added, updated, skipped; "would add", "would update"
  std::string source = "none";
  std::string via;     // an external tool that read the member
  std::string note;    // why a source gave no description
  std::string reason;  // why the file was skipped
  std::vector<std::string> messages;  // what the engine printed meanwhile
  Description description;
  // A file to add or update that was left out (exit code 1); files left
  // alone (a bad name, a description list, one that has an entry) are not.
  bool leftOut = false;
};

// The folder's files that match the patterns, by name. False when the
// folder does not exist.
bool FolderFiles(const std::string& filesPath, const std::vector<std::string>& patterns,
                 std::vector<std::string>& names) {
  std::set<std::string> seen;
  for (const std::string& p : patterns) {
    SearchRec rec;
    int rc = Dos().FindFirst(filesPath + p, kAttrPlainFiles, rec);
    if (rc == kDosPathNotFound) return false;
    while (rc == kDosOk) {
      seen.insert(rec.name);
      rc = Dos().FindNext(rec);
    }
  }
  // Names the DOS search cannot show are listed too, to be skipped with
  // their reason.
  bool everything = false;
  for (const std::string& p : patterns) everything = everything || p == "*.*" || p == "*";
  std::vector<FolderFile> all;
  if (everything && ListFolderFiles(filesPath, all))
    for (const FolderFile& f : all)
      if (!NameProblem(f.name).empty()) seen.insert(f.name);
  names.assign(seen.begin(), seen.end());
  return true;
}

// A progress line on a terminal for a long import (kLongImport files or
// more): drawn after the first file, then at most once a second.
constexpr size_t kLongImport = 100;
class Progress {
 public:
  Progress(size_t total, bool enabled)
      : total_(total),
        enabled_(enabled && total >= kLongImport && Dos().StdoutIsTerminal()),
        stamp_(SecondsSinceMidnight()) {}
  void Done(size_t n) {
    if (!enabled_ || (n > 1 && SecondsElapsed(stamp_) < 1)) return;
    stamp_ = SecondsSinceMidnight();
    text_ = "Importing: " + std::to_string(n) + " of " + std::to_string(total_);
    ReportText("\r" + text_);
  }
  // Takes the line away before other output.
  void Clear() {
    if (text_.empty()) return;
    ReportText("\r" + std::string(text_.size(), ' ') + "\r");
    text_.clear();
  }

 private:
  size_t total_;
  bool enabled_;
  int32_t stamp_;
  std::string text_;
};

// Pads UTF-8 text to `w` characters as shown.
std::string Pad(std::string s, size_t w) {
  size_t shown = 0;
  for (unsigned char c : s) shown += (c & 0xC0) != 0x80;
  if (shown < w) s.append(w - shown, ' ');
  return s;
}

void PrintPlanned(const Planned& p) {
  // A host name that cannot be an entry may be longer than the column.
  const std::string name = HostNameText(p.name);
  std::string line = "  " + Pad(Pad(name, 12) + " ", 13) + Pad(p.action, 13);
  if (!p.reason.empty()) {
    ReportLine(line + "(" + p.reason + ")" + (p.note.empty() ? "" : " [" + p.note + "]"));
    return;
  }
  line += Pad(p.source + (p.via.empty() ? "" : " via " + p.via), 16);
  if (p.description.present) {
    line += p.description.shortText;
    if (!p.description.longLines.empty())
      line += " (+" + std::to_string(p.description.longLines.size()) + " lines)";
  }
  if (!p.note.empty()) line += (p.description.present ? "  [" : "[") + p.note + "]";
  ReportLine(line);
}

nlohmann::json PlannedJson(const Planned& p) {
  FileAction a;
  a.name = p.name;
  a.action = p.action;
  a.messages = p.messages;
  a.reason = p.reason;
  a.note = p.note;
  if (p.reason.empty()) {
    a.source = p.source;
    a.via = p.via;
    a.note = p.note;
    a.described = p.description.present;
    a.shortText = p.description.shortText;
    a.longLines = p.description.longLines;
  }
  nlohmann::json j = ActionJson(a);
  j["name"] = HostNameText(p.name);  // a host name that cannot be an entry is UTF-8 already
  return j;
}

struct Totals {
  int added = 0, updated = 0, skipped = 0;
  int notLookedAt = 0;  // files left when the import stopped early
  std::string stopped;  // why it stopped early ("" when it did not)
};

// The reason given to a file whose name can never be an entry.
const std::string kBadName = "the name cannot be an entry: ";

void ReportHeader(const ImportOptions& o, const std::string& area, const std::string& filesPath,
                  const Lists& lists);

// Whether a file's line is said: in a quiet run only files added, updated
// or left out, and names that can never be entries.
bool Said(const Planned& p) {
  return !p.action.empty() &&
         (!QuietRun() || p.action != "skipped" || p.leftOut || p.reason.rfind(kBadName, 0) == 0);
}

void Finish(const ImportOptions& o, const std::string& area, const std::string& filesPath, const Lists& lists,
            const std::vector<std::string>& messages, const std::vector<Planned>& done,
            const Totals& t) {
  if (o.json) {
    nlohmann::json doc;
    doc["command"] = "import";
    for (const std::string& m : messages) NoteWarning({"", 0, m, area});
    for (const std::string& p : lists.problems) NoteWarning({"", 0, p, area});
    doc["area"] = area;
    doc["dryRun"] = o.dryRun;
    doc["update"] = o.update;
    nlohmann::json ls = nlohmann::json::array();
    for (const ListSource& s : lists.sources)
      ls.push_back({{"list", s.label}, {"descriptions", s.descriptions.size()}});
    doc["lists"] = ls;
    nlohmann::json files = nlohmann::json::array();
    for (const Planned& p : done)
      if (!p.action.empty()) files.push_back(PlannedJson(p));
    doc["files"] = files;
    if (!t.stopped.empty()) doc["stopped"] = {{"reason", t.stopped}, {"notLookedAt", t.notLookedAt}};
    // With dryRun, the counts are what the import would do.
    doc["added"] = t.added;
    doc["updated"] = t.updated;
    doc["skipped"] = t.skipped;
    doc["ioStatus"] = IoStatus();
    if (o.manyAreas)
      o.collected->push_back(doc);
    else
      PrintDocument(doc);
    return;
  }
  if (QuietRun()) {  // the header is said only before something to say
    if (t.stopped.empty() && lists.problems.empty() && std::none_of(done.begin(), done.end(), Said)) return;
    ReportHeader(o, area, filesPath, lists);
  }
  for (const Planned& p : done)
    if (Said(p)) PrintPlanned(p);
  if (!t.stopped.empty())
    ReportLine("Stopped early (" + t.stopped + "): " + std::to_string(t.notLookedAt) +
               " file(s) not looked at");
  ReportLine(FormatNumber(t.added, 6) + (o.dryRun ? " File(s) Would Be Added" : " File(s) Added"));
  if (o.update)
    ReportLine(FormatNumber(t.updated, 6) +
               (o.dryRun ? " File(s) Would Be Updated" : " File(s) Updated"));
  ReportLine(FormatNumber(t.skipped, 6) + " File(s) Skipped");
}

void ReportHeader(const ImportOptions& o, const std::string& area, const std::string& filesPath,
                  const Lists& lists) {
  if (o.json) return;

  ReportLine((o.dryRun ? "Dry run, nothing is changed: import into " : "Import into ") + area +
             " from " + filesPath);
  for (const ListSource& s : lists.sources)
    ReportLine("  " + s.label + ": " + std::to_string(s.descriptions.size()) + " description(s)");
  for (const std::string& p : lists.problems) ReportLine("  " + p);
}

// The order in which to take a sorted list of n names so that a name tree
// they are added to stays shallow: the middle name first, then the middles
// of the two halves, and so on. Names added in sorted order would make the
// unbalanced tree a chain, and every later search walk all of it.
std::vector<size_t> MiddleFirst(size_t n) {
  std::vector<size_t> order;
  order.reserve(n);
  std::vector<std::pair<size_t, size_t>> ranges = {{0, n}};
  for (size_t k = 0; k < ranges.size(); ++k) {
    const auto [lo, hi] = ranges[k];
    if (lo >= hi) continue;
    const size_t mid = lo + (hi - lo) / 2;
    order.push_back(mid);
    ranges.push_back({lo, mid});
    ranges.push_back({mid + 1, hi});
  }
  return order;
}

// The walk over the folder's files that the import and its preview share.
// `hasEntry` tells whether a name has an entry (files that have one are
// skipped without --update, before their archive is read); `apply` adds or
// updates a described file, or says what it would do, and sets its action.
// Returns the exit code: kExitProblems when a file to add or update was left
// out (the lock stayed refused, or another node got there first).
template <typename HasEntry, typename Apply>
int WalkFiles(const ImportOptions& o, const std::string& area, const std::string& filesPath,
               const std::vector<std::string>& names, EngineOutput& engine, HasEntry hasEntry,
               Apply apply) {
  Lists lists = LoadLists(filesPath, o.listFile);
  // What the engine printed itself goes into the JSON document, or else
  // to standard error: standard output holds the report alone.
  const std::vector<std::string> opening = engine.Take();
  if (!o.json) RelayToStderr(opening);
  if (!QuietRun()) ReportHeader(o, area, filesPath, lists);
  Progress progress(names.size(), !QuietRun());
  std::vector<Planned> done(names.size());
  Totals t;
  const std::vector<size_t> order = MiddleFirst(names.size());
  int stopCode = kExitOk;
  for (size_t i = 0; i < order.size(); ++i) {
    Planned& p = done[order[i]];
    p.name = names[order[i]];
    const std::optional<int> halted = RunStep([&] {
      const std::string nameProblem = NameProblem(p.name);
      std::string failed;
      if (!nameProblem.empty()) {
        p.action = "skipped";
        p.reason = kBadName + nameProblem;
      } else if (lists.ownNames.count(p.name)) {
        p.action = "skipped";
        p.reason = "a description list";
      } else if (!o.followLinks && LinkLeadsOutside(filesPath, p.name)) {
        p.action = "skipped";
        p.reason = std::string(kLinkOutsideText) + " (--follow-links imports it)";
      } else if (!o.update && hasEntry(p.name)) {
        p.action = "skipped";
        p.reason = "has an entry";
      } else if (o.checks.active() &&
                 !(failed = CheckUpload(o.checks, filesPath + p.name)).empty()) {
        p.action = "skipped";
        p.leftOut = true;
        p.reason = failed;
        if (!o.dryRun) p.note = SetAside(o.checks, filesPath + p.name);
      } else {
        const Described d = Describe(filesPath, p.name, lists, o.hasDescription ? &o.description : nullptr);
        p.description = d.description;
        p.source = d.source;
        p.via = d.via;
        p.note = d.note;
        if (d.interrupted || PendingSignalFlag() != 0) {
          p.action = "skipped";
          p.leftOut = true;
          p.reason = "the import was interrupted";
        } else {
          apply(p);
        }
      }
    });
    if (halted) {
      // The report still tells what was done up to here.
      stopCode = *halted;
      if (p.action.empty()) p.action = "skipped";
      p.leftOut = p.action == "skipped";
      if (p.reason.empty()) p.reason = "stopped while it was being added";
      t.stopped = HaltReason(*halted);
    }
    p.messages = engine.Take();
    if (!o.json) RelayToStderr(p.messages);
    if (p.action == "added" || p.action == "would add")
      ++t.added;
    else if (p.action == "updated" || p.action == "would update")
      ++t.updated;
    else
      ++t.skipped;
    progress.Done(i + 1);
    if (stopCode == kExitOk && PendingSignalFlag() != 0 && LocksHeld() == 0) {
      // SIGINT, SIGTERM, SIGHUP: the import ends after the current file.
      stopCode = 128 + PendingSignalFlag();
      PendingSignalFlag() = 0;
      t.stopped = HaltReason(stopCode);
    }
    if (stopCode != kExitOk) {
      t.notLookedAt = int(order.size() - i - 1);
      break;
    }
  }
  progress.Clear();
  Finish(o, area, filesPath, lists, opening, done, t);
  if (stopCode != kExitOk) return stopCode;
  for (const Planned& p : done)
    if (p.leftOut) return kExitProblems;
  return kExitOk;
}

// The preview of one area.
int DryRunArea(const ImportOptions& o, const Installation& inst, const Area& place,
               EngineOutput& engine) {
  // The one read of the directory, under its lock; nothing else is locked.
  std::string error;
  AreaContents contents;
  if (!ReadAreaContents(place, false, contents, error)) {
    ErrorLine("import: " + error);
    return kExitFailed;
  }
  WarnFilesPathOutsideHome(inst, place, contents.filesPath);
  std::set<std::string> existing;
  for (const ListedEntry& e : contents.entries) existing.insert(EntryName(e.bytes.data()));
  std::vector<std::string> names;
  if (!FolderFiles(contents.filesPath, o.patterns, names)) {
    ErrorLine("import: the files folder " + contents.filesPath + " of area " + place.name +
              " does not exist");
    return kExitFailed;
  }
  if (!PrepareChecks(o.checks, contents.filesPath, error)) {
    ErrorLine("import: area " + place.name + ": " + error);
    return kExitFailed;
  }
  auto has = [&](const std::string& name) { return existing.count(name.substr(0, 12)) > 0; };
  return WalkFiles(o, place.name, contents.filesPath, names, engine, has,
                   [&](Planned& p) { p.action = has(p.name) ? "would update" : "would add"; });
}

// A run over several areas ends at the first area that stops it (a signal,
// a failed write); an area that cannot be read is said and the others go on.
bool EndsTheRun(int code) { return code != kExitOk && code != kExitProblems && code != kExitFailed; }

int DryRun(const ImportOptions& o, const Installation& inst) {
  EngineOutput engine;
  int code = kExitOk;
  for (const Area& a : inst.areas) {
    if (std::find(o.areas.begin(), o.areas.end(), a.name) == o.areas.end()) continue;
    const int c = DryRunArea(o, inst, a, engine);
    code = std::max(code, c);
    if (EndsTheRun(c)) return c;
  }
  return code;
}

// Adds or updates one described file through the file-command engine.
void Apply(const ImportOptions& o, const std::string& filesPath, Planned& p) {
  RunTestHook("IMPORT_ADD");
  // Looked at again just before the add (its archive was read since): a
  // file deleted meanwhile would become an offline entry.
  int64_t size = 0;
  if (!FileStillThere(filesPath, p.name, o.followLinks, size)) {
    p.action = "skipped";
    p.reason = "the file is gone (removed meanwhile)";
    return;
  }
  Described d;
  d.description = p.description;
  d.source = p.source;
  const UploadResult r = AddOrUpdate(filesPath, p.name, d, o.update, o.description, Options());
  const bool adding = !r.updating;
  // An update whose long description a refused lock kept out is reported
  // as not made, as before (its other fields were written).
  const bool refused = r.reason == UploadResult::kLockRefused ||
                       (r.outcome == UploadResult::kUpdated && r.descriptionRefused);
  if (r.outcome == UploadResult::kAdded && r.descriptionRefused)
    p.note += (p.note.empty() ? "" : "; ") +
              std::string("the long description was not written: the description file stayed locked");
  if (r.outcome == UploadResult::kAdded) {
    p.action = "added";
  } else if (r.outcome == UploadResult::kUpdated && !refused) {
    p.action = "updated";
  } else {
    p.action = "skipped";
    p.leftOut = true;
    if (refused)
      p.reason = adding ? "not added: the directory stayed locked" : "not updated: the directory stayed locked";
    else if (r.reason == UploadResult::kGone)
      p.reason = "another node removed its entry meanwhile";
    else
      p.reason = "another node added it meanwhile";
  }
}

// The import into one area, opened for change in `session`.
int ImportArea(const ImportOptions& o, const std::string& areaName, EngineSession& session,
               EngineOutput& engine) {
  const AreaOpening opening = session.OpenArea(areaName);
  if (opening.state == AreaOpening::kDamaged) {
    ErrorLine("import: area " + areaName + ": " + opening.entryPath + " " + opening.problem);
    return kExitFailed;
  }
  if (opening.state == AreaOpening::kOtherInstallation) {
    ErrorLine("import: " + opening.problem);
    return kExitFailed;
  }
  if (opening.state == AreaOpening::kNoDirectory) {
    ErrorLine("import: area " + areaName + " has no directory file");
    return kExitFailed;
  }
  const std::string filesPath = FilesPath();
  std::vector<std::string> names;
  if (!FolderFiles(filesPath, o.patterns, names)) {
    ErrorLine("import: the files folder " + filesPath + " of area " + areaName +
              " does not exist");
    return kExitFailed;
  }
  std::string error;
  if (!PrepareChecks(o.checks, filesPath, error)) {
    ErrorLine("import: area " + areaName + ": " + error);
    return kExitFailed;
  }
  return WalkFiles(
      o, Dir().areaName, filesPath, names, engine,
      [](const std::string& name) {
        uint8_t entry[FileEntryView::kSize];
        return FindEntry(name, entry) != 0;
      },
      [&](Planned& p) { Apply(o, filesPath, p); });
}

int ImportAreas(const ImportOptions& o, const Installation& inst, EngineSession& session) {
  EngineOutput& engine = session.Output();
  CommandOptions& run = Options();
  run.dateMode = o.dateMode;
  run.uploader = 0;
  if (o.hasUploader) SetUploader(o.uploader);
  const std::vector<std::string> areaNames = session.AreaNames(o.areas);
  if (areaNames.empty()) {
    ErrorLine(NoAreaMatches(inst.areas, o.pattern));
    return kExitFailed;
  }
  int code = kExitOk;
  for (const std::string& areaName : areaNames) {
    const int c = ImportArea(o, areaName, session, engine);
    code = std::max(code, c);
    if (EndsTheRun(c)) return c;
  }
  return code;
}

// Before the engine opens (and so writes) anything: the scanner is there,
// and the bad-files folder can take files from every matching area's
// folder. Reads only.
bool PrecheckUploadChecks(const ImportOptions& o, const Installation& inst) {
  std::string error;
  UploadChecks scannerOnly;
  scannerOnly.scanner = o.checks.scanner;
  if (!PrepareChecks(scannerOnly, "", error)) {
    ErrorLine("import: " + error);
    return false;
  }
  if (o.checks.badDir.empty()) return true;
  for (const Area& a : inst.areas) {
    if (std::find(o.areas.begin(), o.areas.end(), a.name) == o.areas.end()) continue;
    AreaContents contents;
    if (!ReadAreaContents(a, false, contents, error)) continue;  // the run itself says why
    if (!PrepareChecks(o.checks, contents.filesPath, error)) {
      ErrorLine("import: area " + a.name + ": " + error);
      return false;
    }
  }
  return true;
}

// The option table of import.
CommandSpec ImportSpec(ImportOptions& o) {
  auto flag = [](bool& b) {
    return [&b](const OptionUse&) {
      b = true;
      return Took::kYes;
    };
  };
  return {
      "import",
      kImportIntro,
      {{"update", 0, Arg::kNone, "",
        "also refresh the description and size of files that\n"
        "have entries (as 'fileward AREA U NAME')",
        flag(o.update)},
       {"date", 0, Arg::kValue, "=today|file",
        "the date of new entries (today by default) and, with\n"
        "--update, the new date of updated entries (kept by default)",
        [&o](const OptionUse& u) {
          if (u.missing) return Refuse("import", "option '--date' needs today or file");
          if (u.value == "today")
            o.dateMode = kDosDate;
          else if (u.value == "file")
            o.dateMode = kFileDate;
          else
            return Refuse("import", "invalid date '" + u.value + "' (today or file)");
          return Took::kYes;
        }},
       {"uploader", 0, Arg::kValue, " NAME", "the uploader (a user name or alias; default the current user)",
        [&o](const OptionUse& u) {
          if (u.missing) return Refuse("import", "option '--uploader' needs a name");
          o.hasUploader = true;
          o.uploader = u.value;
          return Took::kYes;
        }},
       {"list", 0, Arg::kValue, " FILE",
        "take descriptions from FILE (FILES.BBS format, or\n"
        "DESCRIPT.ION format when it is named so)",
        [&o](const OptionUse& u) {
          if (u.missing || u.value.empty()) return Refuse("import", "option '--list' needs a file");
          o.listFile = u.value;
          return Took::kYes;
        }},
       {"description", 0, Arg::kValue, " TEXT", "the short description of files no other source describes",
        [&o](const OptionUse& u) {
          if (u.missing) return Refuse("import", "option '--description' needs a text");
          o.hasDescription = true;
          o.description = u.value;
          return Took::kYes;
        }},
       {"test", 0, Arg::kNone, "",
        "read every archive through to its end (every member's\n"
        "data) and leave out the ones that fail",
        flag(o.checks.test)},
       ScanOption("import", o.checks,
                  "run a scanner on every new file (the file's path is the\n"
                  "last argument; exit 0 clean, 1 infected, else failed)\n"
                  "and leave out what it does not pass"),
       ScanSecondsOption("import", o.checks),
       {"bad-dir", 0, Arg::kValue, " DIR",
        "move the files left out by --test or --scan into DIR\n"
        "(on the files folder's file system; by default they stay)",
        [&o](const OptionUse& u) {
          if (u.missing || u.value.empty()) return Refuse("import", "option '--bad-dir' needs a folder");
          o.checks.badDir = u.value;
          return Took::kYes;
        }},
       {"follow-links", 0, Arg::kNone, "",
        "import files that are symbolic links leading outside\n"
        "the files folder too (skipped otherwise)",
        flag(o.followLinks)},
       {"dry-run", 0, Arg::kNone, "", "show what would be added or changed; change nothing", flag(o.dryRun)},
       {"quiet", 0, Arg::kNone, "",
        "say only the files added, updated or left out and the\n"
        "problems: nothing at all when nothing changed (for cron)",
        flag(o.quiet)},
       JsonOption("one JSON document instead of the report: the files with\n"
                  "what was done, the errors and warnings (doc/fwadmin-json.md)"),
       HomeOption("the BBS home directory (default: here, then VTBBS)"),
       HelpOption()},
      {22},
      kImportOutro,
      "AREA-PATTERN",
      Operands::kOneOrMore};
}

class ImportCommand : public AdminCommand {
 public:
  CommandSpec Spec() override { return ImportSpec(o_); }

  int Validate(const CommandLine& line) override {
    o_.home = line.home;
    o_.json = line.json;
    const std::vector<std::string>& operands = line.operands;
    o_.pattern = operands[0];
    if (!o_.checks.badDir.empty() && !o_.checks.active())
      return AdminUsageError("import", "--bad-dir needs --test or --scan");
    if (o_.quiet && o_.json) return AdminUsageError("import", "give either --quiet or --json, not both");
    SetQuietRun(o_.quiet);
    for (size_t i = 1; i < operands.size(); ++i) {
      std::string p = Upper(operands[i]);
      if (p.empty() || p.find_first_of("/\\:") != std::string::npos)
        return AdminUsageError("import", "invalid PATTERN '" + operands[i] + "' (a name in the files folder)");
      o_.patterns.push_back(p);
    }
    if (o_.patterns.empty()) o_.patterns.push_back("*.*");
    return ListFileReadable() ? kExitOk : kExitFailed;
  }

  unsigned Needs() const override { return kNeedsAreas | (o_.dryRun ? 0u : kNeedsSession); }

  // Every area that AREA-PATTERN matches, each from its own files folder;
  // the upload checks can work before the engine opens (and so writes)
  // anything.
  int Prepare(CommandContext& c) override {
    for (const Area& a : c.areas) o_.areas.push_back(a.name);
    o_.manyAreas = c.areas.size() > 1;
    o_.collected = &collected_;
    if (o_.checks.active() && !PrecheckUploadChecks(o_, c.inst)) return kExitFailed;
    WarnOutsideHome(c.inst, c.inst.areas);
    return kExitOk;
  }

  int Run(CommandContext& c) override {
    return o_.dryRun ? DryRun(o_, c.inst) : ImportAreas(o_, c.inst, *c.session);
  }

  int Finish(int code) override {
    if (o_.manyAreas && o_.json && (code != kExitFailed || !collected_.empty())) {
      nlohmann::json doc;
      doc["command"] = "import";
      doc["areas"] = collected_;
      PrintDocument(doc);
    }
    return code;
  }

 private:
  // A list named on the command line that cannot be read ends the command
  // before anything is looked at (a folder, a FIFO or a device does not
  // open as a file).
  bool ListFileReadable() const {
    if (o_.listFile.empty()) return true;
    int handle;
    const int rc = Dos().Open(o_.listFile, handle, true);
    if (rc != kDosOk) {
      ErrorLine("import: the description list " + o_.listFile + " cannot be read (" +
                (rc == kDosFileNotFound || rc == kDosPathNotFound ? std::string("not found")
                                                                  : "not a readable file") +
                ")");
      return false;
    }
    Dos().Close(handle);
    return true;
  }

  ImportOptions o_;
  nlohmann::json collected_ = nlohmann::json::array();
};

}  // namespace

std::unique_ptr<AdminCommand> MakeImportCommand() { return std::make_unique<ImportCommand>(); }

}  // namespace fw::admin
