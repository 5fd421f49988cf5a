// The file-open mode stack: the sharing mode of later opens, saved and
// restored around an open that needs another.
#pragma once

#include <cstdint>

namespace fw {

// File-open mode stack (at most 8 saved modes).
void PushFileMode(uint8_t mode);
void PopFileMode();
uint8_t CurrentFileMode();
void ResetFileModes();

}  // namespace fw
