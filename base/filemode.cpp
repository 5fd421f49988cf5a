// The file-open mode stack.
#include "base/filemode.h"

namespace fw {

namespace {
struct FileModeStack {
  uint8_t current = 0x42;  // read/write, deny none
  int depth = 0;
  uint8_t saved[8] = {};
};
FileModeStack& Modes() {
  static FileModeStack m;
  return m;
}
}  // namespace

void PushFileMode(uint8_t mode) {
  FileModeStack& m = Modes();
  // With eight modes saved, the push does nothing: the current mode stays in force.
  if (m.depth >= 8) return;
  m.saved[m.depth++] = m.current;
  m.current = mode;
}

void PopFileMode() {
  FileModeStack& m = Modes();
  if (m.depth <= 0) return;
  m.current = m.saved[--m.depth];
}

uint8_t CurrentFileMode() { return Modes().current; }
// Drops all saved modes as well, so a later pop does nothing until the next push.
void ResetFileModes() { Modes() = FileModeStack{}; }

}  // namespace fw
