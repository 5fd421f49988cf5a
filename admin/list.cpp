// A read-only listing of the file areas. It parses the configuration
// itself (no upgrade, no node-file extension), walks the area file's tree
// instead of its index file (nothing is rebuilt or re-stamped), and opens
// no missing description file: nothing is ever written.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "admin/commands.h"
#include "admin/installation.h"
#include "admin/options.h"
#include "admin/report.h"
#include "base/coding.h"
#include "base/text.h"
#include "bbsdata/arealist.h"
#include "bbsdata/users.h"
#include "directory/areareader.h"
#include "directory/dirfile.h"
#include "directory/filespec.h"
#include "host/console.h"

namespace fw::admin {
namespace {

using E = FileEntryView;
using nlohmann::json;

const char kListIntro[] =
    "Usage: fwadmin list [--home DIR] [--sort date|name] [--long] [--json] [--areas] [AREA-PATTERN]\n"
    "List the entries of the file areas whose names match AREA-PATTERN (default *),\n"
    "newest first as the BBS shows them. Reads only; never writes a data file.\n"
    "\n"
    "Each area is a line \"Area NAME: N entries\" and a table: NAME, BYTES>= (the\n"
    "stored size: 128-byte blocks times 128, the file's size rounded down), DATE,\n"
    "DLS (downloads), UPLOADER, FLAGS (P: password-protected, O: offline) and\n"
    "DESCRIPTION.\n"
    "\n"
    "Options:\n";

const char kListOutro[] =
    "\n"
    "Exit codes:\n"
    "  0  listed\n"
    "  1  listed, but an area could not be read (named on standard error)\n"
    "  2  not done: bad arguments, no installation, the area file cannot be read,\n"
    "     or AREA-PATTERN matches no area\n";

struct ListOptions {
  bool byName = false;            // tree order instead of the date list
  bool longDescriptions = false;
  bool json = false;  // one JSON document instead of the listing
  bool areasOnly = false;  // the matching areas' names, one a line
};

struct ListedArea {
  Area area;
  bool read = false;  // false: the directory could not be read (a problem says why)
  std::string filesPath;
  std::vector<ListedEntry> entries;
};

std::string Pad(std::string s, size_t w) {
  if (s.size() < w) s.append(w - s.size(), ' ');
  return s;
}

// Reads one area's directory under the entry file's lock.
ListedArea ReadArea(const Area& area, bool withDescriptions, bool byName,
                    std::vector<Problem>& problems, std::vector<Problem>& warnings) {
  ListedArea out;
  out.area = area;
  SnapshotRequest request;
  request.longDescriptions = withDescriptions;
  request.order = byName ? EntryOrder::kTree : EntryOrder::kDateList;
  AreaSnapshot s;
  const SnapshotStatus status = ReadAreaSnapshot(area.directoryPath, area.name, request, s);
  if (!s.descriptionTrouble.empty()) {
    warnings.push_back({s.descriptionPath, 0,
                        "Area " + area.name + ": the long descriptions could not be read (" +
                            s.descriptionTrouble + " on file " + s.descriptionPath + ")",
                        area.name});
  }
  switch (status) {
    case SnapshotStatus::kRead:
      break;
    case SnapshotStatus::kMissing:
      problems.push_back({s.entryPath, 0, "the directory file is missing", area.name});
      return out;
    case SnapshotStatus::kDamaged:
      problems.push_back({s.entryPath, 0, s.probe.problem, area.name});
      return out;
    case SnapshotStatus::kCannotOpen:
      problems.push_back({s.entryPath, 0, "cannot be opened for reading and writing", area.name});
      return out;
    case SnapshotStatus::kLocked:
      problems.push_back({s.entryPath, 0, "is locked by another node; not listed", area.name});
      return out;
  }
  out.filesPath = std::move(s.filesPath);
  out.entries = std::move(s.entries);
  out.read = true;
  return out;
}

// One area as a table whose columns keep their places whatever an entry
// holds: every column but the last is as wide as its widest cell.
void PrintArea(const ListedArea& a, UserNames& users, bool longDescriptions) {
  Line("Area " + a.area.name + ": " + std::to_string(a.entries.size()) + " entr" +
       (a.entries.size() == 1 ? "y" : "ies"));
  std::vector<std::vector<std::string>> rows = {
      {"NAME", "BYTES>=", "DATE", "DLS", "UPLOADER", "FLAGS", "DESCRIPTION"}};
  for (const ListedEntry& l : a.entries) {
    const ConstFileEntryView e(l.bytes.data());
    const RecordNumber u = e.uploader();
    std::string uploader = DosTextToUtf8(users.Name(u));
    if (uploader.empty()) uploader = "#" + std::to_string(u);
    std::string flags;
    flags += e.hasPassword() ? 'P' : '-';
    flags += e.offline() ? 'O' : '-';
    std::string date = IsoDate(e.date());
    if (date.empty()) date = "----------";
    rows.push_back({DosTextToUtf8(e.name()), std::to_string(int64_t(e.blocks()) * 128), date,
                    std::to_string(e.downloads()), uploader, flags, DosTextToUtf8(e.description())});
  }
  const bool rightAligned[] = {false, true, false, true, false, false, false};
  // Fixed least widths keep the areas' tables alike: 8.3 names, sizes of
  // up to 10 digits.
  size_t width[7] = {12, 10, 10, 5, 8, 5, 0};
  for (const auto& row : rows)
    for (size_t c = 0; c < 7; ++c) width[c] = std::max(width[c], row[c].size());
  for (size_t i = 0; i < rows.size(); ++i) {
    std::string text = " ";
    for (size_t c = 0; c < 7; ++c) {
      const std::string& cell = rows[i][c];
      text += ' ';
      if (c == 6) {
        text += cell;
      } else if (rightAligned[c]) {
        text += std::string(width[c] - cell.size(), ' ') + cell;
      } else {
        text += Pad(cell, width[c]);
      }
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    Line(text);
    if (longDescriptions && i > 0)
      for (const std::string& line : a.entries[i - 1].longLines) Line("      | " + DosTextToUtf8(line));
  }
}

// Prints the listing of the `matching` areas to standard output. Returns
// the exit code: 0, or 1 when an area could not be read (said on standard
// error). Never writes to any data file.
int ListEntries(const ListOptions& options, const Installation& inst, const std::vector<Area>& matching) {
  if (options.areasOnly) {
    for (const Area& a : matching) Line(DosTextToUtf8(a.name));
    return kExitOk;
  }
  UserNames users(inst.dataPath);
  std::vector<Problem> problems;  // areas that could not be read
  std::vector<Problem> warnings;  // read, but without their long descriptions
  std::vector<ListedArea> listed;
  for (const Area& a : matching)
    listed.push_back(
        ReadArea(a, options.longDescriptions || options.json, options.byName, problems, warnings));
  for (const Problem& w : warnings) NoteWarning(w, w.text);
  for (Problem p : problems) NoteError(p);
  if (options.json) {
    json doc;
    doc["command"] = "list";
    doc["home"] = DosJson(FullHome(inst));
    doc["dataPath"] = DosJson(inst.dataPath);
    json areasJson = json::array();
    for (const ListedArea& a : listed) {
      json aj = AreaJson(a.area, a.filesPath);
      aj["read"] = a.read;
      json entries = json::array();
      for (const ListedEntry& l : a.entries)
        entries.push_back(EntryJson(l.record, l.bytes.data(), &l.longLines, users, true));
      aj["entries"] = entries;
      areasJson.push_back(aj);
    }
    doc["areas"] = areasJson;
    PrintDocument(doc);
  } else {
    for (const ListedArea& a : listed)
      if (a.read) PrintArea(a, users, options.longDescriptions);
  }
  return problems.empty() ? kExitOk : kExitProblems;
}

class ListCommand : public AdminCommand {
 public:
  CommandSpec Spec() override {
    auto flag = [](bool& b) {
      return [&b](const OptionUse&) {
        b = true;
        return Took::kYes;
      };
    };
    return {"list",
            kListIntro,
            {HomeOption("the BBS home directory (default: the current directory,\nthen VTBBS)"),
             {"sort", 0, Arg::kValue, " date|name", "date order, newest first (the default), or name order",
              [this](const OptionUse& u) {
                if (u.missing || (u.value != "name" && u.value != "date"))
                  return Refuse("list", "invalid order '" + u.value + "' (name or date)");
                options_.byName = u.value == "name";
                return Took::kYes;
              }},
             {"by-name", 0, Arg::kNone, "", "the same as --sort name", flag(options_.byName)},
             {"long", 0, Arg::kNone, "", "with the long descriptions", flag(options_.longDescriptions)},
             {"areas", 0, Arg::kNone, "",
              "only the names of the matching areas, one a line (what\nthe shell's completion offers)",
              flag(options_.areasOnly)},
             JsonOption("one JSON document: the areas, their entries with every\n"
                        "field decoded, the errors and warnings (doc/fwadmin-json.md)"),
             HelpOption()},
            {21},
            kListOutro,
            "AREA-PATTERN",
            Operands::kAtMostOne};
  }
  unsigned Needs() const override { return kNeedsAreas | kWarnsFirst; }
  int Run(CommandContext& c) override {
    options_.json = c.line.json;
    // The areas in the order of the area file's tree, as the BBS shows
    // them (its name compare folds a-z only and ranks bytes from 0x80 first).
    std::stable_sort(c.areas.begin(), c.areas.end(), [](const Area& x, const Area& y) {
      return StrCompareNoCase(x.name, y.name) == kOrderBefore;
    });
    return ListEntries(options_, c.inst, c.areas);
  }

 private:
  ListOptions options_;
};

}  // namespace

std::unique_ptr<AdminCommand> MakeListCommand() { return std::make_unique<ListCommand>(); }

}  // namespace fw::admin
