// The upload side that import and sync share: the description lists of a
// files folder, where a new file's description comes from (its archive's
// description member, then the lists, then a fallback text), and the add
// or update of one described file through the file-command engine.
// Design: doc/architecture.md ("fwadmin's hallway").
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "admin/desclists.h"
#include "commands/options.h"

namespace fw::admin {

constexpr size_t kListCap = 8u << 20;  // a description list of more is not read

struct ListSource {
  std::string label;  // the list's name as reported
  std::map<std::string, std::vector<std::string>> descriptions;
};

struct Lists {
  std::vector<ListSource> sources;    // searched in order
  std::vector<std::string> problems;  // lists not used, and why
  std::set<std::string> ownNames;     // list files of the folder itself (never uploads)
};

// The lists of the folder `filesPath` (FILES.BBS, then DESCRIPT.ION), or
// only `listFile` when one is named (DESCRIPT.ION format when it is named
// so; a named list that cannot be read is a problem, a folder's missing
// list is not).
Lists LoadLists(const std::string& filesPath, const std::string& listFile = "");

// Where a file's description comes from.
struct Described {
  Description description;
  std::string source = "none";  // the member, the list, or "--description"
  std::string via;              // an external tool that read the member
  std::string note;             // why a source gave no description
  // A signal came while the archive was read: the file is to be left for
  // the next run rather than added without its description.
  bool interrupted = false;
};

// The description of the file `name` in `filesPath`: its archive's
// description member, the lists in order, then `fallback` when given.
Described Describe(const std::string& filesPath, const std::string& name, const Lists& lists,
                   const std::string* fallback = nullptr);

// What came of adding or updating one file.
struct UploadResult {
  enum Outcome { kAdded, kUpdated, kSkipped } outcome = kSkipped;
  enum Reason {
    kNoReason,
    kNameTaken,    // another node added it meanwhile (or it has an entry, without update)
    kGone,         // another node removed its entry meanwhile
    kLockRefused,  // the directory stayed locked
  } reason = kNoReason;
  bool updating = false;  // the file had an entry: an update was tried
  // The entry was written, its long description was not: the description
  // file stayed locked.
  bool descriptionRefused = false;
};

// Adds the file `name` of `filesPath` to the open area with `d`, or, when
// it has an entry and `update` is set, updates that entry (as fileward's A
// and U do, with `options`). A fallback text sets the short description
// only; `otherwise` is the short description of a file that has none. The
// engine's I/O status keeps a refusal met earlier in the run.
UploadResult AddOrUpdate(const std::string& filesPath, const std::string& name, const Described& d,
                         bool update, const std::string& otherwise, const CommandOptions& options);

// Reads the whole file at `path` through a read-only handle when it holds
// at most `cap` bytes (`tooBig` set when it holds more). False when it
// cannot be read or is too big.
bool ReadWholeFile(const std::string& path, size_t cap, std::string& bytes, bool& tooBig);

}  // namespace fw::admin
