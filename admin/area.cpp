// fwadmin area add|rename|remove (see admin/area.h for the order of the
// steps and why).
#include "admin/area.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "admin/commands.h"
#include "admin/installation.h"
#include "admin/moveintent.h"
#include "admin/options.h"
#include "admin/report.h"
#include "base/checksum.h"
#include "base/text.h"
#include "bbsdata/arealist.h"
#include "bbsdata/config.h"
#include "directory/areareader.h"
#include "directory/dirfile.h"
#include "host/console.h"
#include "host/dos.h"
#include "host/folderfiles.h"
#include "host/timer.h"
#include "recfile/journal.h"
#include "recfile/layout.h"
#include "recfile/recfile.h"
#include "recfile/redo.h"
#include "recfile/tree.h"

namespace fw::admin {
namespace {

using A = AreaRecordView;
using I = AreaIntentView;

constexpr const char* kIntentFile = "FILEDIR.FWI";
// Lies in the same folder as the intent file, so the rename that puts it in place stays within one
// file system.
constexpr const char* kIntentTemp = "FILEDIR.FW$";
constexpr const char* kIndexFile = "FILEDIR.SQX";
// 46 tries with 9 ticks after each make 414 ticks, which at the PC's 18.2 a second is close to 23
// seconds.
constexpr int kLockAttempts = 46;  // as the record engine's region lock: about 23 s
constexpr int kLockPause = 9;
constexpr uint32_t kCopyChunk = 1u << 16;

// Whatever the search answers other than kDosOk counts as absent, so a false here can also mean
// that the folder could not be searched.
bool Exists(const std::string& path) {
  SearchRec rec;
  return Dos().FindFirst(path, kAttrPlainFiles, rec) == kDosOk;
}

// Goes by whether the folder can be listed; what the list holds is not looked at.
bool FolderExists(const std::string& folder) {
  std::vector<FolderFile> files;
  return ListFolderFiles(folder, files);
}

// True for "C:\BBS\" and for a bare "C:". The cast is needed because isalpha is undefined for
// negative values, which a plain char above 127 may have.
bool IsDosDrivePath(const std::string& p) {
  return p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':';
}

// "C:\BBS" gains a separator, but "C:" does not: a backslash there would turn the drive's current
// folder into its root. An empty path stays empty for a like reason, as a lone separator names the
// root.
std::string WithSeparator(std::string p, char sep) {
  if (!p.empty() && p.back() != '/' && p.back() != '\\' && p.back() != ':') p += sep;
  return p;
}

// The files an area's directory pair consists of, in the order a rename
// or a move aside takes them: the entry file first, so that a node that
// still reads the old record meets no entry file (and makes nothing), and
// each file's journals right after it.
std::vector<std::string> DirectoryFiles(const std::string& folder, const std::string& name) {
  // The fixed order lets callers pair the lists of two names or two folders by index. Element 0
  // must stay the entry file, because ApplyRename and ApplyRemove lock that one before they touch
  // the others.
  const std::string vt2 = folder + name + ".VT2", edf = folder + name + ".EDF";
  return {vt2, RedoJournalPath(vt2), JournalPath(vt2), edf, RedoJournalPath(edf)};
}

// A journal beside the directory files that a killed run left unfinished:
// a balance journal, or a redo record that was not cleared. "" when none.
std::string UnfinishedJournal(const std::string& folder, const std::string& name) {
  const std::string vt2 = folder + name + ".VT2", edf = folder + name + ".EDF";
  // The balance journal counts by its mere presence, while a redo record is judged by its first
  // four bytes.
  if (Exists(JournalPath(vt2))) return JournalPath(vt2);
  for (const std::string& redo : {RedoJournalPath(vt2), RedoJournalPath(edf)}) {
    int handle = -1;
    if (Dos().Open(redo, handle, true) != kDosOk) continue;
    uint8_t magic[4] = {};
    const int rc = Dos().Read(handle, 0, magic, sizeof magic);
    Dos().Close(handle);
    if (rc == kDosShortRead) continue;  // empty: nothing to finish
    // Four zero bytes mark a cleared record. A read that fails for another reason is reported as
    // unfinished too, so that doubt stops the change.
    if (rc != kDosOk || magic[0] != 0 || magic[1] != 0 || magic[2] != 0 || magic[3] != 0) return redo;
  }
  return "";
}

// The tree's node count of an entry file, read without the engine. False
// when the file cannot be read as one.
bool EntryCount(const std::string& vt2, int32_t& count) {
  // The probe comes first, so the tree header is taken only from a file that passed as an entry
  // file. `count` is left as it was on false.
  const HeaderCheck h = ProbeEntryFile(vt2);
  if (h.state != HeaderState::Ok) return false;
  int handle = -1;
  if (Dos().Open(vt2, handle, true) != kDosOk) return false;
  uint8_t tree[TreeHeaderView::kSize] = {};
  const int rc = Dos().Read(handle, TreeHeaderView::kFileOffset, tree, sizeof tree);
  Dos().Close(handle);
  if (rc != kDosOk) return false;
  count = ConstTreeHeaderView(tree).nodeCount();
  return true;
}

// How this installation writes its stored paths: DOS drive paths (the
// data path is one, and names the home) or host paths.
struct PathForm {
  bool dos = false;
  std::string home;    // the home as stored: "C:\BBS\" or "/srv/bbs/"; "" when not known
  std::string hostHome;  // the home as a full host path, with '/'
};

// With the data path "C:\BBS\" the home counts as known only if that path translates to the same
// host folder as the installation's home. Otherwise `home` stays empty, and StoredFolder then
// accepts nothing but an explicit DOS path.
PathForm FormOf(const Installation& inst) {
  PathForm f;
  f.hostHome = FullHome(inst);
  if (!IsDosDrivePath(inst.dataPath)) {
    f.home = f.hostHome;
    return f;
  }
  f.dos = true;
  std::string host;
  if (TranslatePath(inst.dataPath, host) && WithSeparator(Dos().FullPath(host), '/') == f.hostHome)
    f.home = WithSeparator(inst.dataPath, '\\');
  return f;
}

// The stored form of a folder: `given` (a DOS path as typed, or a host
// path), or HOME/`sub`/NAME/ when none was given.
bool StoredFolder(const PathForm& form, const std::string& given, const std::string& sub,
                  const std::string& name, const char* option, std::string& out, std::string& error) {
  if (given.empty()) {
    if (form.home.empty()) {
      error = "the data path names a DOS drive but not the home, so the default folder is not known; give " +
              std::string(option) + " as a DOS path";
      return false;
    }
    // With the home "C:\BBS\", the sub "areas" and the name GAMES this gives
    // "C:\BBS\areas\GAMES\"; with "/srv/bbs/" it gives "/srv/bbs/areas/GAMES/".
    out = form.home + sub + (form.dos ? "\\" : "/") + name + (form.dos ? "\\" : "/");
  } else if (IsDosDrivePath(given)) {
    out = WithSeparator(given, '\\');
  } else {
    // Made absolute before it is stored, since a relative path would depend on the folder the
    // command was run in.
    const std::string full = WithSeparator(Dos().FullPath(given), '/');
    if (!form.dos) {
      out = full;
    } else if (!form.home.empty() && full.compare(0, form.hostHome.size(), form.hostHome) == 0) {
      // Both sides end in a separator, so a neighbour such as "/srv/bbs2/" does not pass as being
      // inside "/srv/bbs/". The path "/srv/bbs/extra/" loses its first 9 characters here and is
      // stored as "C:\BBS\extra\".
      std::string rest = full.substr(form.hostHome.size());
      std::replace(rest.begin(), rest.end(), '/', '\\');
      out = form.home + rest;
    } else {
      error = "this installation stores DOS paths; give " + std::string(option) +
              " as a DOS path, or as a folder inside the home";
      return false;
    }
  }
  // The limit applies to the stored form, which may be shorter or longer than the host path,
  // because the stored form is what the record holds.
  if (out.size() > size_t(A::kPathCap)) {
    error = "the folder's path is too long: " + std::string(option) + " \"" + out + "\" has " +
            std::to_string(out.size()) + " characters, at most " + std::to_string(A::kPathCap) + " fit";
    return false;
  }
  return true;
}

// 7 gives "07". Digits above the tens are dropped, so the year is not passed through here.
std::string TwoDigits(int n) { return std::string(1, char('0' + n / 10 % 10)) + char('0' + n % 10); }

// HOME/removed/NAME-YYYYMMDD-HHMMSS/, or with -2, -3, ... when taken.
std::string AsideFolder(const PathForm& form, const std::string& name) {
  // The clock is read while planning and the resulting folder goes into the intent. A removal
  // taken up later therefore continues into the same folder, although the time has moved on.
  const DosDate d = Dos().GetDate();
  const DosTime t = Dos().GetTime();
  const std::string base = form.hostHome + "removed/" + name + "-" + std::to_string(d.year) +
                           TwoDigits(d.month) + TwoDigits(d.day) + "-" + TwoDigits(t.hour) +
                           TwoDigits(t.minute) + TwoDigits(t.second);
  std::string folder = base + "/";
  // The plain name is tried first, then -2, -3 and so on. Nothing is created here; ApplyRemove
  // makes the folder.
  for (int n = 2; FolderExists(folder) && n < 1000; ++n) folder = base + "-" + std::to_string(n) + "/";
  return folder;
}

// ---- The intent file ---------------------------------------------------------------

uint32_t IntentChecksum(const uint8_t* bytes) {
  // The sum starts at kChecked, past the field that holds the checksum itself. If it covered that
  // field, storing the result would change the value ReadIntent compares it with.
  return Crc32(bytes + I::kChecked, size_t(I::kSize - I::kChecked));
}

// Written whole under a temporary name, synced and renamed into place, so
// that the intent on disk is always whole.
bool WriteIntent(const std::string& dataPath, uint8_t* bytes, std::string& error) {
  const I view(bytes);
  // The magic and the checksum are filled in here, so the planners set just the fields of their
  // operation. The checksum has to come after all of those.
  view.setMagic(kAreaIntentMagic);
  view.setChecksum(IntentChecksum(bytes));
  const std::string temp = dataPath + kIntentTemp;
  int handle = -1;
  // Never through a link: a temporary file a killed run left is ours to delete.
  Dos().Delete(temp);
  int rc = Dos().CreateNew(temp, handle);
  if (rc == kDosOk) {
    BinaryFile file{handle, temp};
    rc = Dos().Write(handle, 0, bytes, I::kSize);
    // Synced before the rename; the other way round, the final name could survive a crash while
    // its contents had not reached the disk.
    if (rc == kDosOk) CommitFile(file);
    Dos().Close(handle);
  }
  // From this rename on the change is binding: a run killed later is finished by the next one. Up
  // to here no area file has been touched, which is why the message can say that nothing was
  // changed.
  if (rc == kDosOk) rc = Dos().Rename(temp, dataPath + kIntentFile);
  if (rc != kDosOk) {
    Dos().Delete(temp);
    error = "cannot write " + dataPath + kIntentFile + " (DOS error " + std::to_string(rc) + "); nothing was changed";
    return false;
  }
  return true;
}

enum class IntentState { kNone, kFound, kDamaged };

// A file that cannot be opened counts as no intent. One that opens must have the exact size, the
// magic, the right checksum and a known operation, or it is damaged. The range check on the
// operation is what lets IntentText and Apply treat their default case as a removal.
IntentState ReadIntent(const std::string& dataPath, uint8_t* bytes) {
  int handle = -1;
  if (Dos().Open(dataPath + kIntentFile, handle, true) != kDosOk) return IntentState::kNone;
  int64_t size = 0;
  int rc = Dos().FileSize(handle, size);
  if (rc == kDosOk && size != I::kSize) rc = kDosShortRead;
  if (rc == kDosOk) rc = Dos().Read(handle, 0, bytes, I::kSize);
  Dos().Close(handle);
  const ConstAreaIntentView view(bytes);
  if (rc != kDosOk || view.magic() != kAreaIntentMagic || view.checksum() != IntentChecksum(bytes) ||
      view.operation() < kAreaAdd || view.operation() > kAreaRemove)
    return IntentState::kDamaged;
  return IntentState::kFound;
}

// Worded like the command that asked for the change, for quoting in messages. An add takes its
// name from the area record the intent carries.
std::string IntentText(const uint8_t* bytes) {
  const ConstAreaIntentView v(bytes);
  switch (v.operation()) {
    case kAreaAdd: return "area add " + ConstAreaRecordView(v.areaRecord()).name();
    case kAreaRename: return "area rename " + v.name() + " " + v.newName();
    default: return "area remove " + v.name();
  }
}

// ---- Steps ---------------------------------------------------------------------------

// The area file and the area commands' own lock on it.
struct AreaFile {
  RecordFile f;
  bool commandLock = false;
  AreaFile() { InitRecordFile(f); }
  // The region is unlocked while the handle is still open, and the file is closed after that. As
  // this runs on each way out of ChangeArea, no return there needs to give the lock back by hand.
  ~AreaFile() {
    if (commandLock) Dos().LockRegion(f.file.handle, true, kAreaCommandRegion, 12);
    CloseRecordFile(f);
  }
  // A copy would unlock the region and close the handle a second time.
  AreaFile(const AreaFile&) = delete;
  AreaFile& operator=(const AreaFile&) = delete;
};

// Waits for another area command to finish. An answer other than a lock violation or a denied
// access ends the wait at once, since waiting would not change it. The flag set on success tells
// the destructor to unlock. The record lock that LockAreas takes is a separate one.
bool TakeCommandLock(AreaFile& areas, std::string& error) {
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    const int rc = Dos().LockRegion(areas.f.file.handle, false, kAreaCommandRegion, 12);
    if (rc == kDosOk) {
      areas.commandLock = true;
      return true;
    }
    if (rc != kDosLockViolation && rc != kDosAccessDenied) break;
    WaitTicks(kLockPause);
  }
  error = "another area command is changing " + areas.f.file.path + "; try again";
  return false;
}

// The record file of one of the area's directory files, held locked for
// the moment its files are renamed or moved: a node in the middle of a
// change of the area finishes it first.
struct HeldDirectory {
  RecordFile f;
  bool locked = false;
  HeldDirectory() { InitRecordFile(f); }
  // Needed on the early returns between the renames as well: the lock goes back first, if Hold got
  // one, and then the file is closed.
  ~HeldDirectory() {
    if (locked) Unlock(f);
    CloseRecordFile(f);
  }
  HeldDirectory(const HeldDirectory&) = delete;
  HeldDirectory& operator=(const HeldDirectory&) = delete;
  // On false the object can be destroyed like any other, because `locked` tells the destructor
  // whether there is a lock to undo.
  bool Hold(const std::string& path) {
    SetRecordFilePath(f, path);
    if (!OpenRecordFile(f)) return false;
    locked = Lock(f, 0);
    return locked;
  }
};

// A file moved to `to` within a file system by a rename; across file
// systems copied to TO.part, synced, renamed to `to` and then deleted. A
// move killed midway and made again ends the same way.
bool MoveFile(const std::string& from, const std::string& to, std::string& error) {
  // A target that exists is taken for complete, since here a file gets that name only through a
  // finished rename. What is left is to delete the source. For this to hold, `to` must be a name
  // that nothing else writes.
  if (Exists(to)) return Dos().Delete(from) == kDosOk || !Exists(from);  // copied before
  // Any failure of the rename leads to the copy below, not just a different file system; a real
  // obstacle then shows up as an error of one of its steps.
  if (Dos().Rename(from, to) == kDosOk) return true;
  const std::string part = to + ".part";
  int in = -1, out = -1;
  int rc = Dos().Open(from, in, true);
  if (rc == kDosOk) {
    Dos().Delete(part);  // a copy a killed run left
    rc = Dos().CreateNew(part, out);
  }
  int64_t size = 0;
  if (rc == kDosOk) rc = Dos().FileSize(in, size);
  std::vector<uint8_t> buffer(kCopyChunk);
  // A file of 150000 bytes is copied as 65536, 65536 and 18928 bytes; an empty file needs no turn.
  // The first error ends the loop through `rc`.
  for (int64_t at = 0; rc == kDosOk && at < size; at += kCopyChunk) {
    const uint32_t n = uint32_t(std::min<int64_t>(kCopyChunk, size - at));
    rc = Dos().Read(in, at, buffer.data(), n);
    if (rc == kDosOk) rc = Dos().Write(out, at, buffer.data(), n);
  }
  // The copy is synced, closed and renamed before the source is deleted, and each of these steps
  // but the closing depends on the ones before. At any moment at least one whole file exists under
  // `from` or `to`. The handles are closed after an error too.
  if (rc == kDosOk) rc = Dos().Commit(out);
  if (in >= 0) Dos().Close(in);
  if (out >= 0) Dos().Close(out);
  if (rc == kDosOk) rc = Dos().Rename(part, to);
  if (rc == kDosOk) rc = Dos().Delete(from);
  if (rc != kDosOk) {
    error = "cannot move " + from + " to " + to + " (DOS error " + std::to_string(rc) + ")";
    return false;
  }
  return true;
}

// The area index written again from the tree at once: it is deleted first
// (so that no node takes the old one for fresh meanwhile) and rebuilt the
// way every run rebuilds a missing one.
void DropAreaIndex() { Dos().Delete(DataPath() + kIndexFile); }
// Opening the list is what builds a missing index, and it is closed at once because just the file
// on disk is wanted. The callers have released the record lock by the time they come here.
void RebuildAreaIndex() {
  DropAreaIndex();
  OpenAreaList(kFileDirectories);
  CloseAreaList(kFileDirectories);
}

// A record file made empty under a temporary name and renamed into place.
bool MakeRecordFile(const std::string& path, uint16_t recordSize, int32_t extension,
                    const uint8_t* header, std::string& error) {
  // "GAMES.VT2" is built as "GAMES.VT$" in the same folder. A leftover of that name is deleted
  // first.
  const std::string temp = path.substr(0, path.size() - 1) + "$";
  Dos().Delete(temp);
  {
    RecordFile f;
    InitRecordFile(f);
    SetRecordFilePath(f, temp);
    SetRecordLayout(f, recordSize, extension);
    if (!CreateRecordFile(f, 0)) {
      error = "cannot create " + temp + " (DOS error " + std::to_string(IoStatus()) + ")";
      return false;
    }
    // The entry file has this extra header; the description file is made with a null pointer
    // instead.
    if (header != nullptr) WriteAt(f.file, header, DirectoryHeaderView::kFileOffset, DirectoryHeaderView::kSize);
    // On disk and closed before the rename, so a file under its final name is complete. ApplyAdd
    // relies on this when it skips a file that exists.
    CommitFile(f.file);
    CloseRecordFile(f);
  }
  const int rc = Dos().Rename(temp, path);
  if (rc != kDosOk) {
    Dos().Delete(temp);
    error = "cannot rename " + temp + " to " + path + " (DOS error " + std::to_string(rc) + ")";
    return false;
  }
  return true;
}

// The record of `name` in the tree, or 0 (with the record in `out`).
RecordNumber FindInTree(RecordFile& areas, const std::string& name, uint8_t* out) {
  // `key` starts as a record with nothing but the name set, and after a hit it holds the whole
  // record found, which is then copied out. `out` is untouched when the name is not there.
  uint8_t key[A::kSize] = {};
  A(key).setName(name);
  const TreeSearchResult s = TreeSearch(areas, key, AreaCompare);
  if (s.lastResult != 1) return 0;
  std::memcpy(out, key, A::kSize);
  return s.lastVisited;
}

// This is the record file's own lock, which nodes take as well, so callers hold it just for the
// second look at the record and the change of the tree.
bool LockAreas(AreaFile& areas, std::string& error) {
  if (Lock(areas.f, 15)) return true;
  error = "the lock of " + areas.f.file.path + " cannot be had (a node holds it); nothing was changed there";
  return false;
}

// Each step can be repeated after a kill: an existing folder or file is skipped, and a record with
// this name and folder counts as inserted. `rep` lists what this run made itself, not what an
// earlier one did.
bool ApplyAdd(AreaFile& areas, const uint8_t* intent, AreaChangeReport& rep, std::string& error) {
  const ConstAreaIntentView v(intent);
  uint8_t record[A::kSize];
  // The whole record comes out of the intent, so finishing another run's add needs neither its
  // options nor the area it copied from.
  std::memcpy(record, v.areaRecord(), A::kSize);
  const ConstAreaRecordView area(record);
  const std::string name = area.name(), folder = area.path(), files = v.filesPath();
  for (const std::string& f : {folder, files}) {
    if (FolderExists(f)) continue;
    if (Dos().MakeDirectory(f) != kDosOk) {
      error = "cannot create the folder " + f;
      return false;
    }
    rep.madeFolders.push_back(f);
  }
  const std::string vt2 = folder + name + ".VT2", edf = folder + name + ".EDF";
  // The description file comes before the entry file, so that an entry file made here has its
  // partner beside it from the first moment.
  if (!Exists(edf)) {
    if (!MakeRecordFile(edf, FileEntryView::kSize, kDescriptionExtension, nullptr, error)) return false;
    rep.made.push_back(edf);
  }
  if (!Exists(vt2)) {
    uint8_t header[DirectoryHeaderView::kSize] = {};
    const DirectoryHeaderView h(header);
    h.setFilesPath(files);
    // The header's flags are copied into the index whenever the directory
    // is opened; they start as the record's, so the index keeps them.
    h.setAttribute(area.attribute());
    h.setFlags(area.flags());
    if (!MakeRecordFile(vt2, FileEntryView::kSize, DirectoryHeaderView::kSize, header, error)) return false;
    rep.made.push_back(vt2);
  }
  DropAreaIndex();
  if (!LockAreas(areas, error)) return false;
  uint8_t found[A::kSize];
  // Looked up under the lock, because the tree may have changed since the plan. With 0 the record
  // is still to be inserted; a record with this folder was put in by a killed run.
  RecordNumber r = FindInTree(areas.f, name, found);
  // A record of the name with another path is not this change's: another
  // program added the area meanwhile.
  const bool ours = r == 0 || ConstAreaRecordView(found).path() == folder;
  // The new record's number comes back in `r`; if it is still 0 below, the insertion has failed.
  if (r == 0) TreeInsert(areas.f, record, AreaCompare, 0, r);
  Unlock(areas.f);
  RebuildAreaIndex();
  if (!ours) {
    // The change cannot be made at all: it is given up.
    Dos().Delete(DataPath() + kIntentFile);
    error = "an area named " + ConstAreaRecordView(found).name() +
            " was added meanwhile by another program; the files made for this one are left in " + folder;
    return false;
  }
  if (r == 0) {
    error = "the area record of " + name + " could not be inserted";
    return false;
  }
  rep.record = r;
  rep.directoryPath = folder;
  rep.filesPath = files;
  return true;
}

// Renames the files first and the record after them, passing over what a killed run has done. If
// OLD.VT2 was renamed and OLD.EDF was not, the loop skips the first and renames the second. A
// record that already bears the new name counts as done.
bool ApplyRename(AreaFile& areas, const uint8_t* intent, AreaChangeReport& rep, std::string& error) {
  const ConstAreaIntentView v(intent);
  const std::string oldName = v.name(), newName = v.newName();
  const RecordNumber r = v.record();
  // Tested before ReadRecord, because the engine halts on a record beyond the end of a short file.
  if (!RecordInFile(areas.f, r)) {
    error = "record " + std::to_string(r) + " of " + areas.f.file.path + " is gone";
    return false;
  }
  uint8_t record[A::kSize];
  ReadRecord(areas.f, r, record);
  const std::string folder = ConstAreaRecordView(record).path();
  const std::vector<std::string> from = DirectoryFiles(folder, oldName), to = DirectoryFiles(folder, newName);
  {
    HeldDirectory held;
    // After a killed run the entry file may already have its new name, so whichever of the two
    // exists is locked.
    if (!held.Hold(Exists(from[0]) ? from[0] : to[0])) {
      error = "the entry file of " + oldName + " in " + folder + " cannot be opened and locked";
      return false;
    }
    for (size_t i = 0; i < from.size(); ++i) {
      if (!Exists(from[i])) continue;
      // A rename cut short leaves a file under one name, not both. Two files therefore have
      // different origins, and neither is overwritten.
      if (Exists(to[i])) {
        error = "both " + from[i] + " and " + to[i] + " exist; move one away by hand";
        return false;
      }
      const int rc = Dos().Rename(from[i], to[i]);
      if (rc != kDosOk) {
        error = "cannot rename " + from[i] + " to " + to[i] + " (DOS error " + std::to_string(rc) + ")";
        return false;
      }
      rep.moved.emplace_back(from[i], to[i]);
    }
  }
  DropAreaIndex();
  if (!LockAreas(areas, error)) return false;
  // Read again under the lock, since the first reading was made without it and may be out of date.
  ReadRecord(areas.f, r, record);
  const ConstAreaRecordView area(record);
  bool ok = true;
  if (!ConstRecordHeadView(record).isFree() && area.name() == oldName) {
    uint8_t other[A::kSize];
    // The new name must be absent and the old one must lead to this very record. Otherwise the
    // tree is left as it is and the intent stays.
    if (FindInTree(areas.f, newName, other) != 0 || FindInTree(areas.f, oldName, other) != r) {
      ok = false;
    } else {
      // Out of the tree and in again under the new key, in one change.
      uint8_t key[A::kSize];
      std::memcpy(key, record, A::kSize);
      // Deleted by way of a copy, because `record` is still needed for the insertion with the rest
      // of its bytes unchanged.
      TreeDelete(areas.f, key, AreaCompare);
      A(record).setName(newName);
      RecordNumber back = 0;
      // The old number is passed in so that the area keeps its record; a different number coming
      // back counts as failure.
      TreeInsert(areas.f, record, AreaCompare, r, back);
      ok = back == r;
    }
  } else if (ConstRecordHeadView(record).isFree() || area.name() != newName) {
    // Reached when the record is free or bears a third name. One that bears the new name leaves
    // `ok` true, as an earlier run has changed it already.
    ok = false;
  }
  Unlock(areas.f);
  RebuildAreaIndex();
  if (!ok) {
    error = "record " + std::to_string(r) + " of " + areas.f.file.path + " no longer holds " + oldName;
    return false;
  }
  rep.record = r;
  rep.directoryPath = folder;
  return true;
}

// Moves the directory files aside, then takes the record out of the tree. Files that are gone and
// a record already freed are passed over, so a second run ends in the same state. The files folder
// is not touched.
bool ApplyRemove(AreaFile& areas, const uint8_t* intent, AreaChangeReport& rep, std::string& error) {
  const ConstAreaIntentView v(intent);
  const std::string name = v.name(), aside = v.aside();
  const RecordNumber r = v.record();
  if (!RecordInFile(areas.f, r)) {
    error = "record " + std::to_string(r) + " of " + areas.f.file.path + " is gone";
    return false;
  }
  uint8_t record[A::kSize];
  ReadRecord(areas.f, r, record);
  const std::string folder = ConstAreaRecordView(record).path();
  // The folder may be there from a killed run, and its files then count as moved.
  if (!FolderExists(aside) && Dos().MakeDirectory(aside) != kDosOk) {
    error = "cannot create the folder " + aside;
    return false;
  }
  const std::vector<std::string> from = DirectoryFiles(folder, name);
  const std::vector<std::string> to = DirectoryFiles(aside, name);
  {
    HeldDirectory held;
    if (Exists(from[0])) held.Hold(from[0]);
    for (size_t i = 0; i < from.size(); ++i) {
      if (!Exists(from[i])) continue;
      // A plain rename would not do here, as the folder under the home can lie on another file
      // system than the area's own.
      if (!MoveFile(from[i], to[i], error)) return false;
      rep.moved.emplace_back(from[i], to[i]);
    }
  }
  DropAreaIndex();
  if (!LockAreas(areas, error)) return false;
  ReadRecord(areas.f, r, record);
  uint8_t found[A::kSize];
  // The tree is changed only if the record is in use, bears the name and is the one the tree finds
  // for it. After a killed run that got past this point the record is free, and the step is
  // skipped without an error.
  if (!ConstRecordHeadView(record).isFree() && ConstAreaRecordView(record).name() == name &&
      FindInTree(areas.f, name, found) == r) {
    uint8_t key[A::kSize];
    std::memcpy(key, record, A::kSize);
    TreeDelete(areas.f, key, AreaCompare);
    // Marked free but kept off the free chain, with its name and path: no
    // later area takes the record a node's old index may still name.
    RecordHeadView(record).setStatus(RecordHeadView::kFree);
    WriteRecord(areas.f, r, record);
  }
  Unlock(areas.f);
  RebuildAreaIndex();
  rep.record = r;
  rep.directoryPath = folder;
  rep.aside = aside;
  return true;
}

// The intent goes only when the whole change is in place; after a failure it stays for the next
// command. ApplyAdd has one case of its own, where it deletes the intent and gives the change up
// because the name was taken.
bool Apply(AreaFile& areas, const uint8_t* intent, AreaChangeReport& rep, std::string& error) {
  bool ok = false;
  switch (ConstAreaIntentView(intent).operation()) {
    case kAreaAdd: ok = ApplyAdd(areas, intent, rep, error); break;
    case kAreaRename: ok = ApplyRename(areas, intent, rep, error); break;
    default: ok = ApplyRemove(areas, intent, rep, error); break;
  }
  if (ok) Dos().Delete(DataPath() + kIntentFile);
  return ok;
}

// ---- Checks of a request -----------------------------------------------------------

const Area* Named(const std::vector<Area>& areas, const std::string& name) {
  // Case is ignored, so "games" finds GAMES. The pointer leads into `areas` and holds until that
  // vector changes, so it must not be kept across the reading of a new list.
  for (const Area& a : areas)
    if (StrCompareNoCase(a.name, name) == kOrderEqual) return &a;
  return nullptr;
}

// Completes a message, as in "the areas are DEMO, GAMES" or "there are none".
std::string AreaNames(const std::vector<Area>& areas) {
  std::string s;
  for (const Area& a : areas) s += (s.empty() ? "" : ", ") + a.name;
  return s.empty() ? "there are none" : "the areas are " + s;
}

// Reads an area record without the engine's halt on a short file.
bool ReadAreaRecord(const Installation& inst, RecordNumber r, uint8_t* out) {
  // A read-only look: no redo record is finished here.
  int handle = -1;
  if (Dos().Open(inst.dataPath + "FILEDIR.VT2", handle, true) != kDosOk) return false;
  uint8_t header[FileHeaderView::kSize] = {};
  int rc = Dos().Read(handle, 0, header, sizeof header);
  // Records are numbered from 1: with the data at byte 100 and records of 200 bytes, number 3
  // starts at 100 + 2 * 200 = 500. The 64-bit terms keep a high number from overflowing. After a
  // failed header read the offset is not used.
  const int64_t at = int64_t{ConstFileHeaderView(header).dataOffset()} +
                     int64_t{r - 1} * ConstFileHeaderView(header).recordSize();
  if (rc == kDosOk) rc = Dos().Read(handle, at, out, A::kSize);
  Dos().Close(handle);
  return rc == kDosOk;
}

// Everything an add is checked for, and the intent it would write.
bool PlanAdd(const AreaRequest& q, const Installation& inst, uint8_t* intent, AreaChangeReport& rep,
             std::string& error) {
  // CheckAreaName turns this copy into upper case, and that form is used from here on; q.name
  // keeps what was typed for the message.
  std::string name = q.name, why;
  if (!CheckAreaName(name, why)) {
    error = "'" + q.name + "' cannot be an area name: " + why;
    return false;
  }
  rep.name = name;
  if (const Area* a = Named(inst.areas, name)) {
    error = "an area named " + a->name + " exists already";
    return false;
  }
  uint8_t record[A::kSize] = {};
  const Area* like = nullptr;
  // An area named with --like must exist. Without the option the first area is copied, and with no
  // areas the record stays all zero.
  if (!q.like.empty()) {
    like = Named(inst.areas, q.like);
    if (like == nullptr) {
      error = "no area named '" + q.like + "' to copy from (" + AreaNames(inst.areas) + ")";
      return false;
    }
  } else if (!inst.areas.empty()) {
    like = &inst.areas.front();
  }
  if (like != nullptr) {
    if (!ReadAreaRecord(inst, like->record, record)) {
      error = "the record of " + like->name + " cannot be read";
      return false;
    }
    rep.likeArea = like->name;
  }
  // The links, the name and the path are the new area's; every other byte
  // belongs to the BBS and comes from the area copied.
  A(record).clearOwnBytes();
  const PathForm form = FormOf(inst);
  std::string folder, files;
  if (!StoredFolder(form, q.dir, "areas", name, "--dir", folder, error) ||
      !StoredFolder(form, q.files, "files", name, "--files", files, error))
    return false;
  const A view(record);
  view.setName(name);
  view.setPath(folder);
  // Refused here although ApplyAdd skips files that exist. In a real run an interrupted change has
  // been finished before the plan is made, so a file found now is not the work of a killed add.
  for (const std::string& f : {folder + name + ".VT2", folder + name + ".EDF"}) {
    if (Exists(f)) {
      error = f + " exists already: it belongs to no area of this name, so it is left alone; move it away first";
      return false;
    }
  }
  // Stricter than UnfinishedJournal alone: even a cleared redo file is refused, because it would
  // end up beside the new entry file.
  if (!UnfinishedJournal(folder, name).empty() || Exists(RedoJournalPath(folder + name + ".VT2"))) {
    error = "a journal of " + name + " lies in " + folder + "; move it away first";
    return false;
  }
  const I v(intent);
  v.setOperation(kAreaAdd);
  v.setName(name);
  v.setFilesPath(files);
  std::memcpy(v.areaRecord(), record, A::kSize);
  rep.directoryPath = folder;
  rep.filesPath = files;
  if (!FolderExists(folder)) rep.madeFolders.push_back(folder);
  if (!FolderExists(files)) rep.madeFolders.push_back(files);
  // Listed in the order in which ApplyAdd makes them, so a dry run and a real one read alike.
  rep.made = {folder + name + ".EDF", folder + name + ".VT2"};
  return true;
}

bool PlanRename(const AreaRequest& q, const Installation& inst, uint8_t* intent, AreaChangeReport& rep,
                std::string& error) {
  const Area* old = Named(inst.areas, q.name);
  if (old == nullptr) {
    error = "no area named '" + q.name + "' (" + AreaNames(inst.areas) + ")";
    return false;
  }
  std::string name = q.newName, why;
  if (!CheckAreaName(name, why)) {
    error = "'" + q.newName + "' cannot be an area name: " + why;
    return false;
  }
  // Filled in before the checks that follow, so that a refusal reported as JSON still shows which
  // area was meant.
  rep.name = old->name;
  rep.newName = name;
  rep.record = old->record;
  rep.directoryPath = old->directoryPath;
  // Also refuses a change of case alone, as the search for the new name then finds the area
  // itself.
  if (const Area* a = Named(inst.areas, name)) {
    error = "an area named " + a->name + " exists already";
    return false;
  }
  const std::string folder = old->directoryPath;
  rep.filesPath = PeekFilesPath(folder + old->name + ".VT2");
  const std::string journal = UnfinishedJournal(folder, old->name);
  if (!journal.empty()) {
    error = journal + " was left unfinished by a killed run; 'fwadmin sync " + old->name +
            "' finishes it (as does any run of fileward on the area), then rename again";
    return false;
  }
  const std::string move = UnfinishedMoveOf(inst.areas, old->name);
  if (!move.empty()) {
    error = move;
    return false;
  }
  // ApplyRename locks the entry file before renaming anything, and without one it would have
  // nothing to lock.
  if (!Exists(folder + old->name + ".VT2")) {
    error = "the entry file " + folder + old->name + ".VT2 is missing";
    return false;
  }
  const std::vector<std::string> from = DirectoryFiles(folder, old->name), to = DirectoryFiles(folder, name);
  // All five target names are tested, including those for which the old area has no file. `moved`
  // gets just the files that exist, in the order they will be renamed.
  for (size_t i = 0; i < to.size(); ++i) {
    if (Exists(to[i])) {
      error = to[i] + " exists already; a node would take it for the renamed area's; move it away first";
      return false;
    }
    if (Exists(from[i])) rep.moved.emplace_back(from[i], to[i]);
  }
  const I v(intent);
  v.setOperation(kAreaRename);
  v.setRecord(old->record);
  v.setName(old->name);
  v.setNewName(name);
  return true;
}

bool PlanRemove(const AreaRequest& q, const Installation& inst, uint8_t* intent, AreaChangeReport& rep,
                std::string& error) {
  const Area* area = Named(inst.areas, q.name);
  if (area == nullptr) {
    error = "no area named '" + q.name + "' (" + AreaNames(inst.areas) + ")";
    return false;
  }
  rep.name = area->name;
  rep.record = area->record;
  rep.directoryPath = area->directoryPath;
  const std::string folder = area->directoryPath, vt2 = folder + area->name + ".VT2";
  rep.filesPath = PeekFilesPath(vt2);
  const bool present = Exists(vt2);
  // EntryCount stands before the test of --force, so a forced removal still learns the number of
  // entries for its report. A missing entry file does not stop a removal.
  if (present && !EntryCount(vt2, rep.entries) && !q.force) {
    error = vt2 + " cannot be read, so whether it holds entries is not known; --force removes the area anyway";
    return false;
  }
  if (rep.entries > 0 && !q.force) {
    error = area->name + " still holds " + std::to_string(rep.entries) +
            (rep.entries == 1 ? " entry" : " entries") + "; --force removes it with them (its files stay)";
    return false;
  }
  const std::string journal = UnfinishedJournal(folder, area->name);
  // Forcing is possible because DirectoryFiles includes the journals, so they move aside together
  // with the files they belong to.
  if (!journal.empty() && !q.force) {
    error = journal + " was left unfinished by a killed run; 'fwadmin sync " + area->name +
            "' finishes it, or --force moves it aside with the directory files";
    return false;
  }
  // Not even --force: the entry would end in both areas or in none.
  const std::string move = UnfinishedMoveOf(inst.areas, area->name);
  if (!move.empty()) {
    error = move;
    return false;
  }
  rep.aside = AsideFolder(FormOf(inst), area->name);
  // The intent has a field of limited length for this folder, so a longer path is refused before
  // anything is written.
  if (rep.aside.size() > size_t(I::kAsideCap)) {
    error = "the home's path is too long for the folder of removed areas (" + rep.aside + ")";
    return false;
  }
  const std::vector<std::string> from = DirectoryFiles(folder, area->name), to = DirectoryFiles(rep.aside, area->name);
  for (size_t i = 0; i < from.size(); ++i)
    if (Exists(from[i])) rep.moved.emplace_back(from[i], to[i]);
  const I v(intent);
  v.setOperation(kAreaRemove);
  v.setRecord(area->record);
  v.setName(area->name);
  v.setAside(rep.aside);
  return true;
}

bool Plan(const AreaRequest& q, const Installation& inst, uint8_t* intent, AreaChangeReport& rep,
          std::string& error) {
  // The three planners look at the disk but do not change it; they fill `intent` and `rep`. A
  // refusal therefore needs no undoing, and a dry run can end right after this call.
  switch (q.operation) {
    case kAreaAdd: return PlanAdd(q, inst, intent, rep, error);
    case kAreaRename: return PlanRename(q, inst, intent, rep, error);
    default: return PlanRemove(q, inst, intent, rep, error);
  }
}

const char* OperationName(AreaOperation op) {
  return op == kAreaAdd ? "add" : op == kAreaRename ? "rename" : "remove";
}

// The request is the very change the intent holds (a run killed and run again).
bool SameChange(const AreaRequest& q, const uint8_t* intent) {
  // Goes by the operation and the names, so "area add games" matches an intent to add GAMES.
  // Everything else about the change is then taken from the intent. For a rename both names must
  // agree.
  const ConstAreaIntentView v(intent);
  if (v.operation() != q.operation) return false;
  const std::string name = v.operation() == kAreaAdd ? ConstAreaRecordView(v.areaRecord()).name() : v.name();
  if (StrCompareNoCase(name, q.name) != kOrderEqual) return false;
  return v.operation() != kAreaRename || StrCompareNoCase(v.newName(), q.newName) == kOrderEqual;
}

}  // namespace

bool CheckAreaName(std::string& name, std::string& why) {
  // The caller's string is changed to upper case even when the answer turns out to be false.
  name = Upper(name);
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CLOCK$"};
  if (name.empty() || name.size() > size_t(A::kNameCap)) {
    why = "an area name has 1 to 8 characters";
    return false;
  }
  // A dot is refused by itself because .VT2, .EDF and the journal extensions are put after the
  // name.
  if (name.find('.') != std::string::npos || !IsDosFileName(name)) {
    why = "it is not a DOS file name (letters, digits and ! # $ % & ( ) - @ _ only)";
    return false;
  }
  bool device = false;
  for (const char* d : kDevices) device = device || name == d;
  // COM1 to COM9 and LPT1 to LPT9 are devices, while COM0 passes. DOS takes such a name for the
  // device whatever extension follows, so COM1.VT2 could not be used as a file.
  if (name.size() == 4 && (name.compare(0, 3, "COM") == 0 || name.compare(0, 3, "LPT") == 0) &&
      name[3] >= '1' && name[3] <= '9')
    device = true;
  if (device) {
    why = "it is the name of a DOS device";
    return false;
  }
  return true;
}

bool ChangeArea(const AreaRequest& q, AreaChangeReport& rep, std::string& error) {
  Installation inst;
  // A false with an empty `error` means that the user has been told already; Run prints an error
  // only when there is one.
  if (!FindInstallation(q.home, inst)) {
    rep = AreaChangeReport{};
    error.clear();
    return false;  // said already
  }
  return ChangeArea(q, inst, rep, error);
}

// The order is what makes a kill harmless to the area list: take the command lock, finish an
// intent left behind, read the areas again, plan, write the intent, apply. The first look at the
// intent is made without the lock; it serves the dry run and stops early on a damaged file.
bool ChangeArea(const AreaRequest& q, Installation& inst, AreaChangeReport& rep, std::string& error) {
  rep = AreaChangeReport{};
  rep.operation = OperationName(q.operation);
  rep.dryRun = q.dryRun;
  error.clear();
  if (!ReadAreaList(inst)) return false;  // said already
  uint8_t pending[I::kSize] = {};
  const IntentState state = ReadIntent(inst.dataPath, pending);
  if (state == IntentState::kDamaged) {
    error = inst.dataPath + kIntentFile + " is damaged; look at the areas ('fwadmin check') and delete it";
    return false;
  }
  // A dry run returns from here before the command lock is taken or an intent written, so its
  // answer holds for this moment only.
  if (q.dryRun) {
    if (state == IntentState::kFound) {
      rep.finished = IntentText(pending);
      // rep.name is still empty, which PrintAreaText takes as the sign to stop after the line
      // about the interrupted change.
      if (SameChange(q, pending)) return true;
      // The interrupted change comes first; what follows is judged on
      // the areas as they are now.
    }
    uint8_t intent[I::kSize] = {};
    return Plan(q, inst, intent, rep, error);
  }

  if (!q.home.empty()) Config().homeDir = q.home.substr(0, 60);
  if (!LoadConfiguration(kLoadConfig | kLoadNodes)) {
    error = "the data files of " + inst.configPath + " cannot be opened (NODES.VT2 missing or refused)";
    return false;
  }
  // Destructors run in reverse order, so `areas`, declared after this, gives its lock back and
  // closes before the configuration does. The guard covers each return below.
  struct CloseConfig {
    ~CloseConfig() { CloseConfiguration(); }
  } closeConfig;
  AreaFile areas;
  SetRecordFilePath(areas.f, DataPath() + "FILEDIR.VT2");
  if (!OpenRecordFile(areas.f)) {
    error = "cannot open " + areas.f.file.path + " for reading and writing";
    return false;
  }
  CheckRecordLayout(areas.f, A::kSize, false, FileHeaderView::kSize + TreeHeaderView::kSize);
  if (!TakeCommandLock(areas, error)) return false;
  // Under the command lock, an intent on disk is one that a killed run left.
  if (ReadIntent(inst.dataPath, pending) == IntentState::kFound) {
    // A report of its own keeps what the earlier change did out of the report on the one now asked
    // for.
    AreaChangeReport earlier;
    // A failure ends the command, because there is one intent file: going on would write the new
    // intent over the unfinished one, and the earlier change could no longer be completed.
    if (!Apply(areas, pending, earlier, error)) {
      error = "the interrupted '" + IntentText(pending) + "' cannot be finished: " + error;
      return false;
    }
    rep.finished = IntentText(pending);
    // The same command run again is done at this point. Planning it afresh would refuse it, for
    // instance because the area to be added now exists.
    if (SameChange(q, pending)) {
      const std::string finished = rep.finished;
      rep = earlier;
      rep.operation = OperationName(q.operation);
      rep.finished = finished;
      rep.name = ConstAreaIntentView(pending).operation() == kAreaAdd
                     ? ConstAreaRecordView(ConstAreaIntentView(pending).areaRecord()).name()
                     : ConstAreaIntentView(pending).name();
      rep.newName = ConstAreaIntentView(pending).newName();
      return true;
    }
  }
  // The areas again, as the area file holds them under the command lock.
  inst.areas = ReadAreas(areas.f);
  uint8_t intent[I::kSize] = {};
  const std::string finished = rep.finished;
  // Planned under the command lock, so no other area command can change the areas between these
  // checks and Apply.
  if (!Plan(q, inst, intent, rep, error)) return false;
  if (!WriteIntent(inst.dataPath, intent, error)) return false;
  // The names, the entry count and the area copied from are kept from the plan. The three lists
  // are emptied because Apply appends what it really does, and each item would otherwise appear
  // twice.
  AreaChangeReport done = rep;
  done.madeFolders.clear();
  done.made.clear();
  done.moved.clear();
  if (!Apply(areas, intent, done, error)) {
    error += "; the next area command finishes the change";
    return false;
  }
  done.finished = finished;
  rep = done;
  return true;
}

}  // namespace fw::admin

// ---- The command ------------------------------------------------------------------

namespace fw::admin {
namespace {

// Spliced into four of the help texts below as adjacent string literals. Its statement that a
// record is not given to another area rests on ApplyRemove, which keeps the freed record off the
// free chain; a change there has to be told here.
#define FW_AREA_LIVE_NODES                                                                  \
  "\n"                                                                                      \
  "What running nodes see: fileward reads the area list at the start of each run,\n"       \
  "so its next run sees the change. FILEDIR.SQX is written again at once; a BBS\n"         \
  "node sees the change the next time it loads the area list. Until then it works\n"       \
  "from the list it has: an added area is not offered yet; a renamed area is shown\n"      \
  "under its old name and opens the renamed files; a removed area is shown, but its\n"     \
  "directory files are gone, so the node finds nothing there. A removed area's\n"          \
  "record is never given to another area, so no node opens another area in its\n"         \
  "place. The directory files are renamed or moved only between a node's own\n"           \
  "changes (under the entry file's lock).\n"

// True as long as WriteIntent comes before Apply and each step of the three Apply functions can be
// repeated.
#define FW_AREA_KILLS                                                                       \
  "\n"                                                                                      \
  "Each change is written to FILEDIR.FWI first; a run killed at any moment is\n"           \
  "finished by the next area command, or by the same one run again.\n"

// AreaCommand prints this when help is asked for without a subcommand. The texts after it are the
// intros and outros that Spec puts around each subcommand's options.
const char kAreaUsage[] =
    "Usage: fwadmin area add NAME [--like AREA] [--dir DIR] [--files DIR]\n"
    "       fwadmin area rename OLD NEW\n"
    "       fwadmin area remove NAME [--force]\n"
    "Add, rename or remove a file area of FILEDIR.VT2, beside running nodes. Each\n"
    "takes --dry-run (change nothing, say what would change), --json and --home DIR.\n"
    "Run 'fwadmin area add --help' (rename, remove) for the options of each.\n"
    FW_AREA_LIVE_NODES
    "\n"
    "Exit codes:\n"
    "  0  done (or, with --dry-run, it can be done)\n"
    "  2  not done: bad arguments, no installation, or refused (the reason is said);\n"
    "     nothing was changed\n";

// The limit of 8 characters here and that of 60 in the outro are enforced through A::kNameCap and
// A::kPathCap, so a change of either has to be repeated in the text.
const char kAddIntro[] =
    "Usage: fwadmin area add [OPTIONS] NAME\n"
    "Add the file area NAME (upper-cased; 1 to 8 characters that a DOS file name\n"
    "may hold) with an empty directory: NAME.VT2 and NAME.EDF in the directory\n"
    "folder, and a files folder; both folders are made when missing. The area is\n"
    "usable at once ('fileward NAME A ...') and FILEDIR.SQX is written again.\n"
    "The bytes of the area record that belong to the BBS (all but the links, the\n"
    "name and the directory path) are copied from --like AREA, by default from the\n"
    "first area in name order; with no area at all they are zero.\n"
    "Stored paths take the installation's form (DOS drive paths where its data\n"
    "path is one).\n"
    "\n"
    "Options:\n";

const char kAddOutro[] =
    "\n"
    "Refused (exit 2, nothing changed): a name in use (case ignored) or that is no\n"
    "DOS name, a folder path longer than 60 characters, NAME.VT2 or NAME.EDF\n"
    "already in the directory folder.\n"
    FW_AREA_LIVE_NODES FW_AREA_KILLS
    "\n"
    "Exit codes:\n"
    "  0  added (or, with --dry-run, it can be added)\n"
    "  2  not done: bad arguments, no installation, or refused\n";

const char kRenameIntro[] =
    "Usage: fwadmin area rename [OPTIONS] OLD NEW\n"
    "Rename the file area OLD to NEW: the area record's name and the directory\n"
    "files OLD.VT2, OLD.EDF (and any journal beside them) become NEW's, in the same\n"
    "folder. Entries and descriptions stay byte for byte; the files folder stays.\n"
    "\n"
    "Options:\n";

// These refusals are made by PlanRename, apart from the general ones on arguments; a check added
// there belongs in this list.
const char kRenameOutro[] =
    "\n"
    "Refused (exit 2, nothing changed): no area OLD, NEW in use or no DOS name,\n"
    "a file of NEW already in the folder, a journal of OLD left unfinished by a\n"
    "killed run ('fwadmin sync OLD' finishes it), or a killed move from or to OLD\n"
    "(its intent, AREA.FWM beside the source's AREA.VT2; the next 'fwadmin move'\n"
    "finishes it).\n"
    FW_AREA_LIVE_NODES FW_AREA_KILLS
    "\n"
    "Exit codes:\n"
    "  0  renamed (or, with --dry-run, it can be renamed)\n"
    "  2  not done: bad arguments, no installation, or refused\n";

// That the directory files are not deleted rests on MoveFile, which removes a source only once the
// file stands complete under its new name.
const char kRemoveIntro[] =
    "Usage: fwadmin area remove [OPTIONS] NAME\n"
    "Take the file area NAME out of FILEDIR.VT2. Its directory files are moved\n"
    "aside to HOME/removed/NAME-DATE-TIME/, never deleted; the files of its files\n"
    "folder are left where they are.\n"
    "\n"
    "Options:\n";

const char kRemoveOutro[] =
    "\n"
    "Refused (exit 2, nothing changed): no area NAME; without --force, an area\n"
    "that still has entries or a journal left unfinished by a killed run; even\n"
    "with --force, while a killed move from or to NAME is unfinished (its intent,\n"
    "AREA.FWM beside the source's AREA.VT2; the next 'fwadmin move' finishes it).\n"
    FW_AREA_LIVE_NODES FW_AREA_KILLS
    "\n"
    "Exit codes:\n"
    "  0  removed (or, with --dry-run, it can be removed)\n"
    "  2  not done: bad arguments, no installation, or refused\n";

#undef FW_AREA_LIVE_NODES
#undef FW_AREA_KILLS

// Created as an array, so that an empty list prints as [] and not as null.
nlohmann::json Strings(const std::vector<std::string>& v) {
  nlohmann::json a = nlohmann::json::array();
  for (const std::string& s : v) a.push_back(DosJson(s));
  return a;
}

// An absent value becomes null and its key stays, so a reader of the document finds the same keys
// for each operation.
nlohmann::json OrNull(const std::string& s) { return s.empty() ? nlohmann::json(nullptr) : DosJson(s); }

void PrintAreaDocument(const AreaChangeReport& r, bool done) {
  nlohmann::json doc;
  doc["command"] = "area";
  doc["operation"] = r.operation;
  doc["dryRun"] = r.dryRun;
  doc["done"] = done;
  Area a;
  a.name = r.name;
  a.record = r.record;
  a.directoryPath = r.directoryPath;
  // An add may have a name and no record number, because in a dry run the record does not exist
  // yet. For the other two, record 0 means that the area was not found.
  const bool noArea = r.name.empty() || (r.record == 0 && r.operation != "add");
  doc["area"] = noArea ? nlohmann::json(nullptr) : AreaJson(a, r.filesPath);
  doc["newName"] = OrNull(r.newName);
  doc["like"] = OrNull(r.likeArea);
  // Null keeps an add, a rename or an area that was not found from reading like an area with 0
  // entries.
  doc["entries"] = r.operation == "remove" && r.record != 0 ? nlohmann::json(r.entries) : nlohmann::json(nullptr);
  doc["aside"] = OrNull(r.aside);
  doc["madeFolders"] = Strings(r.madeFolders);
  doc["madeFiles"] = Strings(r.made);
  nlohmann::json moved = nlohmann::json::array();
  // The nested braces make each element an object with the keys "from" and "to".
  for (const auto& [from, to] : r.moved) moved.push_back({{"from", DosJson(from)}, {"to", DosJson(to)}});
  doc["moved"] = moved;
  doc["finishedFirst"] = OrNull(r.finished);
  PrintDocument(doc);
}

// Called after a success, real or dry; the flag switches each sentence between what was done and
// what would be.
void PrintAreaText(const AreaChangeReport& r) {
  const bool dry = r.dryRun;
  if (!r.finished.empty())
    Line(std::string(dry ? "An interrupted '" : "Finished the interrupted '") + r.finished +
         (dry ? "' is finished first." : "' first."));
  if (r.name.empty()) return;  // a dry run of the very change that was interrupted
  // The bracket is left out while there is no record number, as in the dry run of an add.
  const std::string record = r.record > 0 ? " (record " + std::to_string(r.record) + ")" : "";
  if (r.operation == "add") {
    Line(std::string(dry ? "Would add" : "Added") + " area " + r.name + record + ": directory files in " +
         r.directoryPath + ", files folder " + r.filesPath + ".");
    Line(r.likeArea.empty() ? "The BBS's bytes of its record are zero (no area to copy them from)."
                            : "The BBS's bytes of its record are copied from " + r.likeArea + ".");
  } else if (r.operation == "rename") {
    Line(std::string(dry ? "Would rename" : "Renamed") + " area " + r.name + " to " + r.newName + record + ".");
  } else {
    Line(std::string(dry ? "Would remove" : "Removed") + " area " + r.name + record + " with " +
         std::to_string(r.entries) + (r.entries == 1 ? " entry" : " entries") + "; its directory files " +
         (dry ? "would go to " : "went to ") + r.aside +
         (r.filesPath.empty() ? "." : ", its files folder " + r.filesPath + " stays as it is."));
  }
  for (const std::string& f : r.madeFolders) Line(std::string(dry ? "  would make " : "  made ") + f);
  for (const std::string& f : r.made) Line(std::string(dry ? "  would make " : "  made ") + f);
  for (const auto& [from, to] : r.moved) Line(std::string(dry ? "  would move " : "  moved ") + from + " -> " + to);
  if (!dry) Line("fileward sees the change at its next run; a running node when it next loads the area list.");
}

// One of add, rename and remove: its option table, the installation it
// needs, the change and its report.
class AreaSubcommand : public AdminCommand {
 public:
  // Fixed before Spec is asked for, because the option table, the help texts and the number of
  // operands all depend on it.
  explicit AreaSubcommand(AreaOperation op) { q_.operation = op; }

  // The option handlers hold references to fields of q_, so this object has to outlive the parsing
  // of the command line. AreaCommand keeps it in a local variable for the whole of RunCommand.
  CommandSpec Spec() override {
    auto flag = [](bool& b) {
      return [&b](const OptionUse&) {
        b = true;
        return Took::kYes;
      };
    };
    auto text = [this](std::string& out) {
      return [this, &out](const OptionUse& u) {
        // An empty value is refused like a missing one, because an empty string in q_ stands for
        // an option that was not given: --dir "" would otherwise quietly choose the default
        // folder.
        if (u.missing || u.value.empty())
          return Refuse(Name(), "option '" + u.typed + "' needs a value");
        out = u.value;
        return Took::kYes;
      };
    };
    std::vector<Option> options;
    if (q_.operation == kAreaAdd) {
      options.push_back({"like", 0, Arg::kValue, " AREA", "copy the BBS's bytes of the record from AREA", text(q_.like)});
      options.push_back({"dir", 0, Arg::kValue, " DIR",
                         "folder of NAME.VT2 and NAME.EDF (default\nHOME/areas/NAME/)", text(q_.dir)});
      options.push_back({"files", 0, Arg::kValue, " DIR", "folder of the area's files (default\nHOME/files/NAME/)",
                         text(q_.files)});
    }
    if (q_.operation == kAreaRemove)
      options.push_back({"force", 0, Arg::kNone, "",
                         "remove it even though it still has entries (or\nits entry file cannot be read)",
                         flag(q_.force)});
    options.push_back({"dry-run", 0, Arg::kNone, "", "change nothing; say what would change", flag(q_.dryRun)});
    options.push_back(JsonOption("the report as a JSON document (doc/fwadmin-json.md)"));
    options.push_back(HomeOption("the BBS home directory (default: here, then VTBBS)"));
    options.push_back(HelpOption());
    const bool add = q_.operation == kAreaAdd, rename = q_.operation == kAreaRename;
    return {Name(),
            add ? kAddIntro : rename ? kRenameIntro : kRemoveIntro,
            options,
            {22},
            add ? kAddOutro : rename ? kRenameOutro : kRemoveOutro,
            rename ? "OLD and NEW" : "NAME",
            rename ? Operands::kOneOrMore : Operands::kOne};
  }
  int Validate(const CommandLine& line) override {
    // Rename is declared with one or more operands, so the exact number is checked here: one gives
    // "missing NEW", three give the other message. Add and remove are declared with exactly one,
    // and so operands[0] exists in each case below.
    if (q_.operation == kAreaRename && line.operands.size() != 2)
      return AdminUsageError(Name(), line.operands.size() < 2 ? "missing NEW" : "only OLD and NEW may be given");
    q_.home = line.home;
    q_.name = line.operands[0];
    if (q_.operation == kAreaRename) q_.newName = line.operands[1];
    json_ = line.json;
    return kExitOk;
  }
  unsigned Needs() const override { return kNeedsInstallation; }
  int Run(CommandContext& c) override {
    AreaChangeReport report;
    std::string error;
    bool ok = false;
    {
      // Gathers what the engine prints during the change. The lines are passed on to standard
      // error, so they do not mix with the report, and the block ends before the report is
      // printed.
      EngineOutput engine;
      ok = ChangeArea(q_, c.inst, report, error);
      // The index's "Please wait" is the rebuild this command asked for.
      std::vector<std::string> said;
      for (const std::string& l : engine.Take())
        if (l != "Please wait") said.push_back(l);
      RelayToStderr(said);
    }
    if (!ok) {
      // An empty error was reported where it arose. With --json the document is printed even so,
      // with "done" false and whatever the report had learned before the refusal.
      if (!error.empty()) NoteError(Problem("", 0, Name() + std::string(": ") + error));
      if (json_) PrintAreaDocument(report, false);
      return kExitFailed;
    }
    if (json_)
      PrintAreaDocument(report, true);
    else
      PrintAreaText(report);
    return kExitOk;
  }

 private:
  const char* Name() const {
    return q_.operation == kAreaAdd ? "area add" : q_.operation == kAreaRename ? "area rename" : "area remove";
  }
  AreaRequest q_;
  bool json_ = false;
};

}  // namespace

int AreaCommand(const std::vector<std::string>& args) {
  if (args.empty()) return AdminUsageError("area", "missing add, rename or remove");
  const std::string& what = args[0];
  if (what == "-h" || what == "--help" || what == "help") {
    Out(kAreaUsage);
    return kExitOk;
  }
  // The subcommand's name is dropped, so RunCommand gets the options and operands alone, including
  // a --help meant for the subcommand.
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  // The first pair is written out because a braced list needs one element with a type to deduce
  // from; the other two follow it.
  for (const auto& [name, op] : {std::pair{"add", kAreaAdd}, {"rename", kAreaRename}, {"remove", kAreaRemove}})
    if (what == name) {
      AreaSubcommand command(op);
      return RunCommand(command, rest);
    }
  return AdminUsageError("area", "unknown subcommand '" + what + "' (add, rename or remove)");
}

}  // namespace fw::admin
