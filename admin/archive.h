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
#include <string>
#include <utility>
#include <vector>

namespace fw::admin {

constexpr size_t kMemberCap = 64 * 1024;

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
};

// `path` is the file's DOS or host path.
ArchiveDescription ReadArchiveDescription(const std::string& path);

// Archives made in memory (sample uploads and tests): "zip" or "7zip";
// members are (name, bytes) in order. Empty on failure.
std::string MakeArchive(const std::string& format,
                        const std::vector<std::pair<std::string, std::string>>& members);

}  // namespace fw::admin
