// fwadmin area add|rename|remove: the file areas of FILEDIR.VT2 made,
// renamed and taken out beside live nodes.
//
// Each change is written down first in the intent file FILEDIR.FWI beside
// FILEDIR.VT2 (doc/file-formats.md), then made in an order that no node can
// misread half done, and the intent is removed last. A change killed at
// any moment is finished by the next area command (or by the same one run
// again): the area is then fully as it was or fully as asked, never between.
//
//   add:    the directory pair is made under temporary names and renamed
//           into place (NAME.EDF before NAME.VT2), then the area record is
//           inserted under FILEDIR.VT2's lock.
//   rename: NAME.VT2 first (a node that still reads the old record then
//           finds no entry file and skips the area, creating nothing), then
//           NAME.EDF, then the record's name, re-keyed in the tree under the
//           lock in one change.
//   remove: NAME.VT2 and then NAME.EDF moved aside, then the record taken
//           out of the tree and marked free under the lock. It is not put on
//           the free chain: a node still working from an index it loaded
//           before finds the old name and path there (and no entry file),
//           never another area that took the record over.
// After each, FILEDIR.SQX is written again at once.
//
// The area commands exclude each other with a lock of their own on
// FILEDIR.VT2 beyond any file's end (kAreaCommandRegion).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "admin/installation.h"
#include "base/coding.h"
#include "recfile/recfile.h"

namespace fw::admin {

// The intent file: one 512-byte record.
struct AreaIntentLayout {
  static constexpr int kSize = 512;
  static constexpr int kMagic = 0;      // "FWI1"
  static constexpr int kChecksum = 4;   // CRC-32 of bytes 8 to the end
  static constexpr int kOperation = 8;  // 1 add, 2 rename, 3 remove
  static constexpr int kRecord = 9;     // int32: the area record (rename, remove)
  static constexpr int kName = 13;      // PString cap 8: the area's name before the change
  static constexpr int kNameCap = 8;
  static constexpr int kNewName = 22;  // PString cap 8: rename's new name
  static constexpr int kFilesPath = 31;  // PString cap 60: add's files path (stored form)
  static constexpr int kPathCap = 60;
  static constexpr int kAside = 92;  // PString cap 200: remove's folder, a host path
  static constexpr int kAsideCap = 200;
  static constexpr int kAreaRecord = 293;  // 160 bytes: add's new area record
};

template <typename Byte>
class BasicAreaIntentView : public RecordBytes<Byte> {
  using L = AreaIntentLayout;
  using B = RecordBytes<Byte>;

 public:
  using B::B;
  static constexpr int kSize = L::kSize;
  static constexpr int kNameCap = L::kNameCap;
  static constexpr int kPathCap = L::kPathCap;
  static constexpr int kAsideCap = L::kAsideCap;
  static constexpr int kAreaRecordSize = 160;
  uint32_t magic() const { return this->U32(L::kMagic); }
  void setMagic(uint32_t v) const requires B::kWritable { this->SetU32(L::kMagic, v); }
  uint32_t checksum() const { return this->U32(L::kChecksum); }
  void setChecksum(uint32_t v) const requires B::kWritable { this->SetU32(L::kChecksum, v); }
  // The bytes the checksum covers.
  static constexpr int kChecked = L::kOperation;
  uint8_t operation() const { return this->U8(L::kOperation); }
  void setOperation(uint8_t v) const requires B::kWritable { this->SetU8(L::kOperation, v); }
  int32_t record() const { return this->I32(L::kRecord); }
  void setRecord(int32_t v) const requires B::kWritable { this->SetI32(L::kRecord, v); }
  std::string name() const { return this->Text(L::kName, kNameCap); }
  void setName(std::string_view s) const requires B::kWritable { this->SetText(L::kName, kNameCap, s); }
  std::string newName() const { return this->Text(L::kNewName, kNameCap); }
  void setNewName(std::string_view s) const requires B::kWritable {
    this->SetText(L::kNewName, kNameCap, s);
  }
  std::string filesPath() const { return this->Text(L::kFilesPath, kPathCap); }
  void setFilesPath(std::string_view s) const requires B::kWritable {
    this->SetText(L::kFilesPath, kPathCap, s);
  }
  std::string aside() const { return this->Text(L::kAside, kAsideCap); }
  void setAside(std::string_view s) const requires B::kWritable { this->SetText(L::kAside, kAsideCap, s); }
  Byte* areaRecord() const { return this->data() + L::kAreaRecord; }
};
using AreaIntentView = BasicAreaIntentView<uint8_t>;
using ConstAreaIntentView = BasicAreaIntentView<const uint8_t>;

constexpr uint32_t kAreaIntentMagic = 0x31495746;  // "FWI1"
enum AreaOperation : uint8_t { kAreaAdd = 1, kAreaRename = 2, kAreaRemove = 3 };

// The area commands' own lock: 12 bytes of FILEDIR.VT2 past the record
// engine's one-node region, which no DOS program can name.
constexpr int64_t kAreaCommandRegion = (int64_t{1} << 40) + 4096;

struct AreaRequest {
  AreaOperation operation = kAreaAdd;
  std::string home;  // --home; empty: the current directory, then VTBBS
  std::string name;  // add, remove: the area; rename: OLD
  std::string newName;  // rename: NEW
  std::string like;     // add --like
  std::string dir;      // add --dir
  std::string files;    // add --files
  bool force = false;   // remove --force
  bool dryRun = false;
};

// What a change did (or, with --dry-run, would do).
struct AreaChangeReport {
  std::string operation;  // "add", "rename", "remove"
  std::string name;       // the area (rename: its old name)
  std::string newName;    // rename
  RecordNumber record = 0;
  std::string directoryPath;  // as stored
  std::string filesPath;      // as stored ("" when its header could not be read)
  std::string likeArea;       // add: the area whose BBS bytes were copied ("" = zeros)
  int32_t entries = 0;        // remove: the entries the area held
  std::string aside;          // remove: the folder its directory files went to
  std::vector<std::string> madeFolders;
  std::vector<std::pair<std::string, std::string>> moved;  // renamed or moved files
  std::vector<std::string> made;                           // files made (add)
  std::string finished;  // an interrupted change finished first ("" = none)
  bool dryRun = false;
};

// Upper-cases `name` and checks it: 1 to 8 characters that a DOS file name
// may hold, no device name. False with the reason in `why`.
bool CheckAreaName(std::string& name, std::string& why);

// Makes the change. False when it was refused or failed (nothing changed
// then, or, for a failure midway, the intent left for the next run to
// finish); `error` says why. The caller has found no usage error.
bool ChangeArea(const AreaRequest& request, AreaChangeReport& report, std::string& error);
// The same on an installation found already.
bool ChangeArea(const AreaRequest& request, Installation& inst, AreaChangeReport& report, std::string& error);

}  // namespace fw::admin
