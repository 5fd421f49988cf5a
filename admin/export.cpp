// fwadmin export: an area's entries as a description list (FILES.BBS,
// DESCRIPT.ION) that fwadmin import reads back to the same descriptions,
// or as JSON for the web. Reads only.
#include <nlohmann/json.hpp>

#include "admin/areadata.h"
#include "admin/cmdargs.h"
#include "admin/desclists.h"
#include "admin/import.h"
#include "admin/report.h"
#include "admin/site.h"
#include "base/coding.h"
#include "base/text.h"
#include "directory/dirfile.h"
#include "directory/filespec.h"
#include "host/console.h"

namespace fw::admin {
namespace {

const char kExportUsage[] =
    "Usage: fwadmin export [--format files.bbs|descript.ion|json] [--home DIR] AREA-PATTERN\n"
    "Write the entries of the matching areas (\"*\" is every area) to standard\n"
    "output as a description list that\n"
    "'fwadmin import' reads back (files.bbs, the default, with the long\n"
    "descriptions; descript.ion, one line per file with the short description),\n"
    "or as a JSON document. Reads only; never writes a data file. With a wildcard\n"
    "in AREA-PATTERN each area's list follows a line \"==> AREA <==\", and the JSON\n"
    "document holds one document per area under \"areas\".\n";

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
  std::string format = "files.bbs", home;
  std::vector<std::string> operands;
  ArgScanner s(args);
  while (s.Next()) {
    std::string v;
    bool missing = false;
    if (s.Flag("-h") || s.Flag("--help")) {
      Out(kExportUsage);
      return 0;
    } else if (s.Value("--format", v, missing)) {
      std::string f = v;
      for (char& c : f) c = char(std::tolower(static_cast<unsigned char>(c)));
      if (missing || (f != "files.bbs" && f != "descript.ion" && f != "json"))
        return AdminUsageError("export", "invalid format '" + v + "' (files.bbs, descript.ion or json)");
      format = f;
    } else if (s.Value("--home", v, missing)) {
      if (missing) return AdminUsageError("export", "option '--home' needs a folder");
      home = v;
    } else if (!s.IsOperand()) {
      return AdminUsageError("export", "unknown option '" + s.Current() + "'");
    } else {
      operands.push_back(s.Current());
    }
  }
  if (operands.size() != 1)
    return AdminUsageError("export", operands.empty() ? "missing AREA-PATTERN" : "only one AREA-PATTERN may be given");
  Installed inst;
  std::string error;
  if (!ReadInstallation(home, inst)) return kExitFailed;
  const std::string pattern = Upper(operands[0]);
  const bool many = HasWildcard(pattern);
  nlohmann::json docs = nlohmann::json::array();
  bool matched = false;
  int code = 0;
  for (const AreaPlace& place : inst.areas) {
    if (!MatchWildcard(place.name, pattern)) continue;
    matched = true;
    AreaContents contents;
    if (!ReadAreaContents(place, format != "descript.ion", contents, error)) {
      ErrorLine("export: " + error);
      code = kExitFailed;
      continue;
    }
    if (format == "json") {
      nlohmann::json doc;
      doc["area"] = place.name;
      nlohmann::json entries = nlohmann::json::array();
      for (const AreaEntry& a : contents.entries) entries.push_back(EntryJson(a));
      doc["entries"] = entries;
      if (many)
        docs.push_back(doc);
      else
        ReportLine(doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
      continue;
    }
    std::vector<ListedEntry> listed;
    for (const AreaEntry& a : contents.entries) {
      ListedEntry l;
      ConstFileEntryView e(a.bytes.data());
      l.name = e.name();
      l.shortText = e.description();
      l.longLines = a.longLines;
      listed.push_back(std::move(l));
    }
    if (many) ReportLine("==> " + place.name + " <==");
    Out(WriteDescriptionList(
        listed, format == "descript.ion" ? ListKind::kDescriptIon : ListKind::kFilesBbs));
    FlushOut();
  }
  if (!matched) {
    ErrorLine("export: no file area matches '" + pattern + "'");
    return kExitFailed;
  }
  if (many && format == "json") {
    nlohmann::json doc;
    doc["areas"] = docs;
    ReportLine(doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  return code;
}

}  // namespace fw::admin
