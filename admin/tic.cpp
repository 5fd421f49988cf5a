/*
 * Turns the bytes of a TIC into a Tic, or into a reason for refusing it. Whole-input checks come
 * first, then one pass splits each line into keyword and value, and the demands on Area, File and
 * Crc follow once the lines are read. Trouble with a Replaces value or a line's length only adds a
 * note, while an unreadable Crc or Size ends the parse. No state is kept between calls.
 */
#include "admin/tic.h"

#include <cctype>

#include "base/text.h"
#include "host/folderfiles.h"

namespace fw::admin {
namespace {

// A value as it may be kept: control bytes and escape sequences removed,
// blanks trimmed.
std::string CleanValue(std::string_view raw) {
  std::string v = CleanOutsideText(raw, false);
  StrTrim(v);
  return v;
}

// Eight digits fill 32 bits exactly, so the length limit keeps the shift from losing any. "1a2B"
// gives 0x1A2B, and `out` is untouched on failure.
bool ParseHex32(const std::string& v, uint32_t& out) {
  if (v.empty() || v.size() > 8) return false;
  uint32_t n = 0;
  for (char c : v) {
    const int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                  : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                  : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                                                              : -1;
    if (d < 0) return false;
    n = n << 4 | uint32_t(d);
  }
  out = n;
  return true;
}

bool ParseSize(const std::string& v, int64_t& out) {
  // Fifteen digits stay far below the int64_t limit, so the sum below needs no overflow test. A
  // sign or a blank fails the digit test.
  if (v.empty() || v.size() > 15) return false;
  int64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  out = n;
  return true;
}

// A File or Replaces value: no folder part, no drive.
bool HasFolderPart(const std::string& v) { return v.find_first_of("/\\:") != std::string::npos; }

// A Replaces pattern: an 8.3 name whose characters may be ? and *.
bool IsNamePattern(const std::string& v) {
  // Wildcards become ordinary letters for the name check: "*.ZI?" is tested as "X.ZIX". A star
  // therefore counts as one character of the name's length.
  std::string plain = v;
  for (char& c : plain)
    if (c == '?' || c == '*') c = 'X';
  return IsDosFileName(plain);
}

}  // namespace

bool ParseTic(const std::string& bytes, Tic& tic, std::string& error) {
  tic = Tic{};
  if (bytes.size() > kTicCap) {
    error = "the TIC is larger than " + std::to_string(kTicCap / 1024) + " KiB";
    return false;
  }
  if (bytes.find('\0') != std::string::npos) {
    error = "the TIC holds binary bytes";
    return false;
  }
  bool haveFile = false, haveArea = false;
  std::string rawFile;
  size_t at = 0, lines = 0;
  while (at < bytes.size()) {
    size_t end = bytes.find('\n', at);
    // A last line without a line end runs to the end of the bytes; `at` then passes the size and
    // ends the loop.
    if (end == std::string::npos) end = bytes.size();
    std::string_view line(bytes.data() + at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Blank lines count too, since the count comes before they are skipped.
    if (++lines > kTicLinesMax) {
      tic.notes.push_back("lines after line " + std::to_string(kTicLinesMax) + " not read");
      break;
    }
    if (line.size() > kTicLineCap) {
      tic.notes.push_back("line " + std::to_string(lines) + " cut to " + std::to_string(kTicLineCap) +
                          " characters");
      line = line.substr(0, kTicLineCap);
    }
    size_t k = 0;
    while (k < line.size() && (line[k] == ' ' || line[k] == '\t')) ++k;
    size_t kEnd = k;
    while (kEnd < line.size() && line[kEnd] != ' ' && line[kEnd] != '\t') ++kEnd;
    if (kEnd == k) continue;
    const std::string key = Upper(line.substr(k, kEnd - k));
    std::string_view rest = line.substr(kEnd);
    // LDesc keeps its leading blanks (an indented long line); the others
    // are trimmed.
    if (!rest.empty()) rest.remove_prefix(1);
    const std::string value = CleanValue(rest);
    if (key == "AREA") {
      tic.area = Upper(value);
      haveArea = !tic.area.empty();
    } else if (key == "FILE") {
      rawFile = value;
      haveFile = !value.empty();
    } else if (key == "DESC") {
      // The first Desc wins, even an empty one, whereas a repeated Area, File, Crc or Size
      // overwrites the earlier value.
      if (!tic.desc) tic.desc = value;
    } else if (key == "LDESC") {
      // Works from `rest`, as `value` has lost its indent: three blanks after the keyword leave
      // two in the text.
      std::string l = CleanOutsideText(rest, false);
      StrTrimRight(l);
      tic.ldesc.push_back(l);
    } else if (key == "REPLACES") {
      const std::string p = Upper(value);
      if (p.empty()) continue;
      // Tested before the limit, so refused patterns use up none of the places.
      if (HasFolderPart(p) || !IsNamePattern(p))
        tic.notes.push_back("Replaces " + VisibleText(p) + " passed over: not an 8.3 name");
      else if (tic.replaces.size() >= kTicReplacesMax)
        tic.notes.push_back("Replaces " + p + " passed over: more than " + std::to_string(kTicReplacesMax));
      else
        tic.replaces.push_back(p);
    } else if (key == "CRC") {
      uint32_t c;
      if (!ParseHex32(value, c)) {
        error = "the Crc '" + VisibleText(value) + "' is not a hexadecimal CRC-32";
        return false;
      }
      tic.crc = c;
    } else if (key == "SIZE") {
      int64_t n;
      if (!ParseSize(value, n)) {
        error = "the Size '" + VisibleText(value) + "' is not a number of bytes";
        return false;
      }
      tic.size = n;
    } else if (key == "ORIGIN") {
      tic.origin = value;
    } else if (key == "FROM") {
      tic.from = value;
    }
  }
  // Keywords may come in any order, so what is missing is known only here.
  if (!haveArea) {
    error = "the TIC names no Area";
    return false;
  }
  if (!haveFile) {
    error = "the TIC names no File";
    return false;
  }
  if (HasFolderPart(rawFile)) {
    error = "the File '" + VisibleText(rawFile) + "' has a folder part";
    return false;
  }
  if (!IsDosFileName(rawFile)) {
    error = "the File '" + VisibleText(rawFile) + "' is not an 8.3 name";
    return false;
  }
  tic.file = Upper(rawFile);
  // The toss reads the Crc without testing for it, so it must be present; Size may be absent.
  if (!tic.crc) {
    error = "the TIC has no Crc";
    return false;
  }
  return true;
}

}  // namespace fw::admin
