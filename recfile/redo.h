// The redo record of a locked change: its layout, the views of its parts,
// and the codec (bytes to a record and back, whether a file fits it). A pure
// codec: no I/O. Format: doc/file-formats.md ("The redo record of a locked change").
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/coding.h"

namespace fw {

struct RedoHeaderLayout {
  static constexpr int kMagic = 0;        // 4 bytes "FWR1"
  static constexpr int kLength = 4;       // uint32
  static constexpr int kChecksum = 8;     // uint32
  static constexpr int kRegions = 12;     // uint32
  static constexpr int kWrites = 16;      // uint32
  static constexpr int kFileLength = 20;  // uint32
  static constexpr int kSize = 24;
  static constexpr int kChecked = kRegions;
  static constexpr char kMagicText[4] = {'F', 'W', 'R', '1'};
  // A record of the entry file's change followed by its partner's, the
  // description file's: one change of both files.
  static constexpr char kPairMagicText[4] = {'F', 'W', 'R', '2'};
};

struct RedoRegionLayout {
  static constexpr int kOffset = 0;        // uint32
  static constexpr int kLength = 4;        // uint32
  static constexpr int kBeforeLength = 8;  // uint32
  static constexpr int kSize = 12;
};

struct RedoWriteLayout {
  static constexpr int kOffset = 0;  // uint32
  static constexpr int kLength = 4;  // uint32
  static constexpr int kSize = 8;
};

template <typename Byte>
class BasicRedoHeaderView : public RecordBytes<Byte> {
  using L = RedoHeaderLayout;
  using B = RecordBytes<Byte>;

 public:
  using B::B;
  static constexpr int kSize = L::kSize;
  static constexpr int kChecked = L::kChecked;
  static constexpr int kMagicSize = 4;
  bool hasMagic() const { return std::memcmp(this->data() + L::kMagic, L::kMagicText, 4) == 0; }
  bool hasPairMagic() const { return std::memcmp(this->data() + L::kMagic, L::kPairMagicText, 4) == 0; }
  void setMagic() const requires B::kWritable { std::memcpy(this->data() + L::kMagic, L::kMagicText, 4); }
  void setPairMagic() const requires B::kWritable { std::memcpy(this->data() + L::kMagic, L::kPairMagicText, 4); }
  uint32_t length() const { return this->U32(L::kLength); }
  void setLength(uint32_t v) const requires B::kWritable { this->SetU32(L::kLength, v); }
  uint32_t checksum() const { return this->U32(L::kChecksum); }
  void setChecksum(uint32_t v) const requires B::kWritable { this->SetU32(L::kChecksum, v); }
  uint32_t regions() const { return this->U32(L::kRegions); }
  void setRegions(uint32_t v) const requires B::kWritable { this->SetU32(L::kRegions, v); }
  uint32_t writes() const { return this->U32(L::kWrites); }
  void setWrites(uint32_t v) const requires B::kWritable { this->SetU32(L::kWrites, v); }
  uint32_t fileLength() const { return this->U32(L::kFileLength); }
  void setFileLength(uint32_t v) const requires B::kWritable { this->SetU32(L::kFileLength, v); }
};
using RedoHeaderView = BasicRedoHeaderView<uint8_t>;
using ConstRedoHeaderView = BasicRedoHeaderView<const uint8_t>;

template <typename Byte>
class BasicRedoRegionView : public RecordBytes<Byte> {
  using L = RedoRegionLayout;
  using B = RecordBytes<Byte>;

 public:
  using B::B;
  static constexpr int kSize = L::kSize;
  uint32_t offset() const { return this->U32(L::kOffset); }
  void setOffset(uint32_t v) const requires B::kWritable { this->SetU32(L::kOffset, v); }
  uint32_t length() const { return this->U32(L::kLength); }
  void setLength(uint32_t v) const requires B::kWritable { this->SetU32(L::kLength, v); }
  uint32_t beforeLength() const { return this->U32(L::kBeforeLength); }
  void setBeforeLength(uint32_t v) const requires B::kWritable { this->SetU32(L::kBeforeLength, v); }
};
using RedoRegionView = BasicRedoRegionView<uint8_t>;
using ConstRedoRegionView = BasicRedoRegionView<const uint8_t>;

template <typename Byte>
class BasicRedoWriteView : public RecordBytes<Byte> {
  using L = RedoWriteLayout;
  using B = RecordBytes<Byte>;

 public:
  using B::B;
  static constexpr int kSize = L::kSize;
  uint32_t offset() const { return this->U32(L::kOffset); }
  void setOffset(uint32_t v) const requires B::kWritable { this->SetU32(L::kOffset, v); }
  uint32_t length() const { return this->U32(L::kLength); }
  void setLength(uint32_t v) const requires B::kWritable { this->SetU32(L::kLength, v); }
};
using RedoWriteView = BasicRedoWriteView<uint8_t>;
using ConstRedoWriteView = BasicRedoWriteView<const uint8_t>;

// What one locked change writes at most: the held writes go out (whole,
// with their record) before they pass either. A record beyond them is not
// one that a change wrote.
constexpr size_t kRedoMostWriteBytes = size_t{32} << 20;
constexpr size_t kRedoMostWrites = size_t{1} << 18;

struct RedoRegion {
  int64_t offset = 0;
  uint32_t length = 0;
  std::vector<uint8_t> before;  // as the file held it (shorter where it grew)
};

struct RedoWrite {
  int64_t offset = 0;
  std::vector<uint8_t> bytes;
};

struct RedoRecord {
  int64_t fileLength = 0;
  std::vector<RedoRegion> regions;  // ascending, apart
  std::vector<RedoWrite> writes;    // in order, each inside one region
};

// NAME-EXT.FWJ beside NAME.EXT (NAME-.FWJ without an extension).
std::string RedoJournalPath(const std::string& recordFilePath);

std::vector<uint8_t> EncodeRedo(const RedoRecord& record);
// False when the bytes do not start with one whole record (cut short,
// cleared, damaged, regions out of order, a write outside the regions, a
// region byte that no write makes, or more than one change writes). Time
// and memory go with the length of the bytes.
bool DecodeRedo(const std::vector<uint8_t>& bytes, RedoRecord& record);
// One change of two files: the lead file's record (its magic "FWR2")
// followed by the partner file's whole record. The lead's record may have
// no writes when only the partner changes.
std::vector<uint8_t> EncodeRedoPair(const RedoRecord& lead, const RedoRecord& partner);
// True when the bytes start with a record of a pair; false for a single
// record or bytes that start with neither.
bool IsRedoPair(const std::vector<uint8_t>& bytes);
// Both records of a pair; false when either is not whole (as DecodeRedo).
bool DecodeRedoPair(const std::vector<uint8_t>& bytes, RedoRecord& lead, RedoRecord& partner);
// The regions' bytes as the writes make them (after DecodeRedo).
std::vector<std::vector<uint8_t>> RedoAfter(const RedoRecord& record);
// True when `disk` (per region, the bytes the file holds there, shorter
// where it ends) is what some number of the record's writes make of the
// regions, the next write possibly cut short.
bool RedoFits(const RedoRecord& record, const std::vector<std::vector<uint8_t>>& disk);
// True when every byte of `disk` is the region's old byte or one that a
// write of the record puts there, or a zero where the file had no byte (a
// lost append below one that reached the disk): the record's writes after a
// power loss, any of them lost and the rest torn at any byte.
bool RedoFitsAnyOrder(const RedoRecord& record, const std::vector<std::vector<uint8_t>>& disk);

}  // namespace fw
