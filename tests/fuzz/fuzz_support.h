// Shared parts of the fuzz targets: a DOS layer whose files live in memory
// (quiet, never sleeping, the clock standing still), a fresh start of the
// units and an empty file system for every input, and the input bytes put
// in place as a file (the readers read through the host layer). Nothing of
// an execution touches the disk or starts a process.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <cstdlib>
#include <string>

#include "admin/desclists.h"
#include "admin/builder.h"
#include "bbsdata/arealist.h"
#include "bbsdata/config.h"
#include "directory/dirfile.h"
#include "host/console.h"
#include "host/dos.h"
#include "memory/vstore.h"
#include "recfile/engine.h"
#include "recfile/recfile.h"
#include "tests/support/memory_dos.h"

namespace fw::fuzz {

inline test::MemoryDos& Memory() {
  static test::MemoryDos dos;
  return dos;
}

// Every input starts from the state of a fresh program.
inline void ResetState() {
  SetDos(&Memory());
  ResetDirectory();
  ResetAreaLists();
  ResetRecordEngine();
  ResetVirtualStore();
  ResetConsole();
  Memory().Clear();
}

// Closes a record file's handle whatever state a halt left it in.
inline void Drop(RecordFile& f) {
  if (f.isOpen && f.file.handle >= 0) Dos().Close(f.file.handle);
  InitRecordFile(f);
}

// Puts the bytes in place as the whole file at `path`.
inline void WriteWholeFile(const std::string& path, const uint8_t* data, size_t size) {
  Memory().Put(path, std::string(reinterpret_cast<const char*>(data), size));
}

// A broken invariant: let the fuzzer report it as a crash.
[[noreturn]] inline void Fail() { __builtin_trap(); }

// A sample installation made by the builder in memory, once; the targets
// that read the BBS's data set start every input from a copy of it.
struct InstallationImage {
  std::string root;  // the home folder (with CONFIG.VT2)
  std::string data;  // the data path, with its '/'
  std::map<std::string, std::string> files;
};
inline const InstallationImage& Installation() {
  static const InstallationImage image = [] {
    ResetState();
    InstallationImage i;
    std::string error;
    admin::InstallOptions options;
    options.nodes = 2;
    if (!admin::BuildInstallation("/BBS", options, error)) std::abort();
    i.root = admin::InstallationRoot("/BBS");
    i.data = admin::InstallDataPath("/BBS");
    i.files = Memory().Files();
    ResetState();
    return i;
  }();
  return image;
}
// A fresh start on a copy of the installation, its configuration not yet
// loaded (the home folder set).
inline void StartOnInstallation() {
  const InstallationImage& i = Installation();
  ResetState();
  ResetConfiguration();
  Memory().Restore(i.files);
  Config().homeDir = i.data;
}
// Replaces part of a file: `bytes` written at `offset` (cut at the file's
// end), or the whole file when `whole`.
inline void PatchFile(const std::string& path, bool whole, size_t offset, const uint8_t* bytes, size_t n) {
  const std::string* old = Memory().Get(path);
  std::string now = old ? *old : std::string();
  if (whole) {
    now.assign(reinterpret_cast<const char*>(bytes), n);
  } else if (!now.empty()) {
    offset %= now.size();
    now.replace(offset, std::min(n, now.size() - offset), reinterpret_cast<const char*>(bytes),
                std::min(n, now.size() - offset));
  }
  Memory().Put(path, now);
}

// A description cut from any lines keeps its limits.
inline void CheckDescription(const admin::Description& d) {
  if (d.shortText.size() > admin::kShortCap) Fail();
  if (d.longLines.size() > admin::kLongLinesMax) Fail();
  for (const std::string& l : d.longLines)
    if (l.size() > admin::kLongLineCap) Fail();
  if (!d.present && (!d.shortText.empty() || !d.longLines.empty())) Fail();
}

}  // namespace fw::fuzz
