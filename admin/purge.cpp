// fwadmin purge: the entries of the matching areas that meet every given
// condition removed with their long descriptions, as K removes them. The
// files stay unless --delete-files or --move-files says otherwise; then the
// file goes first and the entry after it, so that a run killed between the
// two leaves an entry whose file is gone (the rerun removes it) and never a
// file without its entry that the next import would add again. Each removal
// is one locked change, on the entry as it is then (the conditions checked
// again under the lock), so live nodes go on working.
#include <algorithm>
#include <chrono>
#include <map>

#include <nlohmann/json.hpp>

#include "admin/areadata.h"
#include "admin/commands.h"
#include "admin/installation.h"
#include "admin/options.h"
#include "admin/move.h"
#include "admin/report.h"
#include "admin/session.h"
#include "base/text.h"
#include "bbsdata/arealist.h"
#include "bbsdata/config.h"
#include "bbsdata/users.h"
#include "commands/areadir.h"
#include "directory/areareader.h"
#include "directory/dirfile.h"
#include "host/console.h"
#include "host/filemove.h"
#include "host/folderfiles.h"
#include "host/timer.h"

namespace fw::admin {
namespace {

// Ends with the "Options:" heading because HelpText puts the rows directly behind the intro.
const char kPurgeIntro[] =
    "Usage: fwadmin purge [OPTIONS] AREA-PATTERN\n"
    "Remove the entries of the matching areas (\"*\" is every area) that meet every\n"
    "condition given (at least one is required), with their long descriptions.\n"
    "The files stay in the files folder unless --delete-files or --move-files is\n"
    "given. Each entry is removed alone under the directory's lock, on the entry\n"
    "as it is then, so it is safe beside live nodes.\n"
    "\n"
    "Options:\n";

const char kPurgeOutro[] =
    "\n"
    "Exit codes:\n"
    "  0  done (or, with --dry-run, nothing would be left out)\n"
    "  1  done, but an entry or a file was left out\n"
    "  2  not done: bad arguments, no installation, AREA-PATTERN matches no area,\n"
    "     an area whose directory cannot be read, a --move-files DIR that is not\n"
    "     a writable folder\n";

// -1 in a number means that the condition was not given, which leaves 0 as a real value:
// --keep-newest 0 keeps none, and --older-than 0 takes entries dated before today.
struct PurgeOptions {
  std::string pattern, home, moveDir;
  int olderThan = -1, downloadsBelow = -1, keepNewest = -1;
  bool deleteFiles = false, dryRun = false, json = false, quiet = false;
};

// One entry from plan to report. PlanArea fills it, with `file` already worded as the outcome that
// is planned; Apply then sets `result` and puts `file` back to "kept" when the file could not be
// dealt with. After planning, hostFile is a path that can be opened on the host, or empty when no
// plain file was found.
struct Removal {
  std::string name;
  std::string result;  // "removed", "would remove", "left out"
  std::string reason;  // why it was left out
  std::string why;     // which conditions it meets
  std::string file;    // "kept", "deleted", "moved", "none"
  std::string location;
  std::string date;
  int32_t downloads = 0;
  int64_t bytes = 0;   // the file's size (0 when there is none)
  std::string hostFile;
};

// The plan and outcome for one area. A non-empty error means that the area could not be read or
// opened; its removals are empty then, and the run ends as failed.
struct AreaPurge {
  Area place;
  std::string filesPath, error;
  std::vector<Removal> removals;
};

// Days since 1 January 1970, so that two dates can be subtracted. The year counts from 1900: year
// 95, month 3, day 1 is 1 March 1995 and gives 9190. A date that does not exist gives 0, which the
// callers treat as no date.
int64_t DaysOf(PackedDate d) {
  using namespace std::chrono;
  const year_month_day ymd{year(1900 + d.year), month(d.month), day(d.day)};
  if (!ymd.ok()) return 0;
  return sys_days(ymd).time_since_epoch().count();
}

// The conditions that do not depend on the other entries.
bool MeetsOwn(const PurgeOptions& o, const ConstFileEntryView& e, int64_t today) {
  // An entry without a valid date is of no age: never old enough.
  if (o.olderThan >= 0 && (DaysOf(e.date()) == 0 || !(today - DaysOf(e.date()) > o.olderThan))) return false;
  // Both limits are strict. With --downloads-below 1 only entries never downloaded pass; with
  // --older-than 30 an entry dated 30 days ago stays and one of 31 days ago goes.
  if (o.downloadsBelow >= 0 && !(e.downloads() < o.downloadsBelow)) return false;
  return true;
}

// Names the conditions given, in a fixed order, as "older than 30 days, fewer than 5 downloads".
// An entry has to meet them together, so the same text serves as the heading of an area and as the
// reason for each removal.
std::string Conditions(const PurgeOptions& o) {
  std::vector<std::string> c;
  if (o.olderThan >= 0) c.push_back("older than " + std::to_string(o.olderThan) + " days");
  if (o.downloadsBelow >= 0) c.push_back("fewer than " + std::to_string(o.downloadsBelow) + " downloads");
  if (o.keepNewest >= 0) c.push_back("not among the " + std::to_string(o.keepNewest) + " newest");
  std::string s;
  for (const std::string& x : c) s += (s.empty() ? "" : ", ") + x;
  return s;
}

// Adds a slash only where one is needed: "/a" and "/a/" both give "/a/X.ZIP", and an empty folder
// gives the bare name.
std::string JoinHost(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// The records in the date list's order, newest first (of one day, the
// entry added later first, as the BBS lists them); empty when the list
// cannot be read.
std::map<RecordNumber, size_t> DateListPlaces(const Area& area, bool dryRun) {
  SnapshotRequest request;
  request.order = EntryOrder::kDateList;
  // A dry run must not write, so it reads what a killed run left as if finished; a real run may
  // finish it on disk.
  request.recovery = dryRun ? Recovery::kReadAsFinished : Recovery::kFinish;
  AreaSnapshot s;
  std::map<RecordNumber, size_t> places;
  // A failed read leaves the map empty. Ties in PlanArea then have no place to go by and stay in
  // the order the entries were read.
  if (ReadAreaSnapshot(area.directoryPath, area.name, request, s) == SnapshotStatus::kRead)
    for (size_t k = 0; k < s.entries.size(); ++k) places.emplace(s.entries[k].record, k);
  return places;
}

// Decides what goes from one area without changing an entry or file. --keep-newest is applied
// first, over the whole area, and the other conditions only to what is left: of 10 entries with
// --keep-newest 3, the 3 newest are out of reach whatever their downloads, and the 7 others still
// have to pass MeetsOwn.
void PlanArea(const PurgeOptions& o, const AreaContents& c, int64_t today, AreaPurge& a) {
  // Pointers into `c.entries`, so the sort moves no records; they hold as long as `c` is not
  // changed.
  std::vector<const ListedEntry*> candidates;
  for (const ListedEntry& e : c.entries) candidates.push_back(&e);
  if (o.keepNewest >= 0) {
    // Newest first by date, ties in the date list's order (an entry off the
    // list after those on it).
    const std::map<RecordNumber, size_t> places = DateListPlaces(a.place, o.dryRun);
    // An entry off the list gets the map's size as its place, one more than the last index when
    // every record is listed once, and so sorts behind the listed ones of its day.
    auto place = [&](const ListedEntry* e) {
      auto it = places.find(e->record);
      return it == places.end() ? places.size() : it->second;
    };
    // An entry without a valid date counts as day 0 and lands behind those dated after 1970, so it
    // is among the first to fall outside the newest. The sort is stable, so two entries off the
    // list keep the order they were read in.
    std::stable_sort(candidates.begin(), candidates.end(), [&](const ListedEntry* x, const ListedEntry* y) {
      const int64_t dx = DaysOf(ConstFileEntryView(x->bytes.data()).date());
      const int64_t dy = DaysOf(ConstFileEntryView(y->bytes.data()).date());
      return dx != dy ? dx > dy : place(x) < place(y);
    });
    // The front holds the newest, and dropping it from the candidates is what keeps them. The
    // minimum stops at the end of a short list: 5 entries with --keep-newest 10 leave no
    // candidates and nothing is removed.
    candidates.erase(candidates.begin(), candidates.begin() + std::min<size_t>(candidates.size(), size_t(o.keepNewest)));
  }
  std::string folder = c.filesPath;
  // Normalised before use, because the entry's location is compared with this string below.
  NormalisePath(folder);
  const std::string host = HostPathOf(folder);
  for (const ListedEntry* e : candidates) {
    const ConstFileEntryView v(e->bytes.data());
    if (!MeetsOwn(o, v, today)) continue;
    Removal r;
    r.name = v.name();
    r.why = Conditions(o);
    r.date = IsoDate(v.date());
    r.downloads = v.downloads();
    r.location = EntryLocation(folder, e->bytes.data());
    // An entry may lie outside the area's own folder; its location is then mapped to a host path
    // by itself. An empty result means there is no folder to look in, and the entry is planned
    // without a file.
    const std::string where = r.location == folder ? host : HostPathOf(r.location);
    if (!where.empty()) r.hostFile = HostNameIn(where, r.name);
    PlainFile f;
    // hostFile is a bare name up to this test and a full path after it. If no plain file is there
    // it is cleared, which makes Apply go straight to the entry.
    if (!r.hostFile.empty() && LookAtPlainFile(JoinHost(where, r.hostFile), f)) {
      r.bytes = f.size;
      r.hostFile = JoinHost(where, r.hostFile);
    } else {
      r.hostFile.clear();
    }
    // The order of the tests matters: without a file neither option can apply, so "none" comes
    // first. Validate has ruled out that both options are set.
    r.file = r.hostFile.empty() ? "none" : o.deleteFiles ? "deleted" : !o.moveDir.empty() ? "moved" : "kept";
    a.removals.push_back(r);
  }
  // The candidates may be in date order by now; sorting by name gives the same order of work and
  // report with or without --keep-newest.
  std::sort(a.removals.begin(), a.removals.end(), [](const Removal& x, const Removal& y) { return x.name < y.name; });
}

// The file first (deleted or moved), then the entry.
void Apply(const PurgeOptions& o, int64_t today, Removal& r) {
  std::string why;
  // Skipped when the files stay or none was found at planning time.
  if (!r.hostFile.empty() && (o.deleteFiles || !o.moveDir.empty())) {
    PlainFile f;
    // Looked at again, since time has passed since the plan. A file that has gone meanwhile is no
    // failure, and its entry is still removed.
    if (LookAtPlainFile(r.hostFile, f)) {
      bool ok;
      if (o.deleteFiles) {
        ok = RemovePlainFile(r.hostFile, why);
      } else {
        // The file keeps its host name in the new folder. Without a slash, npos + 1 wraps to 0 and
        // the whole string is taken.
        const size_t slash = r.hostFile.rfind('/');
        // Any result but kMoved counts as a failure, so a file that could not be moved keeps its
        // entry.
        ok = MoveFileNoReplace(r.hostFile, JoinHost(o.moveDir, r.hostFile.substr(slash + 1)), why) ==
             FileMoveResult::kMoved;
      }
      // Must return before the entry is touched: removing it now would leave a file without an
      // entry.
      if (!ok) {
        r.result = "left out";
        r.reason = why;
        r.file = "kept";
        return;
      }
    }
  }
  // Works on the directory that Purge has opened, as no area is passed. The condition is asked on
  // the entry as it is at that moment, not on the planned copy. Only the entry's own conditions
  // are asked again; which entries are the newest was settled in the plan.
  const ChangeStatus c =
      DeleteEntryIf(r.name, [&](const ConstFileEntryView& e) { return MeetsOwn(o, e, today); });
  switch (c) {
    case ChangeStatus::kChanged: r.result = "removed"; break;
    // The entry is gone as wanted, so this counts as removed. The reason appears in the text
    // report; RemovalJson passes a reason on only for entries left out.
    case ChangeStatus::kGone: r.result = "removed"; r.reason = "another node removed it meanwhile"; break;
    case ChangeStatus::kUnchanged:
      r.result = "left out";
      r.reason = "the entry changed meanwhile and no longer meets the conditions";
      break;
    case ChangeStatus::kLockRefused:
      r.result = "left out";
      r.reason = "the directory stayed locked";
      break;
  }
  // A failed file step has returned above, so "deleted" or "moved" here belongs to an entry that
  // outlived the step for its file.
  if (r.result == "left out" && r.file != "kept" && r.file != "none")
    r.reason += " (its file is " + r.file + " already; a rerun removes the entry)";
}

// Starts from the common action object and adds what purge alone reports. A missing date becomes
// null, not an empty string, so that a reader need not tell the two apart.
nlohmann::json RemovalJson(const Removal& r) {
  FileAction a;
  a.name = r.name;
  a.action = r.result;
  a.note = r.why;
  if (r.result == "left out") a.reason = r.reason;
  nlohmann::json j = ActionJson(a);
  j["date"] = r.date.empty() ? nlohmann::json(nullptr) : nlohmann::json(r.date);
  j["downloads"] = r.downloads;
  j["file"] = r.file;
  j["bytes"] = r.bytes;
  return j;
}

// Counts first, then prints one of the two forms, and turns the counts into the exit code.
// Whatever is not "left out" counts as removed, including "would remove", so a dry run needs no
// counting of its own.
int Report(const PurgeOptions& o, const std::vector<AreaPurge>& areas) {
  int removed = 0, leftOut = 0, failed = 0;
  int64_t freed = 0, listed = 0;
  for (const AreaPurge& a : areas) {
    if (!a.error.empty()) ++failed;
    for (const Removal& r : a.removals) {
      if (r.result == "left out") {
        ++leftOut;
        continue;
      }
      ++removed;
      // `listed` sums the files of the removed entries whatever became of them, `freed` those that
      // leave their folder. Two entries with files of 100 bytes give 200 and 0 when the files are
      // kept, 200 and 200 when they are moved or deleted.
      listed += r.bytes;
      if (r.file == "deleted" || r.file == "moved") freed += r.bytes;
    }
  }
  if (o.json) {
    nlohmann::json doc;
    doc["command"] = "purge";
    doc["dryRun"] = o.dryRun;
    doc["conditions"] = Conditions(o);
    doc["files"] = o.deleteFiles ? "delete" : !o.moveDir.empty() ? "move" : "keep";
    doc["moveTo"] = o.moveDir.empty() ? nlohmann::json(nullptr) : nlohmann::json(o.moveDir);
    nlohmann::json list = nlohmann::json::array();
    for (const AreaPurge& a : areas) {
      nlohmann::json aj = AreaJson(a.place, a.filesPath);
      if (!a.error.empty()) aj["error"] = DosTextToUtf8(a.error);
      nlohmann::json rs = nlohmann::json::array();
      for (const Removal& r : a.removals) rs.push_back(RemovalJson(r));
      aj["entries"] = rs;
      list.push_back(aj);
    }
    doc["areas"] = list;
    // The key itself differs, so a script that reads "removed" cannot take a dry run for a real
    // one.
    doc[o.dryRun ? "wouldRemove" : "removed"] = removed;
    doc["leftOut"] = leftOut;
    doc["fileBytes"] = listed;
    doc["freedBytes"] = freed;
    PrintDocument(doc);
  } else {
    // Quiet: an area with nothing removed and no problem is not named, and
    // a run that removed nothing says nothing at all.
    bool said = false;
    for (const AreaPurge& a : areas) {
      if (o.quiet && a.error.empty() && a.removals.empty()) continue;
      said = true;
      ReportLine((o.dryRun ? "Dry run, nothing is changed: area " : "Area ") + a.place.name + ": " + Conditions(o));
      if (!a.error.empty()) ReportLine("  not purged: " + a.error);
      else if (a.removals.empty()) ReportLine("  nothing to remove");
      for (const Removal& r : a.removals) {
        std::string line = "  " + DosTextToUtf8(r.name);
        if (line.size() < 15) line.append(15 - line.size(), ' ');
        line += " " + r.result + ", " + (r.date.empty() ? "no date" : r.date) + ", " +
                std::to_string(r.downloads) + " downloads, file " + r.file;
        if (r.bytes) line += " (" + std::to_string(r.bytes) + " bytes)";
        if (!r.reason.empty()) line += ": " + DosTextToUtf8(r.reason);
        ReportLine(line);
      }
    }
    // Outside quiet mode the totals are printed even when they are zero.
    if (said || !o.quiet) {
      ReportLine(FormatNumber(removed, 6) + (o.dryRun ? " Entry(s) Would Be Removed" : " Entry(s) Removed"));
      ReportLine(FormatNumber(leftOut, 6) + " Entry(s) Left Out");
      ReportLine(FormatNumber(freed, 12) + (o.dryRun ? " Byte(s) Would Be Freed" : " Byte(s) Freed") +
                 (o.deleteFiles || !o.moveDir.empty() ? "" : " (the files stay)"));
    }
  }
  // An area that failed outranks entries left out: with both, the exit code is the one for
  // failure.
  if (failed) return kExitFailed;
  return leftOut ? kExitProblems : kExitOk;
}

int64_t Today() {
  PackedDate today;
  TodayDate(today);
  return DaysOf(today);
}

// Runs in two passes: every matching area is read and planned before the first change is made, and
// a dry run ends between the two. A problem in one area is kept in its error and does not stop the
// others.
int Purge(const PurgeOptions& o, const std::vector<Area>& matching, EngineSession* session) {
  // Taken once, so that plan and recheck go by the same day even when the run passes midnight.
  const int64_t today = Today();
  std::vector<AreaPurge> areas;
  for (const Area& place : matching) {
    AreaPurge a;
    a.place = place;
    AreaContents contents;
    std::string error;
    // The `false` leaves out the long descriptions, which the plan does not use.
    if (!ReadAreaForPlan(place, false, o.dryRun, contents, error)) {
      a.error = error;
    } else {
      a.filesPath = contents.filesPath;
      PlanArea(o, contents, today, a);
      for (Removal& r : a.removals) r.result = "would remove";
    }
    areas.push_back(a);
  }
  // Has to come before the session is used: Needs() asks for none on a dry run.
  if (o.dryRun) return Report(o, areas);

  EngineOutput& engine = session->Output();
  for (AreaPurge& a : areas) {
    // An area without planned removals is not opened at all.
    if (!a.error.empty() || a.removals.empty()) continue;
    const uint8_t* area = FindArea(a.place.name, kFileDirectories);
    std::string refusal;
    if (area == nullptr || OpenOwnAreaDirectory(area, refusal) != fw::AreaOpening::kOpen) {
      a.error = refusal.empty() ? "the directory cannot be opened" : refusal;
      // The planned removals still say "would remove" and Report would count them as removed, so
      // they are dropped.
      a.removals.clear();
      continue;
    }
    for (Removal& r : a.removals) {
      Apply(o, today, r);
      // Passed on after each entry and kept apart from the report, which must stay one whole
      // document with --json.
      RelayToStderr(engine.Take());
      // Stands between entries, so that it does not come between the step for a file and the one
      // for its entry.
      CheckInterrupt();
    }
  }
  CloseDirectory();
  // Said apart from the report, so these lines come with --json as well.
  for (const AreaPurge& a : areas)
    for (const Removal& r : a.removals)
      if (r.result == "left out") ErrorLine("purge: " + a.place.name + " " + r.name + " left out: " + r.reason);
  return Report(o, areas);
}

// Digits only, so "-1" cannot bring back the value for "not given". Six digits at most, up to
// 999999, keep std::stoi within an int. `n` is unchanged on failure.
bool ParseCount(const std::string& v, int& n) {
  if (v.empty() || v.size() > 6 || v.find_first_not_of("0123456789") != std::string::npos) return false;
  n = std::stoi(v);
  return true;
}

// The setters in the returned table write straight into `o`, so it has to outlive the spec and
// must not move.
CommandSpec PurgeSpec(PurgeOptions& o) {
  auto number = [](const char* name, int& into) {
    // `name` is captured as a pointer and `into` as a reference to a field of the options; both
    // outlast this helper call, because the names are string literals.
    return [name, &into](const OptionUse& u) {
      if (u.missing) return Refuse("purge", std::string("option '--") + name + "' needs a number");
      if (!ParseCount(u.value, into))
        return Refuse("purge", "invalid number '" + u.value + "' for --" + name);
      return Took::kYes;
    };
  };
  auto flag = [](bool& b) {
    return [&b](const OptionUse&) {
      b = true;
      return Took::kYes;
    };
  };
  return {"purge",
          kPurgeIntro,
          {{"older-than", 0, Arg::kValue, " DAYS", "entries dated more than DAYS days ago",
            number("older-than", o.olderThan)},
           {"downloads-below", 0, Arg::kValue, " N", "entries downloaded fewer than N times",
            number("downloads-below", o.downloadsBelow)},
           {"keep-newest", 0, Arg::kValue, " N", "all but the N newest entries of each area",
            number("keep-newest", o.keepNewest)},
           {"delete-files", 0, Arg::kNone, "", "delete the entries' files too", flag(o.deleteFiles)},
           {"move-files", 0, Arg::kValue, " DIR", "move the entries' files into DIR (never over a file)",
            [&o](const OptionUse& u) {
              // An empty folder is refused too, since an empty moveDir elsewhere means that the
              // option was not given.
              if (u.missing || u.value.empty()) return Refuse("purge", "option '--move-files' needs a folder");
              o.moveDir = u.value;
              return Took::kYes;
            }},
           {"dry-run", 0, Arg::kNone, "", "say what would be removed; change nothing", flag(o.dryRun)},
           {"quiet", 0, Arg::kNone, "",
            "say only the entries removed or left out and the\n"
            "problems: nothing at all when nothing was removed (for cron)",
            flag(o.quiet)},
           JsonOption("one JSON document instead of the report"),
           HomeOption("the BBS home directory (default: here, then VTBBS)"),
           HelpOption()},
          {27},
          kPurgeOutro,
          "AREA-PATTERN",
          Operands::kOne};
}

// Holds the options that its own table fills. Scanning the command line through Spec() has to come
// first; Validate, Needs and Run then read the result from the same object.
class PurgeCommand : public AdminCommand {
 public:
  CommandSpec Spec() override { return PurgeSpec(o_); }
  // Checks what a single setter cannot see: options that exclude or need one another. It also
  // copies the home, the pattern and --json, which the scanner handles itself, into the options.
  int Validate(const CommandLine& line) override {
    if (o_.olderThan < 0 && o_.downloadsBelow < 0 && o_.keepNewest < 0)
      return AdminUsageError("purge", "give at least one condition (--older-than, --downloads-below, --keep-newest)");
    if (o_.deleteFiles && !o_.moveDir.empty())
      return AdminUsageError("purge", "--delete-files and --move-files exclude each other");
    // Asked before any area is read, and on a dry run too, so a wrong folder shows up before the
    // first entry is touched.
    if (!o_.moveDir.empty() && !IsWritableFolder(o_.moveDir))
      return AdminUsageError("purge", "--move-files " + o_.moveDir + " is not a writable folder");
    if (o_.quiet && line.json) return AdminUsageError("purge", "give either --quiet or --json, not both");
    SetQuietRun(o_.quiet);
    o_.home = line.home;
    o_.json = line.json;
    // Present for certain after a scan, as Operands::kOne lets exactly one operand through.
    o_.pattern = line.operands[0];
    return kExitOk;
  }
  // The answer depends on --dry-run and so holds only once the options have been scanned.
  unsigned Needs() const override { return kNeedsAreas | kWarnsFirst | (o_.dryRun ? 0u : kNeedsSession); }
  int Run(CommandContext& c) override { return Purge(o_, c.areas, c.session); }

 private:
  PurgeOptions o_;
};

}  // namespace

std::unique_ptr<AdminCommand> MakePurgeCommand() { return std::make_unique<PurgeCommand>(); }

}  // namespace fw::admin
