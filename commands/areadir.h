// Opening the directory of one file area, as both programs do it.
#pragma once

#include <cstdint>

namespace fw {

// Opens the directory of a 160-byte area record (nullptr: closes the open
// one and returns false) and brings the area index's copy of its header
// flags up to date.
bool OpenAreaDirectory(const uint8_t* area);

}  // namespace fw
