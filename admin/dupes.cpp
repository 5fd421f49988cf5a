// fwadmin dupes: files listed in more than one entry across the matching
// areas, by name or by content (the size on disk first, then a checksum of
// the files of equal size). Reads only.
#include <map>
#include <tuple>
#include <nlohmann/json.hpp>

#include "admin/areadata.h"
#include "admin/commands.h"
#include "admin/installation.h"
#include "admin/options.h"
#include "admin/report.h"
#include "base/checksum.h"
#include "base/digest.h"
#include "base/text.h"
#include "directory/dirfile.h"
#include "directory/filespec.h"
#include "host/console.h"
#include "host/dos.h"

namespace fw::admin {
namespace {

const char kDupesIntro[] =
    "Usage: fwadmin dupes [--by name|size|crc32|sha1] [--json] [--home DIR] [AREA-PATTERN]\n"
    "List the files that appear in more than one entry of the areas matching\n"
    "AREA-PATTERN (default *): by name (the default), by size on disk, or by\n"
    "size and then a CRC-32 or SHA-1 checksum of the files. Reads only.\n"
    "\n"
    "Options:\n";

const char kDupesOutro[] =
    "\n"
    "Exit codes:\n"
    "  0  no duplicates\n"
    "  1  duplicates found, or an area or a file that could not be read\n"
    "  2  not done: bad arguments, no installation, or AREA-PATTERN matches no area\n";

struct Listed {
  std::string area, name, path;  // path: the file on disk
  int64_t size = -1;             // -1: the file is missing
  ListedEntry entry;             // as the area reader gave it
};

// What the members of a group share.
struct GroupKey {
  std::string name;      // by name
  int64_t size = -1;     // by size or checksum
  std::string checksum;  // by crc32 or sha1
  bool operator<(const GroupKey& o) const {
    return std::tie(name, size, checksum) < std::tie(o.name, o.size, o.checksum);
  }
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

using Groups = std::map<GroupKey, std::vector<const Listed*>>;

// The entries of the matching areas whose names can be files, with the
// size of the file on disk when the key asks for it. Returns the number of
// areas that could not be read (said).
size_t CollectEntries(const Installation& inst, const std::vector<Area>& matching, const std::string& by,
                      std::vector<Listed>& all) {
  size_t problems = 0;
  std::string error;
  for (const Area& a : matching) {
    AreaContents contents;
    if (!ReadAreaContents(a, false, contents, error)) {
      NoteError({"", 0, "dupes: " + error, a.name});
      ++problems;
      continue;
    }
    WarnFilesPathOutsideHome(inst, a, contents.filesPath);
    for (ListedEntry& e : contents.entries) {
      Listed l;
      l.area = a.name;
      l.name = EntryName(e.bytes.data());
      // A name from a damaged entry is never made into a path.
      if (!CheckFileNameText(l.name) || HasWildcard(l.name) || l.name.find("..") != std::string::npos)
        continue;
      if (by != "name") {
        std::string where = EntryLocation(contents.filesPath, e.bytes.data());
        SearchRec rec;
        if (Dos().FindFirst(where + l.name, kAttrPlainFiles, rec) == kDosOk) {
          l.size = rec.size;
          l.path = where + rec.name;
        }
      }
      l.entry = std::move(e);
      all.push_back(std::move(l));
    }
  }
  return problems;
}

// The entries grouped by key; a content key starts with the size so that
// only files of equal size are ever read. A file that cannot be read is
// said and counted in `problems`.
Groups GroupByKey(const std::vector<Listed>& all, const std::string& by, size_t& problems) {
  Groups groups;
  if (by == "name") {
    for (const Listed& l : all) groups[GroupKey{l.name, -1, ""}].push_back(&l);
    return groups;
  }
  std::map<int64_t, std::vector<const Listed*>> bySize;
  for (const Listed& l : all)
    if (l.size >= 0) bySize[l.size].push_back(&l);
  for (auto& [size, members] : bySize) {
    if (members.size() < 2) continue;
    for (const Listed* l : members) {
      GroupKey key{"", size, ""};
      if (by != "size") {
        key.checksum = Checksum(l->path, size, by == "sha1");
        if (key.checksum.empty()) {
          NoteError({l->path, 0, "dupes: " + l->area + " " + l->name + ": the file cannot be read",
                     l->area});
          ++problems;
          continue;
        }
      }
      groups[key].push_back(l);
    }
  }
  return groups;
}

// Prints the groups of two or more as lines or as one JSON document.
// Returns how many there are.
int ReportGroups(const Groups& groups, const std::string& by, bool json, UserNames& users) {
  nlohmann::json jgroups = nlohmann::json::array();
  int count = 0;
  for (const auto& [key, members] : groups) {
    if (members.size() < 2) continue;
    ++count;
    if (json) {
      nlohmann::json entries = nlohmann::json::array();
      for (const Listed* l : members) {
        entries.push_back({{"area", DosJson(l->area)},
                           {"entry", EntryJson(l->entry.record, l->entry.bytes.data(), nullptr, users)},
                           {"fileBytes", l->size >= 0 ? nlohmann::json(l->size) : nlohmann::json(nullptr)}});
      }
      nlohmann::json k = {{"by", by},
                          {"name", key.name.empty() ? nlohmann::json(nullptr) : DosJson(key.name)},
                          {"fileBytes", key.size >= 0 ? nlohmann::json(key.size) : nlohmann::json(nullptr)},
                          {"checksum", key.checksum.empty() ? nlohmann::json(nullptr) : nlohmann::json(key.checksum)}};
      jgroups.push_back({{"key", k}, {"entries", entries}});
      continue;
    }
    std::string text = by == "name" ? key.name : "size " + std::to_string(key.size);
    if (!key.checksum.empty()) text += ", " + by + " " + key.checksum;
    ReportLine(text + ":");
    for (const Listed* l : members) ReportLine("  " + l->area + " " + l->name);
  }
  if (json) {
    nlohmann::json doc = {{"command", "dupes"}, {"by", by}, {"groups", jgroups}};
    PrintDocument(doc);
  } else {
    ReportLine(std::to_string(count) + " duplicate group(s) by " + by);
  }
  return count;
}

class DupesCommand : public AdminCommand {
 public:
  CommandSpec Spec() override {
    return {"dupes",
            kDupesIntro,
            {{"by", 0, Arg::kValue, " KEY", "name (default), size, crc32 or sha1",
              [this](const OptionUse& u) {
                const std::string& v = u.value;
                if (u.missing || (v != "name" && v != "size" && v != "crc32" && v != "sha1"))
                  return Refuse("dupes", "invalid key '" + v + "' (name, size, crc32 or sha1)");
                by_ = v;
                return Took::kYes;
              }},
             JsonOption("one JSON document: the groups with their entries, the\n"
                        "errors and warnings (doc/fwadmin-json.md)"),
             HomeOption("the BBS home directory (default: the current directory,\nthen VTBBS)"),
             HelpOption()},
            {21},
            kDupesOutro,
            "AREA-PATTERN",
            Operands::kAtMostOne};
  }
  unsigned Needs() const override { return kNeedsAreas | kWarnsFirst; }
  int Run(CommandContext& c) override {
    std::vector<Listed> all;
    size_t problems = CollectEntries(c.inst, c.areas, by_, all);
    const Groups groups = GroupByKey(all, by_, problems);
    UserNames users(c.inst.dataPath);
    const int count = ReportGroups(groups, by_, c.line.json, users);
    // Duplicates, or areas and files that could not be read, are findings.
    return count > 0 || problems > 0 ? kExitProblems : kExitOk;
  }

 private:
  std::string by_ = "name";
};

}  // namespace

std::unique_ptr<AdminCommand> MakeDupesCommand() { return std::make_unique<DupesCommand>(); }

}  // namespace fw::admin
