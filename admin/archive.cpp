/*
 * Finds the best description member of an archive and gives its text or a reason for failure, and
 * also writes archives. For a file, the opening bytes are kept, libarchive then runs in a caged
 * child process whose result comes back as length-prefixed fields, and an external tool is tried
 * where the library lacks the format or method. Bytes in memory take the same path without the
 * cage and the tools. The library's input flows through one Source, whose position the read, seek
 * and skip callbacks share. The writing half hands libarchive callbacks that append to a string or
 * an open file.
 */
#include "admin/archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <cstring>
#include <functional>

#include "base/text.h"
#include "host/dos.h"
#include "host/cage.h"
#include "host/spawn.h"

namespace fw::admin {
namespace {

// The description members, best first.
const char* const kMembers[] = {"FILE_ID.DIZ", "DESC.SDI", "FILE_ID.ANS"};
// Must equal the number of names in kMembers, since MemberRank loops up to it. It is also one
// worse than the last rank, so ReadWithLibrary can start its best rank here and take the first
// match of rank 0, 1 or 2.
constexpr int kNoRank = 3;
constexpr int kToolSeconds = 30;

// The rank of a member name: 0 to 2 for a description member at the top
// level, kNoRank otherwise (nested, "..", absolute, or another name).
int MemberRank(const char* stored) {
  if (stored == nullptr) return kNoRank;
  std::string name = stored;
  // One leading "./" is dropped, as tar writers often store it: "./file_id.diz" gets rank 0, while
  // "docs/FILE_ID.DIZ" still holds a slash and gets none.
  if (name.compare(0, 2, "./") == 0) name.erase(0, 2);
  if (name.empty() || name[0] == '/' || name.find("..") != std::string::npos ||
      name.find('/') != std::string::npos || name.find('\\') != std::string::npos)
    return kNoRank;
  std::string upper = Upper(name);
  for (int i = 0; i < kNoRank; ++i)
    if (upper == kMembers[i]) return i;
  return kNoRank;
}

// libarchive reads the input through these, in chunks.
using Source = ArchiveInput;

// Hands libarchive up to 64 KiB from the current position; 0 means the end and -1 an error. A file
// of 100000 bytes comes as 65536, then 34464, then 0. The block has to stay valid after the
// return, so it lies in the Source or in the caller's memory, not in a local.
la_ssize_t ReadChunk(struct archive*, void* data, const void** out) {
  Source* s = static_cast<Source*>(data);
  int64_t n = std::min<int64_t>(sizeof s->buffer, s->size - s->position);
  *out = s->buffer;
  if (n <= 0) return 0;
  if (s->memory != nullptr) {
    *out = s->memory + s->position;
    s->position += n;
    return la_ssize_t(n);
  }
  if (Dos().Read(s->handle, s->position, s->buffer, uint32_t(n)) != kDosOk) {
    // Lets ReadWithLibrary tell a file that could not be read from one whose format is unknown.
    s->failed = true;
    return -1;
  }
  s->position += n;
  return la_ssize_t(n);
}

// With a size of 1000, offset -22 from SEEK_END gives 978. A target past the end is cut to the
// size, so the next ReadChunk reports the end; one before the start is refused and the position
// stays.
la_int64_t SeekTo(struct archive*, void* data, la_int64_t offset, int whence) {
  Source* s = static_cast<Source*>(data);
  int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->position : s->size;
  int64_t to = base + offset;
  if (to < 0) return ARCHIVE_FATAL;
  s->position = std::min(to, s->size);
  return s->position;
}

// Returns how far it really went, as libarchive goes by that count: a request for 500 at position
// 800 of 1000 gives 200.
la_int64_t SkipBy(struct archive*, void* data, la_int64_t request) {
  Source* s = static_cast<Source*>(data);
  int64_t n = std::min<int64_t>(request, s->size - s->position);
  if (n < 0) n = 0;
  s->position += n;
  return n;
}

// ReadWithLibrary searches this shortened text for the mark of a missing method, so the first 100
// characters are what counts there.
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
  if (s.memory != nullptr) return head.assign(s.memory, head.size());
  // The read names its own offset, so the position is still 0 when the library starts. After a
  // failed read the head is empty and matches no signature.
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
// The method mark starts at offset 2: in "-lh5-" the dashes fall on bytes 2 and 6 and the l on
// byte 3, hence at least 7 bytes.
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
  // A relative name such as "-x.zip" becomes "./-x.zip"; the tool would take the bare one for an
  // option.
  if (!host.empty() && host[0] == '-') host = "./" + host;
  bool installed = false;
  // Names are tried in the order given, and the first with exit code 0 and some output wins. A
  // failed exit or empty output moves on to the next name, since the archive need not hold them
  // all.
  for (const std::string& member : members) {
    std::vector<std::string> argv;
    if (tool == "unzip")
      argv = {"unzip", "-p", "-C", host, member};
    else if (tool == "lha")
      argv = {"lha", "pq", host, member};
    else
      argv = {"arj", "p", "-y", host, member};
    ToolRun run = RunTool(argv, kMemberCap, kToolSeconds);
    // Leaving before `installed` is set is what selects the "not installed" message at the end.
    if (!run.started) break;
    installed = true;
    // Being over the cap or out of time ends the whole search, unlike a failed exit code: no
    // lesser member is tried afterwards.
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

// The compression filters libarchive has built in. A filter it would run
// as an external program (when it was built without the library) answers
// ARCHIVE_WARN: those found so on a scratch reader are left out, and so are
// the ones that always run a program (lrzip, grzip, lzop, lz4 and the
// "program" filters).
using FilterSupport = int (*)(struct archive*);
const FilterSupport kFilters[] = {
    archive_read_support_filter_gzip,  archive_read_support_filter_bzip2,
    archive_read_support_filter_xz,    archive_read_support_filter_lzma,
    archive_read_support_filter_lzip,  archive_read_support_filter_zstd,
    archive_read_support_filter_compress, archive_read_support_filter_uu,
};

// The probing runs once per process, and its answers stand in the order of kFilters. It needs
// scratch readers because a filter once added to a reader stays there, even when the answer was
// ARCHIVE_WARN.
void SupportBuiltInFilters(struct archive* a) {
  static const std::vector<bool> builtIn = [] {
    std::vector<bool> ok;
    for (FilterSupport f : kFilters) {
      struct archive* probe = archive_read_new();
      ok.push_back(f(probe) == ARCHIVE_OK);
      archive_read_free(probe);
    }
    return ok;
  }();
  for (size_t i = 0; i < builtIn.size(); ++i)
    if (builtIn[i]) kFilters[i](a);
}

std::string MiB(int64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

// Formats whose members are passed over by seeking (or reading stored
// bytes) rather than by decompressing them.
bool SkipsCheaply(struct archive* a) {
  // The count includes the plain pass-through stage: a bare tar has 1, a tar inside gzip has 2.
  if (archive_filter_count(a) > 1) return false;  // a compressed stream
  // The mask removes the variant, so ustar and pax both reduce to ARCHIVE_FORMAT_TAR. 7-Zip and
  // RAR may pack several members into one stream, so they fall to the default and are read through
  // and counted.
  switch (archive_format(a) & ARCHIVE_FORMAT_BASE_MASK) {
    case ARCHIVE_FORMAT_ZIP:
    case ARCHIVE_FORMAT_TAR:
    case ARCHIVE_FORMAT_CPIO:
    case ARCHIVE_FORMAT_ISO9660:
    case ARCHIVE_FORMAT_LHA:
      return true;
    default:
      return false;
  }
}

// What Fallbacks needs to decide: the answer, and the names to ask a tool for. It crosses the
// process border through Encode and Decode, so a new field needs a place in both.
struct LibraryRead {
  ArchiveDescription d;
  bool unsupported = false;  // a member uses a method libarchive lacks
  std::vector<std::string> candidates;  // the stored names of those members
};

}  // namespace

// The reader keeps a pointer to `src`, which must stay in place until the caller frees the reader
// with archive_read_free. ARJ is not among the formats; Fallbacks takes care of it.
struct archive* NewArchiveReader(ArchiveInput& src) {
  struct archive* a = archive_read_new();
  SupportBuiltInFilters(a);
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
  return a;
}

namespace {

// Reads through a member that is not the one wanted (unless the format
// skips it by seeking), counting what it decompresses into `unpacked`.
// False once that is over the cap.
bool PassOver(struct archive* a, int64_t& unpacked) {
  if (SkipsCheaply(a)) return true;
  const void* block;
  size_t n;
  la_int64_t offset;
  // The end of the data and a read error both end the loop with true; a fatal error shows again at
  // the next header.
  while (archive_read_data_block(a, &block, &n, &offset) == ARCHIVE_OK) {
    // The sum runs on across members: with a cap of 64 MiB, three members of 30 MiB bring it to
    // 30, then 60, and past the cap within the third.
    unpacked += int64_t(n);
    if (unpacked > kUnpackCap) return false;
  }
  return true;
}

// After kBad and kTooLarge the search goes on, as the next header call skips the rest of the
// member; kFatal ends it.
enum class MemberRead { kOk, kTooLarge, kBad, kFatal };

// The current member's data into `text`, at most kMemberCap bytes.
MemberRead ReadMember(struct archive* a, std::string& text) {
  char buf[8192];
  for (;;) {
    la_ssize_t n = archive_read_data(a, buf, sizeof buf);
    if (n == 0) return MemberRead::kOk;
    if (n < 0) return n == ARCHIVE_FATAL ? MemberRead::kFatal : MemberRead::kBad;
    // Tested before the append, so `text` stays within the cap: eight reads of 8192 bytes make
    // exactly 65536 and pass, one byte more gives kTooLarge.
    if (text.size() + size_t(n) > kMemberCap) return MemberRead::kTooLarge;
    text.append(buf, size_t(n));
  }
}

LibraryRead ReadWithLibrary(Source& src) {
  LibraryRead r;
  ArchiveDescription& d = r.d;
  struct archive* a = NewArchiveReader(src);
  if (archive_read_open1(a) != ARCHIVE_OK) {
    // No format recognised: a plain file (or one for a fallback).
    d.outcome = src.failed ? ArchiveDescription::kUnreadable : ArchiveDescription::kNotArchive;
    if (src.failed) d.reason = "the file cannot be read";
    archive_read_free(a);
    return r;
  }
  int best = kNoRank;
  d.outcome = ArchiveDescription::kNoMember;
  std::string problem;
  // Bytes decompressed on the way to the member: the members passed over
  // are read through (and counted) unless the format skips them by seeking.
  int64_t unpacked = 0;
  bool limit = false;
  struct archive_entry* e = nullptr;
  for (int seen = 0;; ++seen) {
    // Each turn counts, even one whose header failed, so the loop ends on any input.
    if (seen == kMaxMembers) {
      problem = "more than " + std::to_string(kMaxMembers) + " members before its description";
      limit = true;
      break;
    }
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
    // An equal rank is passed over too, so of two members with the same name the first readable
    // one is used.
    if (rank >= best) {
      if (!PassOver(a, unpacked)) {
        limit = true;
        problem = "more than " + MiB(kUnpackCap) + " to decompress before its description";
        break;
      }
      continue;
    }
    // Not null here: MemberRank gives a null name kNoRank, which is not below `best`.
    std::string stored = archive_entry_pathname(e);
    // `best` is not lowered for a member that fails, so a later one of the same or a lesser rank
    // can still be taken.
    if (archive_entry_is_encrypted(e)) {
      problem = stored + " is encrypted";
      continue;
    }
    // The declared size merely saves the reading; ReadMember enforces the cap when the size is
    // absent or understated.
    if (archive_entry_size_is_set(e) && archive_entry_size(e) > la_int64_t(kMemberCap)) {
      problem = stored + " is larger than 64 KiB";
      continue;
    }
    std::string text;
    const MemberRead got = ReadMember(a, text);
    if (got == MemberRead::kTooLarge) {
      problem = stored + " is larger than 64 KiB";
      continue;
    }
    if (got == MemberRead::kBad || got == MemberRead::kFatal) {
      const bool fatal = got == MemberRead::kFatal;
      std::string m = LibraryMessage(a);
      // Without its first letter the word matches in either case, "Unsupported" or "unsupported".
      if (m.find("nsupported") != std::string::npos) {
        r.unsupported = true;
        r.candidates.push_back(stored);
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
  // Over a limit, the archive is refused even when a lesser member was
  // found on the way: what it would have held further on is unknown.
  if ((d.outcome != ArchiveDescription::kFound || limit) && !problem.empty()) {
    // A fresh object drops the text of a lesser member found earlier. Without a limit reached, a
    // found member wins and the problem is forgotten.
    d = ArchiveDescription{};
    d.outcome = ArchiveDescription::kUnreadable;
    d.reason = problem;
  }
  return r;
}

// The answer of the cage: the library's reading as length-prefixed fields.
void PutField(std::string& out, const std::string& s) {
  out += std::to_string(s.size()) + ":" + s;
}
// From "3:abc1:1" with `at` 0 it takes "abc" and leaves `at` at 5. The length alone ends a field,
// so the contents may hold colons or any other byte. On false, `at` and `s` are unchanged.
bool GetField(const std::string& in, size_t& at, std::string& s) {
  size_t colon = in.find(':', at);
  // Nine digits at most, so the number cannot overflow; an empty length is refused.
  if (colon == std::string::npos || colon - at > 9 || colon == at) return false;
  size_t n = 0;
  for (size_t i = at; i < colon; ++i) {
    if (in[i] < '0' || in[i] > '9') return false;
    n = n * 10 + size_t(in[i] - '0');
  }
  if (n > in.size() - colon - 1) return false;
  s = in.substr(colon + 1, n);
  at = colon + 1 + n;
  return true;
}

// Decode reads the same order, and the candidates come last because their number varies. A
// FILE_ID.DIZ with the text "Hi" becomes 1:0, 11:FILE_ID.DIZ, 1:0, 2:Hi, 0: and 1:0, run together.
std::string Encode(const LibraryRead& r) {
  std::string out;
  PutField(out, std::to_string(int(r.d.outcome)));
  PutField(out, r.d.member);
  PutField(out, r.d.ansi ? "1" : "0");
  PutField(out, r.d.text);
  PutField(out, r.d.reason);
  PutField(out, r.unsupported ? "1" : "0");
  for (const std::string& c : r.candidates) PutField(out, c);
  return out;
}

// The outcome has to be one digit from 0 to 3, the enum's range, before it is cast. `r` may be
// half filled on false, and is not used then.
bool Decode(const std::string& in, LibraryRead& r) {
  size_t at = 0;
  std::string outcome, ansi, unsupported;
  if (!GetField(in, at, outcome) || !GetField(in, at, r.d.member) || !GetField(in, at, ansi) ||
      !GetField(in, at, r.d.text) || !GetField(in, at, r.d.reason) ||
      !GetField(in, at, unsupported))
    return false;
  if (outcome.size() != 1 || outcome[0] < '0' || outcome[0] > '3') return false;
  r.d.outcome = ArchiveDescription::Outcome(outcome[0] - '0');
  r.d.ansi = ansi == "1";
  r.unsupported = unsupported == "1";
  std::string c;
  while (at < in.size() && r.candidates.size() < 16 && GetField(in, at, c)) r.candidates.push_back(c);
  return r.d.text.size() <= kMemberCap;
}

// Reads the file with the library in a child process under the cage's
// limits. False, with `reason` set, when the child gave no answer.
bool ReadCaged(const std::string& path, LibraryRead& r, std::string& reason, bool& interrupted) {
  CageLimits limits;
  limits.memoryBytes = kCageMemory;
  limits.cpuSeconds = kCageSeconds;
  limits.wallSeconds = kCageSeconds;
  // 147456 bytes: a text of up to 65536, and room for the names, the reason and the lengths.
  limits.outputCap = 2 * kMemberCap + 16 * 1024;
  // Runs in the child, which opens the file for itself. Just the returned string reaches the
  // parent, so filling `r` in here would have no effect there.
  CageRun run = RunCaged(limits, [&] {
    LibraryRead inner;
    Source src;
    if (Dos().Open(path, src.handle, true) != kDosOk) {
      inner.d.outcome = ArchiveDescription::kUnreadable;
      inner.d.reason = "the file cannot be opened";
      return Encode(inner);
    }
    if (Dos().FileSize(src.handle, src.size) != kDosOk) src.size = 0;
    inner = ReadWithLibrary(src);
    return Encode(inner);
  });
  if (!run.started) {
    reason = "the archive reader cannot be started";
    return false;
  }
  if (run.finished && Decode(run.output, r)) return true;
  interrupted = run.interrupted;
  // The first cause that applies is named; memory is what remains when neither an interruption nor
  // a time limit was reported.
  if (run.interrupted)
    reason = "not read: the import was interrupted";
  else if (run.timedOut)
    reason = "not read within " + std::to_string(kCageSeconds) + " seconds";
  else if (run.cpuLimit)
    reason = "not read within " + std::to_string(kCageSeconds) + " seconds of processor time";
  else
    reason = "not read within " + MiB(kCageMemory) + " of memory" +
             (run.signal ? " (the reader ended with signal " + std::to_string(run.signal) + ")" : "");
  return false;
}

// Decides whether the library's answer stands. ARJ goes to its tool, another known signature turns
// "not an archive" into "damaged", and a missing method sends ZIP or LHA to theirs. An empty path
// rules the tools out, so ARJ bytes in memory stay kNotArchive.
ArchiveDescription Fallbacks(const std::string& path, const std::string& head, LibraryRead r) {
  ArchiveDescription& d = r.d;
  if (d.outcome == ArchiveDescription::kNotArchive && IsArj(head) && !path.empty()) {
    return ByTool("arj", path, {kMembers[0], kMembers[1], kMembers[2]});
  }
  if (d.outcome == ArchiveDescription::kNotArchive && LooksLikeArchive(head)) {
    d.outcome = ArchiveDescription::kUnreadable;
    d.reason = "the archive is damaged (its format is not recognised)";
  }
  if (d.outcome == ArchiveDescription::kUnreadable && r.unsupported && !path.empty()) {
    // Old ZIP methods (Shrink, Reduce, Implode) and LHA methods libarchive
    // lacks: the stored names are known, so ask for exactly those.
    if (IsZip(head)) return ByTool("unzip", path, r.candidates);
    if (IsLha(head)) return ByTool("lha", path, r.candidates);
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
  // Taken and the file closed before the cage starts, since the child opens a handle of its own.
  std::string head = Head(src);
  Dos().Close(src.handle);
  LibraryRead r;
  std::string reason;
  if (!ReadCaged(path, r, reason, d.interrupted)) {
    d.outcome = ArchiveDescription::kUnreadable;
    d.reason = reason;
    return d;
  }
  return Fallbacks(path, head, std::move(r));
}

ArchiveDescription ReadArchiveBytes(const std::string& bytes) {
  Source src;
  src.memory = bytes.data();
  src.size = int64_t(bytes.size());
  std::string head = Head(src);
  return Fallbacks("", head, ReadWithLibrary(src));
}

namespace {

la_ssize_t WriteChunk(struct archive*, void* data, const void* buffer, size_t length) {
  static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), length);
  return la_ssize_t(length);
}

}  // namespace

namespace {

struct FileSink {
  int handle = -1;
  int64_t position = 0;
};

// Each Dos().Write names its offset, so the position is kept here and moves after a write that
// worked. A return of -1 makes the libarchive call behind it fail.
la_ssize_t WriteToFile(struct archive*, void* data, const void* buffer, size_t length) {
  FileSink* f = static_cast<FileSink*>(data);
  if (Dos().Write(f->handle, f->position, buffer, uint32_t(length)) != kDosOk) return -1;
  f->position += int64_t(length);
  return la_ssize_t(length);
}

// `data` has to write exactly `size` bytes, because the header has announced them. It is not run
// when the header fails, and a warning counts as failure.
bool WriteMember(struct archive* a, const std::string& name, int64_t size,
                 const std::function<bool(struct archive*)>& data) {
  struct archive_entry* e = archive_entry_new();
  archive_entry_set_pathname(e, name.c_str());
  archive_entry_set_size(e, la_int64_t(size));
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_perm(e, 0644);
  archive_entry_set_mtime(e, 946728000, 0);  // 1 January 2000, noon
  bool ok = archive_write_header(a, e) == ARCHIVE_OK && data(a);
  archive_entry_free(e);
  return ok;
}

}  // namespace

bool WriteArchiveFile(const std::string& path, const std::string& format,
                      const std::string& filter,
                      const std::vector<std::pair<std::string, std::string>>& members,
                      const std::string& padName, int64_t padBytes) {
  FileSink sink;
  if (Dos().Create(path, sink.handle) != kDosOk) return false;
  struct archive* a = archive_write_new();
  bool ok = archive_write_set_format_by_name(a, format.c_str()) == ARCHIVE_OK &&
            (filter.empty() || archive_write_add_filter_by_name(a, filter.c_str()) == ARCHIVE_OK) &&
            archive_write_open2(a, &sink, nullptr, WriteToFile, nullptr, nullptr) == ARCHIVE_OK;
  if (ok && !padName.empty())
    ok = WriteMember(a, padName, padBytes, [&](struct archive* w) {
      // One block of 1 MiB is written repeatedly, so the pad's size costs no memory: 2.5 MiB goes
      // out as 1, 1 and 0.5.
      static const std::string zeros(1 << 20, '\0');
      for (int64_t left = padBytes; left > 0;) {
        size_t n = size_t(std::min<int64_t>(left, int64_t(zeros.size())));
        if (archive_write_data(w, zeros.data(), n) != la_ssize_t(n)) return false;
        left -= int64_t(n);
      }
      return true;
    });
  for (const auto& member : members) {
    if (!ok) break;
    const std::string& bytes = member.second;
    ok = WriteMember(a, member.first, int64_t(bytes.size()), [&](struct archive* w) {
      return bytes.empty() || archive_write_data(w, bytes.data(), bytes.size()) ==
                                  la_ssize_t(bytes.size());
    });
  }
  // Closing sends the trailer and buffered blocks through WriteToFile, so it must come before the
  // DOS handle is closed, and its failure counts like a member's.
  if (archive_write_close(a) != ARCHIVE_OK) ok = false;
  archive_write_free(a);
  Dos().Close(sink.handle);
  return ok;
}

std::string MakeArchive(const std::string& format,
                        const std::vector<std::pair<std::string, std::string>>& members) {
  std::string out;
  struct archive* a = archive_write_new();
  // A last block of 1 byte turns padding off; libarchive would otherwise fill the output to a full
  // block, 10240 bytes by default.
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
  // `out` is complete only after the close, where ZIP for one writes its directory.
  return ok ? out : std::string();
}

}  // namespace fw::admin
