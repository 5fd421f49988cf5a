// Today's date from the DOS clock, as a packed entry date.
#include <gtest/gtest.h>

#include "base/dates.h"
#include "host/timer.h"
#include "tests/support/forwarding_dos.h"

namespace fw::test {
namespace {

// Answers every date request with whatever the test last stored in date, so one installed object
// serves all the cases.
class FixedDateDos : public ForwardingDos {
 public:
  DosDate date;
  DosDate GetDate() override { return date; }
};

// Years are packed as an offset from 1900, so 2005 becomes 105. A month of 13 or 0 and a day of 40
// or 0 each come back as 1, while the year is kept.
TEST(TodayDateTest, YearMinus1900AndRepairedMonthAndDay) {
  struct Case {
    DosDate in;
    PackedDate out;
  } cases[] = {
      {{2005, 1, 1, 6}, {105, 1, 1}},
      {{1987, 12, 31, 4}, {87, 12, 31}},
      {{2024, 2, 29, 4}, {124, 2, 29}},
      {{1993, 13, 40, 0}, {93, 1, 1}},
      {{1993, 0, 0, 0}, {93, 1, 1}},
  };
  FixedDateDos dos;
  ScopedDos scoped(dos);
  for (const Case& c : cases) {
    dos.date = c.in;
    PackedDate d;
    TodayDate(d);
    EXPECT_EQ(d.year, c.out.year) << c.in.year;
    EXPECT_EQ(d.month, c.out.month) << c.in.month;
    EXPECT_EQ(d.day, c.out.day) << c.in.day;
  }
  dos.date = {2005, 1, 1, 6};
  PackedDate today;
  TodayDate(today);
  EXPECT_EQ(DayNumber(today), 6576);
}

}  // namespace
}  // namespace fw::test
