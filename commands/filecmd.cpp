// The per-file commands. Every change of a found entry is one ChangeEntry
// of the directory: made under the entry file's lock on a copy read again
// inside the lock.
#include "commands/filecmd.h"

#include <cstring>

#include "commands/input.h"
#include "base/coding.h"
#include "base/text.h"
#include "bbsdata/config.h"
#include "base/dates.h"
#include "host/timer.h"
#include "directory/dirfile.h"
#include "host/dos.h"
#include "recfile/list.h"

namespace fw {
namespace {

using E = FileEntryView;

struct DosFileFacts {
  bool present = false;
  int64_t size = 0;
  uint32_t stamp = 0;
};

DosFileFacts LookUpDosFile(const std::string& location, const std::string& name) {
  DosFileFacts f;
  SearchRec rec;
  if (Dos().FindFirst(location + name, kAttrPlainFiles, rec) == kDosOk) {
    f.present = true;
    f.size = rec.size;
    f.stamp = rec.stamp;
  }
  return f;
}

PackedDate DateOfStamp(uint32_t stamp) {
  int y, mo, d, h, mi, s;
  UnpackDosStamp(stamp, y, mo, d, h, mi, s);
  PackedDate p;
  p.year = static_cast<uint8_t>(y - 1900);
  p.month = static_cast<uint8_t>(mo);
  p.day = static_cast<uint8_t>(d);
  return p;
}

int32_t Blocks(int64_t size) {
  int64_t b = size / 128;
  return b > INT32_MAX ? INT32_MAX : static_cast<int32_t>(b);
}

PackedDate NewDate(const DosFileFacts& file, const CommandOptions& o) {
  if (o.dateMode == kFileDate && file.present) return DateOfStamp(file.stamp);
  PackedDate today;
  TodayDate(today);
  return today;
}

bool HasLines(const TextLineList* lines) { return lines && lines->count > 0; }

// A refused lock is counted by the engine; the count tells whether one
// came while `run` ran.
template <typename Run>
bool LockRefusedDuring(Run run) {
  const int32_t before = Engine().lockRefusals;
  run();
  return Engine().lockRefusals != before;
}

FileResult Add(const std::string& name, DescriptionInput& input, const std::string& location,
               const CommandOptions& o, bool& ownLines) {
  DosFileFacts file = LookUpDosFile(location, name);
  uint8_t entry[E::kSize];
  std::memset(entry, 0, sizeof entry);
  const FileEntryView e(entry);
  e.setName(name);
  if (o.prompt) {
    PromptDescription(input, entry);
    ownLines = true;
  }
  e.setDescription(input.text);
  FileResult result;
  result.counted = true;  // Add counts the file whatever came of it
  if (file.present)
    e.setBlocks(Blocks(file.size));
  else
    e.setOffline(1);
  e.setDate(NewDate(file, o));
  e.setUploader(o.uploader != 0 ? o.uploader : CurrentUser());
  RecordNumber r = 0;
  // The long description is written inside the insert, one change with the
  // entry; when nothing is inserted (another node added the name
  // meanwhile, or the lock could not be had), the chain is released.
  const bool withLines = HasLines(input.lines);
  bool locked = false;
  const bool refused =
      LockRefusedDuring([&] { locked = InsertEntry(entry, r, true, true, withLines ? input.lines : nullptr); });
  result.outcome = !locked ? FileOutcome::kLockRefused : r == 0 ? FileOutcome::kNameTaken : FileOutcome::kAdded;
  // Added without the long description its lock kept out.
  result.descriptionRefused =
      result.outcome == FileOutcome::kAdded && withLines && e.longDescription() == 0 && refused;
  return result;
}

// The fields of an updated entry come from the file on disk and the
// options; a new date moves it in the date list, a new long description
// replaces the old one.
ChangeStatus Update(RecordNumber r, const std::string& name, DescriptionInput& input,
                    const std::string& location, const uint8_t* entry, const CommandOptions& o,
                    bool& ownLines, TextLineList*& lines) {
  DosFileFacts file = LookUpDosFile(location, name);
  if (o.prompt) {
    PromptDescription(input, entry);
    ownLines = true;
    lines = input.lines;
  }
  EntryChange change;
  change.apply = [&](const FileEntryView& e) {
    if (!input.text.empty()) e.setDescription(input.text);
    if (file.present)
      e.setBlocks(Blocks(file.size));
    else
      e.setOffline(1);
    if (o.uploader != 0) e.setUploader(o.uploader);
  };
  change.longDescription = lines;
  if (o.dateMode != kKeepDate) change.date = NewDate(file, o);
  return ChangeEntry(r, name, change);
}

ChangeStatus Password(RecordNumber r, const std::string& name, DescriptionInput& input, uint8_t* found,
                      const CommandOptions& o) {
  uint8_t copy[E::kSize];
  std::memcpy(copy, found, sizeof copy);
  std::string text = input.text;
  StrUpper(text);
  StrTrim(text);
  std::array<uint8_t, 3> hash = PasswordHash(text);
  FileEntryView(copy).setPasswordHash(hash);
  if (o.prompt) PromptPassword(input, copy);
  EntryChange change;
  change.apply = [&](const FileEntryView& e) { e.setPasswordHash(ConstFileEntryView(copy).passwordHash()); };
  return ChangeEntry(r, name, change);
}

ChangeStatus Download(RecordNumber r, const std::string& name) {
  EntryChange change;
  change.apply = [](const FileEntryView& e) {
    e.setDownloads(static_cast<int32_t>(static_cast<uint32_t>(e.downloads()) + 1));
  };
  return ChangeEntry(r, name, change);
}

FileOutcome OutcomeOf(ChangeStatus c, FileOutcome changed) {
  switch (c) {
    case ChangeStatus::kChanged: return changed;
    case ChangeStatus::kUnchanged: return FileOutcome::kUnchanged;
    case ChangeStatus::kGone: return FileOutcome::kGone;
    case ChangeStatus::kLockRefused: return FileOutcome::kLockRefused;
  }
  return FileOutcome::kUnchanged;
}

}  // namespace

// A found entry counts whatever its change came to: a refused lock has
// printed its report, and an entry that a node removed meanwhile was there
// when the scan met it.
FileResult FileCommand(uint8_t command, const std::string& name, DescriptionInput input,
                       const std::string& location, const CommandOptions& options) {
  uint8_t entry[E::kSize];
  std::memset(entry, 0, sizeof entry);
  // The other commands work on names that the record scan has just met, so
  // a miss is looked at again under the lock. Add's final check is the
  // locked tree insert.
  RecordNumber r = command == kAdd ? FindEntry(name, entry) : FindListedEntry(name, entry);
  FileResult result;
  if (r == 0 && command != kAdd) return result;
  bool ownLines = false;
  TextLineList* lines = input.lines;
  std::string key = name.substr(0, FileEntryView::kNameCap);

  switch (command) {
    case kAdd:
      if (r != 0) return result;
      result = Add(key, input, location, options, ownLines);
      lines = input.lines;
      break;
    case kKill:
      result.outcome = DeleteEntry(key, true) ? FileOutcome::kChanged : FileOutcome::kGone;
      result.counted = result.outcome == FileOutcome::kChanged;
      break;
    case kUpdate: {
      ChangeStatus c = ChangeStatus::kUnchanged;
      result.descriptionRefused = LockRefusedDuring(
          [&] { c = Update(r, EntryName(entry), input, location, entry, options, ownLines, lines); });
      result.outcome = OutcomeOf(c, FileOutcome::kUpdated);
      if (c != ChangeStatus::kChanged) result.descriptionRefused = false;
      result.counted = true;
      break;
    }
    case kPassword:
      LookUpDosFile(location, name);
      result.outcome = OutcomeOf(Password(r, EntryName(entry), input, entry, options), FileOutcome::kChanged);
      result.counted = true;
      break;
    case kDownload:
      result.outcome = OutcomeOf(Download(r, EntryName(entry)), FileOutcome::kChanged);
      result.counted = true;
      break;
    default:
      break;
  }
  if (ownLines && lines) DisposeLineList(lines);
  return result;
}

}  // namespace fw
