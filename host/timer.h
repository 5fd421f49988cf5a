// Multitasker and timer services: time-slice release, tick waits, the time
// of day in seconds. This host has no multitasker to detect and reading the
// clock consumes no midnight report, so the DOS date never needs advancing.
// Design: doc/architecture.md ("Why the DOS-era parts exist": BIOS ticks
// and multitasker kinds).
#pragma once

#include <cstdint>

#include "base/dates.h"

namespace fw {

enum MultitaskerKindCode : uint8_t {
  kNoMultitasker = 0,
  kDoubleDos = 1,
  kDesqView = 2,
  kWindowsStandard = 3,
  kWindowsEnhanced = 4,
  kOs2 = 5,
};

struct TimerState {
  uint8_t multitaskerKind = kNoMultitasker;
  int32_t lastReleaseTicks = 0;
};
TimerState& Timer();

void DetectMultitasker();
void GiveUpTimeSlice();
void WaitTicks(int16_t ticks);
int32_t SecondsSinceMidnight();
int32_t SecondsElapsed(int32_t start);
// A clock for bounding short holds: microseconds from an arbitrary start,
// never going back.
int64_t MonotonicMicroseconds();
void ResumeTaskSwitching();
void ResetTimer();

// Today's date from the host clock, repaired like a stored date.
void TodayDate(PackedDate& out);

}  // namespace fw
