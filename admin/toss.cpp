// fwadmin toss: the file-echo intake. Each TIC of the inbound folder
// announces one file; the file is checked (size, CRC-32, the upload
// checks), moved into its area's files folder and given an entry (or its
// entry updated), the entries it replaces are removed with their files,
// and the TIC is removed last. A TIC that cannot be tossed goes with its
// file to the bad folder, with the reason in the report.
//
// A kill at any moment: before anything of a TIC is changed, a small
// journal (FWTOSS.FWJ in the inbound folder) names the TIC, its file and
// its area; every step after it can be done again (the move sees the file
// already gone, the entry is added or updated to the same fields, a
// replaced entry already removed is passed over), and the next toss first
// finishes a journal left behind. So each file is either tossed (entry and
// file in place, TIC and journal gone) or not (TIC and file in INBOUND).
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
#include "admin/tic.h"
#include "admin/upload.h"
#include "admin/uploadtest.h"
#include "base/checksum.h"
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
#include "host/filemove.h"
#include "host/folderfiles.h"
#include "host/privatefiles.h"
#include "host/sitefiles.h"
#include "host/timer.h"

namespace fw::admin {
namespace {

constexpr size_t kMapCap = 1 << 20;      // a larger --map file is refused
constexpr size_t kTicsPerRun = 10000;    // the rest wait for the next run
constexpr size_t kJournalCap = 4096;
const char kJournalName[] = "FWTOSS.FWJ";
const char kJournalMagic[] = "fwadmin toss journal 1";

const char kTossIntro[] =
    "Usage: fwadmin toss [OPTIONS] INBOUND\n"
    "Take in the files that arrived by file echo: for every TIC file of the\n"
    "folder INBOUND whose file is there, check the file's size and CRC-32, find\n"
    "its area (the --map line of its Area tag, else the area of the same name,\n"
    "case-blind), move the file into the area's files folder and give it an\n"
    "entry: Desc as the short description (cut to 40 characters, with a note),\n"
    "the LDesc lines as the long description, or the archive's FILE_ID.DIZ when\n"
    "the TIC has neither. An entry of that name is updated and its file replaced;\n"
    "the entries that Replaces names (wildcards allowed) are removed with their\n"
    "files; the TIC is removed last. A TIC with a bad CRC, a wrong size, an\n"
    "unknown area, a missing file or a File that is not a plain 8.3 name goes\n"
    "with its file to the bad folder; nothing is added for it.\n"
    "\n"
    "Options:\n";

const char kTossOutro[] =
    "\n"
    "A toss killed at any moment leaves each file tossed or still in INBOUND with\n"
    "its TIC; the next toss finishes the one it was working on. INBOUND must be\n"
    "on the file system of the files folders (the files are renamed into place).\n"
    "\n"
    "Exit codes:\n"
    "  0  done, every TIC tossed (or none there)\n"
    "  1  done, but a TIC went to the bad folder or was left in INBOUND (the\n"
    "     directory stayed locked, the file could not be moved)\n"
    "  2  not done: bad arguments, no installation, INBOUND or the --map file\n"
    "     cannot be read\n";

struct TossOptions {
  std::string inbound;  // host path, with a trailing '/'
  std::string mapFile;
  std::string badDir;   // host path, with a trailing '/'
  bool dryRun = false;
  bool json = false;
  bool quiet = false;
  std::string home;
  UploadChecks checks;
};

std::string WithSlash(std::string p) {
  if (!p.empty() && p.back() != '/') p += '/';
  return p;
}

// What became of one TIC.
struct Outcome {
  std::string tic;      // its name in INBOUND
  std::string file;     // the File it names ("" when it could not be read)
  std::string area;     // the FileWard area
  std::string tag;      // the Area tag
  std::string action;   // tossed, would toss, bad, would be bad, left
  std::string entry;    // added, updated (would add, would update)
  std::string reason;   // why it is bad or left
  std::string source;   // TIC, FILE_ID.DIZ, ..., none
  std::vector<std::string> replaced;
  std::vector<std::string> notes;
  std::vector<std::string> messages;  // what the engine printed meanwhile
  Description description;
  bool finished = false;  // finished from a journal left behind
};


// CRC-32 and size of a file, read in windows (a signal stops the reading).
bool FileCrc(const std::string& path, uint32_t& crc, int64_t& size) {
  int handle;
  if (Dos().Open(path, handle, true) != kDosOk) return false;
  bool ok = Dos().FileSize(handle, size) == kDosOk;
  std::vector<uint8_t> buf(1 << 16);
  crc = 0;
  for (int64_t at = 0; ok && at < size; at += int64_t(buf.size())) {
    const uint32_t n = uint32_t(std::min<int64_t>(int64_t(buf.size()), size - at));
    ok = Dos().Read(handle, at, buf.data(), n) == kDosOk && PendingSignalFlag() == 0;
    if (ok) crc = Crc32(buf.data(), n, crc);
  }
  Dos().Close(handle);
  return ok;
}

// The --map file: tag (upper case) to area name.
bool LoadMap(const std::string& path, std::map<std::string, std::string>& map, std::string& error) {
  std::string bytes;
  bool tooBig = false;
  if (!ReadWholeFile(path, kMapCap, bytes, tooBig)) {
    error = tooBig ? "the map " + path + " is larger than 1 MiB" : "the map " + path + " cannot be read";
    return false;
  }
  size_t at = 0;
  int number = 0;
  while (at < bytes.size()) {
    size_t end = bytes.find('\n', at);
    if (end == std::string::npos) end = bytes.size();
    std::string line = CleanOutsideText(std::string_view(bytes).substr(at, end - at), false);
    at = end + 1;
    ++number;
    const size_t hash = line.find_first_of("#;");
    if (hash != std::string::npos) line.resize(hash);
    StrTrim(line);
    if (line.empty()) continue;
    const size_t blank = line.find(' ');
    std::string tag = line.substr(0, blank), area;
    if (blank != std::string::npos) {
      area = line.substr(blank + 1);
      StrTrim(area);
    }
    if (area.empty() || area.find(' ') != std::string::npos) {
      error = "the map " + path + " line " + std::to_string(number) + ": not 'TAG AREA'";
      return false;
    }
    map.emplace(Upper(tag), Upper(area));
  }
  return true;
}

// The host name of `name` (an 8.3 name, upper case) among `files`: the
// exact spelling first, else the one spelling that matches case-blind.
std::string SpellingIn(const std::vector<FolderFile>& files, const std::string& name) {
  std::string found;
  for (const FolderFile& f : files) {
    if (f.name == name) return f.name;
    if (found.empty() && StrCompareNoCase(f.name, name) == kOrderEqual) found = f.name;
  }
  return found;
}

// The journal of the toss under way.
struct Journal {
  std::string tic, file, area, target;
};

std::string JournalBytes(const Journal& j) {
  return std::string(kJournalMagic) + "\ntic " + j.tic + "\nfile " + j.file + "\narea " + j.area +
         "\ntarget " + j.target + "\n";
}

// A journal is only used when it is whole and names plain names.
bool ParseJournal(const std::string& bytes, Journal& j) {
  std::map<std::string, std::string> v;
  size_t at = 0;
  bool first = true;
  while (at < bytes.size()) {
    size_t end = bytes.find('\n', at);
    if (end == std::string::npos) return false;  // cut short
    const std::string line = bytes.substr(at, end - at);
    at = end + 1;
    if (first) {
      if (line != kJournalMagic) return false;
      first = false;
      continue;
    }
    const size_t blank = line.find(' ');
    if (blank == std::string::npos) return false;
    v[line.substr(0, blank)] = line.substr(blank + 1);
  }
  j.tic = v["tic"];
  j.file = v["file"];
  j.area = v["area"];
  j.target = v["target"];
  auto plain = [](const std::string& s) {
    return !s.empty() && s.find_first_of("/\\") == std::string::npos && s != "." && s != ".." &&
           CleanOutsideText(s, false) == s;
  };
  return !first && plain(j.tic) && IsDosFileName(j.file) && IsDosFileName(j.target) && !j.area.empty();
}

// The description of the file from its TIC; without Desc and LDesc, from
// the archive's description member.
void DescribeFile(const Tic& tic, const std::string& folder, const std::string& name, Outcome& out) {
  out.description = Description{};
  if (tic.desc || !tic.ldesc.empty()) {
    std::vector<std::string> lines;
    if (tic.desc) {
      if (tic.desc->size() > kShortCap)
        out.notes.push_back("Desc cut to " + std::to_string(kShortCap) + " characters");
      out.description.shortText = tic.desc->substr(0, kShortCap);
      StrTrimRight(out.description.shortText);
      out.description.present = !out.description.shortText.empty();
      lines = tic.ldesc;
    } else {
      Description d = SplitDescription(tic.ldesc);
      out.description = d;
      lines = d.longLines;
    }
    size_t cut = 0;
    out.description.longLines.clear();
    for (std::string l : lines) {
      if (out.description.longLines.size() >= kLongLinesMax) break;
      if (l.size() > kLongLineCap) {
        l.resize(kLongLineCap);
        ++cut;
      }
      out.description.longLines.push_back(l);
    }
    while (!out.description.longLines.empty() && out.description.longLines.back().empty())
      out.description.longLines.pop_back();
    if (cut > 0) out.notes.push_back(std::to_string(cut) + " LDesc line(s) cut to 255 characters");
    if (lines.size() > kLongLinesMax) out.notes.push_back("LDesc lines after 1000 left out");
    out.description.present = out.description.present || !out.description.longLines.empty();
    out.source = "TIC";
    return;
  }
  // The upload side's finder, with no description lists: an inbound
  // folder's FILES.BBS is nobody's.
  const Described d = Describe(folder, name, Lists{});
  out.description = d.description;
  out.source = d.source;
  if (!d.note.empty()) out.notes.push_back(d.note);
}

// The area that a tag leads to; "" when none.
std::string AreaOf(const std::string& tag, const std::map<std::string, std::string>& map,
                   const std::vector<Area>& areas, std::string& why) {
  std::string wanted = tag;
  auto it = map.find(tag);
  if (it != map.end()) wanted = it->second;
  for (const Area& a : areas)
    if (StrCompareNoCase(a.name, wanted) == kOrderEqual) return a.name;
  why = it != map.end() ? "the area " + VisibleText(wanted) + " that the map gives for " + VisibleText(tag) +
                              " does not exist"
                        : "unknown area " + VisibleText(tag);
  return "";
}

class Tosser {
 public:
  Tosser(const TossOptions& o, const Installation& inst, const std::map<std::string, std::string>& map,
         EngineSession* session)
      : o_(o), inst_(inst), map_(map), session_(session) {}

  // Every TIC of the folder, after a journal left behind.
  int Run(std::vector<Outcome>& outcomes) {
    std::string error;
    std::vector<FolderFile> files;
    if (!ListFolderFiles(o_.inbound, files)) {
      ErrorLine("toss: the inbound folder " + o_.inbound + " cannot be read");
      return kExitFailed;
    }
    Journal left;
    std::string bytes, why;
    const bool haveJournal = ReadPrivateFile(o_.inbound + kJournalName, kJournalCap, bytes, why);
    if (haveJournal) {
      if (ParseJournal(bytes, left)) {
        Outcome out;
        out.tic = left.tic;
        out.finished = true;
        if (o_.dryRun) {
          out.action = "would finish";
          out.file = left.file;
          out.area = left.area;
        } else {
          Finish(left, out);
          ListFolderFiles(o_.inbound, files);
        }
        outcomes.push_back(out);
      } else {
        // Cut short before it was renamed into place cannot happen (it is
        // written whole, then renamed); anything else is not ours to use.
        ErrorLine("toss: " + o_.inbound + kJournalName + " is not a toss journal; it is left alone");
        return kExitFailed;
      }
    }
    std::vector<std::string> tics;
    for (const FolderFile& f : files) {
      if (f.name.size() < 4 || StrCompareNoCase(f.name.substr(f.name.size() - 4), ".TIC") != kOrderEqual)
        continue;
      if (haveJournal && f.name == left.tic) continue;
      if (CleanOutsideText(f.name, false) != f.name) continue;  // not a name a journal can hold
      if (!IsPlainFile(o_.inbound + f.name)) continue;           // a link is not read
      tics.push_back(f.name);
    }
    if (tics.size() > kTicsPerRun) tics.resize(kTicsPerRun);
    for (const std::string& t : tics) {
      // A toss that stayed unfinished keeps its journal for the next run;
      // no other TIC is begun over it.
      if (!o_.dryRun && IsPlainFile(o_.inbound + kJournalName)) {
        const std::string why = "a toss left unfinished (" + o_.inbound + kJournalName +
                                ") waits for the next run; the other TICs wait with it";
        if (o_.json)
          NoteWarning({o_.inbound + kJournalName, 0, why, ""});
        else
          ErrorLine("toss: " + why);
        break;
      }
      Outcome out;
      out.tic = t;
      try {
        One(files, out);
      } catch (const ProgramHalt&) {
        out.messages = Engine();
        if (out.action.empty()) {
          out.action = "left";
          out.reason = "stopped while it was tossed";
        }
        outcomes.push_back(out);
        throw;
      }
      out.messages = Engine();
      if (!o_.json) RelayToStderr(out.messages);
      outcomes.push_back(out);
      CheckInterrupt();
    }
    return kExitOk;
  }

 private:
  // Looks at one TIC; tosses it, or sets it aside.
  void One(const std::vector<FolderFile>& files, Outcome& out) {
    const std::string ticPath = o_.inbound + out.tic;
    std::string bytes;
    bool tooBig = false;
    if (!ReadWholeFile(ticPath, kTicCap, bytes, tooBig)) {
      if (tooBig) return Bad(out, "", "the TIC is larger than " + std::to_string(kTicCap / 1024) + " KiB");
      out.action = "left";
      out.reason = "the TIC cannot be read";
      return;
    }
    Tic tic;
    std::string error;
    if (!ParseTic(bytes, tic, error)) {
      // A File that is a plain name still goes with its TIC.
      std::string file;
      if (tic.file.empty()) {
        Tic loose;
        ParseTicFileOnly(bytes, loose);
        file = SpellingIn(files, loose.file);
      }
      return Bad(out, file, error);
    }
    out.notes.insert(out.notes.end(), tic.notes.begin(), tic.notes.end());
    out.file = tic.file;
    out.tag = tic.area;
    // The folder's own files are never anybody's upload.
    if (tic.file == kJournalName ||
        (tic.file.size() > 4 && tic.file.compare(tic.file.size() - 4, 4, ".TIC") == 0))
      return Bad(out, "", "the File " + tic.file + " names a TIC or the toss journal");
    const std::string spelling = SpellingIn(files, tic.file);
    if (spelling.empty()) return Bad(out, "", "the file " + tic.file + " is not in INBOUND");
    const std::string path = o_.inbound + spelling;
    // A link would lead the files folder elsewhere: only a plain file is
    // taken (a link goes to the bad folder as it is, never followed).
    if (!IsPlainFile(path)) return Bad(out, spelling, "the file " + spelling + " is not a plain file");
    uint32_t crc = 0;
    int64_t size = 0;
    if (!FileCrc(path, crc, size)) {
      out.action = "left";
      out.reason = PendingSignalFlag() != 0 ? "the toss was interrupted" : "the file cannot be read";
      return;
    }
    if (tic.size && *tic.size != size)
      return Bad(out, spelling,
                 "wrong size: the TIC says " + std::to_string(*tic.size) + " bytes, the file has " +
                     std::to_string(size));
    if (*tic.crc != crc) {
      char text[64];
      std::snprintf(text, sizeof text, "bad CRC: the TIC says %08X, the file has %08X", unsigned(*tic.crc),
                    unsigned(crc));
      return Bad(out, spelling, text);
    }
    std::string why;
    out.area = AreaOf(tic.area, map_, inst_.areas, why);
    if (out.area.empty()) return Bad(out, spelling, why);
    if (o_.checks.active()) {
      const std::string failed = CheckUpload(o_.checks, path);
      if (UploadTests().interrupted) {
        out.action = "left";
        out.reason = "the toss was interrupted";
        return;
      }
      if (!failed.empty()) return Bad(out, spelling, failed);
    }
    std::string folder, stored;
    if (!AreaFolder(out.area, folder, stored, why)) {
      out.action = "left";
      out.reason = why;
      return;
    }
    if (!CanMoveInto(o_.inbound, folder, why)) {
      out.action = "left";
      out.reason = "the file cannot be moved into " + folder + ": " + why;
      return;
    }
    DescribeFile(tic, o_.inbound, spelling, out);
    if (PendingSignalFlag() != 0) {
      out.action = "left";
      out.reason = "the toss was interrupted";
      return;
    }
    if (o_.dryRun) {
      out.action = "would toss";
      out.entry = HasEntry(out.area, tic.file) ? "would update" : "would add";
      out.replaced = Replaced(out.area, tic);
      return;
    }
    Journal j{out.tic, spelling, out.area, TargetSpelling(folder, tic.file)};
    if (!WriteFileReplacing(o_.inbound + kJournalName, JournalBytes(j), why)) {
      out.action = "left";
      out.reason = "the toss journal cannot be written: " + why;
      return;
    }
    Apply(tic, j, folder, stored, out);
  }

  // A TIC whose parse failed may still name its file.
  static void ParseTicFileOnly(const std::string& bytes, Tic& out) {
    size_t at = 0;
    while (at < bytes.size() && at < kTicCap) {
      size_t end = bytes.find('\n', at);
      if (end == std::string::npos) end = bytes.size();
      std::string line = CleanOutsideText(std::string_view(bytes).substr(at, end - at), false);
      at = end + 1;
      StrTrim(line);
      if (line.size() > 5 && StrCompareNoCase(line.substr(0, 5), "FILE ") == kOrderEqual) {
        std::string v = line.substr(5);
        StrTrim(v);
        if (IsDosFileName(v)) out.file = Upper(v);
        return;
      }
    }
  }

  // Sets a TIC aside: its file first (a TIC left without its file then
  // says so on the next run and follows), then the TIC.
  void Bad(Outcome& out, const std::string& spelling, const std::string& reason) {
    out.reason = reason;
    if (o_.dryRun) {
      out.action = "would be bad";
      return;
    }
    out.action = "bad";
    Dos().MakeDirectory(o_.badDir);
    std::string why;
    if (!spelling.empty() && !SetAside(o_.inbound + spelling, spelling, why)) {
      out.notes.push_back("the file stays in INBOUND: " + why);
      return;
    }
    if (!SetAside(o_.inbound + out.tic, out.tic, why)) out.notes.push_back("the TIC stays in INBOUND: " + why);
  }

  // Moves a file into the bad folder under its name, or NAME.1 ... NAME.99
  // when that is taken; never over a file there.
  bool SetAside(const std::string& from, const std::string& name, std::string& why) {
    for (int k = 0; k < 100; ++k) {
      const std::string to = o_.badDir + name + (k == 0 ? "" : "." + std::to_string(k));
      const FileMoveResult moved = MoveFileNoReplace(from, to, why, true);
      if (moved == FileMoveResult::kMoved) return true;
      if (moved == FileMoveResult::kFailed) return false;
    }
    return false;
  }

  // The files folder's host path of the area. A change opens its
  // directory in the engine; the dry run reads the entries once, under the
  // lock for that one read, and changes nothing.
  // `files` is the path as stored, for the engine.
  bool AreaFolder(const std::string& area, std::string& folder, std::string& files, std::string& why) {
    if (o_.dryRun) {
      auto it = preview_.find(area);
      if (it == preview_.end()) {
        AreaContents c;
        bool found = false;
        for (const Area& a : inst_.areas)
          if (a.name == area) {
            found = true;
            if (!ReadAreaContents(a, false, c, why)) return false;
          }
        if (!found) {
          why = "unknown area " + area;
          return false;
        }
        Preview p;
        p.filesPath = c.filesPath;
        for (const ListedEntry& e : c.entries) p.names.push_back(EntryName(e.bytes.data()));
        it = preview_.emplace(area, p).first;
      }
      files = it->second.filesPath;
    } else {
      if (Dir().areaName != area || !Dir().entries.isOpen) {
        const AreaOpening opening = session_->OpenArea(area);
        if (opening.state != AreaOpening::kOpen) {
          why = opening.state == AreaOpening::kNoDirectory ? "area " + area + " has no directory file"
                                                           : opening.entryPath + " " + opening.problem;
          return false;
        }
      }
      files = FilesPath();
    }
    NormalisePath(files);
    folder = HostPathOf(files);
    if (folder.empty()) {
      why = "the files folder " + files + " of area " + area + " is on a drive that is not mapped";
      return false;
    }
    folder = WithSlash(folder);
    return true;
  }

  // The names of the area's entries: the dry run's read, else the open
  // directory's scan.
  std::vector<std::string> EntryNames(const std::string& area) {
    if (o_.dryRun) return preview_[area].names;
    std::vector<std::string> names;
    FileSpecList all;
    ParseFileSpecs("*", all);
    uint8_t buffer[FileEntryView::kSize];
    for (int32_t r = NextMatchingEntry(0, all, buffer); r != 0; r = NextMatchingEntry(r, all, buffer))
      names.push_back(EntryName(buffer));
    return names;
  }

  bool HasEntry(const std::string& area, const std::string& name) {
    const std::vector<std::string> names = EntryNames(area);
    return std::find(names.begin(), names.end(), name) != names.end();
  }

  // The entries of the area that the TIC's Replaces patterns match (never
  // the file's own).
  std::vector<std::string> Replaced(const std::string& area, const Tic& tic) {
    std::vector<std::string> out;
    if (tic.replaces.empty()) return out;
    for (const std::string& name : EntryNames(area)) {
      if (name == tic.file) continue;
      for (const std::string& p : tic.replaces)
        if (MatchWildcard(name, p)) {
          out.push_back(name);
          break;
        }
    }
    return out;
  }

  // The file's name in the files folder: the spelling there when the
  // folder has the name already, else the upper-case name.
  static std::string TargetSpelling(const std::string& folder, const std::string& name) {
    std::vector<FolderFile> there;
    ListFolderFiles(folder, there);
    const std::string s = SpellingIn(there, name);
    return s.empty() ? name : s;
  }

  // The steps after the journal; each can be done again.
  void Apply(const Tic& tic, const Journal& j, const std::string& folder, const std::string& files, Outcome& out) {
    // 1. The file into the files folder (over the older version).
    if (IsPlainFile(o_.inbound + j.file)) {
      if (Dos().Rename(o_.inbound + j.file, folder + j.target) != kDosOk) {
        out.action = "left";
        out.reason = "the file cannot be moved into " + folder;
        Dos().Delete(o_.inbound + kJournalName);
        return;
      }
      // Swapped for a link after it was checked: it goes back, untaken.
      if (!IsPlainFile(folder + j.target)) {
        Dos().Rename(folder + j.target, o_.inbound + j.file);
        Dos().Delete(o_.inbound + kJournalName);
        out.action = "left";
        out.reason = "the file " + j.file + " was replaced by a link while it was tossed";
        return;
      }
      SyncFolder(folder);
    }
    // 2. Its entry, added or updated as import does it.
    uint8_t entry[FileEntryView::kSize] = {};
    const bool had = FindEntry(tic.file, entry) != 0;
    Described d;
    d.description = out.description;
    d.source = out.source;
    // A replacement that brings no description keeps the one it had.
    const std::string otherwise = had ? ConstFileEntryView(entry).description() : "";
    CommandOptions options = Options();
    options.dateMode = kDosDate;
    const UploadResult done = AddOrUpdate(files, tic.file, d, true, otherwise, options);
    if (done.outcome == UploadResult::kSkipped) {
      // The journal stays: the next toss finishes it.
      out.action = "left";
      out.reason = done.reason == UploadResult::kLockRefused ? "the directory stayed locked"
                   : done.reason == UploadResult::kGone      ? "its entry went away meanwhile"
                                                             : "another node added it meanwhile";
      return;
    }
    out.entry = done.outcome == UploadResult::kAdded ? "added" : "updated";
    if (done.descriptionRefused)
      out.notes.push_back("the long description was not written: the description file stayed locked");
    // 3. What it replaces: the file first, then its entry (a rerun finds
    // the entry and removes it).
    std::vector<FolderFile> there;
    ListFolderFiles(folder, there);
    for (const std::string& name : Replaced(j.area, tic)) {
      const std::string s = SpellingIn(there, name);
      if (!s.empty() && s != j.target) Dos().Delete(folder + s);
      const ChangeStatus c = DeleteEntryIf(name, [](const ConstFileEntryView&) { return true; });
      if (c == ChangeStatus::kLockRefused) {
        out.action = "left";
        out.reason = "the directory stayed locked while " + name + " was removed";
        return;
      }
      out.replaced.push_back(name);
    }
    // 4. The TIC, then the journal.
    if (Dos().Delete(o_.inbound + j.tic) != kDosOk && IsPlainFile(o_.inbound + j.tic)) {
      out.action = "left";
      out.reason = "the TIC cannot be removed";
      return;
    }
    Dos().Delete(o_.inbound + kJournalName);
    SyncFolder(o_.inbound);
    out.action = "tossed";
  }

  // Finishes the toss a killed run left behind.
  void Finish(const Journal& j, Outcome& out) {
    out.file = j.file;
    out.area = j.area;
    std::string bytes, error, why;
    bool tooBig = false;
    Tic tic;
    if (!IsPlainFile(o_.inbound + j.tic)) {
      // The TIC is gone: its toss was done up to the journal's removal.
      Dos().Delete(o_.inbound + kJournalName);
      out.action = "tossed";
      return;
    }
    if (!ReadWholeFile(o_.inbound + j.tic, kTicCap, bytes, tooBig) || !ParseTic(bytes, tic, error)) {
      // Changed since it was checked: it goes aside, and the journal with
      // it (the file, when moved already, stays as a file without entry).
      Dos().Delete(o_.inbound + kJournalName);
      Bad(out, IsPlainFile(o_.inbound + j.file) ? j.file : "",
          "the TIC changed while it was tossed" + (error.empty() ? "" : ": " + error));
      return;
    }
    out.file = tic.file;
    out.tag = tic.area;
    std::string folder, files;
    if (!AreaFolder(j.area, folder, files, why)) {
      out.action = "left";
      out.reason = why;
      return;
    }
    if (IsPlainFile(o_.inbound + j.file))
      DescribeFile(tic, o_.inbound, j.file, out);
    else
      DescribeFile(tic, folder, j.target, out);
    Apply(tic, j, folder, files, out);
  }

  const TossOptions& o_;
  const Installation& inst_;
  const std::map<std::string, std::string>& map_;
  EngineSession* session_;  // none in a dry run
  // What the engine printed since the last look (none in a dry run).
  std::vector<std::string> Engine() {
    return session_ ? session_->Output().Take() : std::vector<std::string>{};
  }
  struct Preview {
    std::string filesPath;
    std::vector<std::string> names;
  };
  std::map<std::string, Preview> preview_;
};

std::string Pad(std::string s, size_t w) {
  if (s.size() < w) s.append(w - s.size(), ' ');
  return s;
}

nlohmann::json OutcomeJson(const Outcome& o) {
  nlohmann::json j;
  auto orNull = [](const std::string& s) { return s.empty() ? nlohmann::json(nullptr) : DosJson(s); };
  j["tic"] = DosJson(o.tic);
  j["file"] = orNull(o.file);
  j["tag"] = orNull(o.tag);
  j["area"] = orNull(o.area);
  j["action"] = o.action;
  j["entry"] = orNull(o.entry);
  j["reason"] = orNull(o.reason);
  j["finished"] = o.finished;
  const bool described = o.action == "tossed" || o.action == "would toss";
  j["source"] = described && !o.source.empty() ? nlohmann::json(o.source) : nlohmann::json(nullptr);
  j["description"] = described && o.description.present ? DosJson(o.description.shortText) : nullptr;
  nlohmann::json lines = nlohmann::json::array();
  if (described)
    for (const std::string& l : o.description.longLines) lines.push_back(DosJson(l));
  j["longDescription"] = lines;
  nlohmann::json replaced = nlohmann::json::array();
  for (const std::string& r : o.replaced) replaced.push_back(r);
  j["replaced"] = replaced;
  nlohmann::json notes = nlohmann::json::array();
  for (const std::string& n : o.notes) notes.push_back(DosJson(n));
  j["notes"] = notes;
  nlohmann::json messages = nlohmann::json::array();
  for (const std::string& m : o.messages) messages.push_back(DosJson(m));
  j["messages"] = messages;
  return j;
}

void PrintOutcome(const Outcome& o) {
  std::string line = "  " + Pad(o.tic, 13) + Pad(o.file.empty() ? "-" : o.file, 13);
  if (o.action == "tossed" || o.action == "would toss") {
    line += (o.action == "tossed" ? "tossed into " : "would toss into ") + o.area + " (" + o.entry;
    if (!o.replaced.empty()) {
      line += "; replaces";
      for (const std::string& r : o.replaced) line += " " + r;
    }
    line += ")";
    if (o.finished) line += " [finished a toss left behind]";
    if (o.description.present) line += "  " + DosTextToUtf8(o.description.shortText);
  } else if (o.action == "would finish") {
    line += "a toss left behind into " + o.area + " would be finished";
  } else {
    line += (o.action == "bad" ? "bad: " : o.action == "would be bad" ? "would be bad: " : "left: ") + o.reason;
  }
  for (const std::string& n : o.notes) line += " [" + DosTextToUtf8(n) + "]";
  ReportLine(line);
}

int Report(const TossOptions& o, const std::vector<Outcome>& outcomes, int code) {
  int tossed = 0, bad = 0, left = 0;
  for (const Outcome& x : outcomes) {
    if (x.action == "tossed" || x.action == "would toss" || x.action == "would finish")
      ++tossed;
    else if (x.action == "bad" || x.action == "would be bad")
      ++bad;
    else
      ++left;
  }
  if (o.json) {
    nlohmann::json doc;
    doc["command"] = "toss";
    doc["inbound"] = o.inbound;
    doc["badDir"] = o.badDir;
    doc["dryRun"] = o.dryRun;
    nlohmann::json list = nlohmann::json::array();
    for (const Outcome& x : outcomes) list.push_back(OutcomeJson(x));
    doc["tics"] = list;
    doc["tossed"] = tossed;
    doc["bad"] = bad;
    doc["left"] = left;
    PrintDocument(doc);
  } else {
    // Quiet: an inbound folder with nothing in it says nothing at all.
    if (o.quiet && outcomes.empty()) return code != kExitOk ? code : kExitOk;
    ReportLine((o.dryRun ? "Dry run, nothing is changed: toss from " : "Toss from ") + o.inbound);
    for (const Outcome& x : outcomes) PrintOutcome(x);
    ReportLine(FormatNumber(tossed, 6) + (o.dryRun ? " File(s) Would Be Tossed" : " File(s) Tossed"));
    ReportLine(FormatNumber(bad, 6) + (o.dryRun ? " File(s) Would Go To " : " File(s) Sent To ") + o.badDir);
    if (left > 0) ReportLine(FormatNumber(left, 6) + " File(s) Left In INBOUND");
  }
  if (code != kExitOk) return code;
  return bad > 0 || left > 0 ? kExitProblems : kExitOk;
}

// The option table of toss.
CommandSpec TossSpec(TossOptions& o) {
  auto flag = [](bool& b) {
    return [&b](const OptionUse&) {
      b = true;
      return Took::kYes;
    };
  };
  return {"toss",
          kTossIntro,
          {{"map", 0, Arg::kValue, " FILE",
            "area tags to areas, one 'TAG AREA' a line ('#' or ';'\n"
            "starts a comment)",
            [&o](const OptionUse& u) {
              if (u.missing || u.value.empty()) return Refuse("toss", "option '--map' needs a file");
              o.mapFile = u.value;
              return Took::kYes;
            }},
           {"bad-dir", 0, Arg::kValue, " DIR",
            "where refused TICs and their files go (default\n"
            "INBOUND/bad/, made when missing)",
            [&o](const OptionUse& u) {
              if (u.missing || u.value.empty()) return Refuse("toss", "option '--bad-dir' needs a folder");
              o.badDir = u.value;
              return Took::kYes;
            }},
           {"test", 0, Arg::kNone, "",
            "read every archive through to its end and refuse the\n"
            "ones that fail (as 'fwadmin import --test')",
            flag(o.checks.test)},
           ScanOption("toss", o.checks,
                      "run a scanner on every file (the file's path is the\n"
                      "last argument; exit 0 clean) and refuse what it does\n"
                      "not pass"),
           ScanSecondsOption("toss", o.checks),
           {"dry-run", 0, Arg::kNone, "", "say what would be done; change nothing", flag(o.dryRun)},
           {"quiet", 0, Arg::kNone, "",
            "say only the files tossed or refused and the problems:\n"
            "nothing at all when no TIC was there (for cron)",
            flag(o.quiet)},
           JsonOption("one JSON document instead of the report (doc/fwadmin-json.md)"),
           HomeOption("the BBS home directory (default: here, then VTBBS)"),
           HelpOption()},
          {22},
          kTossOutro,
          "INBOUND",
          Operands::kOne};
}

class TossCommand : public AdminCommand {
 public:
  CommandSpec Spec() override { return TossSpec(o_); }
  int Validate(const CommandLine& line) override {
    o_.home = line.home;
    o_.json = line.json;
    if (o_.quiet && o_.json) return AdminUsageError("toss", "give either --quiet or --json, not both");
    SetQuietRun(o_.quiet);
    o_.inbound = WithSlash(Dos().FullPath(line.operands[0]));
    o_.badDir = o_.badDir.empty() ? o_.inbound + "bad/" : WithSlash(Dos().FullPath(o_.badDir));
    return kExitOk;
  }
  unsigned Needs() const override { return kNeedsInstallation | (o_.dryRun ? 0u : kNeedsSession); }
  // Everything that can refuse the run, before the engine opens anything.
  int Prepare(CommandContext& c) override {
    if (!ReadAreaList(c.inst)) return kExitFailed;
    WarnOutsideHome(c.inst, c.inst.areas);
    std::string error;
    if (!o_.mapFile.empty() && !LoadMap(o_.mapFile, map_, error)) {
      ErrorLine("toss: " + error);
      return kExitFailed;
    }
    std::vector<FolderFile> probe;
    if (!ListFolderFiles(o_.inbound, probe)) {
      ErrorLine("toss: the inbound folder " + o_.inbound + " cannot be read");
      return kExitFailed;
    }
    if (o_.checks.active()) {
      UploadChecks scannerOnly;
      scannerOnly.scanner = o_.checks.scanner;
      if (!PrepareChecks(scannerOnly, "", error)) {
        ErrorLine("toss: " + error);
        return kExitFailed;
      }
    }
    return kExitOk;
  }
  int Run(CommandContext& c) override {
    if (c.session) {
      // What the engine said while it opened (the area index's "Please wait").
      for (const std::string& m : c.session->Output().Take())
        if (o_.json)
          NoteWarning({"", 0, m, ""});
        else if (!QuietRun())
          ErrorLine(m);
      Options().dateMode = kKeepDate;
      Options().uploader = 0;
    }
    Tosser t(o_, c.inst, map_, c.session);
    int code = kExitOk;
    if (auto halted = RunStep([&] { code = t.Run(outcomes_); })) {
      // A failed write or a signal ended the run: the report says how far
      // it came, and the run ends with the engine's code.
      Report(o_, outcomes_, *halted);
      Halt(*halted);
    }
    if (code == kExitFailed) return code;
    return Report(o_, outcomes_, code);
  }

 private:
  TossOptions o_;
  std::map<std::string, std::string> map_;
  std::vector<Outcome> outcomes_;
};

}  // namespace

std::unique_ptr<AdminCommand> MakeTossCommand() { return std::make_unique<TossCommand>(); }

}  // namespace fw::admin
