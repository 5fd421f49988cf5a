// Entry dates: repair, day numbers from 1 January 1987, differences.
#include "base/dates.h"

namespace fw {
namespace {
constexpr int16_t kMonthStartDays[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
}

void FixDate(PackedDate& d) {
  // All zeros means no date and must stay so; the repairs below would turn it into 1 January.
  if (d.year + d.month + d.day == 0) return;
  if (d.month == 0 || d.month > 12) d.month = 1;
  if (d.day == 0 || d.day > 31) d.day = 1;
}

int16_t DayNumber(PackedDate date) {
  PackedDate d = date;
  FixDate(d);
  if (d.year < 87) return 0;
  int a = d.year - 87, m = d.month, day = d.day;
  // The last term counts leap days, stepping up each fourth March: 1 March 1988 gives 59 + 365 + 1
  // + 1 = 426.
  int v = kMonthStartDays[m - 1] + 365 * a + day + (m + 12 * a + 33) / 48;
  return static_cast<int16_t>(v);
}

int16_t DateDiff(PackedDate first, PackedDate second) {
  return static_cast<int16_t>(DayNumber(first) - DayNumber(second));
}

}  // namespace fw
