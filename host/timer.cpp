// Multitasker and timer services on this host.
#include "host/timer.h"

#include <chrono>

#include "host/dos.h"

namespace fw {

TimerState& Timer() {
  static TimerState s;
  return s;
}

// No multitasker answers on this host; the kind stays 0.
void DetectMultitasker() { Timer().multitaskerKind = kNoMultitasker; }

void GiveUpTimeSlice() {
  Timer().lastReleaseTicks = static_cast<int32_t>(Dos().BiosTicks());
  Dos().YieldSlice();
}

// Sleeps through the ticks instead of polling the clock. Reading the clock
// here consumes no midnight report, so the DOS date needs no advancing.
void WaitTicks(int16_t ticks) {
  Timer().lastReleaseTicks = static_cast<int32_t>(Dos().BiosTicks());
  Dos().SleepTicks(ticks);
}

int32_t SecondsSinceMidnight() {
  DosTime t = Dos().GetTime();
  return t.hour * 3600 + t.minute * 60 + t.second;
}

int32_t SecondsElapsed(int32_t start) {
  int32_t now = SecondsSinceMidnight();
  return now >= start ? now - start : 86400 - start + now;
}

int64_t MonotonicMicroseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void ResumeTaskSwitching() {}

void ResetTimer() { Timer() = TimerState{}; }

void TodayDate(PackedDate& out) {
  DosDate d = Dos().GetDate();
  out.year = static_cast<uint8_t>(d.year - 1900);
  out.month = static_cast<uint8_t>(d.month);
  out.day = static_cast<uint8_t>(d.day);
  FixDate(out);
}

}  // namespace fw
