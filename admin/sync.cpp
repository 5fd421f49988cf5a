// fwadmin sync: sizes refreshed, offline marks set for files that are gone
// and cleared for files that are back; with --remove-missing the entries
// of files that are gone are killed as K kills them, with --add-orphans the
// files without an entry are added as import adds them. Every change is one
// entry at a time under the entry file's lock, on the entry as it is at
// that moment (read again and confirmed by name); between two changes no
// lock is held, so live nodes go on working. The dry run reads only.
#include "admin/commands.h"

#include <chrono>
#include <map>
#include <set>
#include <nlohmann/json.hpp>

#include "admin/archive.h"
#include "admin/areadata.h"
#include "admin/installation.h"
#include "admin/options.h"
#include "admin/desclists.h"
#include "admin/diskcheck.h"
#include "admin/report.h"
#include "admin/session.h"
#include "admin/upload.h"
#include "base/text.h"
#include "bbsdata/arealist.h"
#include "bbsdata/config.h"
#include "bbsdata/users.h"
#include "commands/areadir.h"
#include "commands/filecmd.h"
#include "commands/options.h"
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

const char kSyncIntro[] =
    "Usage: fwadmin sync [OPTIONS] AREA-PATTERN\n"
    "Bring the entries of the matching areas (\"*\" is every area) in step with\n"
    "their files folders: refresh the size of every entry whose file changed, mark\n"
    "an entry offline when its file is gone and clear the mark when it is back.\n"
    "Each change is made alone under the directory's lock, on the entry as it is\n"
    "then, so it is safe beside live nodes.\n"
    "\n";

const char kSyncOutro[] =
    "\n"
    "Exit codes:\n"
    "  0  done (or, with --dry-run, nothing would be left out)\n"
    "  1  done, but a change was left out (the directory stayed locked)\n"
    "  2  not done: bad arguments, no installation, AREA-PATTERN matches no area,\n"
    "     an area whose directory file or files folder cannot be read\n";

struct SyncOptions {
  std::string pattern;
  bool dryRun = false;
  bool json = false;
  bool removeMissing = false;
  int removeDays = -1;  // -1: any date
  bool addOrphans = false;
  bool followLinks = false;      // links leading outside the folder are added too
  bool allowMassRemoval = false;  // --remove-missing may empty the area
  std::string home;
};

// More than this share of an area's entries removed at once looks like a
// folder that is not there (an unmounted share), not like files deleted.
constexpr int kMassRemovalPercent = 50;

// One thing done (or to be done, or left out) to an entry or a file.
struct Touch {
  std::string name;
  RecordNumber record = 0;
  std::string action;  // "size", "set-offline", "clear-offline", "remove", "add", "skip"
  std::string why;     // what on disk asked for it
  std::string result;  // "done", "would", "unchanged", "left out"
  std::string note;    // why it was left out, or what changed meanwhile
  std::string location;  // the folder of the entry's file
  bool hostName = false;  // `name` is the file's host name (it cannot be an entry)
  int32_t fromBlocks = 0, toBlocks = 0;
};

struct AreaSync {
  Area place;  // the area as the area file names it
  std::string area, filesPath;
  std::string error;  // the area could not be synced
  std::vector<Touch> touches;
};

// Days since 1 January 1970 of a stored date (0 for no date).
int64_t DaysOf(PackedDate d) {
  if (d.year == 0 && d.month == 0 && d.day == 0) return 0;
  using namespace std::chrono;
  const year_month_day ymd{year(1900 + d.year), month(d.month), day(d.day)};
  if (!ymd.ok()) return 0;
  return sys_days(ymd).time_since_epoch().count();
}

bool OlderThan(PackedDate date, int days) {
  if (days < 0) return true;
  PackedDate today;
  TodayDate(today);
  return DaysOf(today) - DaysOf(date) > days;
}

// The plan of one area from its findings.
void Plan(const SyncOptions& o, const std::string& folder, const std::vector<std::vector<uint8_t>>& records,
          const std::vector<DiskFinding>& findings, AreaSync& a) {
  std::map<RecordNumber, size_t> byRecord;  // record -> its touch
  for (const DiskFinding& f : findings) {
    Touch t;
    t.name = f.name;
    t.record = f.record;
    t.fromBlocks = f.storedBlocks;
    t.toBlocks = f.fileBlocks;
    t.location = f.record ? EntryLocation(folder, records[size_t(f.record - 1)].data()) : folder;
    switch (f.kind) {
      case DiskKind::kMissing: {
        const PackedDate date = ConstFileEntryView(records[size_t(f.record - 1)].data()).date();
        if (o.removeMissing && OlderThan(date, o.removeDays)) {
          t.action = "remove";
          t.why = o.removeDays < 0 ? "the file is gone"
                                   : "the file is gone and the entry is older than " +
                                         std::to_string(o.removeDays) + " days";
        } else if (!f.offline) {
          t.action = "set-offline";
          t.why = "the file is gone";
        } else {
          continue;  // already marked
        }
        break;
      }
      case DiskKind::kBack:
        t.action = "clear-offline";
        t.why = "the file is back";
        break;
      case DiskKind::kSize: {
        auto it = byRecord.find(f.record);
        if (it != byRecord.end()) {  // the file is back with another size
          a.touches[it->second].why += ", with another size";
          continue;
        }
        t.action = "size";
        t.why = "the file's size changed";
        break;
      }
      case DiskKind::kOrphan:
        if (!o.addOrphans) continue;
        t.action = "add";
        t.why = "the file has no entry";
        break;
      case DiskKind::kBadName:
        t.action = "skip";
        t.why = f.reason;
        t.result = "left out";
        t.note = "the name cannot be an entry";
        t.hostName = true;
        break;
      case DiskKind::kLinkOutside:
        // An entry's file that is such a link is left as it is; a file
        // without an entry is added only when the sysop asks for links.
        if (f.record != 0 || !o.addOrphans) continue;
        if (o.followLinks) {
          t.action = "add";
          t.why = "the file has no entry";
        } else {
          t.action = "skip";
          t.why = kLinkOutsideText;
          t.result = "left out";
          t.note = "--follow-links adds it";
        }
        break;
    }
    if (t.record != 0) byRecord[t.record] = a.touches.size();
    a.touches.push_back(t);
  }
}

// Why the planned removals are not made without --allow-mass-removal (""
// when they may be): a files folder without a file, none of the area's
// files there, or more than half of its entries to go is what a folder
// that is not there looks like (an unmounted share, a mistyped path), not
// files deleted one by one. Nothing of the area is changed then.
std::string MassRemovalRefusal(const SyncOptions& o, const std::string& folder,
                               const std::vector<std::vector<uint8_t>>& records,
                               const std::vector<DiskFinding>& findings, const std::vector<Touch>& touches) {
  if (!o.removeMissing || o.allowMassRemoval) return "";
  size_t removals = 0, entries = 0, missing = 0;
  for (const Touch& t : touches) removals += t.action == "remove";
  if (removals == 0) return "";
  for (const auto& r : records) entries += !ConstFileEntryView(r.data()).isFree();
  for (const DiskFinding& f : findings) missing += f.kind == DiskKind::kMissing;
  std::vector<FolderFile> files;
  ListFolderFiles(folder, files);
  const std::string tail = "; nothing was changed (is its disk mounted? --allow-mass-removal removes them all the same)";
  if (files.empty())
    return "the files folder " + folder + " holds no file: --remove-missing would remove " +
           std::to_string(removals) + " of the area's " + std::to_string(entries) + " entries" + tail;
  if (missing >= entries)
    return "none of the area's " + std::to_string(entries) + " entries has its file in " + folder +
           ": --remove-missing would remove " + std::to_string(removals) + " of them" + tail;
  if (removals * 100 > entries * kMassRemovalPercent)
    return "--remove-missing would remove " + std::to_string(removals) + " of the area's " +
           std::to_string(entries) + " entries, more than " + std::to_string(kMassRemovalPercent) +
           "% of them" + tail;
  return "";
}

// ---- the changes --------------------------------------------------------------------

struct FileNow {
  bool present = false;
  int32_t blocks = 0;
};

// The file as it is now. A file that was missing at the plan is looked
// for under its usual spellings only (a scan of a large folder for every
// missing file would cost more than the whole sync); a removal and a file
// that was there take the DOS search, which also finds other spellings.
FileNow LookAtFile(const std::string& location, const std::string& name, bool thorough = true) {
  FileNow f;
  if (!thorough) {
    int64_t size = 0;
    f.present = QuickLookUp(location, name, size);
    f.blocks = BlocksOf(size);
    return f;
  }
  SearchRec rec;
  if (Dos().FindFirst(location + name, kAttrPlainFiles, rec) == kDosOk) {
    f.present = true;
    f.blocks = BlocksOf(rec.size);
  }
  return f;
}

std::string ChangeNote(ChangeStatus c) {
  switch (c) {
    case ChangeStatus::kGone: return "another node removed the entry meanwhile";
    case ChangeStatus::kLockRefused: return "the directory stayed locked";
    default: return "";
  }
}

// An entry that a node removed meanwhile needs nothing more; only a lock
// that stayed refused leaves a change out.
const char* ResultOf(ChangeStatus c) {
  switch (c) {
    case ChangeStatus::kChanged: return "done";
    case ChangeStatus::kLockRefused: return "left out";
    default: return "unchanged";
  }
}

// Size and offline mark from the file as it is now, on the entry as it is
// now.
// The file is looked at where the scanned entry said it is; the record is
// read again under the lock and confirmed by name.
void ApplyRefresh(Touch& t) {
  const FileNow file = LookAtFile(t.location, t.name, t.action != "set-offline");
  // What the entry needs, judged on the entry as it is under the lock.
  auto needs = [&](const ConstFileEntryView& e) {
    if (file.present) return e.blocks() != file.blocks || e.offline() != 0;
    return e.offline() == 0;
  };
  EntryChange change;
  change.wanted = needs;
  change.apply = [&](const FileEntryView& e) {
    if (file.present) {
      e.setBlocks(file.blocks);
      e.setOffline(0);
    } else {
      e.setOffline(1);
    }
  };
  const ChangeStatus c = ChangeEntry(t.record, t.name, change);
  t.result = ResultOf(c);
  t.note = c == ChangeStatus::kUnchanged ? "already in step (changed meanwhile)" : ChangeNote(c);
}

// `listed`: the upper-case names of the area folder's files, listed again
// just before the removals (one pass over the folder instead of a search
// of all of it for every entry to remove).
void ApplyRemove(const SyncOptions& o, const std::string& folder, const std::set<std::string>& listed,
                 Touch& t) {
  const bool back = t.location == folder
                        ? listed.count(t.name) > 0 || LookAtFile(t.location, t.name, false).present
                        : LookAtFile(t.location, t.name).present;
  if (back) {
    t.result = "unchanged";
    t.note = "the file is back";
    return;
  }
  const ChangeStatus c = DeleteEntryIf(t.name, [&](const ConstFileEntryView& e) {
    return OlderThan(e.date(), o.removeDays);
  });
  t.result = ResultOf(c);
  t.note = c == ChangeStatus::kUnchanged ? "the entry's date changed meanwhile" : ChangeNote(c);
}

// A file without an entry, added with its description from the archive
// or the folder's lists. One whose archive read a signal cut short is left
// for the next run.
void ApplyAdd(const SyncOptions& o, const std::string& filesPath, const Lists& lists, Touch& t) {
  const Described d = Describe(filesPath, t.name, lists);
  if (d.interrupted) {
    t.result = "left out";
    t.note = "interrupted while its archive was read";
    return;
  }
  // Looked at again (not through a last link) just before the add: a file
  // deleted since the plan would become an offline entry.
  int64_t size = 0;
  if (!FileStillThere(filesPath, t.name, o.followLinks, size)) {
    t.result = "unchanged";
    t.note = "the file is gone (removed meanwhile)";
    return;
  }
  const UploadResult r = AddOrUpdate(filesPath, t.name, d, false, "", Options());
  t.result = r.outcome == UploadResult::kAdded ? "done" : "left out";
  if (r.reason == UploadResult::kLockRefused) t.note = "the directory stayed locked";
  else if (r.outcome != UploadResult::kAdded) t.note = "another node added it meanwhile";
  else if (d.description.present) t.note = "described: " + d.description.shortText;
}

// ---- reading an area ---------------------------------------------------------------

// The open directory's records, read by the engine's scan outside the
// lock (each change is confirmed under it); free records are marked free.
std::vector<std::vector<uint8_t>> ScanRecords() {
  FileSpecList all;
  ParseFileSpecs("*", all);
  const int32_t n = std::max<int32_t>(RecordCount(Dir().entries), 0);
  std::vector<std::vector<uint8_t>> records(size_t(n), std::vector<uint8_t>(FileEntryView::kSize, 0));
  for (auto& r : records) r[0] = 255;
  uint8_t buffer[FileEntryView::kSize];
  for (int32_t r = NextMatchingEntry(0, all, buffer); r != 0; r = NextMatchingEntry(r, all, buffer))
    std::copy(buffer, buffer + FileEntryView::kSize, records[size_t(r - 1)].begin());
  return records;
}

// ---- output -------------------------------------------------------------------------

// Pads UTF-8 text to `w` characters as shown (a name's code page 437
// letters take two or three bytes each).
std::string Pad(std::string s, size_t w) {
  size_t shown = 0;
  for (unsigned char c : s) shown += (c & 0xC0) != 0x80;
  if (shown < w) s.append(w - shown, ' ');
  return s + " ";
}

// The per-file action shape of every command, with what sync adds: the
// record, why the change is due, its result and the blocks of a size.
nlohmann::json TouchJson(const Touch& t) {
  FileAction a;
  a.name = t.name;
  a.action = t.action;
  a.note = t.note;
  if (t.result == "left out") a.reason = t.note.empty() ? t.why : t.note;
  nlohmann::json j = ActionJson(a);
  if (t.hostName) j["name"] = HostNameText(t.name);
  j["record"] = t.record ? nlohmann::json(t.record) : nlohmann::json(nullptr);
  j["why"] = DosTextToUtf8(t.why);
  j["result"] = t.result;
  if (t.action == "size" || t.action == "clear-offline") {
    j["fromBlocks"] = t.fromBlocks;
    j["toBlocks"] = t.toBlocks;
  }
  return j;
}

std::string TouchLine(const Touch& t) {
  std::string what = t.action;
  if (t.action == "size" || (t.action == "clear-offline" && t.fromBlocks != t.toBlocks))
    what += " " + std::to_string(t.fromBlocks) + "->" + std::to_string(t.toBlocks);
  std::string line = "  " + Pad(t.hostName ? HostNameText(t.name) : DosTextToUtf8(t.name), 12) + Pad(what, 20) + Pad(t.result, 9) + t.why;
  if (!t.note.empty()) line += " (" + t.note + ")";
  return line;
}

int Report(const SyncOptions& o, const std::vector<AreaSync>& areas) {
  int done = 0, leftOut = 0, failedAreas = 0;
  for (const AreaSync& a : areas) {
    if (!a.error.empty()) ++failedAreas;
    for (const Touch& t : a.touches) {
      if (t.result == "done" || t.result == "would") ++done;
      if (t.result == "left out" && t.action != "skip") ++leftOut;
    }
  }
  if (o.json) {
    nlohmann::json doc;
    doc["command"] = "sync";
    doc["dryRun"] = o.dryRun;
    nlohmann::json list = nlohmann::json::array();
    for (const AreaSync& a : areas) {
      nlohmann::json aj = AreaJson(a.place, a.filesPath);
      if (!a.error.empty()) aj["error"] = DosTextToUtf8(a.error);
      nlohmann::json ts = nlohmann::json::array();
      for (const Touch& t : a.touches) ts.push_back(TouchJson(t));
      aj["touched"] = ts;
      list.push_back(aj);
    }
    doc["areas"] = list;
    doc[o.dryRun ? "wouldChange" : "changed"] = done;
    doc["leftOut"] = leftOut;
    PrintDocument(doc);
  } else {
    for (const AreaSync& a : areas) {
      ReportLine((o.dryRun ? "Dry run, nothing is changed: area " : "Area ") + a.area +
                 (a.filesPath.empty() ? "" : " from " + a.filesPath));
      if (!a.error.empty()) ReportLine("  not synced: " + a.error);
      else if (a.touches.empty()) ReportLine("  in step");
      for (const Touch& t : a.touches) ReportLine(TouchLine(t));
    }
    ReportLine(FormatNumber(done, 6) + (o.dryRun ? " Change(s) Would Be Made" : " Change(s) Made"));
    ReportLine(FormatNumber(leftOut, 6) + " Change(s) Left Out");
  }
  if (failedAreas) return kExitFailed;
  return leftOut ? kExitProblems : kExitOk;
}

// ---- the two runs ----------------------------------------------------------------

// The preview of the matching areas: each read once under its lock.
int DryRun(const SyncOptions& o, const std::vector<Area>& matching) {
  std::vector<AreaSync> areas;
  for (const Area& place : matching) {
    AreaSync a;
    a.place = place;
    a.area = place.name;
    AreaContents contents;
    std::string error;
    if (!ReadAreaContents(place, false, contents, error)) {
      a.error = error;
      areas.push_back(a);
      continue;
    }
    a.filesPath = contents.filesPath;
    std::vector<std::vector<uint8_t>> records;
    for (const ListedEntry& e : contents.entries) records.push_back(e.bytes);
    std::vector<DiskFinding> findings;
    if (!FindDiskFindings(contents.filesPath, records, findings)) {
      a.error = "the files folder " + contents.filesPath + " does not exist";
    } else {
      std::string folder = contents.filesPath;
      NormalisePath(folder);
      Plan(o, folder, records, findings, a);
      a.error = MassRemovalRefusal(o, folder, records, findings, a.touches);
      if (!a.error.empty()) a.touches.clear();
      for (Touch& t : a.touches) {
        t.record = 0;  // the read is by name; record numbers are the engine's
        if (t.result.empty()) t.result = "would";
      }
    }
    areas.push_back(a);
  }
  return Report(o, areas);
}

// The upper-case names of the folder's files, listed once when a removal
// is planned (one pass over the folder instead of a search of all of it
// for every entry to remove).
std::set<std::string> ListedForRemovals(const std::string& folder, const std::vector<Touch>& touches) {
  std::set<std::string> present;
  for (const Touch& t : touches) {
    if (t.action != "remove") continue;
    std::vector<FolderFile> now;
    ListFolderFiles(folder, now);
    for (const FolderFile& f : now) present.insert(Upper(f.name));
    break;
  }
  return present;
}

// One area opened for change in `session`: planned from the scan, then
// each change made alone.
void SyncArea(const SyncOptions& o, EngineSession& session, EngineOutput& engine, AreaSync& a) {
  const AreaOpening opening = session.OpenArea(a.area);
  if (opening.state != AreaOpening::kOpen) {
    a.error = opening.state == AreaOpening::kNoDirectory        ? "no directory file"
              : opening.state == AreaOpening::kOtherInstallation ? opening.problem
                                                         : opening.entryPath + " " + opening.problem;
    return;
  }
  a.filesPath = FilesPath();
  std::string folder = a.filesPath;
  NormalisePath(folder);
  const std::vector<std::vector<uint8_t>> records = ScanRecords();
  std::vector<DiskFinding> findings;
  if (!FindDiskFindings(a.filesPath, records, findings)) {
    a.error = "the files folder " + a.filesPath + " does not exist";
    return;
  }
  Plan(o, folder, records, findings, a);
  a.error = MassRemovalRefusal(o, folder, records, findings, a.touches);
  if (!a.error.empty()) {
    a.touches.clear();
    return;
  }
  RunTestHook("SYNC_PLANNED");
  Lists lists;
  if (o.addOrphans) lists = LoadLists(folder);
  const std::set<std::string> present = ListedForRemovals(folder, a.touches);
  for (Touch& t : a.touches) {
    if (t.action == "remove")
      ApplyRemove(o, folder, present, t);
    else if (t.action == "add")
      ApplyAdd(o, folder, lists, t);
    else if (t.action != "skip")
      ApplyRefresh(t);
    RelayToStderr(engine.Take());
    CheckInterrupt();
  }
}

int Sync(const SyncOptions& o, const Installation& inst, const std::vector<Area>& matching,
         EngineSession& session) {
  EngineOutput& engine = session.Output();
  Options().dateMode = kKeepDate;
  Options().uploader = 0;
  std::vector<std::string> wanted;
  for (const Area& a : matching) wanted.push_back(a.name);
  const std::vector<std::string> names = session.AreaNames(wanted);
  if (names.empty()) {
    ErrorLine(NoAreaMatches(inst.areas, o.pattern));
    return kExitFailed;
  }
  std::vector<AreaSync> areas;
  for (const std::string& name : names) {
    AreaSync a;
    a.area = name;
    for (const Area& m : matching)
      if (StrCompareNoCase(m.name, name) == kOrderEqual) a.place = m;
    SyncArea(o, session, engine, a);
    areas.push_back(a);
  }
  return Report(o, areas);
}

bool ParseDays(const std::string& v, int& days) {
  if (v.empty() || v.size() > 5) return false;
  for (char c : v)
    if (c < '0' || c > '9') return false;
  days = std::stoi(v);
  return true;
}

// The option table of sync.
CommandSpec SyncSpec(SyncOptions& o) {
  auto flag = [](bool& b) {
    return [&b](const OptionUse&) {
      b = true;
      return Took::kYes;
    };
  };
  return {"sync",
          kSyncIntro,
          {{"remove-missing", 0, Arg::kAttached, "[=DAYS]",
            "kill the entries whose file is gone and whose date\n"
            "is more than DAYS days old (default: any date),\n"
            "releasing their long descriptions as K does",
            [&o](const OptionUse& u) {
              if (u.hasValue && !ParseDays(u.value, o.removeDays))
                return Refuse("sync", "invalid number of days '" + u.value + "'");
              o.removeMissing = true;
              return Took::kYes;
            }},
           {"add-orphans", 0, Arg::kNone, "",
            "add an entry for every file without one, with its\n"
            "description from the archive or the folder's\n"
            "FILES.BBS or DESCRIPT.ION, as 'fwadmin import' does",
            flag(o.addOrphans)},
           {"allow-mass-removal", 0, Arg::kNone, "",
            "let --remove-missing remove more than half of an\n"
            "area's entries, or all of them when the files\n"
            "folder is empty (refused otherwise, as a folder\n"
            "not mounted looks so)",
            flag(o.allowMassRemoval)},
           {"follow-links", 0, Arg::kNone, "",
            "with --add-orphans, add files that are symbolic\n"
            "links leading outside the files folder too (left\n"
            "out otherwise)",
            flag(o.followLinks)},
           {"dry-run", 0, Arg::kNone, "", "say what would be done; change nothing", flag(o.dryRun)},
           JsonOption("one JSON document instead of the report"),
           HomeOption("the BBS home directory (default: here, then VTBBS)"),
           HelpOption()},
          {27},
          kSyncOutro,
          "AREA-PATTERN",
          Operands::kOne};
}

class SyncCommand : public AdminCommand {
 public:
  CommandSpec Spec() override { return SyncSpec(o_); }
  int Validate(const CommandLine& line) override {
    o_.home = line.home;
    o_.json = line.json;
    o_.pattern = line.operands[0];
    return kExitOk;
  }
  unsigned Needs() const override { return kNeedsAreas | kWarnsFirst | (o_.dryRun ? 0u : kNeedsSession); }
  int Run(CommandContext& c) override {
    return o_.dryRun ? DryRun(o_, c.areas) : Sync(o_, c.inst, c.areas, *c.session);
  }

 private:
  SyncOptions o_;
};

}  // namespace

std::unique_ptr<AdminCommand> MakeSyncCommand() { return std::make_unique<SyncCommand>(); }

}  // namespace fw::admin
