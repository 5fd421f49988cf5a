// A read-only listing of the file areas. It parses the configuration
// itself (no upgrade, no node-file extension), walks the area file's tree
// instead of its index file (nothing is rebuilt or re-stamped), and opens
// no missing description file: nothing is ever written.
#include <cstdio>
#include <vector>

#include "admin/commands.h"
#include "admin/installation.h"
#include "admin/options.h"
#include "admin/report.h"
#include "admin/listjson.h"
#include "base/coding.h"
#include "base/text.h"
#include "bbsdata/arealist.h"
#include "bbsdata/users.h"
#include "directory/descstore.h"
#include "directory/dirfile.h"
#include "directory/filespec.h"
#include "host/console.h"
#include "recfile/journal.h"
#include "recfile/recfile.h"
#include "recfile/tree.h"

namespace fw::admin {
namespace {

using E = FileEntryView;
using nlohmann::json;

const char kListUsage[] =
    "Usage: fwadmin list [--home DIR] [--by-name] [--long] [--json] [AREA-PATTERN]\n"
    "List the entries of the file areas whose names match AREA-PATTERN (default *),\n"
    "newest first as the BBS shows them. Reads only; never writes a data file.\n"
    "\n"
    "  --home DIR   the BBS home directory (default: the current directory, then VTBBS)\n"
    "  --by-name    in name order instead of date order\n"
    "  --long       with the long descriptions\n"
    "  --json       one JSON document: the areas, their entries with every field\n"
    "               decoded (long descriptions included), the problems met and\n"
    "               the warnings given\n";

struct ListOptions {
  std::string areaPattern = "*";  // DirName-style pattern, upper-cased
  bool byName = false;            // tree order instead of the date list
  bool longDescriptions = false;
  bool json = false;  // one JSON document instead of the listing
  std::string home;   // BBS home directory; empty: current directory, then VTBBS
};

struct ListedEntry {
  RecordNumber record = 0;
  std::vector<uint8_t> bytes;
  std::vector<std::string> lines;
};

struct ListedArea {
  Area area;
  bool read = false;  // false: the directory could not be read (a problem says why)
  std::string filesPath;
  std::vector<ListedEntry> entries;
};

// "YYYY-MM-DD", or empty for no date.
std::string DateText(const ConstFileEntryView& e) {
  const PackedDate date = e.date();
  if (date == PackedDate{}) return "";
  char b[16];
  std::snprintf(b, sizeof b, "%04d-%02d-%02d", (date.year + 1900) % 10000, date.month % 100,
                date.day % 100);
  return b;
}

std::string Pad(std::string s, size_t w) {
  if (s.size() < w) s.append(w - s.size(), ' ');
  return s;
}

// Reads one area's directory under the entry file's lock.
ListedArea ReadArea(const Area& area, bool withDescriptions, bool byName,
                    std::vector<Problem>& problems, std::vector<Problem>& warnings) {
  ListedArea out;
  out.area = area;
  const std::string entryPath = area.directoryPath + area.name + ".VT2";
  const std::string descPath = area.directoryPath + area.name + ".EDF";
  HeaderCheck h = LookAtHeader(entryPath, E::kSize,
                               DirectoryHeaderView::kFileOffset + DirectoryHeaderView::kSize);
  if (h.state != HeaderState::Ok) {
    problems.push_back({entryPath, 0,
                        h.state == HeaderState::Missing ? "the directory file is missing"
                                                        : h.problem});
    return out;
  }
  RecordFile entries, descriptions;
  InitRecordFile(entries);
  InitRecordFile(descriptions);
  SetRecordFilePath(entries, entryPath);
  if (!OpenRecordFile(entries)) {
    problems.push_back({entryPath, 0, "cannot be opened for reading and writing"});
    return out;
  }
  bool haveDescriptions = false;
  if (withDescriptions) {
    // A description file that is there but refused or damaged is named, and
    // the entries are listed without their long descriptions.
    const HeaderCheck d = LookAtHeader(descPath, DescriptionBlockView::kSize, FileHeaderView::kSize);
    std::string why = d.dosCode != 0 ? "DOS error " + std::to_string(d.dosCode) : d.problem;
    if (d.state == HeaderState::Ok) {
      SetRecordFilePath(descriptions, descPath);
      haveDescriptions = OpenRecordFile(descriptions);
      if (!haveDescriptions) why = "DOS error " + std::to_string(IoStatus());
      IoStatus() = 0;  // said here; no exit report for it
    }
    if (d.state != HeaderState::Missing && !haveDescriptions) {
      warnings.push_back({descPath, 0, "Area " + area.name + ": the long descriptions could not be read (" +
                                           why + " on file " + descPath + ")"});
    }
  }
  if (!Lock(entries, 0)) {
    IoStatus() = 0;  // said here; no exit report for it
    problems.push_back({entryPath, 0, "is locked by another node; not listed"});
    CloseRecordFile(entries);
    if (haveDescriptions) CloseRecordFile(descriptions);
    return out;
  }
  // A balance killed during its write-back is finished first, as every run
  // that opens the directory finishes it.
  FinishJournal(entries);
  uint8_t header[DirectoryHeaderView::kSize] = {};
  ReadAt(entries.file, header, DirectoryHeaderView::kFileOffset, sizeof header);
  out.filesPath = ConstDirectoryHeaderView(header).filesPath();
  LoadTreeHeader(entries);
  std::vector<RecordNumber> order;
  const int32_t n = RecordCount(entries);
  if (byName) {
    order = TreeOrder(entries, TreeRoot(entries));
  } else if (n > 0) {
    std::vector<uint8_t> seen(size_t(n) + 1, 0);
    std::vector<uint8_t> buf(E::kSize);
    RecordNumber r = TreeListHead(entries);
    while (r >= 1 && r <= n && !seen[size_t(r)]) {
      seen[size_t(r)] = 1;
      order.push_back(r);
      ReadRecord(entries, r, buf.data());
      r = ConstFileEntryView(buf.data()).next();
    }
  }
  for (RecordNumber r : order) {
    ListedEntry l;
    l.record = r;
    l.bytes.resize(E::kSize);
    ReadRecord(entries, r, l.bytes.data());
    const ConstFileEntryView entry(l.bytes.data());
    if (!entry.inUse()) continue;
    const int32_t first = entry.longDescription();
    if (haveDescriptions && first >= 1 && first <= RecordCount(descriptions)) {
      TextLineList* lines = ReadDescriptionChain(descriptions, first);
      if (lines) {
        for (int i = 1; i <= lines->count; ++i) l.lines.push_back(GetLine(lines, i));
        DisposeLineList(lines);
      }
    }
    out.entries.push_back(std::move(l));
  }
  Unlock(entries);
  CloseRecordFile(entries);
  if (haveDescriptions) CloseRecordFile(descriptions);
  out.read = true;
  return out;
}

// The uploader's user name, or "" when the record is not in the user file.
std::string UploaderName(RecordFile& users, bool usersOpen, RecordNumber u) {
  if (!usersOpen || u < 1 || u > RecordCount(users) || users.recordSize > UserRecordView::kMaxSize)
    return "";
  uint8_t rec[UserRecordView::kMaxSize] = {};
  ReadRecord(users, u, rec);
  return ConstUserRecordView(rec).name();
}

void PrintArea(const ListedArea& a, RecordFile& users, bool usersOpen, bool longDescriptions) {
  Line("Area " + a.area.name + ": " + std::to_string(a.entries.size()) + " entr" +
       (a.entries.size() == 1 ? "y" : "ies"));
  for (const ListedEntry& l : a.entries) {
    const ConstFileEntryView e(l.bytes.data());
    const RecordNumber u = e.uploader();
    std::string uploader = UploaderName(users, usersOpen, u);
    if (uploader.empty()) uploader = "#" + std::to_string(u);
    const int64_t size = int64_t(e.blocks()) * 128;
    std::string marks;
    if (e.offline()) marks += "offline ";
    if (e.hasPassword()) marks += "password";
    std::string date = DateText(e);
    if (date.empty()) date = "----------";
    Line("  " + Pad(e.name(), 12) + " " + FormatNumber(size, 10) + "  " + date + "  " +
         FormatNumber(e.downloads(), 5) + " dl  " + Pad(uploader, 20) + marks + "  " +
         e.description());
    if (longDescriptions)
      for (const std::string& line : l.lines) Line("      | " + line);
  }
}

}  // namespace

json ListEntryJson(RecordNumber record, const uint8_t* bytes,
                   const std::vector<std::string>& longLines, RecordFile& users, bool usersOpen) {
  const ConstFileEntryView e(bytes);
  json j;
  j["record"] = record;
  j["name"] = DosJson(e.name());
  j["description"] = DosJson(e.description());
  j["blocks"] = e.blocks();
  j["size"] = int64_t(e.blocks()) * 128;
  const std::string date = DateText(e);
  j["date"] = date.empty() ? json(nullptr) : json(date);
  j["downloads"] = e.downloads();
  const RecordNumber u = e.uploader();
  const std::string name = UploaderName(users, usersOpen, u);
  j["uploader"] = {{"record", u}, {"name", name.empty() ? json(nullptr) : DosJson(name)}};
  const ConstFileEntryView::PasswordHash h = e.passwordHash();
  char hash[8];
  std::snprintf(hash, sizeof hash, "%02x%02x%02x", h[0], h[1], h[2]);
  j["password"] = e.hasPassword();
  j["passwordHash"] = hash;
  j["offline"] = e.offline() != 0;
  j["ownPath"] = e.ownPath() == 1;
  j["filePath"] = DosJson(e.filePath());
  j["longDescriptionBlock"] = e.longDescription();
  json lines = json::array();
  for (const std::string& line : longLines) lines.push_back(DosJson(line));
  j["longDescription"] = lines;
  j["links"] = {{"left", e.left()}, {"right", e.right()}, {"prev", e.prev()}, {"next", e.next()}};
  return j;
}

namespace {

json EntryJson(const ListedEntry& l, RecordFile& users, bool usersOpen) {
  return ListEntryJson(l.record, l.bytes.data(), l.lines, users, usersOpen);
}


// Prints the listing to standard output. Returns the exit code: 0, 1 when an
// area could not be read (said on standard error), 2 when there is no
// installation to list or the pattern matches no area. Never writes to any
// data file.
int ListEntries(const ListOptions& options) {
  Installation inst;
  if (!FindInstallation(options.home, inst)) return kExitFailed;
  RecordFile areas, users;
  InitRecordFile(areas);
  InitRecordFile(users);
  const std::string areaPath = inst.dataPath + "FILEDIR.VT2";
  HeaderCheck h = LookAtHeader(areaPath, AreaRecordView::kSize,
                               TreeHeaderView::kFileOffset + TreeHeaderView::kSize);
  SetRecordFilePath(areas, areaPath);
  if (h.state != HeaderState::Ok || !OpenRecordFile(areas)) {
    ErrLine(areaPath + (h.state == HeaderState::Ok ? std::string(": cannot be opened")
                        : h.state == HeaderState::Missing ? std::string(": missing")
                                                          : ": " + h.problem));
    return kExitFailed;
  }
  SetRecordFilePath(users, inst.dataPath + "USER.VT2");
  const bool usersOpen = OpenRecordFile(users);
  const std::string pattern = Upper(options.areaPattern);
  std::vector<Problem> problems;  // areas that could not be read
  std::vector<Problem> warnings;  // read, but without their long descriptions
  std::vector<ListedArea> listed;
  for (const Area& a : ReadAreas(areas)) {
    if (!MatchWildcard(a.name, pattern)) continue;
    listed.push_back(
        ReadArea(a, options.longDescriptions || options.json, options.byName, problems, warnings));
  }
  CloseRecordFile(areas);
  if (listed.empty()) {
    if (usersOpen) CloseRecordFile(users);
    ErrLine("no file area matches '" + options.areaPattern + "'");
    return kExitFailed;
  }
  if (options.json) {
    json doc;
    doc["home"] = DosJson(inst.home);
    doc["dataPath"] = DosJson(inst.dataPath);
    json areasJson = json::array();
    for (const ListedArea& a : listed) {
      json aj = AreaJson(a.area, a.filesPath);
      aj["read"] = a.read;
      json entries = json::array();
      for (const ListedEntry& l : a.entries) entries.push_back(EntryJson(l, users, usersOpen));
      aj["entries"] = entries;
      areasJson.push_back(aj);
    }
    doc["areas"] = areasJson;
    json pj = json::array();
    for (const Problem& p : problems) pj.push_back(ProblemJson(p));
    doc["problems"] = pj;
    json wj = json::array();
    for (const Problem& w : warnings) wj.push_back(ProblemJson(w));
    doc["warnings"] = wj;
    PrintJson(doc);
  } else {
    for (const ListedArea& a : listed)
      if (a.read) PrintArea(a, users, usersOpen, options.longDescriptions);
  }
  for (const Problem& w : warnings) ErrLine(w.text);
  for (const Problem& p : problems) ErrLine(ProblemText(p));
  if (usersOpen) CloseRecordFile(users);
  return problems.empty() ? kExitOk : kExitProblems;
}

}  // namespace

int ListCommand(const std::vector<std::string>& args) {
  ListOptions options;
  CommandLine line;
  const CommandSpec spec{"list", std::string(kListUsage) + kExitCodeHelp, kHomeOption | kJsonOption,
                         "AREA-PATTERN", Operands::kAtMostOne};
  if (auto code = ScanCommand(args, spec, line, [&](ArgScanner& s) {
        if (s.Flag("--by-name")) {
          options.byName = true;
        } else if (s.Flag("--long")) {
          options.longDescriptions = true;
        } else {
          return Took::kNo;
        }
        return Took::kYes;
      }))
    return *code;
  options.home = line.home;
  options.json = line.json;
  if (!line.operands.empty()) options.areaPattern = line.operands[0];
  return ListEntries(options);
}

}  // namespace fw::admin
