// Descriptions as uploads and collections carry them: the text of a
// FILE_ID.DIZ (or DESC.SDI, FILE_ID.ANS) and the description lists FILES.BBS
// and DESCRIPT.ION. Pure text work: the callers read the bytes.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace fw::admin {

constexpr size_t kShortCap = 40;      // the entry's short description
constexpr size_t kLongLineCap = 255;  // one long-description line
constexpr size_t kLongLinesMax = 1000;

// The text of a description member, cleaned: a SAUCE record (with its
// comment block) and everything from the first ^Z dropped, escape
// sequences and control bytes removed (CleanOutsideText; FILE_ID.ANS, the
// `ansi` member, is where colour sequences are expected), split at CR LF,
// LF or CR. The other bytes are kept as they are (code page 437).
std::vector<std::string> DescriptionTextLines(std::string bytes, bool ansi);

struct Description {
  bool present = false;  // a non-blank line was found
  std::string shortText;
  std::vector<std::string> longLines;
};

// The first non-blank line, trimmed and cut to 40 characters, is the short
// description; the lines after it (at most 1000, each cut to 255
// characters, trailing blank lines dropped) are the long one.
Description SplitDescription(const std::vector<std::string>& lines);

enum class ListKind { kFilesBbs, kDescriptIon };

// The descriptions of a list, by upper-cased file name; the first entry of
// a name wins. Returns false, with `error` set, for a list that holds
// binary bytes (it is then not used at all).
bool ParseDescriptionList(std::string bytes, ListKind kind,
                          std::map<std::string, std::vector<std::string>>& out,
                          std::string& error);

// A description list of entries (name, short description, long lines),
// written so that ParseDescriptionList reads back the same descriptions.
// DESCRIPT.ION holds one line per file: its long lines are left out.
struct DescribedFile {
  std::string name;
  std::string shortText;
  std::vector<std::string> longLines;
};
std::string WriteDescriptionList(const std::vector<DescribedFile>& entries, ListKind kind);

}  // namespace fw::admin
