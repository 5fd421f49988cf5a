/*
 * Turns the area reader's snapshot of one area into the caller's contents, or its status into an
 * error line that names the area. The output is filled only after a successful read; otherwise it
 * keeps what it held.
 */
#include "admin/areadata.h"

namespace fw::admin {

bool ReadAreaContents(const Area& area, bool withLongDescriptions, AreaContents& out,
                      std::string& error) {
  SnapshotRequest request;
  request.longDescriptions = withLongDescriptions;
  request.order = EntryOrder::kNames;
  AreaSnapshot s;
  switch (ReadAreaSnapshot(area.directoryPath, area.name, request, s)) {
    case SnapshotStatus::kRead:
      // Moved rather than copied, since the snapshot is local and ends with this call.
      out.filesPath = std::move(s.filesPath);
      out.entries = std::move(s.entries);
      return true;
    case SnapshotStatus::kMissing:
      error = "area " + area.name + ": no directory file";
      return false;
    case SnapshotStatus::kDamaged:
      error = "area " + area.name + ": " + s.entryPath + " " + s.probe.problem;
      return false;
    case SnapshotStatus::kCannotOpen:
      error = "area " + area.name + ": the directory file cannot be opened";
      return false;
    case SnapshotStatus::kLocked:
      error = "area " + area.name + " is locked by another node";
      return false;
  }
  return false;
}

}  // namespace fw::admin
