#include "admin/archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <cstring>

#include "base/text.h"
#include "host/dos.h"
#include "host/spawn.h"

namespace fw::admin {
namespace {

// The description members, best first.
const char* const kMembers[] = {"FILE_ID.DIZ", "DESC.SDI", "FILE_ID.ANS"};
constexpr int kNoRank = 3;
// Headers looked at before the archive is given up on.
constexpr int kMaxMembers = 65536;
constexpr int kToolSeconds = 30;

// The rank of a member name: 0 to 2 for a description member at the top
// level, kNoRank otherwise (nested, "..", absolute, or another name).
int MemberRank(const char* stored) {
  if (stored == nullptr) return kNoRank;
  std::string name = stored;
  if (name.compare(0, 2, "./") == 0) name.erase(0, 2);
  if (name.empty() || name[0] == '/' || name.find("..") != std::string::npos ||
      name.find('/') != std::string::npos || name.find('\\') != std::string::npos)
    return kNoRank;
  std::string upper = Upper(name);
  for (int i = 0; i < kNoRank; ++i)
    if (upper == kMembers[i]) return i;
  return kNoRank;
}

// libarchive reads the file through these, in chunks.
struct Source {
  int handle = -1;
  int64_t size = 0;
  int64_t position = 0;
  bool failed = false;
  char buffer[65536];
};

la_ssize_t ReadChunk(struct archive*, void* data, const void** out) {
  Source* s = static_cast<Source*>(data);
  int64_t n = std::min<int64_t>(sizeof s->buffer, s->size - s->position);
  *out = s->buffer;
  if (n <= 0) return 0;
  if (Dos().Read(s->handle, s->position, s->buffer, uint32_t(n)) != kDosOk) {
    s->failed = true;
    return -1;
  }
  s->position += n;
  return la_ssize_t(n);
}

la_int64_t SeekTo(struct archive*, void* data, la_int64_t offset, int whence) {
  Source* s = static_cast<Source*>(data);
  int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->position : s->size;
  int64_t to = base + offset;
  if (to < 0) return ARCHIVE_FATAL;
  s->position = std::min(to, s->size);
  return s->position;
}

la_int64_t SkipBy(struct archive*, void* data, la_int64_t request) {
  Source* s = static_cast<Source*>(data);
  int64_t n = std::min<int64_t>(request, s->size - s->position);
  if (n < 0) n = 0;
  s->position += n;
  return n;
}

std::string LibraryMessage(struct archive* a) {
  const char* m = archive_error_string(a);
  std::string s = m ? m : "unknown error";
  // The message may quote bytes of the archive: keep it printable and short.
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) c = '?';
  if (s.size() > 100) s.resize(100);
  return s;
}

bool StartsWith(const std::string& bytes, const char* magic, size_t n) {
  return bytes.size() >= n && std::memcmp(bytes.data(), magic, n) == 0;
}

// The first bytes of the file, to tell formats apart for the fallbacks.
std::string Head(Source& s) {
  std::string head(size_t(std::min<int64_t>(16, s.size)), '\0');
  if (!head.empty() && Dos().Read(s.handle, 0, head.data(), uint32_t(head.size())) != kDosOk)
    head.clear();
  return head;
}

bool IsArj(const std::string& head) { return StartsWith(head, "\x60\xEA", 2); }
// Archives by their signature, for a file libarchive did not take.
bool LooksLikeArchive(const std::string& head) {
  return StartsWith(head, "PK\x03\x04", 4) || StartsWith(head, "PK\x05\x06", 4) ||
         StartsWith(head, "7z\xBC\xAF\x27\x1C", 6) || StartsWith(head, "Rar!\x1A\x07", 6) ||
         StartsWith(head, "MSCF", 4) ||
         (head.size() >= 7 && head[2] == '-' && head[3] == 'l' && head[6] == '-');
}
bool IsZip(const std::string& head) { return StartsWith(head, "PK\x03\x04", 4); }
bool IsLha(const std::string& head) {
  return head.size() >= 7 && head[2] == '-' && head[3] == 'l' && head[6] == '-';
}

// Reads a member with an external tool. The archive's host path and a
// member name from kMembers (or as stored, already checked by MemberRank)
// are passed as separate arguments.
ArchiveDescription ByTool(const std::string& tool, const std::string& path,
                          const std::vector<std::string>& members) {
  ArchiveDescription d;
  std::string host;
  if (!TranslatePath(path, host)) host = path;
  if (!host.empty() && host[0] == '-') host = "./" + host;
  bool installed = false;
  for (const std::string& member : members) {
    std::vector<std::string> argv;
    if (tool == "unzip")
      argv = {"unzip", "-p", "-C", host, member};
    else if (tool == "lha")
      argv = {"lha", "pq", host, member};
    else
      argv = {"arj", "p", "-y", host, member};
    ToolRun run = RunTool(argv, kMemberCap, kToolSeconds);
    if (!run.started) break;
    installed = true;
    if (run.overCap) {
      d.outcome = ArchiveDescription::kUnreadable;
      d.reason = member + " is larger than 64 KiB";
      return d;
    }
    if (run.timedOut) {
      d.outcome = ArchiveDescription::kUnreadable;
      d.reason = tool + " took longer than " + std::to_string(kToolSeconds) + " seconds";
      return d;
    }
    if (run.exitCode == 0 && !run.output.empty()) {
      d.outcome = ArchiveDescription::kFound;
      d.member = member;
      d.ansi = Upper(member) == "FILE_ID.ANS";
      d.text = run.output;
      d.via = tool;
      return d;
    }
  }
  d.outcome = ArchiveDescription::kUnreadable;
  d.reason = installed ? tool + " could not read a description from it"
                       : "needs " + tool + ", which is not installed";
  return d;
}

ArchiveDescription ReadWithLibrary(Source& src, bool& unsupported,
                                   std::vector<std::string>& candidates) {
  ArchiveDescription d;
  struct archive* a = archive_read_new();
  archive_read_support_filter_all(a);
  archive_read_support_format_zip(a);
  archive_read_support_format_7zip(a);
  archive_read_support_format_rar(a);
  archive_read_support_format_rar5(a);
  archive_read_support_format_lha(a);
  archive_read_support_format_cab(a);
  archive_read_support_format_tar(a);
  archive_read_support_format_cpio(a);
  archive_read_support_format_iso9660(a);
  archive_read_set_callback_data(a, &src);
  archive_read_set_read_callback(a, ReadChunk);
  archive_read_set_seek_callback(a, SeekTo);
  archive_read_set_skip_callback(a, SkipBy);
  if (archive_read_open1(a) != ARCHIVE_OK) {
    // No format recognised: a plain file (or one for a fallback).
    d.outcome = src.failed ? ArchiveDescription::kUnreadable : ArchiveDescription::kNotArchive;
    if (src.failed) d.reason = "the file cannot be read";
    archive_read_free(a);
    return d;
  }
  int best = kNoRank;
  d.outcome = ArchiveDescription::kNoMember;
  std::string problem;
  struct archive_entry* e = nullptr;
  for (int seen = 0; seen < kMaxMembers; ++seen) {
    int rc = archive_read_next_header(a, &e);
    if (rc == ARCHIVE_EOF) break;
    if (rc == ARCHIVE_FATAL) {
      if (archive_read_has_encrypted_entries(a) > 0)
        problem = "the archive is encrypted";
      else
        problem = "the archive is damaged (" + LibraryMessage(a) + ")";
      break;
    }
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) continue;  // this header only
    int rank = MemberRank(archive_entry_pathname(e));
    if (rank >= best) continue;
    std::string stored = archive_entry_pathname(e);
    if (archive_entry_is_encrypted(e)) {
      problem = stored + " is encrypted";
      continue;
    }
    if (archive_entry_size_is_set(e) && archive_entry_size(e) > la_int64_t(kMemberCap)) {
      problem = stored + " is larger than 64 KiB";
      continue;
    }
    std::string text;
    char buf[8192];
    bool bad = false, over = false, fatal = false;
    for (;;) {
      la_ssize_t n = archive_read_data(a, buf, sizeof buf);
      if (n == 0) break;
      if (n < 0) {
        bad = true;
        fatal = n == ARCHIVE_FATAL;
        break;
      }
      if (text.size() + size_t(n) > kMemberCap) {
        over = true;
        break;
      }
      text.append(buf, size_t(n));
    }
    if (over) {
      problem = stored + " is larger than 64 KiB";
      continue;
    }
    if (bad) {
      std::string m = LibraryMessage(a);
      if (m.find("nsupported") != std::string::npos) {
        unsupported = true;
        candidates.push_back(stored);
      }
      problem = stored + " cannot be read (" + m + ")";
      if (fatal) break;
      continue;
    }
    best = rank;
    d.outcome = ArchiveDescription::kFound;
    d.member = stored;
    d.ansi = rank == 2;
    d.text = std::move(text);
    if (best == 0) break;
  }
  archive_read_free(a);
  if (d.outcome != ArchiveDescription::kFound && !problem.empty()) {
    d.outcome = ArchiveDescription::kUnreadable;
    d.reason = problem;
  }
  return d;
}

}  // namespace

ArchiveDescription ReadArchiveDescription(const std::string& path) {
  ArchiveDescription d;
  Source src;
  if (Dos().Open(path, src.handle, true) != kDosOk) {
    d.outcome = ArchiveDescription::kUnreadable;
    d.reason = "the file cannot be opened";
    return d;
  }
  if (Dos().FileSize(src.handle, src.size) != kDosOk) src.size = 0;
  std::string head = Head(src);
  bool unsupported = false;
  std::vector<std::string> candidates;
  d = ReadWithLibrary(src, unsupported, candidates);
  Dos().Close(src.handle);
  if (d.outcome == ArchiveDescription::kNotArchive && IsArj(head)) {
    return ByTool("arj", path, {kMembers[0], kMembers[1], kMembers[2]});
  }
  if (d.outcome == ArchiveDescription::kNotArchive && LooksLikeArchive(head)) {
    d.outcome = ArchiveDescription::kUnreadable;
    d.reason = "the archive is damaged (its format is not recognised)";
  }
  if (d.outcome == ArchiveDescription::kUnreadable && unsupported) {
    // Old ZIP methods (Shrink, Reduce, Implode) and LHA methods libarchive
    // lacks: the stored names are known, so ask for exactly those.
    if (IsZip(head)) return ByTool("unzip", path, candidates);
    if (IsLha(head)) return ByTool("lha", path, candidates);
  }
  return d;
}

namespace {

la_ssize_t WriteChunk(struct archive*, void* data, const void* buffer, size_t length) {
  static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), length);
  return la_ssize_t(length);
}

}  // namespace

std::string MakeArchive(const std::string& format,
                        const std::vector<std::pair<std::string, std::string>>& members) {
  std::string out;
  struct archive* a = archive_write_new();
  bool ok = archive_write_set_format_by_name(a, format.c_str()) == ARCHIVE_OK &&
            archive_write_set_bytes_in_last_block(a, 1) == ARCHIVE_OK &&
            archive_write_open2(a, &out, nullptr, WriteChunk, nullptr, nullptr) == ARCHIVE_OK;
  for (const auto& [name, bytes] : members) {
    if (!ok) break;
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_size(e, la_int64_t(bytes.size()));
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_mtime(e, 946728000, 0);  // 1 January 2000, noon
    ok = archive_write_header(a, e) == ARCHIVE_OK &&
         (bytes.empty() || archive_write_data(a, bytes.data(), bytes.size()) ==
                               la_ssize_t(bytes.size()));
    archive_entry_free(e);
  }
  if (archive_write_close(a) != ARCHIVE_OK) ok = false;
  archive_write_free(a);
  return ok ? out : std::string();
}

}  // namespace fw::admin
