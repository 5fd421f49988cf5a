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

const char kExportUsage[] =
    "Usage: fwadmin export [--format files.bbs|descript.ion|json] [--home DIR] AREA\n"
    "Write AREA's entries to standard output as a description list that\n"
    "'fwadmin import' reads back (files.bbs, the default, with the long\n"
    "descriptions; descript.ion, one line per file with the short description),\n"
    "or as a JSON document. Reads only; never writes a data file.\n";

std::string DateText(PackedDate d) {
  if (d.year == 0 && d.month == 0 && d.day == 0) return "";
  char b[16];
  std::snprintf(b, sizeof b, "%04d-%02d-%02d", (d.year + 1900) % 10000, d.month % 100, d.day % 100);
  return b;
}

nlohmann::json EntryJson(const AreaEntry& a) {
  ConstFileEntryView e(a.bytes.data());
  nlohmann::json j;
  j["name"] = DosTextToUtf8(e.name());
  j["description"] = DosTextToUtf8(e.description());
  nlohmann::json lines = nlohmann::json::array();
  for (const std::string& l : a.longLines) lines.push_back(DosTextToUtf8(l));
  j["longDescription"] = lines;
  j["size"] = int64_t(e.blocks()) * 128;
  j["date"] = DateText(e.date());
  j["downloads"] = uint32_t(e.downloads());
  j["uploader"] = e.uploader();
  j["offline"] = e.offline() != 0;
  j["password"] = e.hasPassword();
  return j;
}

}  // namespace

int ExportCommand(const std::vector<std::string>& args) {
  std::string format = "files.bbs";
  CommandLine line;
  const CommandSpec spec{"export", kExportUsage, kHomeOption, "AREA", Operands::kOne};
  if (auto code = ScanCommand(args, spec, line, [&](ArgScanner& s) {
        std::string v;
        bool missing = false;
        if (!s.Value("--format", v, missing)) return Took::kNo;
        std::string f = v;
        for (char& c : f) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (missing || (f != "files.bbs" && f != "descript.ion" && f != "json"))
          return Refuse("export", "invalid format '" + v + "' (files.bbs, descript.ion or json)");
        format = f;
        return Took::kYes;
      }))
    return *code;
  const std::vector<std::string>& operands = line.operands;
  Installation inst;
  std::string error;
  if (!FindInstallation(line.home, inst) || !ReadAreaList(inst)) return kExitFailed;
  const Area* place = nullptr;
  for (const Area& a : inst.areas)
    if (StrCompareNoCase(a.name, operands[0]) == kOrderEqual) place = &a;
  if (place == nullptr) {
    ErrorLine("export: no file area named " + Upper(operands[0]));
    return kExitFailed;
  }
  AreaContents contents;
  if (!ReadAreaContents(*place, format != "descript.ion", contents, error)) {
    ErrorLine("export: " + error);
    return kExitFailed;
  }
  if (format == "json") {
    nlohmann::json doc;
    doc["area"] = place->name;
    nlohmann::json entries = nlohmann::json::array();
    for (const AreaEntry& a : contents.entries) entries.push_back(EntryJson(a));
    doc["entries"] = entries;
    ReportDocument(doc);
    return 0;
  }
  std::vector<ListedEntry> listed;
  for (const AreaEntry& a : contents.entries) {
    ListedEntry l;
    ConstFileEntryView e(a.bytes.data());
    l.name = e.name();
    // Control bytes stored by other means are written visibly escaped:
    // the list stays text that import reads back.
    l.name = VisibleText(l.name);
    l.shortText = VisibleText(e.description());
    for (const std::string& line : a.longLines) l.longLines.push_back(VisibleText(line));
    listed.push_back(std::move(l));
  }
  Out(WriteDescriptionList(
      listed, format == "descript.ion" ? ListKind::kDescriptIon : ListKind::kFilesBbs));
  FlushOut();
  return 0;
}

}  // namespace fw::admin
