// Opening the directory of one file area, as both programs do it.
// Design: doc/architecture.md ("One run, end to end").
#pragma once

#include <cstdint>
#include <string>

namespace fw {

// Opens the directory of a 160-byte area record (nullptr: closes the open
// one and returns false) and brings the area index's copy of its header
// flags up to date.
bool OpenAreaDirectory(const uint8_t* area);

// How opening an area for a change went.
enum class AreaOpening {
  kOpen,
  kNotOpened,          // no area record, or its directory files cannot be opened
  kOtherInstallation,  // a stored path leads into another installation: not opened
};

// OpenAreaDirectory for a command that changes the area: an area whose
// directory path or files path leads into another installation than the
// home (a copy's paths that still name the original) is not opened, or is
// closed again before anything is written; `refusal` then says which path
// and where it leads (a line for standard error).
AreaOpening OpenOwnAreaDirectory(const uint8_t* area, std::string& refusal);

}  // namespace fw
