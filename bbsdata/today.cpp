// Today's date as a packed file-entry date.
#include "bbsdata/dates.h"

#include "host/dos.h"

namespace fw {

void TodayDate(PackedDate& out) {
  DosDate d = Dos().GetDate();
  out.year = static_cast<uint8_t>(d.year - 1900);
  out.month = static_cast<uint8_t>(d.month);
  out.day = static_cast<uint8_t>(d.day);
  FixDate(out);
}

}  // namespace fw
