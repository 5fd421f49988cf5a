// A DOS service wrapper for tests: forwards every call to the Linux host and
// lets a test count transfers, inject faults or fake the clock by overriding
// single methods. Install with ScopedDos.
#pragma once

#include "host/dos.h"
#include "host/dos_forwarding.h"

namespace fw::test {

using fw::ForwardingDos;

// Installs a DOS wrapper for the lifetime of the object.
class ScopedDos {
 public:
  explicit ScopedDos(DosServices& d) { SetDos(&d); }
  ~ScopedDos() { SetDos(nullptr); }
  ScopedDos(const ScopedDos&) = delete;
  ScopedDos& operator=(const ScopedDos&) = delete;
};

// Captures standard output bytes (instead of writing to descriptor 1) and
// never sleeps: ticks pass instantly and are counted.
class CaptureDos : public ForwardingDos {
 public:
  using ForwardingDos::ForwardingDos;
  std::string out;
  int ticksSlept = 0;
  int StdoutWrite(const void* d, size_t n) override {
    out.append(static_cast<const char*>(d), n);
    return 0;
  }
  int StdoutFlush() override { return 0; }
  bool StdoutIsTerminal() override { return false; }
  void SleepTicks(int t) override { ticksSlept += t > 0 ? t : 0; }
};

}  // namespace fw::test
