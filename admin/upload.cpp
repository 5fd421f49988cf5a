/*
 * Finds a description for a file in a files folder and writes the file's directory entry with it.
 * LoadLists parses the folder's lists, or one named list, into a Lists value; Describe searches
 * that value after the archive itself and returns the first source that yields text. AddOrUpdate
 * then passes the result to FileCommand as an add or an update, keeping an earlier I/O status
 * across the call.
 */
#include "admin/upload.h"

#include "admin/archive.h"
#include "base/text.h"
#include "commands/filecmd.h"
#include "directory/dirfile.h"
#include "directory/textlines.h"
#include "host/dos.h"

namespace fw::admin {
namespace {


// A colon separates too, so C:FILES.BBS gives FILES.BBS; a path that ends in a separator gives an
// empty name.
std::string BaseName(const std::string& path) {
  size_t at = path.find_last_of("/\\:");
  return at == std::string::npos ? path : path.substr(at + 1);
}

void LoadList(const std::string& path, const std::string& label, ListKind kind, Lists& lists,
              bool mustExist) {
  std::string bytes;
  bool tooBig = false;
  if (!ReadWholeFile(path, kListCap, bytes, tooBig)) {
    // An oversized list is reported even when it is one of the folder's own; one that fails to
    // open or read is passed over unless mustExist is set.
    if (tooBig)
      lists.problems.push_back(label + ": larger than 8 MiB, not used");
    else if (mustExist)
      lists.problems.push_back(label + ": cannot be read");
    return;
  }
  ListSource src;
  src.label = label;
  std::string error;
  if (!ParseDescriptionList(bytes, kind, src.descriptions, error)) {
    lists.problems.push_back(label + ": " + error + ", not used");
    return;
  }
  lists.sources.push_back(std::move(src));
}

// The engine's list of one file's long description (none without one).
TextLineList* LinesOf(const Description& d) {
  if (!d.present) return nullptr;
  // The caller owns this list and must give it to DisposeLineList, as AddOrUpdate does.
  TextLineList* lines = NewLineList();
  for (const std::string& l : d.longLines) AddLine(lines, l);
  return lines;
}

// Keeps the run's I/O status as it was unless the engine set a new one:
// a file that went well does not clear a refusal met earlier.
class KeepIoStatus {
 public:
  KeepIoStatus() : earlier_(IoStatus()) {}
  ~KeepIoStatus() {
    if (IoStatus() == 0) IoStatus() = earlier_;
  }

 private:
  int16_t earlier_;
};

UploadResult::Reason ReasonOf(FileOutcome o, bool adding) {
  if (o == FileOutcome::kLockRefused) return UploadResult::kLockRefused;
  return adding ? UploadResult::kNameTaken : UploadResult::kGone;
}

}  // namespace

bool ReadWholeFile(const std::string& path, size_t cap, std::string& bytes, bool& tooBig) {
  tooBig = false;
  int handle;
  if (Dos().Open(path, handle, true) != kDosOk) return false;
  int64_t size = 0;
  bool ok = Dos().FileSize(handle, size) == kDosOk;
  // The size is checked before the buffer grows; exactly `cap` bytes still pass.
  if (ok && size > int64_t(cap)) {
    tooBig = true;
    ok = false;
  }
  if (ok) {
    bytes.assign(size_t(size), '\0');
    ok = size == 0 || Dos().Read(handle, 0, bytes.data(), uint32_t(size)) == kDosOk;
  }
  Dos().Close(handle);
  return ok;
}

Lists LoadLists(const std::string& filesPath, const std::string& listFile) {
  Lists lists;
  lists.ownNames = {"FILES.BBS", "DESCRIPT.ION"};
  if (!listFile.empty()) {
    std::string base = Upper(BaseName(listFile));
    // The base name alone picks the format: a path ending in descript.ion is parsed as
    // DESCRIPT.ION, X.TXT as FILES.BBS.
    ListKind kind = base == "DESCRIPT.ION" ? ListKind::kDescriptIon : ListKind::kFilesBbs;
    LoadList(listFile, base, kind, lists, true);
    lists.ownNames.insert(base);
    return lists;
  }
  // The names are joined as they are, so filesPath must end in a separator.
  LoadList(filesPath + "FILES.BBS", "FILES.BBS", ListKind::kFilesBbs, lists, false);
  LoadList(filesPath + "DESCRIPT.ION", "DESCRIPT.ION", ListKind::kDescriptIon, lists, false);
  return lists;
}

Described Describe(const std::string& filesPath, const std::string& name, const Lists& lists,
                   const std::string* fallback) {
  Described p;
  ArchiveDescription a = ReadArchiveDescription(filesPath + name);
  if (a.outcome == ArchiveDescription::kFound) {
    p.description = SplitDescription(DescriptionTextLines(a.text, a.ansi));
    if (p.description.present) {
      p.source = Upper(a.member);
      p.via = a.via;
      return p;
    }
    p.note = Upper(a.member) + " is empty";
  } else if (a.outcome == ArchiveDescription::kUnreadable) {
    p.note = a.reason;
  }
  // A signal counts only when the archive gave no description. The lists and the fallback are then
  // skipped, so that the caller can tell an unfinished search from a file without a description.
  if (a.interrupted) {
    p.interrupted = true;
    p.description = Description{};
    return p;
  }
  for (const ListSource& src : lists.sources) {
    auto it = src.descriptions.find(name);
    if (it == src.descriptions.end()) continue;
    // An entry that splits into nothing does not end the search: the next list, then the fallback,
    // gets its turn.
    p.description = SplitDescription(it->second);
    if (p.description.present) {
      p.source = src.label;
      return p;
    }
  }
  if (fallback != nullptr) {
    p.description = SplitDescription({*fallback});
    if (p.description.present) {
      p.source = "--description";
      return p;
    }
  }
  p.description = Description{};
  return p;
}

UploadResult AddOrUpdate(const std::string& filesPath, const std::string& name, const Described& d,
                         bool update, const std::string& otherwise, const CommandOptions& options) {
  UploadResult result;
  uint8_t entry[FileEntryView::kSize] = {};
  const RecordNumber r = FindEntry(name, entry);
  result.updating = r != 0 && update;
  if (r != 0 && !update) {
    result.reason = UploadResult::kNameTaken;
    return result;
  }
  DescriptionInput input;
  input.text = d.description.present ? d.description.shortText : otherwise;
  if (input.text.size() > kShortCap) input.text.resize(kShortCap);
  // The source text set by Describe is the marker here: a fallback never replaces the long
  // description.
  input.lines = d.source == "--description" ? nullptr : LinesOf(d.description);
  KeepIoStatus keep;
  // An update uses the name and location held in the entry, which can differ from `name` and
  // `filesPath`.
  const FileResult done = r == 0 ? FileCommand(kAdd, name, input, filesPath, options)
                                 : FileCommand(kUpdate, EntryName(entry), input,
                                               EntryLocation(filesPath, entry), options);
  if (input.lines) DisposeLineList(input.lines);
  result.descriptionRefused = done.descriptionRefused;
  if (done.outcome == FileOutcome::kAdded || done.outcome == FileOutcome::kUpdated ||
      done.outcome == FileOutcome::kUnchanged)
    result.outcome = r == 0 ? UploadResult::kAdded : UploadResult::kUpdated;
  else
    result.reason = ReasonOf(done.outcome, r == 0);
  return result;
}

}  // namespace fw::admin
