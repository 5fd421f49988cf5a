// fwadmin move: entries of one area moved, with every field and their long
// descriptions, to another area, and their files from the source's files
// folder to the target's.
//
// One entry at a time: the intent (NAME.FWM beside the source directory,
// admin/move.h) is written and synced first; then the entry is inserted in
// the target, the file moved, the source's entry deleted, and the intent
// removed. Each directory change is one locked change of the BBS (entry
// file, the description file inside it). Any move finishes the intents
// that a killed run left before it plans its own, so that after a rerun
// every entry is in exactly one area with its file in that area's folder.
#include "admin/move.h"

#include <nlohmann/json.hpp>

#include "admin/area.h"
#include "admin/areadata.h"
#include "admin/commands.h"
#include "admin/installation.h"
#include "admin/options.h"
#include "admin/report.h"
#include "admin/session.h"
#include "directory/areareader.h"
#include "base/checksum.h"
#include "base/text.h"
#include "bbsdata/arealist.h"
#include "bbsdata/config.h"
#include "bbsdata/users.h"
#include "commands/areadir.h"
#include "directory/dirfile.h"
#include "directory/filespec.h"
#include "directory/textlines.h"
#include "host/console.h"
#include "host/dos.h"
#include "host/filemove.h"
#include "host/folderfiles.h"

namespace fw::admin {

// ---- the command --------------------------------------------------------------------

namespace {

const char kMoveIntro[] =
    "Usage: fwadmin move [OPTIONS] AREA PATTERN... --to AREA\n"
    "Move the entries of AREA whose names match a PATTERN (\"*\" and \"?\" allowed)\n"
    "to the area given by --to, each with every field (date, downloads, uploader,\n"
    "password, offline mark) and its long description, and its file from AREA's\n"
    "files folder to the target's (a rename on one file system, else a copy that\n"
    "is synced before the original goes). A name the target already has (an entry\n"
    "or a file) is refused and stays where it is; the others still move.\n"
    "Each change is made under the directory's lock, one entry at a time, so it is\n"
    "safe beside live nodes. A move killed at any moment is finished (or undone)\n"
    "by the next 'fwadmin move': each entry ends up in exactly one area.\n"
    "\n"
    "Options:\n";

const char kMoveOutro[] =
    "\n"
    "Exit codes:\n"
    "  0  every matching entry moved (or, with --dry-run, would move)\n"
    "  1  done, but an entry was refused or left out, or a PATTERN matched nothing\n"
    "  2  not done: bad arguments, no installation, an area that does not exist\n"
    "     or whose directory cannot be read, or an area change left unfinished by a\n"
    "     killed run (FILEDIR.FWI) that names either area (run it again first)\n";

struct MoveOptions {
  std::string source, target;
  std::vector<std::string> patterns;
  bool dryRun = false, json = false;
  std::string home;
  std::vector<Area> allAreas;  // every area: their directories may hold intents left behind
};

// One entry moved, to be moved, refused or left out, or an intent of an
// earlier run finished.
struct MoveItem {
  std::string name;
  std::string from, to;
  std::string result;  // "moved", "would move", "refused", "left out", "finished", "undone"
  std::string reason;
  bool withFile = false;
  int64_t bytes = 0;
};

std::string UpperName(const std::string& s) { return Upper(s); }

const Area* AreaNamed(const std::vector<Area>& areas, const std::string& name) {
  for (const Area& a : areas)
    if (StrCompareNoCase(a.name, name) == kOrderEqual) return &a;
  return nullptr;
}

std::string Folder(std::string dos) {
  NormalisePath(dos);
  return dos;
}

std::string JoinHost(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

bool SameDate(PackedDate a, PackedDate b) { return a.year == b.year && a.month == b.month && a.day == b.day; }

// The source's entry of the intent: its name and uploader (a node may
// change its date, downloads or description meanwhile; those are carried).
bool SourceEntry(const uint8_t* a, const uint8_t* b) {
  const ConstFileEntryView x(a), y(b);
  return x.name() == y.name() && x.uploader() == y.uploader();
}

// The target's entry that the move inserted, told apart from another entry
// of the name that the target had or got: its uploader and date too.
bool SameEntry(const uint8_t* a, const uint8_t* b) {
  return SourceEntry(a, b) && SameDate(ConstFileEntryView(a).date(), ConstFileEntryView(b).date());
}

// Whether a node changed a field of the entry that a move carries.
bool NodeChanged(const ConstFileEntryView& now, const ConstFileEntryView& was) {
  return now.downloads() != was.downloads() || now.description() != was.description() ||
         now.passwordHash() != was.passwordHash() || now.offline() != was.offline() ||
         now.blocks() != was.blocks() || !SameDate(now.date(), was.date());
}

// ---- the engine side ----------------------------------------------------------------

struct OpenedArea {
  bool ok = false;
  std::string why;
  std::string filesHost;  // the host folder of its files
};

OpenedArea OpenArea(const std::string& name) {
  OpenedArea o;
  const uint8_t* area = FindArea(name, kFileDirectories);
  std::string refusal;
  if (area == nullptr) {
    o.why = "there is no area " + name;
    return o;
  }
  const ConstAreaRecordView view(area);
  const HeaderCheck h = ProbeEntryFile(view.path() + view.name() + ".VT2");
  if (h.state == HeaderState::Unreadable || h.state == HeaderState::Damaged) {
    o.why = view.path() + view.name() + ".VT2 " + h.problem;
    return o;
  }
  if (OpenOwnAreaDirectory(area, refusal) != fw::AreaOpening::kOpen) {
    o.why = refusal.empty() ? "the directory of " + name + " cannot be opened" : refusal;
    return o;
  }
  o.filesHost = HostPathOf(Folder(FilesPath()));
  o.ok = !o.filesHost.empty();
  if (!o.ok) o.why = "the files folder of " + name + " is on a drive that is not mapped";
  return o;
}

enum class Insert { kInserted, kExists, kLockRefused };

// The entry with its long description as one locked change of the open
// directory: the description file locked inside the entry file's lock.
Insert InsertComplete(const MoveIntent& m) {
  RecordFile& f = Dir().entries;
  if (!Lock(f, 15)) return Insert::kLockRefused;
  uint8_t entry[FileEntryView::kSize];
  std::copy(m.entry.begin(), m.entry.end(), entry);
  const FileEntryView e(entry);
  e.setLongDescription(0);
  int32_t chain = 0;
  if (!m.longLines.empty()) {
    TextLineList* lines = NewLineList();
    for (const std::string& l : m.longLines) AddLine(lines, l);
    chain = WriteLongDescription(lines);
    DisposeLineList(lines);
    if (chain == 0) {
      Unlock(f);
      return Insert::kLockRefused;
    }
    e.setLongDescription(chain);
  }
  RecordNumber r = 0;
  const bool locked = InsertEntry(entry, r, true, true);
  Unlock(f);
  if (!locked) return Insert::kLockRefused;
  return r == 0 ? Insert::kExists : Insert::kInserted;
}

std::string LockNote() { return "the directory stayed locked; the next 'fwadmin move' finishes it"; }

// Takes the move of one entry from its intent to the end: the target's
// entry, the file, the source's entry, the intent removed. Used for a new
// move and for one a killed run left (the steps already done are seen and
// passed over). Where the move cannot go on, what it did is undone.
void FinishMove(const MoveIntent& m, IntentFile& intent, MoveItem& item) {
  item.name = m.name;
  item.from = m.source;
  item.to = m.target;
  item.withFile = !m.hostFile.empty();
  std::string why;
  auto drop = [&](const std::string& result, const std::string& reason) {
    item.result = result;
    item.reason = reason;
    if (!intent.Remove(why)) item.reason += (item.reason.empty() ? "" : "; ") + why;
  };
  uint8_t found[FileEntryView::kSize];

  OpenedArea src = OpenArea(m.source);
  if (!src.ok) return drop("left out", src.why);
  const bool inSource = FindListedEntry(m.name, found) != 0 && SourceEntry(found, m.entry.data());
  OpenedArea dst = OpenArea(m.target);
  if (!dst.ok) return drop("left out", dst.why);
  RecordNumber t = FindListedEntry(m.name, found);
  if (t != 0 && !SameEntry(found, m.entry.data())) return drop("refused", "the target area has an entry " + m.name);
  if (t == 0) {
    if (!inSource) return drop("left out", "the entry is no longer in " + m.source + " (a node changed it)");
    switch (InsertComplete(m)) {
      case Insert::kLockRefused: return drop("left out", "the directory of " + m.target + " stayed locked");
      case Insert::kExists: return drop("refused", "the target area has an entry " + m.name);
      case Insert::kInserted: break;
    }
  }
  // The file: from the source's files folder to the target's, once.
  if (!m.hostFile.empty()) {
    const std::string from = JoinHost(src.filesHost, m.hostFile), to = JoinHost(dst.filesHost, m.hostFile);
    PlainFile pf;
    const bool fromThere = LookAtPlainFile(from, pf);
    const bool toThere = LookAtPlainFile(to, pf);
    std::string trouble;
    RemoveLeftTemporary(to);
    if (fromThere && toThere) {
      if (!IsMovedCopy(from, to))
        trouble = "the target's files folder holds another file " + m.hostFile;
      else if (!RemovePlainFile(from, why))
        trouble = why;
    } else if (fromThere) {
      if (MoveFileNoReplace(from, to, why) != FileMoveResult::kMoved) trouble = why;
    }
    if (LookAtPlainFile(to, pf)) item.bytes = pf.size;
    if (!trouble.empty()) {
      // The entry goes back out of the target: it stays in the source with
      // its file.
      // Without its source entry (a node removed it meanwhile) the entry
      // cannot go back: the intent stays for the next move to try again.
      const ChangeStatus c = inSource ? DeleteEntryIf(m.name, [&](const ConstFileEntryView& e) {
        return SameEntry(e.data(), m.entry.data());
      })
                                      : ChangeStatus::kLockRefused;
      if (c == ChangeStatus::kLockRefused) {
        item.result = "left out";
        item.reason = trouble + "; " + LockNote();
        return;
      }
      return drop("left out", trouble);
    }
  }
  // The source's entry goes last. What a node changed in it meanwhile (a
  // download counted, a description updated) is carried to the target's
  // entry first, and the source's goes only as it was carried.
  if (inSource) {
    std::vector<uint8_t> carried = m.entry;
    ChangeStatus c = ChangeStatus::kUnchanged;
    for (int round = 0; round < 5 && c == ChangeStatus::kUnchanged; ++round) {
      if (!OpenArea(m.source).ok) {
        item.result = "left out";
        item.reason = "the directory of " + m.source + " cannot be opened again";
        return;
      }
      if (FindListedEntry(m.name, found) != 0 && SourceEntry(found, carried.data()) &&
          NodeChanged(ConstFileEntryView(found), ConstFileEntryView(carried.data()))) {
        const ConstFileEntryView now(found);
        EntryChange change;
        change.wanted = [&](const ConstFileEntryView& e) { return SameEntry(e.data(), carried.data()); };
        change.apply = [&](const FileEntryView& e) {
          e.setDownloads(now.downloads());
          e.setDescription(now.description());
          e.setPasswordHash(now.passwordHash());
          e.setOffline(now.offline());
          e.setBlocks(now.blocks());
        };
        if (!SameDate(now.date(), ConstFileEntryView(carried.data()).date())) change.date = now.date();
        if (!OpenArea(m.target).ok || ChangeEntry(0, m.name, change) != ChangeStatus::kChanged) {
          item.result = "left out";
          item.reason = "a node changed " + m.name + " meanwhile, and " + m.target + "'s entry could not take it: " +
                        LockNote();
          return;
        }
        std::copy(found, found + FileEntryView::kSize, carried.begin());
        if (!OpenArea(m.source).ok) continue;
      }
      c = DeleteEntryIf(m.name, [&](const ConstFileEntryView& e) {
        return SourceEntry(e.data(), carried.data()) && !NodeChanged(e, ConstFileEntryView(carried.data()));
      });
    }
    if (c == ChangeStatus::kLockRefused || c == ChangeStatus::kUnchanged) {
      item.result = "left out";
      item.reason = "moved, but " + m.source + "'s entry could not be removed: " + LockNote();
      return;
    }
  }
  drop("moved", "");
}

// The intents that killed runs left beside the areas' directories,
// finished (or undone) before anything new is planned.
bool FinishLeftIntents(const std::vector<Area>& areas, std::vector<MoveItem>& items) {
  bool allDone = true;
  for (const Area& a : areas) {
    const std::string path = MoveIntentPath(a);
    if (path.empty()) continue;
    IntentFile intent;
    std::string bytes, why;
    switch (intent.Open(path, kMaxIntentBytes, bytes, why)) {
      case IntentFile::Opened::kMissing: continue;
      case IntentFile::Opened::kBusy:
        NoteWarning(Problem(path, 0, "another move is running from " + a.name + "; its entries are left to it"));
        allDone = false;
        continue;
      case IntentFile::Opened::kRefused:
        NoteError(Problem(path, 0, why + "; move it away"));
        allDone = false;
        continue;
      case IntentFile::Opened::kOk: break;
    }
    MoveIntent m;
    MoveItem item;
    if (!DecodeMoveIntent(bytes, m)) {
      // Cut short while it was written: nothing of it was begun.
      intent.Remove(why);
      continue;
    }
    if (StrCompareNoCase(m.source, a.name) != kOrderEqual) {
      // Whole, but not this area's (a file renamed by hand): left as it is.
      NoteError(Problem(path, 0, "a move intent of area " + m.source + ", not of " + a.name + "; left as it is"));
      allDone = false;
      continue;
    }
    FinishMove(m, intent, item);
    if (item.result == "moved") item.result = "finished";
    else if (item.result == "refused") item.result = "undone";
    if (item.result == "left out") allDone = false;
    items.push_back(item);
  }
  return allDone;
}

// ---- planning -----------------------------------------------------------------------

struct Plan {
  std::vector<MoveIntent> moves;
  std::vector<MoveItem> refused;
  std::vector<std::string> unmatched;  // patterns that matched no entry
};

bool MakePlan(const MoveOptions& o, const Area& source, const Area& target, Plan& plan) {
  AreaContents from, to;
  std::string error;
  if (!ReadAreaForPlan(source, true, o.dryRun, from, error) || !ReadAreaForPlan(target, false, o.dryRun, to, error)) {
    ErrorLine("move: " + error);
    return false;
  }
  const std::string fromHost = HostPathOf(Folder(from.filesPath)), toHost = HostPathOf(Folder(to.filesPath));
  std::vector<bool> used(o.patterns.size(), false);
  for (const ListedEntry& e : from.entries) {
    const ConstFileEntryView v(e.bytes.data());
    const std::string name = v.name();
    bool match = false;
    for (size_t k = 0; k < o.patterns.size(); ++k)
      if (MatchWildcard(name, UpperName(o.patterns[k]))) match = used[k] = true;
    if (!match) continue;
    MoveItem item;
    item.name = name;
    item.from = source.name;
    item.to = target.name;
    bool taken = false;
    for (const ListedEntry& t : to.entries)
      if (ConstFileEntryView(t.bytes.data()).name() == name) taken = true;
    MoveIntent m;
    m.source = source.name;
    m.target = target.name;
    m.name = name;
    m.entry = e.bytes;
    m.longLines = e.longLines;
    // The file moves when it lies in the source's files folder (an entry
    // with a folder of its own keeps its file where it is).
    const std::string location = EntryLocation(Folder(from.filesPath), e.bytes.data());
    // Areas that share one files folder move the entry alone.
    if (!fromHost.empty() && location == Folder(from.filesPath) && !SameFolder(fromHost, toHost))
      m.hostFile = HostNameIn(fromHost, name);
    if (taken) {
      item.result = "refused";
      item.reason = "the target area has an entry " + name;
    } else if (!m.hostFile.empty()) {
      const std::string twin = toHost.empty() ? "" : HostNameIn(toHost, m.hostFile);
      if (toHost.empty() || !twin.empty()) {
        item.result = "refused";
        item.reason = toHost.empty() ? "the target's files folder is on a drive that is not mapped"
                                     : "the target's files folder holds a file " + twin;
      }
    }
    if (!item.result.empty()) {
      plan.refused.push_back(item);
      continue;
    }
    plan.moves.push_back(m);
  }
  for (size_t k = 0; k < o.patterns.size(); ++k)
    if (!used[k]) plan.unmatched.push_back(o.patterns[k]);
  return true;
}

// ---- output -------------------------------------------------------------------------

nlohmann::json ItemJson(const MoveItem& i) {
  FileAction a;
  a.name = i.name;
  a.action = i.result;
  if (i.result == "refused" || i.result == "left out") a.reason = i.reason;
  else a.note = i.reason;
  nlohmann::json j = ActionJson(a);
  j["from"] = DosJson(i.from);
  j["to"] = DosJson(i.to);
  j["withFile"] = i.withFile;
  j["bytes"] = i.bytes;
  return j;
}

int Report(const MoveOptions& o, const std::vector<MoveItem>& items, const Plan& plan) {
  int moved = 0, notMoved = 0;
  for (const MoveItem& i : items) {
    if (i.result == "moved" || i.result == "would move") ++moved;
    if (i.result == "refused" || i.result == "left out") ++notMoved;
  }
  for (const std::string& p : plan.unmatched) NoteWarning(Problem("", 0, "no entry of " + o.source + " matches '" + p + "'"));
  if (o.json) {
    nlohmann::json doc;
    doc["command"] = "move";
    doc["dryRun"] = o.dryRun;
    doc["source"] = DosJson(o.source);
    doc["target"] = DosJson(o.target);
    nlohmann::json list = nlohmann::json::array();
    for (const MoveItem& i : items) list.push_back(ItemJson(i));
    doc["entries"] = list;
    doc[o.dryRun ? "wouldMove" : "moved"] = moved;
    doc["notMoved"] = notMoved;
    PrintDocument(doc);
  } else {
    ReportLine((o.dryRun ? "Dry run, nothing is changed: move from " : "Move from ") + o.source + " to " +
               o.target);
    for (const MoveItem& i : items) {
      std::string line = "  " + DosTextToUtf8(i.name);
      if (line.size() < 15) line.append(15 - line.size(), ' ');
      line += " " + i.result;
      if (i.result == "finished" || i.result == "undone") line += " (an earlier move from " + i.from + " to " + i.to + ")";
      if (!i.reason.empty()) line += ": " + DosTextToUtf8(i.reason);
      ReportLine(line);
    }
    ReportLine(FormatNumber(moved, 6) + (o.dryRun ? " Entry(s) Would Be Moved" : " Entry(s) Moved"));
    ReportLine(FormatNumber(notMoved, 6) + " Entry(s) Not Moved");
  }
  for (const MoveItem& i : items)
    if (i.result == "refused" || i.result == "left out")
      ErrorLine("move: " + i.name + " not moved: " + i.reason);
  return notMoved || !plan.unmatched.empty() || HaveErrors() ? kExitProblems : kExitOk;
}

// ---- the runs -----------------------------------------------------------------------

// An area change that a killed run left (FILEDIR.FWI) may have renamed or
// taken out the source or the target half way: the directory files under
// one name, the record under the other. A move then could open the wrong
// directory, so it waits until the area command is run again. An intent
// that cannot be read is taken as one that concerns them.
std::string UnfinishedAreaChange(const std::string& dataPath, const std::string& source, const std::string& target) {
  const std::string path = dataPath + "FILEDIR.FWI";
  int handle = -1;
  if (Dos().Open(path, handle, true) != kDosOk) return "";
  uint8_t bytes[AreaIntentView::kSize] = {};
  const int rc = Dos().Read(handle, 0, bytes, sizeof bytes);
  Dos().Close(handle);
  const ConstAreaIntentView v(bytes);
  const auto names = [&](const std::string& n) {
    return !n.empty() && (StrCompareNoCase(n, source) == kOrderEqual || StrCompareNoCase(n, target) == kOrderEqual);
  };
  std::string change;
  const uint32_t sum = Crc32(bytes + AreaIntentView::kChecked, size_t(AreaIntentView::kSize - AreaIntentView::kChecked));
  if (rc == kDosOk && v.magic() == kAreaIntentMagic && v.checksum() == sum) {
    switch (v.operation()) {
      case kAreaAdd: {
        const std::string name = ConstAreaRecordView(v.areaRecord()).name();
        if (!names(name)) return "";
        change = "area add " + name;
        break;
      }
      case kAreaRename:
        if (!names(v.name()) && !names(v.newName())) return "";
        change = "area rename " + v.name() + " " + v.newName();
        break;
      case kAreaRemove:
        if (!names(v.name())) return "";
        change = "area remove " + v.name();
        break;
      default: break;
    }
  }
  if (change.empty())
    return path + " holds an area change that a killed run left and cannot be read; 'fwadmin check' shows the "
                  "areas; nothing was moved";
  return "'fwadmin " + change + "' was left unfinished by a killed run (" + path +
         "); running it again finishes it, then move again; nothing was moved";
}


int Move(const MoveOptions& o, const Area& source, const Area& target, EngineSession* session) {
  std::vector<MoveItem> items;
  Plan plan;
  if (o.dryRun) {
    if (!MakePlan(o, source, target, plan)) return kExitFailed;
    for (const MoveIntent& m : plan.moves) items.push_back({m.name, m.source, m.target, "would move", "", !m.hostFile.empty(), 0});
    items.insert(items.end(), plan.refused.begin(), plan.refused.end());
    return Report(o, items, plan);
  }
  EngineOutput& engine = session->Output();
  FinishLeftIntents(o.allAreas, items);
  RelayToStderr(engine.Take());
  if (!MakePlan(o, source, target, plan)) return kExitFailed;
  const std::string intentPath = MoveIntentPath(source);
  for (const MoveIntent& m : plan.moves) {
    MoveItem item{m.name, m.source, m.target, "", "", !m.hostFile.empty(), 0};
    IntentFile intent;
    std::string why;
    if (intentPath.empty() || !intent.Create(intentPath, EncodeMoveIntent(m), why)) {
      item.result = "left out";
      item.reason = intentPath.empty() ? "the directory of " + m.source + " is on a drive that is not mapped"
                                       : "an earlier move from " + m.source + " is unfinished (" + why + ")";
    } else {
      FinishMove(m, intent, item);
    }
    items.push_back(item);
    RelayToStderr(engine.Take());
    CheckInterrupt();
  }
  items.insert(items.end(), plan.refused.begin(), plan.refused.end());
  return Report(o, items, plan);
}

CommandSpec MoveSpec(MoveOptions& o) {
  return {"move",
          kMoveIntro,
          {{"to", 0, Arg::kValue, " AREA", "the target area (required)",
            [&o](const OptionUse& u) {
              if (u.missing || u.value.empty()) return Refuse("move", "option '--to' needs an area");
              o.target = u.value;
              return Took::kYes;
            }},
           {"dry-run", 0, Arg::kNone, "", "say what would be moved; change nothing",
            [&o](const OptionUse&) {
              o.dryRun = true;
              return Took::kYes;
            }},
           JsonOption("one JSON document instead of the report"),
           HomeOption("the BBS home directory (default: here, then VTBBS)"),
           HelpOption()},
          {27},
          kMoveOutro,
          "AREA",
          Operands::kOneOrMore};
}

class MoveCommand : public AdminCommand {
 public:
  CommandSpec Spec() override { return MoveSpec(o_); }
  int Validate(const CommandLine& line) override {
    if (o_.target.empty()) return AdminUsageError("move", "missing --to AREA");
    if (line.operands.size() < 2)
      return AdminUsageError("move", "missing PATTERN (the names of the entries to move)");
    o_.home = line.home;
    o_.json = line.json;
    o_.source = line.operands[0];
    o_.patterns.assign(line.operands.begin() + 1, line.operands.end());
    return kExitOk;
  }
  unsigned Needs() const override { return kNeedsAreas | kWarnsFirst | (o_.dryRun ? 0u : kNeedsSession); }
  // Both areas named, one each, before the engine starts.
  int Prepare(CommandContext& c) override {
    if (c.areas.size() != 1)
      return AdminUsageError("move", "AREA '" + o_.source + "' names more than one area");
    source_ = c.areas[0];
    const Area* target = AreaNamed(c.inst.areas, o_.target);
    if (target == nullptr) {
      ErrorLine(NoAreaMatches(c.inst.areas, o_.target));
      return kExitFailed;
    }
    if (target->record == source_.record) return AdminUsageError("move", "the source and the target are one area");
    target_ = *target;
    const std::string waiting = UnfinishedAreaChange(c.inst.dataPath, source_.name, target_.name);
    if (!waiting.empty()) {
      ErrorLine("move: " + waiting);
      return kExitFailed;
    }
    o_.source = source_.name;
    o_.target = target_.name;
    o_.allAreas = c.inst.areas;
    return kExitOk;
  }
  int Run(CommandContext& c) override { return Move(o_, source_, target_, c.session); }

 private:
  MoveOptions o_;
  Area source_, target_;
};

}  // namespace

bool ReadAreaForPlan(const Area& area, bool longDescriptions, bool dryRun, AreaContents& out, std::string& error) {
  if (!dryRun) return ReadAreaContents(area, longDescriptions, out, error);
  // A dry run reads what a killed run left as finished, writing nothing.
  SnapshotRequest request;
  request.longDescriptions = longDescriptions;
  request.order = EntryOrder::kNames;
  request.recovery = Recovery::kReadAsFinished;
  AreaSnapshot s;
  const SnapshotStatus status = ReadAreaSnapshot(area.directoryPath, area.name, request, s);
  if (status == SnapshotStatus::kRead) {
    out.filesPath = std::move(s.filesPath);
    out.entries = std::move(s.entries);
    return true;
  }
  return ReadAreaContents(area, longDescriptions, out, error);  // says why, as every reader does
}

std::unique_ptr<AdminCommand> MakeMoveCommand() { return std::make_unique<MoveCommand>(); }

}  // namespace fw::admin
