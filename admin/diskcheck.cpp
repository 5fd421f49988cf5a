/*
 * Compares an area's entries with the files in its folder and puts the differences into words or
 * JSON. FindDiskFindings lists the folder once, then walks the entries, noting each usable name as
 * claimed, and only then walks the files, so that those nobody claimed come out as orphans. The
 * order of the two walks matters, because the second relies on the names gathered by the first.
 * Findings carry record 0 when they come from a file, and the text and JSON forms choose their
 * wording by that.
 */
#include "admin/diskcheck.h"

#include <map>
#include <set>

#include "base/text.h"
#include "directory/dirfile.h"
#include "directory/filespec.h"
#include "host/dos.h"
#include "host/folderfiles.h"

namespace fw::admin {
namespace {

// The UTF-8 forms of the upper half of code page 437.
const std::set<std::string>& UpperHalf() {
  // Built on the first call and kept, since it is looked up for each non-ASCII character of a
  // name.
  static const std::set<std::string> all = [] {
    std::set<std::string> s;
    for (int b = 128; b < 256; ++b) s.insert(DosTextToUtf8(std::string(1, char(b))));
    return s;
  }();
  return all;
}

bool InCodePage437(const std::string& name) {
  for (size_t i = 0; i < name.size();) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 128) {
      ++i;
      continue;
    }
    // The lead byte gives the length of the sequence; a stray continuation byte gives 0 and fails.
    // For example C3 A9 (e acute) is taken as 2 bytes and found in the set, while E2 82 AC (the
    // euro sign) is taken as 3 and is not.
    const size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    if (n == 0 || i + n > name.size()) return false;
    if (!UpperHalf().count(name.substr(i, n))) return false;
    i += n;
  }
  return true;
}

// Description lists are the folder's own files, never uploads.
bool IsListFile(const std::string& upper) { return upper == "FILES.BBS" || upper == "DESCRIPT.ION"; }

}  // namespace

const char* DiskKindName(DiskKind kind) {
  switch (kind) {
    case DiskKind::kMissing: return "missing";
    case DiskKind::kBack: return "offline-present";
    case DiskKind::kSize: return "size";
    case DiskKind::kOrphan: return "orphan";
    case DiskKind::kBadName: return "bad-name";
    case DiskKind::kLinkOutside: return "link-outside";
  }
  // Reached only by a value outside the enum.
  return "";
}

std::string DiskFindingText(const DiskFinding& f) {
  const std::string at = f.record ? " (record " + std::to_string(f.record) + ")" : "";
  switch (f.kind) {
    case DiskKind::kMissing:
      return f.name + at + ": the file is missing" +
             (f.offline ? " (marked offline)" : " (not marked offline)");
    case DiskKind::kBack:
      return f.name + at + ": marked offline, but the file is there";
    case DiskKind::kSize:
      return f.name + at + ": the entry holds " + std::to_string(f.storedBlocks) +
             " blocks of 128 bytes, the file has " + std::to_string(f.fileBlocks);
    case DiskKind::kOrphan:
      return f.name + ": the file has no entry";
    case DiskKind::kBadName:
      return HostNameText(f.name) + ": cannot be an entry (" + f.reason + ")";
    case DiskKind::kLinkOutside:
      return f.name + at + ": " + kLinkOutsideText +
             (f.record ? " (left out of 'fwadmin files' unless --follow-links)"
                       : " (left out of import and sync unless --follow-links)");
  }
  return f.name;
}

nlohmann::json DiskFindingJson(const DiskFinding& f) {
  nlohmann::json j;
  j["kind"] = DiskKindName(f.kind);
  j["name"] = f.kind == DiskKind::kBadName ? HostNameText(f.name) : f.name;
  j["record"] = f.record ? nlohmann::json(f.record) : nlohmann::json(nullptr);
  if (f.kind == DiskKind::kMissing || f.kind == DiskKind::kBack) j["offline"] = f.offline;
  if (f.kind == DiskKind::kSize) {
    j["storedBlocks"] = f.storedBlocks;
    j["fileBlocks"] = f.fileBlocks;
  }
  if (!f.reason.empty()) j["reason"] = f.reason;
  // A bad name's text has already been through HostNameText and is UTF-8. Converting it again
  // would turn each byte of a multibyte character into a character of its own.
  j["text"] = f.kind == DiskKind::kBadName ? DiskFindingText(f) : DosTextToUtf8(DiskFindingText(f));
  return j;
}

std::string HostNameText(const std::string& name) {
  for (size_t i = 0; i < name.size();) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    const size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    // C0 and C1 could only start an overlong form of ASCII. One bad sequence sends the whole name
    // through code page 437, not just the bytes at fault.
    if (n == 0 || i + n > name.size() || (n == 2 && c < 0xC2)) return DosTextToUtf8(name);
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(name[i + k]) & 0xC0) != 0x80) return DosTextToUtf8(name);
    i += n;
  }
  return name;
}

// A const array is local to its source file by default; the extern declaration in the header is
// what lets others link to it.
const char kLinkOutsideText[] = "a symbolic link leading outside the files folder";

std::string NameProblem(const std::string& hostName) {
  if (IsDosFileName(hostName)) return "";
  // Asked first, so a name that fails both ways is reported for its characters rather than its
  // length.
  if (!InCodePage437(hostName)) return "not representable in code page 437";
  return "not an 8.3 name";
}

int32_t BlocksOf(int64_t size) {
  const int64_t b = size / 128;
  // The cap keeps the cast in range: 2^31 blocks, or 256 GiB, is already one more than int32_t
  // holds.
  return b > INT32_MAX ? INT32_MAX : int32_t(b);
}

bool FindDiskFindings(const std::string& filesPath, const std::vector<std::vector<uint8_t>>& entries,
                      std::vector<DiskFinding>& out) {
  std::string folder = filesPath;
  NormalisePath(folder);
  std::vector<FolderFile> files;
  // On false `out` is untouched; otherwise findings are appended to what it already holds.
  if (folder.empty() || !ListFolderFiles(folder, files)) return false;
  // The pointers lead into `files`, which must not change while this map is in use. Of two host
  // spellings of one DOS name the first listed is kept.
  std::map<std::string, const FolderFile*> byName;  // DOS names, upper case
  for (const FolderFile& f : files)
    if (IsDosFileName(f.name)) byName.emplace(Upper(f.name), &f);
  std::set<std::string> claimed;
  for (size_t i = 0; i < entries.size(); ++i) {
    const ConstFileEntryView e(entries[i].data());
    if (e.isFree()) continue;
    const std::string name = e.name();
    // A damaged name is never made into a path (B removes such entries).
    if (name.empty() || !CheckFileNameText(name) || HasWildcard(name) || name.find("..") != std::string::npos)
      continue;
    claimed.insert(name);
    DiskFinding f;
    f.name = name;
    // Records count from 1, which leaves 0 to mean a file without an entry.
    f.record = RecordNumber(i + 1);
    f.offline = e.offline() != 0;
    f.storedBlocks = e.blocks();
    bool present = false;
    int64_t size = 0;
    const std::string where = EntryLocation(folder, entries[i].data());
    if (where == folder) {
      auto it = byName.find(name);
      present = it != byName.end();
      if (present) size = it->second->size;
      if (present && it->second->linkOutside) {
        // A copy, so that the entry itself is still checked below. One entry can give three
        // findings: a link, marked offline though present, and a different size.
        DiskFinding link = f;
        link.kind = DiskKind::kLinkOutside;
        out.push_back(link);
      }
    } else {
      SearchRec rec;
      present = Dos().FindFirst(where + name, kAttrPlainFiles, rec) == kDosOk;
      if (present) size = rec.size;
    }
    if (!present) {
      f.kind = DiskKind::kMissing;
      out.push_back(f);
      continue;
    }
    f.fileBlocks = BlocksOf(size);
    if (f.offline) {
      f.kind = DiskKind::kBack;
      out.push_back(f);
    }
    // Sizes are compared in blocks, so a change in bytes that leaves the block count alone is not
    // reported.
    if (f.fileBlocks != f.storedBlocks) {
      f.kind = DiskKind::kSize;
      out.push_back(f);
    }
  }
  for (const FolderFile& file : files) {
    DiskFinding f;
    f.name = file.name;
    // Tested before the claimed names, so such a file is reported as a bad name and never as an
    // orphan. It keeps its host spelling, which HostNameText needs for display.
    if (!IsDosFileName(file.name)) {
      f.kind = DiskKind::kBadName;
      f.reason = NameProblem(file.name);
      out.push_back(f);
      continue;
    }
    const std::string upper = Upper(file.name);
    if (claimed.count(upper) || IsListFile(upper)) continue;
    claimed.insert(upper);  // two spellings of one name count once
    f.name = upper;
    f.fileBlocks = BlocksOf(file.size);
    f.kind = file.linkOutside ? DiskKind::kLinkOutside : DiskKind::kOrphan;
    if (file.linkOutside) f.reason = kLinkOutsideText;
    out.push_back(f);
  }
  return true;
}

}  // namespace fw::admin
