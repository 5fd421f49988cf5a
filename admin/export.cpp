// fwadmin export: an area's entries as a description list (FILES.BBS,
// DESCRIPT.ION) that fwadmin import reads back to the same descriptions,
// or as JSON for the web. Reads only.
#include <nlohmann/json.hpp>

#include "admin/areadata.h"
#include "admin/commands.h"
#include "admin/desclists.h"
#include "admin/installation.h"
#include "admin/options.h"
#include "admin/report.h"
#include "base/coding.h"
#include "base/text.h"
#include "directory/dirfile.h"
#include "host/console.h"

namespace fw::admin {
namespace {

// Writes the entries of the matching areas to standard output, as description lists or as one JSON
// document. The chosen format is the state shared by the option handler, Run and the two writers.
// Both writers read one area at a time through ReadAreaContents, but treat failure differently:
// WriteLists goes on printing the areas it can read, while WriteJson holds its document back until
// the areas have been read without an error.
const char kExportIntro[] =
    "Usage: fwadmin export [--format files.bbs|descript.ion|json] [--json] [--home DIR]\n"
    "                      AREA-PATTERN\n"
    "Write the entries of the areas matching AREA-PATTERN to standard output as a\n"
    "description list that 'fwadmin import' reads back (files.bbs, the default,\n"
    "with the long descriptions; descript.ion, one line per file with the short\n"
    "description), or as one JSON document of every matching area (\"*\" is every\n"
    "area). With more than one area, each area's list follows a line\n"
    "\"==> AREA <==\". Reads only; never writes a data file.\n"
    "\n"
    "Options:\n";

const char kExportOutro[] =
    "\n"
    "Exit codes:\n"
    "  0  written\n"
    "  2  not done: bad arguments, no installation, an area that cannot be read,\n"
    "     AREA-PATTERN matches no area\n";

class ExportCommand : public AdminCommand {
 public:
  CommandSpec Spec() override {
    return {
      "export",
      kExportIntro,
      {{"format", 0, Arg::kValue, " FORMAT", "files.bbs (default), descript.ion or json",
        [this](const OptionUse& u) {
          std::string f = u.value;
          // The cast matters because tolower is undefined for negative values, which a plain char
          // above 127 can have. The message below shows the format as it was typed.
          for (char& c : f) c = char(std::tolower(static_cast<unsigned char>(c)));
          if (u.missing || (f != "files.bbs" && f != "descript.ion" && f != "json"))
            return Refuse("export", "invalid format '" + u.value + "' (files.bbs, descript.ion or json)");
          format_ = f;
          return Took::kYes;
        }},
       JsonOption("the same as --format json (doc/fwadmin-json.md)"),
       HomeOption("the BBS home directory (default: the current directory,\nthen VTBBS)"),
       HelpOption()},
      {21},
      kExportOutro,
      "AREA-PATTERN",
      Operands::kOne};
  }
  unsigned Needs() const override { return kNeedsAreas | kWarnsFirst; }
  int Run(CommandContext& c) override {
    // Applied after the options are parsed, so --json wins over --format in whatever order they
    // were given.
    if (c.line.json) format_ = "json";
    return format_ == "json" ? WriteJson(c.inst, c.areas) : WriteLists(c.areas);
  }

 private:
  // One JSON document of every matching area.
  int WriteJson(const Installation& inst, const std::vector<Area>& matching) {
    std::string error;
    // One name lookup serves the whole run instead of one for each area.
    UserNames users(inst.dataPath);
    nlohmann::json areas = nlohmann::json::array();
    for (const Area& a : matching) {
      AreaContents contents;
      if (!ReadAreaContents(a, true, contents, error)) {
        // The loop goes on after a failure so that one run names each area that can't be read,
        // although the document is then not printed.
        NoteError({"", 0, "export: " + error, a.name});
        continue;
      }
      WarnFilesPathOutsideHome(inst, a, contents.filesPath);
      nlohmann::json aj = AreaJson(a, contents.filesPath);
      nlohmann::json entries = nlohmann::json::array();
      for (const ListedEntry& e : contents.entries)
        entries.push_back(EntryJson(e.record, e.bytes.data(), &e.longLines, users));
      aj["entries"] = entries;
      areas.push_back(aj);
    }
    // A partial document would look complete to the program that reads it, so one noted error
    // withholds it entirely and the exit code is kExitFailed.
    if (HaveErrors()) return kExitFailed;
    nlohmann::json doc;
    doc["command"] = "export";
    doc["areas"] = areas;
    PrintDocument(doc);
    return kExitOk;
  }

  // A description list of each matching area; with more than one area, each
  // list follows a line "==> AREA <==".
  int WriteLists(const std::vector<Area>& matching) {
    const std::string& format = format_;
    std::string error;
    // Counts the matching areas, not the ones read. With two matches of which one fails, the
    // remaining list still gets its "==> AREA <==" line.
    const bool many = matching.size() > 1;
    int code = kExitOk;
    for (const Area& area : matching) {
      AreaContents contents;
      // DESCRIPT.ION has one line per file with the short description, so the long lines are
      // requested only for the other format.
      if (!ReadAreaContents(area, format != "descript.ion", contents, error)) {
        ErrorLine("export: " + error);
        // Kept until the end: later areas are still written, but the exit code tells that the
        // output lacks one.
        code = kExitFailed;
        continue;
      }
      std::vector<DescribedFile> listed;
      for (const ListedEntry& a : contents.entries) {
        DescribedFile l;
        // A view into the entry's bytes, not a copy. It is valid here because `contents` lives
        // until the end of this round of the loop.
        ConstFileEntryView e(a.bytes.data());
        // Control bytes stored by other means are written visibly escaped:
        // the list stays text that import reads back.
        l.name = VisibleText(e.name());
        l.shortText = VisibleText(e.description());
        for (const std::string& line : a.longLines) l.longLines.push_back(VisibleText(line));
        listed.push_back(std::move(l));
      }
      if (many) ReportLine("==> " + area.name + " <==");
      Out(WriteDescriptionList(
          listed, format == "descript.ion" ? ListKind::kDescriptIon : ListKind::kFilesBbs));
      // Flushed after each area, so a finished list is already out before an error line about a
      // later area is written.
      FlushOut();
    }
    return code;
  }

  std::string format_ = "files.bbs";
};

}  // namespace

std::unique_ptr<AdminCommand> MakeExportCommand() { return std::make_unique<ExportCommand>(); }

}  // namespace fw::admin
