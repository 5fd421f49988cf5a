// The B command for the open directory: the entry file's tree and list are
// rebuilt in balanced form, entries with unusable names are freed, both
// free-record chains are rebuilt and the links between entries and their
// long-description blocks are mended. Progress goes to the console.
// Format of its journal: doc/file-formats.md ("The balance journal");
// design: doc/architecture.md ("Recovery").
#pragma once

#include <cstdint>

namespace fw {

// Works on Dir(), the open directory.
void BalanceDirectory();

// True when an entry's file name is unusable and the entry must be freed:
// its stored length is above 12, or after trimming it is empty, longer than 12 characters, rejected by
// CheckFileNameText, holds a wildcard or a space, or holds a lower-case
// letter.
bool EntryMustBeRemoved(const uint8_t* entry);

}  // namespace fw
