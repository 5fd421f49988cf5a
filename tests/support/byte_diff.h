// Where two byte strings part: the first differing offset, and a window of
// hex bytes of each around it, for the failure message of a test that
// compares whole files.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>

namespace fw::test {

// Empty when the bytes are the same. `recordSize` and `dataOffset` (when
// given) name the record and the byte within it as well.
inline std::string ByteDifference(const std::string& want, const std::string& got, size_t recordSize = 0,
                                  size_t dataOffset = 0) {
  if (want == got) return "";
  const size_t common = std::min(want.size(), got.size());
  size_t at = 0;
  while (at < common && want[at] == got[at]) ++at;
  std::string s = "sizes " + std::to_string(want.size()) + " (wanted) and " + std::to_string(got.size()) +
                  "; first difference at offset " + std::to_string(at);
  if (recordSize > 0 && at >= dataOffset) {
    s += " (record " + std::to_string((at - dataOffset) / recordSize + 1) + ", byte " +
         std::to_string((at - dataOffset) % recordSize) + ")";
  }
  const size_t from = at >= 16 ? (at - 16) & ~size_t(15) : 0;
  auto window = [&](const std::string& bytes) {
    std::string w;
    char hex[4];
    for (size_t i = from; i < from + 48 && i < bytes.size(); ++i) {
      std::snprintf(hex, sizeof hex, i == at ? "[%02x" : " %02x", unsigned(static_cast<unsigned char>(bytes[i])));
      w += hex;
      if (i == at) w += "]";
    }
    return w;
  };
  s += "\n  wanted from " + std::to_string(from) + ":" + window(want);
  s += "\n  got    from " + std::to_string(from) + ":" + window(got);
  return s;
}

}  // namespace fw::test
