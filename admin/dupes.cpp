// fwadmin dupes: files listed in more than one entry across the matching
// areas, by name or by content (the size on disk first, then a checksum of
// the files of equal size). Reads only.
#include <map>
#include <nlohmann/json.hpp>

#include "admin/areadata.h"
#include "admin/cmdargs.h"
#include "admin/import.h"
#include "admin/report.h"
#include "admin/site.h"
#include "base/checksum.h"
#include "base/digest.h"
#include "base/text.h"
#include "directory/dirfile.h"
#include "directory/filespec.h"
#include "host/console.h"
#include "host/dos.h"

namespace fw::admin {
namespace {

const char kDupesUsage[] =
    "Usage: fwadmin dupes [--by name|size|crc32|sha1] [--json] [--home DIR] [AREA-PATTERN]\n"
    "List the files that appear in more than one entry of the areas matching\n"
    "AREA-PATTERN (default *): by name (the default), by size on disk, or by\n"
    "size and then a CRC-32 or SHA-1 checksum of the files. Reads only.\n";

// For --by name the disk is not asked, so `size` stays -1 and `path` empty there too.
struct Listed {
  std::string area, name, path;  // path: the file on disk
  int64_t size = -1;             // -1: the file is missing
};

// The checksum of a file, read in pieces; empty when it cannot be read.
std::string Checksum(const std::string& path, int64_t size, bool sha1) {
  int handle;
  if (Dos().Open(path, handle, true) != kDosOk) return "";
  uint32_t crc = 0;
  Sha1 sha;
  // Static to keep 64 KB off the stack; calls share it, so they must not overlap.
  static char buf[65536];
  bool ok = true;
  for (int64_t at = 0; at < size && ok;) {
    // 150000 bytes are read as 65536, 65536 and 18928. Reading stops at the size given by the
    // caller, even if the file has grown since.
    uint32_t n = uint32_t(std::min<int64_t>(sizeof buf, size - at));
    ok = Dos().Read(handle, at, buf, n) == kDosOk;
    if (ok) {
      // The CRC so far is passed back in, so the pieces add up to the checksum of the whole file.
      if (sha1)
        sha.Add(buf, n);
      else
        crc = Crc32(reinterpret_cast<const uint8_t*>(buf), n, crc);
    }
    at += n;
  }
  // Closed before the result is looked at, so a failed read does not leave the handle open.
  Dos().Close(handle);
  if (!ok) return "";
  if (sha1) return sha.Hex();
  // Eight digits and the terminating zero. A finished checksum is thus not empty, which leaves ""
  // free to mean failure.
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", crc);
  return hex;
}

}  // namespace

int DupesCommand(const std::vector<std::string>& args) {
  std::string by = "name", home;
  bool json = false;
  std::vector<std::string> operands;
  ArgScanner s(args);
  // The order of the tests matters: options that are known come first, and what still looks like
  // an option after them is an error. Value() moves the scanner onto a value that stands apart, so
  // the value is not met again as an operand.
  while (s.Next()) {
    std::string v;
    bool missing = false;
    if (s.Flag("-h") || s.Flag("--help")) {
      Out(kDupesUsage);
      return 0;
    } else if (s.Flag("--json")) {
      json = true;
    } else if (s.Value("--by", v, missing)) {
      if (missing || (v != "name" && v != "size" && v != "crc32" && v != "sha1"))
        return AdminUsageError("dupes", "invalid key '" + v + "' (name, size, crc32 or sha1)");
      by = v;
    } else if (s.Value("--home", v, missing)) {
      if (missing) return AdminUsageError("dupes", "option '--home' needs a folder");
      home = v;
    } else if (!s.IsOperand()) {
      return AdminUsageError("dupes", "unknown option '" + s.Current() + "'");
    } else {
      operands.push_back(s.Current());
    }
  }
  if (operands.size() > 1) return AdminUsageError("dupes", "only one AREA-PATTERN may be given");
  std::string pattern = operands.empty() ? "*" : Upper(operands[0]);
  Installed inst;
  std::string error;
  if (!ReadInstallation(home, inst)) return kExitFailed;
  std::vector<Listed> all;
  std::vector<std::string> problems;
  bool matched = false;
  for (const AreaPlace& a : inst.areas) {
    if (!MatchWildcard(a.name, pattern)) continue;
    // Set before the area is read: an unreadable area then counts as a problem (exit code 1),
    // while a pattern that fits no area ends with 2.
    matched = true;
    AreaContents contents;
    if (!ReadAreaContents(a, false, contents, error)) {
      problems.push_back(error);
      continue;
    }
    for (const AreaEntry& e : contents.entries) {
      Listed l;
      l.area = a.name;
      l.name = EntryName(e.bytes.data());
      // A name from a damaged entry is never made into a path.
      if (!CheckFileNameText(l.name) || HasWildcard(l.name) || l.name.find("..") != std::string::npos)
        continue;
      // Comparing names needs no disk access, so entries whose files are missing take part there.
      // For the other keys they keep size -1 and drop out below.
      if (by != "name") {
        std::string where = EntryLocation(contents.filesPath, e.bytes.data());
        SearchRec rec;
        if (Dos().FindFirst(where + l.name, kAttrPlainFiles, rec) == kDosOk) {
          l.size = rec.size;
          // Takes the name as the disk search returned it, which is the one opened later for the
          // checksum.
          l.path = where + rec.name;
        }
      }
      all.push_back(std::move(l));
    }
  }
  if (!matched) {
    ErrorLine("dupes: no file area matches '" + pattern + "'");
    return kExitFailed;
  }
  // Groups by key; a content key starts with the size so that only files
  // of equal size are ever read.
  std::map<std::string, std::vector<const Listed*>> groups;
  // The groups point into `all`, so nothing may be added to it from here on.
  if (by == "name") {
    for (const Listed& l : all) groups[l.name].push_back(&l);
  } else {
    std::map<int64_t, std::vector<const Listed*>> bySize;
    for (const Listed& l : all)
      if (l.size >= 0) bySize[l.size].push_back(&l);
    for (auto& [size, members] : bySize) {
      // A size that occurs once cannot have a duplicate, so its file is not opened.
      if (members.size() < 2) continue;
      for (const Listed* l : members) {
        // With --by crc32 a key reads "size 2048, crc32 " and eight digits. Files of different
        // size stay apart even if their checksums agree.
        std::string key = "size " + std::to_string(size);
        if (by != "size") {
          std::string sum = Checksum(l->path, size, by == "sha1");
          if (sum.empty()) {
            problems.push_back(l->area + " " + l->name + ": the file cannot be read");
            // Leaves out this file alone; the others of its size are still compared.
            continue;
          }
          key += ", " + by + " " + sum;
        }
        groups[key].push_back(l);
      }
    }
  }
  nlohmann::json jgroups = nlohmann::json::array();
  int count = 0;
  for (const auto& [key, members] : groups) {
    // Needed again after the test by size: of three files of 2048 bytes, two may share a checksum,
    // which leaves a group of two and a group of one. Only the pair is counted.
    if (members.size() < 2) continue;
    ++count;
    if (json) {
      nlohmann::json files = nlohmann::json::array();
      for (const Listed* l : members) {
        nlohmann::json f = {{"area", l->area}, {"name", l->name}};
        if (l->size >= 0) f["size"] = l->size;
        files.push_back(f);
      }
      jgroups.push_back({{"key", key}, {"files", files}});
      continue;
    }
    ReportLine(key + ":");
    for (const Listed* l : members)
      ReportLine("  " + l->area + " " + l->name);
  }
  if (json) {
    // The problems go into the document, so the JSON output stays a single value; in text mode
    // they are error lines.
    nlohmann::json doc = {{"by", by}, {"groups", jgroups}, {"problems", problems}};
    // Names may hold bytes that are not valid UTF-8. With the default handler dump() would throw
    // on them; this one puts a replacement character in their place.
    ReportLine(doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
  } else {
    for (const std::string& p : problems) ErrorLine("dupes: " + p);
    ReportLine(std::to_string(count) + " duplicate group(s) by " + by);
  }
  // Duplicates, or areas and files that could not be read, are findings.
  return count > 0 || !problems.empty() ? kExitProblems : kExitOk;
}

}  // namespace fw::admin
