// On-disk layouts of the record-file engine: the FileHeader, the TreeHeader
// and the record head, each with the view that reads and writes its fields.
// On-disk layout: doc/file-formats.md.
#pragma once

#include <cstdint>

#include "base/coding.h"

namespace fw {

// Records are numbered from 1; links hold record numbers (0: none).
using RecordNumber = int32_t;

// Each stored record has a layout (its byte offsets) and a view that reads
// and writes its fields by name. Only the view uses the layout; tests use it
// where they write damaged bytes on purpose (tools/check_views.sh fails on
// any other use of a ...Layout outside the header that declares it).

// FileHeader, bytes 0..11 of every record file.
struct FileHeaderLayout {
  static constexpr int kFormat = 0, kRecordSize = 2, kDataOffset = 4, kFirstFree = 8;
  static constexpr int kSize = 12;
  static constexpr uint16_t kFormatWord = 10;
};

// TreeHeader, 12 bytes at file offset 12.
struct TreeHeaderLayout {
  static constexpr int kFileOffset = 12;
  static constexpr int kRoot = 0, kListHead = 4, kNodeCount = 8;
  static constexpr int kSize = 12;
};

// Record head shared by free records, tree nodes and list nodes.
struct RecordHeadLayout {
  static constexpr int kStatus = 0;
  static constexpr int kLeft = 1, kRight = 5;   // tree links
  static constexpr int kPrev = 9, kNext = 13;   // list links
  static constexpr int kFreeNext = 2;           // next free record (free records)
  static constexpr int kLinkSize = 6;           // ReadLink / WriteLink bytes
  static constexpr uint8_t kInUse = 0, kFree = 255;
};

template <typename Byte>
class BasicFileHeaderView : public RecordBytes<Byte> {
  using L = FileHeaderLayout;
  using B = RecordBytes<Byte>;

 public:
  using B::B;
  static constexpr int kSize = L::kSize;
  static constexpr uint16_t kFormatWord = L::kFormatWord;
  uint16_t format() const { return this->U16(L::kFormat); }
  void setFormat(uint16_t v) const requires B::kWritable { this->SetU16(L::kFormat, v); }
  uint16_t recordSize() const { return this->U16(L::kRecordSize); }
  void setRecordSize(uint16_t v) const requires B::kWritable { this->SetU16(L::kRecordSize, v); }
  int32_t dataOffset() const { return this->I32(L::kDataOffset); }
  void setDataOffset(int32_t v) const requires B::kWritable { this->SetI32(L::kDataOffset, v); }
  int32_t firstFree() const { return this->I32(L::kFirstFree); }
  void setFirstFree(int32_t v) const requires B::kWritable { this->SetI32(L::kFirstFree, v); }
};
using FileHeaderView = BasicFileHeaderView<uint8_t>;
using ConstFileHeaderView = BasicFileHeaderView<const uint8_t>;

template <typename Byte>
class BasicTreeHeaderView : public RecordBytes<Byte> {
  using L = TreeHeaderLayout;
  using B = RecordBytes<Byte>;

 public:
  using B::B;
  static constexpr int kFileOffset = L::kFileOffset;
  static constexpr int kSize = L::kSize;
  int32_t root() const { return this->I32(L::kRoot); }
  void setRoot(int32_t v) const requires B::kWritable { this->SetI32(L::kRoot, v); }
  int32_t listHead() const { return this->I32(L::kListHead); }
  void setListHead(int32_t v) const requires B::kWritable { this->SetI32(L::kListHead, v); }
  int32_t nodeCount() const { return this->I32(L::kNodeCount); }
  void setNodeCount(int32_t v) const requires B::kWritable { this->SetI32(L::kNodeCount, v); }
};
using TreeHeaderView = BasicTreeHeaderView<uint8_t>;
using ConstTreeHeaderView = BasicTreeHeaderView<const uint8_t>;

// The head of any record. The links need the record to hold them: the tree
// links bytes 1..8, the list links bytes 9..16; a link buffer (ReadLink)
// holds the status and the free link only.
template <typename Byte>
class BasicRecordHeadView : public RecordBytes<Byte> {
  using L = RecordHeadLayout;
  using B = RecordBytes<Byte>;

 public:
  using B::B;
  static constexpr int kLinkSize = L::kLinkSize;
  static constexpr int kTreeLinksEnd = L::kRight + 4;  // bytes a tree node needs
  static constexpr int kListLinksEnd = L::kNext + 4;   // bytes a list node needs
  static constexpr uint8_t kInUse = L::kInUse, kFree = L::kFree;
  uint8_t status() const { return this->U8(L::kStatus); }
  void setStatus(uint8_t v) const requires B::kWritable { this->SetU8(L::kStatus, v); }
  bool isFree() const { return status() == kFree; }
  bool inUse() const { return status() == kInUse; }
  int32_t left() const { return this->I32(L::kLeft); }
  void setLeft(int32_t v) const requires B::kWritable { this->SetI32(L::kLeft, v); }
  int32_t right() const { return this->I32(L::kRight); }
  void setRight(int32_t v) const requires B::kWritable { this->SetI32(L::kRight, v); }
  int32_t prev() const { return this->I32(L::kPrev); }
  void setPrev(int32_t v) const requires B::kWritable { this->SetI32(L::kPrev, v); }
  int32_t next() const { return this->I32(L::kNext); }
  void setNext(int32_t v) const requires B::kWritable { this->SetI32(L::kNext, v); }
  int32_t freeNext() const { return this->I32(L::kFreeNext); }
  void setFreeNext(int32_t v) const requires B::kWritable { this->SetI32(L::kFreeNext, v); }
};
using RecordHeadView = BasicRecordHeadView<uint8_t>;
using ConstRecordHeadView = BasicRecordHeadView<const uint8_t>;

}  // namespace fw
