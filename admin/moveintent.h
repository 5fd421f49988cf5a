// The intent that a move of one entry writes beside the source directory
// (NAME.FWM) before it changes anything, so that a run killed at any
// moment is finished or undone by the next move: its codec and where it
// lies. The layout is in doc/file-formats.md ("Move intent"); the steps in
// doc/architecture.md ("Moving entries between areas").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "admin/installation.h"

namespace fw::admin {

struct MoveIntent {
  std::string source, target;  // area names as the area file has them
  std::string name;            // the entry's name
  std::string hostFile;        // the file's host name in the source's files folder; empty: no file moves
  std::vector<uint8_t> entry;  // the 256-byte entry as read from the source
  std::vector<std::string> longLines;
};

// The largest intent file read back (1000 long lines of 255 bytes, hex).
constexpr size_t kMaxIntentBytes = 1 << 20;

std::string EncodeMoveIntent(const MoveIntent& intent);
// False for anything but a whole intent (cut short by a kill while it was
// written, damaged, or not one at all).
bool DecodeMoveIntent(const std::string& bytes, MoveIntent& out);

// The host path of the intent that a move from `area` writes beside its
// directory; "" when that directory is on a drive that is not mapped.
std::string MoveIntentPath(const Area& area);

// Why an area change of `area` has to wait for a move: an intent that a
// killed move left beside its directory or one of another area's that
// moves an entry to it (also a move still running). The next move finds
// an intent and its areas by these names only. "" when there is none.
std::string UnfinishedMoveOf(const std::vector<Area>& areas, const std::string& area);

}  // namespace fw::admin
