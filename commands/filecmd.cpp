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

AddOutcome& LastAdd() {
  static AddOutcome outcome = AddOutcome::kNone;
  return outcome;
}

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

PackedDate NewDate(const DosFileFacts& file) {
  if (Options().dateMode == kFileDate && file.present) return DateOfStamp(file.stamp);
  PackedDate today;
  TodayDate(today);
  return today;
}

bool HasLines(const TextLineList* lines) { return lines && lines->count > 0; }

bool Add(const std::string& name, DescriptionInput& input, const std::string& location,
         bool& ownLines) {
  DosFileFacts file = LookUpDosFile(location, name);
  uint8_t entry[E::kSize];
  std::memset(entry, 0, sizeof entry);
  const FileEntryView e(entry);
  e.setName(name);
  if (Options().prompt) {
    PromptDescription(input, entry);
    ownLines = true;
  }
  e.setDescription(input.text);
  if (file.present)
    e.setBlocks(Blocks(file.size));
  else
    e.setOffline(1);
  e.setDate(NewDate(file));
  e.setUploader(Options().uploader != 0 ? Options().uploader : CurrentUser());
  RecordNumber r = 0;
  // The long description is written inside the insert, one change with the
  // entry; when nothing is inserted (another node added the name
  // meanwhile), the chain is released inside it too.
  bool locked = InsertEntry(entry, r, true, true, HasLines(input.lines) ? input.lines : nullptr);
  LastAdd() = !locked ? AddOutcome::kLockRefused : r == 0 ? AddOutcome::kNameTaken : AddOutcome::kInserted;
  return true;
}

// The fields of an updated entry come from the file on disk and the
// options; a new date moves it in the date list, a new long description
// replaces the old one.
ChangeStatus Update(RecordNumber r, const std::string& name, DescriptionInput& input,
                    const std::string& location, const uint8_t* entry, bool& ownLines,
                    TextLineList*& lines) {
  DosFileFacts file = LookUpDosFile(location, name);
  if (Options().prompt) {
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
    if (Options().uploader != 0) e.setUploader(Options().uploader);
  };
  change.longDescription = lines;
  if (Options().dateMode != kKeepDate) change.date = NewDate(file);
  return ChangeEntry(r, name, change);
}

ChangeStatus Password(RecordNumber r, const std::string& name, DescriptionInput& input, uint8_t* found) {
  uint8_t copy[E::kSize];
  std::memcpy(copy, found, sizeof copy);
  std::string text = input.text;
  StrUpper(text);
  StrTrim(text);
  std::array<uint8_t, 3> hash = PasswordHash(text);
  FileEntryView(copy).setPasswordHash(hash);
  if (Options().prompt) PromptPassword(input, copy);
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

// A found entry counts whatever its change came to: a refused lock has
// printed its report, and an entry that a node removed meanwhile was there
// when the scan met it.
bool Counts(ChangeStatus) { return true; }

}  // namespace

AddOutcome LastAddOutcome() { return LastAdd(); }

bool FileCommand(uint8_t command, const std::string& name, DescriptionInput input,
                 const std::string& location) {
  LastAdd() = AddOutcome::kNone;
  uint8_t entry[E::kSize];
  std::memset(entry, 0, sizeof entry);
  // The other commands work on names that the record scan has just met, so
  // a miss is looked at again under the lock. Add's final check is the
  // locked tree insert.
  RecordNumber r = command == kAdd ? FindEntry(name, entry) : FindListedEntry(name, entry);
  bool found = r != 0;
  bool failed = false;
  bool ownLines = false;
  TextLineList* lines = input.lines;
  std::string key = name.substr(0, FileEntryView::kNameCap);

  switch (command) {
    case kAdd:
      if (found) {
        failed = true;
      } else {
        Add(key, input, location, ownLines);
        lines = input.lines;
      }
      break;
    case kKill:
      failed = !found || !DeleteEntry(key, true);
      break;
    case kUpdate:
      if (!found) {
        failed = true;
        break;
      }
      failed = !Counts(Update(r, EntryName(entry), input, location, entry, ownLines, lines));
      break;
    case kPassword:
      if (!found) {
        failed = true;
        break;
      }
      LookUpDosFile(location, name);
      failed = !Counts(Password(r, EntryName(entry), input, entry));
      break;
    case kDownload:
      if (!found) {
        failed = true;
        break;
      }
      failed = !Counts(Download(r, EntryName(entry)));
      break;
    default:
      failed = true;
      break;
  }
  if (ownLines && lines) DisposeLineList(lines);
  return !failed;
}

}  // namespace fw
