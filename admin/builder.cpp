// Sample installation builder.
#include "admin/builder.h"

#include <cstring>
#include <map>
#include <system_error>

#include "base/coding.h"
#include "bbsdata/arealist.h"
#include "bbsdata/config.h"
#include "bbsdata/users.h"
#include "directory/dirfile.h"
#include "host/dos.h"
#include "recfile/list.h"
#include "recfile/recfile.h"
#include "recfile/tree.h"

namespace fw::admin {

namespace {

constexpr uint16_t kUserRecordSize = 256;
constexpr int32_t kUserExtension = 128;
constexpr int32_t kAreaExtension = 128;
constexpr int kNodeRecordSize = 128;
constexpr uint8_t kAllLineSpeeds = 0x3F;  // 300 to 19200

// A record file of the builder, closed however the build ends.
struct OwnedFile {
  RecordFile f;
  // Set up before anything else, because the destructor runs even when a file error leaves the
  // build by fw::ProgramHalt before the file was created.
  OwnedFile() { InitRecordFile(f); }
  ~OwnedFile() { CloseRecordFile(f); }
  // A copy would close the same record file a second time.
  OwnedFile(const OwnedFile&) = delete;
  OwnedFile& operator=(const OwnedFile&) = delete;
};

// Restores MultinodeLocking when the build ends: the builder's files are
// new and no node has them open, so no region locks are needed.
struct LockingOff {
  // Member initialisers run before the constructor's body, so the old setting is saved before it
  // is turned off.
  bool saved = MultinodeLocking();
  LockingOff() { MultinodeLocking() = false; }
  ~LockingOff() { MultinodeLocking() = saved; }
};

// Adds whole lines until the size is reached, so the result may run over: a 52-byte line with
// atLeast 300 is taken 6 times and gives 312 bytes. The line must not be empty, or the loop would
// not end.
std::string Repeat(const std::string& line, size_t atLeast) {
  std::string s;
  while (s.size() < atLeast) s += line;
  return s;
}

SampleFile Text(const std::string& name, const std::string& line, const std::string& description,
                uint8_t day) {
  return {name, Repeat(line + "\r\n", 300), description, PackedDate{124, 1, day}};
}

// The contents are plain text lines, not archive data, so a sample cannot be unpacked. For
// GAME1.ZIP the line has 45 bytes and is taken 34 times, which gives 1530.
SampleFile Archive(const std::string& name, const std::string& description, uint8_t day) {
  return {name, Repeat("Sample archive " + name + " for the file area.\r\n", 1500), description,
          PackedDate{124, 1, day}};
}

// The keys must match SampleAreaNames. SampleFiles answers an unknown key with an empty list, so a
// misspelt one would leave its area without sample files and without any error.
const std::map<std::string, std::vector<SampleFile>>& AllSampleFiles() {
  static const std::map<std::string, std::vector<SampleFile>> files = {
      {"UPLOADS",
       {Text("README.TXT", "New uploads wait here until the sysop checks them.",
             "About the uploads area", 10),
        Archive("NEWTOOL.ZIP", "A tool uploaded by a caller", 12)}},
      {"GAMES",
       {Text("README.TXT", "Games for the callers of this board.", "About the games area", 11),
        Archive("GAME1.ZIP", "Sample game number one", 13),
        Archive("GAME2.ZIP", "Sample game number two", 14)}},
      {"UTILS",
       {Text("README.TXT", "Utilities for the callers of this board.", "About the utilities area",
             15),
        Archive("UTIL1.ZIP", "Sample utility", 16)}},
  };
  return files;
}

// ---- Folders ---------------------------------------------------------------------

std::string AbsoluteFolder(const std::string& dir) { return Dos().FullPath(dir); }

bool MakeFolder(const std::string& path, std::string& error) {
  // BuildInstallation asks for ROOT/areas/<AREA>/ without a step for ROOT/areas/, and with
  // overwrite it asks for folders that may exist. It counts on this call to accept both.
  if (Dos().MakeDirectory(path) != kDosOk) {
    error = "cannot create the folder " + path;
    return false;
  }
  return true;
}

// ---- Writers -----------------------------------------------------------------

void WriteWholeFile(const std::string& path, const void* data, size_t size) {
  int handle = -1;
  int rc = Dos().Create(path, handle);
  // ReportFileError takes a BinaryFile, so this is built before the result of the create is looked
  // at.
  BinaryFile file{handle, path};
  if (rc != kDosOk) ReportFileError(file, ErrorKind::Write, rc);
  // Empty contents skip the write and leave a file of length 0.
  if (size > 0) WriteAt(file, data, 0, static_cast<uint32_t>(size));
  Dos().Close(handle);
}

void CreateFile(OwnedFile& out, const std::string& path, uint16_t recordSize, int32_t extension) {
  SetRecordFilePath(out.f, path);
  SetRecordLayout(out.f, recordSize, extension);
  if (!CreateRecordFile(out.f, 0)) ReportFileError(out.f.file, ErrorKind::Write, IoStatus());
}

// Hangs a record with a new key into the file's tree (at `number`, or at a
// free record when it is 0) and returns its record number.
RecordNumber Insert(RecordFile& f, uint8_t* record, KeyCompare compare, RecordNumber number) {
  RecordNumber r = 0;
  // A record number of 0 counts as a failure too, since records are numbered from 1. Both cases
  // end the build here, so callers use the result unchecked.
  if (!TreeInsert(f, record, compare, number, r) || r == 0) {
    ReportFileError(f.file, ErrorKind::Write, kDosShortWrite);
  }
  return r;
}

void WriteConfig(const std::string& dir, const InstallOptions& options) {
  uint8_t record[ConfigView::kSize] = {};
  // The cast loses nothing, because BuildInstallation has already refused counts above kMaxNodes.
  ConfigView(record).setNodeCount(static_cast<int16_t>(options.nodes));
  ConfigView(record).setConfigVersion(kLowestConfigVersion);
  ConfigView(record).setDataPath(InstallDataPath(dir));
  ConfigView(record).setCurrentUser(1);
  ConfigView(record).setLineSpeeds(kAllLineSpeeds);
  // The record starts at the lowest version and goes through the upgrade steps in order, so it
  // ends with nothing left to upgrade. A step added to kConfigUpgradeSteps reaches new
  // installations without a change here.
  for (int step = 0; step < kConfigUpgradeSteps; ++step) UpgradeConfigStep(record, step);
  WriteWholeFile(InstallDataPath(dir) + "CONFIG.VT2", record, sizeof record);
}

void WriteNodes(const std::string& dir, const InstallOptions& options) {
  // One record more than there are nodes: 1 node gives 2 records, 256 bytes.
  std::vector<uint8_t> zeros(static_cast<size_t>(options.nodes + 1) * kNodeRecordSize, 0);
  WriteWholeFile(InstallDataPath(dir) + "NODES.VT2", zeros.data(), zeros.size());
}

void WriteUsers(const std::string& dir) {
  OwnedFile users;
  CreateFile(users, InstallDataPath(dir) + "USER.VT2", kUserRecordSize, kUserExtension);
  RecordNumber n = 0;
  for (const std::string& name : SampleUserNames()) {
    uint8_t record[kUserRecordSize] = {};
    UserRecordView(record).setName(name);
    // The number is passed in rather than left to the engine, so records follow the list: SYSOP
    // becomes 1, JOHN SMITH 2.
    Insert(users.f, record, UserCompare, ++n);
  }

  OwnedFile aliases;
  CreateFile(aliases, InstallDataPath(dir) + "ALIAS.VT2", AliasRecordView::kSize,
             AliasRecordView::kExtension);
  uint8_t record[AliasRecordView::kSize] = {};
  AliasRecordView(record).setUserName(SampleAliasEntry().user);
  AliasRecordView(record).setAlias(SampleAliasEntry().alias);
  Insert(aliases.f, record, AliasCompare, 1);
}

void WriteAreaLists(const std::string& dir, const std::vector<std::string>& names) {
  // Created and closed again without a record, which makes the empty subboard list.
  OwnedFile subboards;
  CreateFile(subboards, InstallDataPath(dir) + "SUBBOARD.VT2", AreaRecordView::kSize,
             kAreaExtension);

  OwnedFile areas;
  CreateFile(areas, InstallDataPath(dir) + "FILEDIR.VT2", AreaRecordView::kSize, kAreaExtension);
  RecordNumber n = 0;
  for (const std::string& name : names) {
    uint8_t record[AreaRecordView::kSize] = {};
    AreaRecordView(record).setName(name);
    // This is the folder of the .VT2 and .EDF pair. The files folder is stored elsewhere, in the
    // directory header that WriteDirectory writes.
    AreaRecordView(record).setPath(AreaDirectoryPath(dir, name));
    // Record numbers follow the list while the tree orders by name: UPLOADS is record 1, yet
    // GAMES, record 2, comes first in the tree. An empty list leaves a file with no areas.
    Insert(areas.f, record, AreaCompare, ++n);
  }
}

// Runs whatever sampleEntries says; without entries the files lie in the folder unlisted. The
// folder must exist already.
void WriteSampleFiles(const std::string& dir, const std::string& area) {
  for (const SampleFile& s : SampleFiles(area)) {
    WriteWholeFile(AreaFilesPath(dir, area) + s.name, s.contents.data(), s.contents.size());
  }
}

void WriteDirectory(const std::string& dir, const std::string& area, bool sampleEntries) {
  const std::string path = AreaDirectoryPath(dir, area);
  OwnedFile entries;
  // The extension has the size of the directory header, which is written straight after the file
  // is created.
  CreateFile(entries, path + area + ".VT2", FileEntryView::kSize, DirectoryHeaderView::kSize);
  uint8_t header[DirectoryHeaderView::kSize] = {};
  DirectoryHeaderView(header).setFilesPath(AreaFilesPath(dir, area));
  WriteAt(entries.f.file, header, DirectoryHeaderView::kFileOffset, sizeof header);

  OwnedFile descriptions;
  CreateFile(descriptions, path + area + ".EDF", FileEntryView::kSize, kDescriptionExtension);

  // Both files are complete by now, so the area is left as an empty directory, and the destructors
  // close the pair.
  if (!sampleEntries) return;
  for (const SampleFile& s : SampleFiles(area)) {
    uint8_t entry[FileEntryView::kSize] = {};
    const FileEntryView e(entry);
    e.setName(s.name);
    e.setDescription(s.description);
    // Counts whole 128-byte blocks and drops the rest: 312 bytes give 2, 1530 give 11.
    e.setBlocks(static_cast<int32_t>(s.contents.size() / 128));
    e.setUploader(1);
    e.setDate(s.date);
    // One lock across the tree and the list insert, as the program does.
    if (!Lock(entries.f, 0)) ReportFileError(entries.f.file, ErrorKind::Write, kDosLockViolation);
    // Number 0 lets the engine choose the record. The list insert below needs the number returned
    // here, so the tree must come first.
    RecordNumber r = Insert(entries.f, entry, NameCompare, 0);
    ListInsert(entries.f, entry, DateCompare, r);
    Unlock(entries.f);
  }
}

// A value of exactly the capacity passes. The area names are fixed, so only a shorter folder can
// cure a refusal, and the message blames the folder's path.
bool CheckFits(const std::string& what, const std::string& value, size_t capacity,
               std::string& error) {
  if (value.size() <= capacity) return true;
  error = "the folder's path is too long: the " + what + " \"" + value + "\" has " +
          std::to_string(value.size()) + " characters, at most " + std::to_string(capacity) +
          " fit";
  return false;
}

}  // namespace

const std::vector<std::string>& SampleAreaNames() {
  static const std::vector<std::string> names = {"UPLOADS", "GAMES", "UTILS"};
  return names;
}

const std::vector<std::string>& SampleUserNames() {
  static const std::vector<std::string> names = {"SYSOP", "JOHN SMITH", "MARY BROWN",
                                                 "PETER GREEN"};
  return names;
}

const std::vector<std::string>& BuiltAreaNames(const InstallOptions& options) {
  static const std::vector<std::string> none;
  // Both choices are static lists, so the reference returned stays valid and no temporary is made.
  return options.noAreas ? none : SampleAreaNames();
}

const SampleAlias& SampleAliasEntry() {
  // The alias comes first, then the user. The alias record stores the user's name, not a number,
  // so it must be spelt as in SampleUserNames.
  static const SampleAlias alias{"SPARKY", "MARY BROWN"};
  return alias;
}

const std::vector<SampleFile>& SampleFiles(const std::string& area) {
  static const std::vector<SampleFile> none;
  auto it = AllSampleFiles().find(area);
  return it == AllSampleFiles().end() ? none : it->second;
}

std::string InstallationRoot(const std::string& dir) { return AbsoluteFolder(dir); }

std::string InstallDataPath(const std::string& dir) {
  std::string root = InstallationRoot(dir);
  // The root folder already ends in a slash; adding one more would give "//".
  return root == "/" ? root : root + "/";
}

std::string AreaDirectoryPath(const std::string& dir, const std::string& area) {
  // The closing slash matters, because callers append the file name directly: for /srv/bbs and
  // GAMES the path is /srv/bbs/areas/GAMES/, and GAMES.VT2 follows it.
  return InstallDataPath(dir) + "areas/" + area + "/";
}

std::string AreaFilesPath(const std::string& dir, const std::string& area) {
  return InstallDataPath(dir) + "files/" + area + "/";
}

// Makes every check that can refuse before the first folder, then the folders, then the files.
// Past the folders nothing returns false: a file error ends the program from within the writers.
bool BuildInstallation(const std::string& dir, const InstallOptions& options, std::string& error) {
  error.clear();
  if (dir.empty()) {
    error = "no folder given";
    return false;
  }
  if (options.nodes < 1 || options.nodes > kMaxNodes) {
    error = "the node count must lie between 1 and " + std::to_string(kMaxNodes);
    return false;
  }
  const std::vector<std::string>& areas = BuiltAreaNames(options);
  if (!CheckFits("data path", InstallDataPath(dir), ConfigView::kDataPathCap, error)) return false;
  // All areas are measured before any folder is made, so a path too long in the last area cannot
  // leave the first ones behind.
  for (const std::string& area : areas) {
    if (!CheckFits("area path", AreaDirectoryPath(dir, area), AreaRecordView::kPathCap, error) ||
        !CheckFits("files path", AreaFilesPath(dir, area), DirectoryHeaderView::kFilesPathCap,
                   error)) {
      return false;
    }
  }
  SearchRec found;
  // CONFIG.VT2 alone marks an existing installation; other files in the folder do not stop the
  // build. With overwrite the search is skipped.
  if (!options.overwrite &&
      Dos().FindFirst(InstallDataPath(dir) + "CONFIG.VT2", kAttrPlainFiles, found) == kDosOk) {
    error = InstallationRoot(dir) + " already holds an installation (CONFIG.VT2)";
    return false;
  }
  if (!MakeFolder(InstallationRoot(dir), error)) return false;
  for (const std::string& area : areas) {
    if (!MakeFolder(AreaDirectoryPath(dir, area), error) ||
        !MakeFolder(AreaFilesPath(dir, area), error)) {
      return false;
    }
  }

  // Lives until the function returns or a halt unwinds it, so it covers all the writers below. The
  // refusals above never touch the setting.
  LockingOff lockingOff;
  for (const std::string& area : areas) WriteSampleFiles(dir, area);
  // If a later step fails, this file stays behind, and the next try is refused unless overwrite is
  // set.
  WriteConfig(dir, options);
  WriteNodes(dir, options);
  WriteUsers(dir);
  WriteAreaLists(dir, areas);
  for (const std::string& area : areas) {
    WriteDirectory(dir, area, options.sampleEntries);
  }
  return true;
}

}  // namespace fw::admin
