// Shared parts of the fuzz targets: a DOS wrapper that keeps standard output
// quiet and never sleeps, a fresh start of the units for every input, and the
// input bytes written to a real file (the record engine reads through the
// host layer).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#include "bbsdata/arealist.h"
#include "directory/dirfile.h"
#include "host/console.h"
#include "host/dos.h"
#include "memory/vstore.h"
#include "recfile/recfile.h"
#include "tests/support/forwarding_dos.h"

namespace fw::fuzz {

class QuietDos : public test::ForwardingDos {
 public:
  int StdoutWrite(const void*, size_t) override { return 0; }
  int StdoutFlush() override { return 0; }
  bool StdoutIsTerminal() override { return false; }
  void SleepTicks(int) override {}
};

inline QuietDos& Quiet() {
  static QuietDos dos;
  return dos;
}

// Every input starts from the state of a fresh program.
inline void ResetState() {
  SetDos(&Quiet());
  ResetDirectory();
  ResetAreaLists();
  ResetRecordEngine();
  ResetVirtualStore();
  ResetConsole();
}

// Closes a record file's handle whatever state a halt left it in.
inline void Drop(RecordFile& f) {
  if (f.isOpen && f.file.handle >= 0) Dos().Close(f.file.handle);
  InitRecordFile(f);
}

// Writes the bytes as the whole file at `path` (in the current directory).
inline void WriteWholeFile(const std::string& path, const uint8_t* data, size_t size) {
  int h = -1;
  if (Dos().Create(path, h) != 0) std::abort();
  if (size > 0 && Dos().Write(h, 0, data, uint32_t(size)) != 0) std::abort();
  Dos().Close(h);
}

// A broken invariant: let the fuzzer report it as a crash.
[[noreturn]] inline void Fail() { __builtin_trap(); }

}  // namespace fw::fuzz
