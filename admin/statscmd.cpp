// fwadmin stats: the statistics of the matching areas, per area and in
// total: entries, bytes, downloads, offline entries, the new ones of the
// last 7 and 30 days and the 10 most downloaded files. The counting is the
// web site's stats page's (admin/stats.h); each area is read once under its
// lock. Reads only.
#include <nlohmann/json.hpp>

#include "admin/areadata.h"
#include "admin/commands.h"
#include "admin/fileslist.h"
#include "admin/options.h"
#include "admin/report.h"
#include "admin/stats.h"
#include "base/text.h"
#include "directory/dirfile.h"
#include "host/dos.h"
#include "host/sitefiles.h"

namespace fw::admin {
namespace {

const char kStatsIntro[] =
    "Usage: fwadmin stats [OPTIONS] [AREA-PATTERN]\n"
    "Statistics of the areas whose names match AREA-PATTERN (default *), each\n"
    "area and in total: entries, bytes (a file's exact size where it is on disk,\n"
    "else its stored size), downloads, offline entries, entries new in the last 7\n"
    "and 30 days, and the 10 most downloaded files (files never downloaded are\n"
    "not listed). Reads only; never writes a data file.\n"
    "\n"
    "Options:\n";

const char kStatsOutro[] =
    "\n"
    "Exit codes:\n"
    "  0  done, every area read\n"
    "  1  done, but an area could not be read (its error says why)\n"
    "  2  not done: bad arguments, no installation, AREA-PATTERN matches no area\n";

// The usage text above names this number as well; change both together.
constexpr size_t kTop = 10;

std::string Today() {
  const DosDate d = Dos().GetDate();
  char b[16];
  // The remainders keep the fields to their widths, giving the ten-character form that
  // ComputeStats parses and compares as text.
  std::snprintf(b, sizeof b, "%04d-%02d-%02d", d.year % 10000, d.month % 100, d.day % 100);
  return b;
}

// The size counted for an entry: its file's exact size when it is there.
int64_t EntryBytes(const FilesArea& a, const ListedEntry& fe) {
  const ConstFileEntryView e(fe.bytes.data());
  int64_t exact = 0;
  // An entry with its own path is looked for there, any other in the area's files folder. When no
  // exact size is found, the stored blocks count instead, so 3 blocks give 384 bytes.
  if (ExactFileSize(e.ownPath() == 1 ? e.filePath() : a.filesPath, e.name(), exact)) return exact;
  return int64_t(e.blocks()) * 128;
}

// Runs on lists ComputeStats has already cut to kTop. Those are sorted by downloads, so files with
// none stand last and a cut cannot drop a downloaded file in their favour. The result may be
// shorter than kTop, or empty.
std::vector<TopFile> Downloaded(const std::vector<TopFile>& top) {
  std::vector<TopFile> out;
  for (const TopFile& t : top)
    if (t.downloads > 0) out.push_back(t);
  return out;
}

// Used for the areas and for the total, so both carry the same count keys.
nlohmann::json CountsJson(const AreaStats& s) {
  return {{"entries", s.entries}, {"bytes", s.bytes},     {"downloads", s.downloads},
          {"offline", s.offline}, {"new7Days", s.new7}, {"new30Days", s.new30}};
}

// t.area is an index into list.areas, so `list` must be the one the statistics were computed from.
// The area name is written for the board's list, where files of several areas mix. A file without
// a date gets null, not an empty string.
nlohmann::json TopJson(const FilesList& list, const std::vector<TopFile>& top, bool withArea) {
  nlohmann::json files = nlohmann::json::array();
  for (const TopFile& t : Downloaded(top)) {
    nlohmann::json f;
    if (withArea) f["area"] = DosJson(list.areas[t.area].area.name);
    f["name"] = DosJson(t.name);
    f["date"] = t.date.empty() ? nlohmann::json(nullptr) : nlohmann::json(t.date);
    f["downloads"] = t.downloads;
    files.push_back(f);
  }
  return files;
}

// Right and Left pad but do not cut: a text longer than its column keeps all its characters and
// pushes the rest of the line along.
std::string Right(const std::string& s, size_t w) { return s.size() < w ? std::string(w - s.size(), ' ') + s : s; }
std::string Left(const std::string& s, size_t w) { return s.size() < w ? s + std::string(w - s.size(), ' ') : s; }

// The widths 8, 9, 16, 11, 9, 8 and 9 match the heading line in Table: "Area" and "Entries"
// together fill 8 + 9 = 17 characters. Change a width in both places.
std::string CountsLine(const std::string& name, const AreaStats& s) {
  return Left(name, 8) + Right(GroupedNumber(s.entries), 9) + Right(GroupedNumber(s.bytes), 16) +
         Right(GroupedNumber(s.downloads), 11) + Right(GroupedNumber(s.offline), 9) +
         Right(GroupedNumber(s.new7), 8) + Right(GroupedNumber(s.new30), 9);
}

void TopLines(const FilesList& list, const std::vector<TopFile>& top, bool withArea) {
  for (const TopFile& t : Downloaded(top))
    Line("  " + Right(GroupedNumber(t.downloads), 7) + "  " + Left(DosTextToUtf8(t.name), 12) + "  " +
         Left(t.date.empty() ? "----------" : t.date, 10) +
         (withArea ? "  " + DosTextToUtf8(list.areas[t.area].area.name) : std::string()));
}

class StatsCommand : public AdminCommand {
 public:
  CommandSpec Spec() override {
    return {"stats",
            kStatsIntro,
            {JsonOption("one JSON document instead of the table (doc/fwadmin-json.md)"),
             HomeOption("the BBS home directory (default: here, then VTBBS)"), HelpOption()},
            {22},
            kStatsOutro,
            "AREA-PATTERN",
            Operands::kAtMostOne};
  }

  // Asks for no engine session, unlike a sync that changes entries: the areas are read through
  // ReadAreaContents and nothing is opened for change.
  unsigned Needs() const override { return kNeedsAreas | kWarnsFirst; }

  int Run(CommandContext& c) override {
    FilesList list;
    // The date is taken once and serves the heading, the JSON document and the counting, so a run
    // that passes midnight still agrees with itself.
    list.made = Today();
    int code = kExitOk;
    for (const Area& a : c.areas) {
      FilesArea fa;
      fa.area = a;
      AreaContents contents;
      std::string error;
      if (ReadAreaContents(a, false, contents, error)) {
        fa.read = true;
        fa.filesPath = contents.filesPath;
        fa.entries = std::move(contents.entries);
        WarnFilesPathOutsideHome(c.inst, a, fa.filesPath);
      } else {
        NoteError(Problem(a.directoryPath + a.name + ".VT2", 0, error, a.name));
        // The run goes on with the remaining areas; the failure shows in the exit code and the
        // noted error.
        code = kExitProblems;
      }
      // An unread area is kept as well, with `read` false and no entries, so that the indexes of
      // the list and the statistics stay in step.
      list.areas.push_back(std::move(fa));
    }
    // Passes kTop for the total too, in place of the default of 20 there.
    const BoardStats s = ComputeStats(list, list.made, EntryBytes, kTop, kTop);
    if (c.line.json)
      PrintJson(Document(c.inst, list, s));
    else
      Table(list, s);
    return code;
  }

 private:
  static nlohmann::json Document(const Installation& inst, const FilesList& list, const BoardStats& s) {
    nlohmann::json doc;
    doc["command"] = "stats";
    doc["home"] = DosJson(FullHome(inst));
    doc["dataPath"] = DosJson(inst.dataPath);
    doc["made"] = list.made;
    nlohmann::json areas = nlohmann::json::array();
    size_t read = 0;
    for (size_t i = 0; i < list.areas.size(); ++i) {
      const FilesArea& a = list.areas[i];
      nlohmann::json aj = AreaJson(a.area, a.filesPath);
      aj["read"] = a.read;
      // Counts the areas that were read, which total["areas"] reports; it can be less than the
      // length of the areas array.
      read += a.read ? 1 : 0;
      // Merges the counts into the object that names the area. An unread area gets zeros here, and
      // its "read" key tells it from an empty one.
      aj.update(CountsJson(s.areas[i]));
      aj["top"] = TopJson(list, s.areas[i].top, false);
      areas.push_back(aj);
    }
    doc["areas"] = areas;
    nlohmann::json total = CountsJson(s.total);
    total["areas"] = read;
    total["top"] = TopJson(list, s.total.top, true);
    doc["total"] = total;
    // Adds the errors and warnings noted so far, so the document has to be built after the reading
    // loop in Run.
    return WithRunNotes(doc);
  }

  static void Table(const FilesList& list, const BoardStats& s) {
    Line("Statistics made " + list.made);
    Line("Area      Entries           Bytes  Downloads  Offline  New 7d  New 30d");
    for (size_t i = 0; i < list.areas.size(); ++i) {
      const FilesArea& a = list.areas[i];
      const std::string name = DosTextToUtf8(a.area.name);
      // An unread area says so instead of showing zeros, which would look like an empty area.
      Line(a.read ? CountsLine(name, s.areas[i]) : Left(name, 8) + "  not read");
    }
    Line(CountsLine("Total", s.total));
    for (size_t i = 0; i < list.areas.size(); ++i) {
      // An area without a downloaded file gets no heading, matching the filter TopLines applies to
      // its rows.
      if (Downloaded(s.areas[i].top).empty()) continue;
      Line("");
      Line("Most downloaded in " + DosTextToUtf8(list.areas[i].area.name) + ":");
      TopLines(list, s.areas[i].top, false);
    }
    if (Downloaded(s.total.top).empty()) return;
    Line("");
    Line("Most downloaded of all:");
    TopLines(list, s.total.top, true);
  }
};

}  // namespace

std::unique_ptr<AdminCommand> MakeStatsCommand() { return std::make_unique<StatsCommand>(); }

}  // namespace fw::admin
