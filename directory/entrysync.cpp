/*
 * Both functions hold one lock from lookup to write and report the outcome as an EntryChange, with
 * the caller's callback deciding whether anything is changed.
 */
#include "directory/entrysync.h"

#include "directory/dirfile.h"

namespace fw {

EntryChange ChangeEntry(RecordNumber r, const std::string& name,
                        const std::function<bool(uint8_t* entry)>& change) {
  RecordFile& entries = Dir().entries;
  if (!Lock(entries, 0)) return EntryChange::kLockRefused;
  uint8_t entry[FileEntryView::kSize];
  if (r >= 1 && r <= RecordCount(entries)) {
    ReadEntry(r, entry);
  } else {
    // A number outside 1..count, such as 0, is never read; the search by name takes over.
    entry[0] = 255;
  }
  // Replacing r makes the write below go to the record where the name is now; 0 means the name is
  // gone.
  if (!ConstFileEntryView(entry).inUse() || EntryName(entry) != name) r = FindEntry(name, entry);
  EntryChange result = EntryChange::kGone;
  if (r != 0) {
    result = EntryChange::kUnchanged;
    // When the callback returns false, its edits to the copy are dropped.
    if (change(entry)) {
      WriteEntry(r, entry);
      result = EntryChange::kChanged;
    }
  }
  Unlock(entries);
  return result;
}

EntryChange KillEntryIf(const std::string& name, const std::function<bool(const uint8_t* entry)>& confirm) {
  RecordFile& entries = Dir().entries;
  if (!Lock(entries, 0)) return EntryChange::kLockRefused;
  uint8_t entry[FileEntryView::kSize];
  EntryChange result = EntryChange::kGone;
  if (FindEntry(name, entry) != 0) {
    result = EntryChange::kUnchanged;
    // The lock nests: DeleteEntry finds the same entry inside this hold.
    if (confirm(entry) && DeleteEntry(name, true)) result = EntryChange::kChanged;
  }
  Unlock(entries);
  return result;
}

}  // namespace fw
