// The description member of an uploaded archive (FILE_ID.DIZ, DESC.SDI,
// FILE_ID.ANS), read through libarchive, with the external unzip, arj or
// lha for the methods and formats libarchive does not read.
//
// The archive's bytes come through the DOS services like every other file
// this program reads (libarchive is handed a reader, not a path), and only
// the one member is read, into memory, capped: nothing of an archive is
// ever written to disk, and member names are only compared, never used as
// paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct archive;

namespace fw::admin {

constexpr size_t kMemberCap = 64 * 1024;

// The bytes libarchive reads: a file opened through the DOS services (a
// handle) or, for in-memory reading, `memory`.
struct ArchiveInput {
  int handle = -1;
  const char* memory = nullptr;
  int64_t size = 0;
  int64_t position = 0;
  bool failed = false;  // a read of the file failed
  char buffer[65536];
};
// A libarchive reader over `in` (not opened yet: archive_read_open1 is the
// caller's) for the formats import knows, with libarchive's built-in
// decompressors only: none that would start an external program.
struct archive* NewArchiveReader(ArchiveInput& in);
// The cage an archive is read in: a child process with at most this much
// memory and processor (and wall-clock) time; at most kUnpackCap bytes are
// decompressed on the way to the member and kMaxMembers headers looked at.
// An archive over a limit is not used.
constexpr int64_t kCageMemory = 256LL << 20;
constexpr int kCageSeconds = 10;
constexpr int64_t kUnpackCap = 64LL << 20;
constexpr int kMaxMembers = 65536;

struct ArchiveDescription {
  enum Outcome {
    kFound,       // `text` holds the member's bytes
    kNoMember,    // an archive without a description member
    kNotArchive,  // not an archive libarchive or a fallback knows
    kUnreadable,  // `reason` says why (damaged, encrypted, over the cap...)
  };
  Outcome outcome = kNotArchive;
  std::string member;  // the member's stored name (kFound)
  bool ansi = false;   // the member is FILE_ID.ANS
  std::string text;
  std::string reason;
  std::string via;  // "" or the external tool that read it
  bool interrupted = false;  // a signal for the program stopped the reading
};

// `path` is the file's DOS or host path. The archive is read in the cage.
ArchiveDescription ReadArchiveDescription(const std::string& path);
// The same for an archive in memory, read in this process and without the
// external tools (fuzzing, tests of the reader itself).
ArchiveDescription ReadArchiveBytes(const std::string& bytes);

// Archives made in memory (sample uploads and tests): "zip" or "7zip";
// members are (name, bytes) in order. Empty on failure.
std::string MakeArchive(const std::string& format,
                        const std::vector<std::pair<std::string, std::string>>& members);

// An archive written to a file (uploads too large to build in memory):
// first, when `padName` is set, a member of `padBytes` zero bytes, then the
// members. `filter` is "" or a compression ("gzip", "bzip2", ...).
bool WriteArchiveFile(const std::string& path, const std::string& format,
                      const std::string& filter,
                      const std::vector<std::pair<std::string, std::string>>& members,
                      const std::string& padName = "", int64_t padBytes = 0);

}  // namespace fw::admin
