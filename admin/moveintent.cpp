/*
 * Turns the intent of a move into checksummed text and back, names the host path where it lies,
 * and says whether such a file stands in the way of a change to an area. The text is a magic line,
 * then lines of a key and a value in a fixed order, then an end line with the CRC of the bytes
 * before it. The decoder hands out a result only after its last check has passed. UnfinishedMoveOf
 * joins the parts: it takes the path for an area, opens the file there, decodes it and compares
 * names.
 */
#include "admin/moveintent.h"

#include <cstdio>
#include <string_view>

#include "base/checksum.h"
#include "base/text.h"
#include "directory/dirfile.h"
#include "directory/textlines.h"
#include "host/filemove.h"
#include "host/folderfiles.h"

namespace fw::admin {

// ---- the intent's codec -------------------------------------------------------------

namespace {

const char kIntentMagic[] = "FWM 1\n";

// Writing values as hex keeps a space or newline inside a name from being taken for the end of a
// key or line. The loop variable is unsigned so that a byte above 127 does not give a negative
// index.
std::string Hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  s.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

// Takes lower-case digits only, as Hex writes them; "4a" gives one byte, "4A" and "4" fail. Empty
// input gives an empty string, which an intent without a host file needs. After a failure `out`
// may hold a part.
bool Unhex(std::string_view hex, std::string& out) {
  if (hex.size() % 2 != 0) return false;
  out.clear();
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out += char(hi << 4 | lo);
  }
  return true;
}

uint32_t CrcOf(std::string_view s) { return Crc32(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

}  // namespace

// The order of these lines is a contract with DecodeMoveIntent, which compares the keys by
// position.
std::string EncodeMoveIntent(const MoveIntent& m) {
  std::string s = kIntentMagic;
  s += "source " + Hex(m.source) + "\n";
  s += "target " + Hex(m.target) + "\n";
  s += "name " + Hex(m.name) + "\n";
  s += "file " + Hex(m.hostFile) + "\n";
  s += "entry " + Hex(std::string_view(reinterpret_cast<const char*>(m.entry.data()), m.entry.size())) + "\n";
  s += "lines " + std::to_string(m.longLines.size()) + "\n";
  for (const std::string& l : m.longLines) s += "line " + Hex(l) + "\n";
  char crc[16];
  // The zero padding to eight digits gives the end line a fixed length, which the decoder counts
  // on.
  std::snprintf(crc, sizeof crc, "%08x", CrcOf(s));
  return s + "end " + crc + "\n";
}

bool DecodeMoveIntent(const std::string& bytes, MoveIntent& out) {
  if (bytes.size() > kMaxIntentBytes || bytes.compare(0, sizeof kIntentMagic - 1, kIntentMagic) != 0)
    return false;
  const size_t end = bytes.rfind("end ");
  // 13 bytes are "end ", eight digits and the newline; text cut short or with something after it
  // fails here.
  if (end == std::string::npos || bytes.size() != end + 13 || bytes.back() != '\n') return false;
  char crc[16];
  std::snprintf(crc, sizeof crc, "%08x", CrcOf(std::string_view(bytes).substr(0, end)));
  if (bytes.compare(end + 4, 8, crc) != 0) return false;
  std::vector<std::pair<std::string, std::string>> fields;
  size_t at = sizeof kIntentMagic - 1;
  while (at < end) {
    const size_t nl = bytes.find('\n', at);
    // A newline beyond `end` is the one closing the end line, so the last field would lack its
    // own.
    if (nl == std::string::npos || nl > end) return false;
    const std::string line = bytes.substr(at, nl - at);
    const size_t sp = line.find(' ');
    if (sp == std::string::npos) return false;
    fields.emplace_back(line.substr(0, sp), line.substr(sp + 1));
    at = nl + 1;
  }
  const char* order[] = {"source", "target", "name", "file", "entry", "lines"};
  if (fields.size() < 6) return false;
  std::string v[6];
  for (size_t k = 0; k < 6; ++k) {
    if (fields[k].first != order[k]) return false;
    // The sixth value, the count, is decimal and is not unhexed.
    if (k < 5 && !Unhex(fields[k].second, v[k])) return false;
  }
  const std::string& count = fields[5].second;
  // Four digits at most, so std::stoi cannot overflow or throw.
  if (count.empty() || count.size() > 4 || count.find_first_not_of("0123456789") != std::string::npos) return false;
  const size_t n = size_t(std::stoi(count));
  if (n > size_t(kMaxLines) || fields.size() != 6 + n) return false;
  // The host file may be empty, but must otherwise be a plain name: a slash, "." or ".." would
  // lead out of the folder it is joined to. The entry must have the exact record size.
  if (v[0].empty() || v[0].size() > 8 || v[1].empty() || v[1].size() > 8 || v[2].empty() ||
      v[2].size() > size_t(FileEntryView::kNameCap) || v[3].size() > 255 ||
      v[4].size() != size_t(FileEntryView::kSize) || v[3].find('/') != std::string::npos || v[3] == "." ||
      v[3] == "..")
    return false;
  MoveIntent m;
  m.source = v[0];
  m.target = v[1];
  m.name = v[2];
  m.hostFile = v[3];
  m.entry.assign(v[4].begin(), v[4].end());
  for (size_t k = 0; k < n; ++k) {
    std::string line;
    if (fields[6 + k].first != "line" || !Unhex(fields[6 + k].second, line) || line.size() > size_t(kMaxLineLength))
      return false;
    m.longLines.push_back(line);
  }
  // `out` is untouched until here, so a refused intent leaves the caller's value as it was.
  out = std::move(m);
  return true;
}


std::string MoveIntentPath(const Area& area) {
  std::string folder = area.directoryPath;
  NormalisePath(folder);
  std::string host = HostPathOf(folder);
  if (host.empty()) return "";
  if (host.back() != '/') host += '/';
  return host + area.name + ".FWM";
}

std::string UnfinishedMoveOf(const std::vector<Area>& areas, const std::string& area) {
  for (const Area& a : areas) {
    const std::string path = MoveIntentPath(a);
    if (path.empty()) continue;
    IntentFile intent;
    std::string bytes, why;
    const IntentFile::Opened opened = intent.Open(path, kMaxIntentBytes, bytes, why);
    if (opened == IntentFile::Opened::kMissing) continue;
    const bool own = StrCompareNoCase(a.name, area) == kOrderEqual;
    if (opened == IntentFile::Opened::kBusy) {
      if (!own) continue;  // a running move finishes its own intent before the next begins
      return "a move from " + a.name + " is running (" + path + "); wait for it, then run this again";
    }
    MoveIntent m;
    const bool whole = opened == IntentFile::Opened::kOk && DecodeMoveIntent(bytes, m);
    // The area's own intent blocks even when it cannot be decoded. Another area's counts only when
    // whole, since its target is not known otherwise.
    if (own || (whole && StrCompareNoCase(m.target, area) == kOrderEqual))
      return path + " was left unfinished by a killed move from " + a.name + (whole ? " to " + m.target : "") +
             "; any 'fwadmin move' (not a dry run) finishes it, then run this again";
  }
  return "";
}

}  // namespace fw::admin
