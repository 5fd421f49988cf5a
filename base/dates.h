// File entry dates: three bytes, year - 1900, month, day; all zero = no date.
// Format: doc/file-formats.md (the table of common field types: PackedDate).
#pragma once

#include <cstdint>

namespace fw {

struct PackedDate {
  uint8_t year = 0, month = 0, day = 0;
};

void FixDate(PackedDate& d);
int16_t DayNumber(PackedDate d);
int16_t DateDiff(PackedDate first, PackedDate second);

// The stored form: three bytes, year - 1900, month, day. The one codec of
// the date; the record views use it.
inline PackedDate LoadPackedDate(const uint8_t* p) { return PackedDate{p[0], p[1], p[2]}; }
inline void StorePackedDate(uint8_t* p, PackedDate d) {
  p[0] = d.year;
  p[1] = d.month;
  p[2] = d.day;
}
inline bool operator==(PackedDate a, PackedDate b) {
  return a.year == b.year && a.month == b.month && a.day == b.day;
}

}  // namespace fw
