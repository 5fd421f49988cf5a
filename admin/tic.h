// The file-echo announcement that arrives beside a hatched file: lines of
// "Keyword value" (keywords case-blind, CR LF or LF line ends). Pure text
// work: the caller reads the bytes. A TIC is outside input: its size, its
// line lengths and its number of lines are bounded, control bytes are
// removed from every value, and the File it names is only accepted as a
// plain 8.3 name, never as a path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fw::admin {

constexpr size_t kTicCap = 64 * 1024;  // a larger TIC is refused unread
constexpr size_t kTicLineCap = 1024;   // a longer line is cut
constexpr size_t kTicLinesMax = 2000;  // lines past this are not read
constexpr size_t kTicReplacesMax = 64;

struct Tic {
  std::string area;  // the echo's tag, upper case
  std::string file;  // the file's name, upper case (checked: 8.3, no folder part)
  std::optional<std::string> desc;
  std::vector<std::string> ldesc;
  std::vector<std::string> replaces;  // upper case patterns, 8.3 with ? and *
  std::optional<uint32_t> crc;
  std::optional<int64_t> size;
  std::string origin, from;
  std::vector<std::string> notes;  // lines or values passed over, and why
};

// Parses a TIC. False with `error` (the reason as reported) when it cannot
// be used: too large, binary, no Area or File, a File with a folder part or
// a name that is not 8.3, an unreadable Crc or Size, no Crc.
bool ParseTic(const std::string& bytes, Tic& tic, std::string& error);

}  // namespace fw::admin
