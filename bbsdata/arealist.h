// Area lists: the subboard and file-directory area files with their cached
// name-ordered index tables (SUBBOARD.SQX, FILEDIR.SQX).
// Format: doc/file-formats.md ("FILEDIR.VT2 and SUBBOARD.VT2", "FILEDIR.SQX
// and SUBBOARD.SQX").
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/coding.h"
#include "recfile/recfile.h"

namespace fw {

// AreaRecord: one 160-byte record of SUBBOARD.VT2 or FILEDIR.VT2. The
// layouts are for the views and for tests that write damaged bytes (see
// recfile/layout.h).
struct AreaRecordLayout {
  static constexpr int kSize = 160;
  static constexpr int kName = 17;  // PString capacity 8
  static constexpr int kNameCap = 8;
  static constexpr int kPath = 26;  // PString capacity 60
  static constexpr int kPathCap = 60;
  static constexpr int kAttribute = 108;
  static constexpr int kFlags = 110;  // 4 bytes
};

template <typename Byte>
class BasicAreaRecordView : public RecordBytes<Byte> {
  using L = AreaRecordLayout;
  using B = RecordBytes<Byte>;

 public:
  using B::B;
  static constexpr int kSize = L::kSize;
  static constexpr int kNameCap = L::kNameCap;
  static constexpr int kPathCap = L::kPathCap;
  std::string name() const { return this->Text(L::kName, kNameCap); }
  void setName(std::string_view s) const requires B::kWritable { this->SetText(L::kName, kNameCap, s); }
  std::string path() const { return this->Text(L::kPath, kPathCap); }
  // The raw length bytes, for checks of damaged records.
  uint8_t storedNameLength() const { return this->U8(L::kName); }
  uint8_t storedPathLength() const { return this->U8(L::kPath); }
  void setPath(std::string_view s) const requires B::kWritable { this->SetText(L::kPath, kPathCap, s); }
  uint8_t attribute() const { return this->U8(L::kAttribute); }
  void setAttribute(uint8_t v) const requires B::kWritable { this->SetU8(L::kAttribute, v); }
  // The four flag bytes, little-endian.
  uint32_t flags() const { return this->U32(L::kFlags); }
  void setFlags(uint32_t v) const requires B::kWritable { this->SetU32(L::kFlags, v); }
  // Zeroes what is an area's own (the links, the name and the path) and
  // keeps the bytes that belong to the BBS: a new area copied from another.
  void clearOwnBytes() const requires B::kWritable { std::memset(this->data(), 0, L::kPath + 1 + kPathCap); }
};
using AreaRecordView = BasicAreaRecordView<uint8_t>;
using ConstAreaRecordView = BasicAreaRecordView<const uint8_t>;

// One 16-byte entry of an area index (SUBBOARD.SQX, FILEDIR.SQX).
struct AreaIndexEntryLayout {
  static constexpr int kSize = 16;
  static constexpr int kRecord = 0;     // uint16
  static constexpr int kName = 2;       // PString capacity 8
  static constexpr int kNameCap = 8;
  static constexpr int kAttribute = 11;
  static constexpr int kFlags = 12;     // 4 bytes
};

template <typename Byte>
class BasicAreaIndexEntryView : public RecordBytes<Byte> {
  using L = AreaIndexEntryLayout;
  using B = RecordBytes<Byte>;

 public:
  using B::B;
  static constexpr int kSize = L::kSize;
  static constexpr int kNameCap = L::kNameCap;
  // The area record the entry names; 0 = none.
  uint16_t record() const { return this->U16(L::kRecord); }
  void setRecord(uint16_t v) const requires B::kWritable { this->SetU16(L::kRecord, v); }
  uint8_t storedNameLength() const { return this->U8(L::kName); }
  std::string name() const { return this->Text(L::kName, kNameCap); }
  void setName(std::string_view s) const requires B::kWritable { this->SetText(L::kName, kNameCap, s); }
  uint8_t attribute() const { return this->U8(L::kAttribute); }
  void setAttribute(uint8_t v) const requires B::kWritable { this->SetU8(L::kAttribute, v); }
  uint32_t flags() const { return this->U32(L::kFlags); }
  void setFlags(uint32_t v) const requires B::kWritable { this->SetU32(L::kFlags, v); }
};
using AreaIndexEntryView = BasicAreaIndexEntryView<uint8_t>;
using ConstAreaIndexEntryView = BasicAreaIndexEntryView<const uint8_t>;

// The validity rules of an area index against its area file: a size that is
// a whole number of entries, as many entries as the tree has nodes, and no
// entry naming a record beyond the file. `entries` holds n entries of the
// index (any part of it; none for the size rules alone).
struct AreaIndexVerdict {
  bool wholeEntries = true;
  bool countMatches = true;
  int32_t firstBeyond = 0;  // 1-based among the n entries given; 0 = none
  bool valid() const { return wholeEntries && countMatches && firstBeyond == 0; }
};
AreaIndexVerdict JudgeAreaIndex(int64_t size, int32_t treeCount, const uint8_t* entries, uint32_t n,
                                int32_t records);

constexpr int kSubboards = 1, kFileDirectories = 2;

struct AreaIndexEntry {
  uint8_t bytes[AreaIndexEntryLayout::kSize] = {};
};

void ResetAreaLists();
bool OpenAreaList(int kind);
void CloseAreaList(int kind);
int32_t AreaCount(int kind);
void GetAreaEntry(int32_t n, int kind, AreaIndexEntry& out);
std::string AreaEntryName(const AreaIndexEntry& e);
// The shared 160-byte record buffer, or nullptr.
const uint8_t* FindArea(const std::string& name, int kind);
// Copies a directory header's attribute and flags into the area's index
// entry; the index is marked changed only when they differ.
void SyncAreaEntry(const std::string& areaName, uint8_t attribute, uint32_t flags);

uint8_t AreaCompare(const uint8_t* key, const uint8_t* node);

}  // namespace fw
