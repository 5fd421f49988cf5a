// File entry dates: three bytes, year - 1900, month, day; all zero = no date.
#pragma once

#include <cstdint>

namespace fw {

struct PackedDate {
  uint8_t year = 0, month = 0, day = 0;
};

void FixDate(PackedDate& d);
int16_t DayNumber(PackedDate d);
int16_t DateDiff(PackedDate first, PackedDate second);

}  // namespace fw
