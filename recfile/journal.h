// The relink journal of a balance: its layout, the views, the codec and the
// commit of a relink through it. A run that relinks many records of a
// record file at once (the balance of a directory) first writes every
// change to a journal file beside it (NAME.FWJ), synced, and only then
// writes the changed records; the journal is removed when they are on
// disk. A journal left behind by a killed run is the recovery unit's
// (recfile/recovery.h). Format: doc/file-formats.md ("The balance journal").
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "recfile/recfile.h"
#include "recfile/redo.h"  // RedoJournalPath beside JournalPath: the names of both journals

namespace fw {

// Bytes of a record's head that a relink changes: status, left, right,
// prev, next.
constexpr int kRelinkHeadBytes = 17;
// Bytes at the start of the file that a relink changes: the FileHeader and
// the TreeHeader.
constexpr int kRelinkHeaderBytes = FileHeaderView::kSize + TreeHeaderView::kSize;

// The journal file, little-endian: a header, then `count` records.
struct JournalLayout {
  static constexpr int kMagic = 0;        // 4 bytes "FWJ1"
  static constexpr int kLength = 4;       // uint32: bytes of the whole journal
  static constexpr int kChecksum = 8;     // uint32: CRC-32 of bytes 12 to the end
  static constexpr int kRecordSize = 12;  // uint16: of the record file
  static constexpr int kDataOffset = 14;  // int32: of the record file
  static constexpr int kCount = 18;       // int32: changed records that follow
  static constexpr int kHeadersBefore = 22;  // kRelinkHeaderBytes
  static constexpr int kHeadersAfter = 46;   // kRelinkHeaderBytes
  static constexpr int kSize = 70;
  static constexpr int kChecked = kRecordSize;  // the checksum covers bytes from here
  static constexpr char kMagicText[4] = {'F', 'W', 'J', '1'};
};

// One changed record of the journal.
struct JournalRecordLayout {
  static constexpr int kNumber = 0;   // int32
  static constexpr int kBefore = 4;   // kRelinkHeadBytes
  static constexpr int kAfter = 21;   // kRelinkHeadBytes
  static constexpr int kSize = 38;
};

template <typename Byte>
class BasicJournalHeaderView : public RecordBytes<Byte> {
  using L = JournalLayout;
  using B = RecordBytes<Byte>;

 public:
  using B::B;
  static constexpr int kSize = L::kSize;
  static constexpr int kChecked = L::kChecked;
  bool hasMagic() const { return std::memcmp(this->data() + L::kMagic, L::kMagicText, 4) == 0; }
  void setMagic() const requires B::kWritable { std::memcpy(this->data() + L::kMagic, L::kMagicText, 4); }
  uint32_t length() const { return this->U32(L::kLength); }
  void setLength(uint32_t v) const requires B::kWritable { this->SetU32(L::kLength, v); }
  uint32_t checksum() const { return this->U32(L::kChecksum); }
  void setChecksum(uint32_t v) const requires B::kWritable { this->SetU32(L::kChecksum, v); }
  uint16_t recordSize() const { return this->U16(L::kRecordSize); }
  void setRecordSize(uint16_t v) const requires B::kWritable { this->SetU16(L::kRecordSize, v); }
  int32_t dataOffset() const { return this->I32(L::kDataOffset); }
  void setDataOffset(int32_t v) const requires B::kWritable { this->SetI32(L::kDataOffset, v); }
  int32_t count() const { return this->I32(L::kCount); }
  void setCount(int32_t v) const requires B::kWritable { this->SetI32(L::kCount, v); }
  Byte* headersBefore() const { return this->data() + L::kHeadersBefore; }
  Byte* headersAfter() const { return this->data() + L::kHeadersAfter; }
};
using JournalHeaderView = BasicJournalHeaderView<uint8_t>;
using ConstJournalHeaderView = BasicJournalHeaderView<const uint8_t>;

template <typename Byte>
class BasicJournalRecordView : public RecordBytes<Byte> {
  using L = JournalRecordLayout;
  using B = RecordBytes<Byte>;

 public:
  using B::B;
  static constexpr int kSize = L::kSize;
  int32_t number() const { return this->I32(L::kNumber); }
  void setNumber(int32_t v) const requires B::kWritable { this->SetI32(L::kNumber, v); }
  Byte* before() const { return this->data() + L::kBefore; }
  Byte* after() const { return this->data() + L::kAfter; }
};
using JournalRecordView = BasicJournalRecordView<uint8_t>;
using ConstJournalRecordView = BasicJournalRecordView<const uint8_t>;

struct RelinkChange {
  RecordNumber record = 0;
  uint8_t before[kRelinkHeadBytes] = {};
  uint8_t after[kRelinkHeadBytes] = {};
};

struct RelinkPlan {
  uint8_t headersBefore[kRelinkHeaderBytes] = {};
  uint8_t headersAfter[kRelinkHeaderBytes] = {};
  std::vector<RelinkChange> changes;  // ascending record numbers, each once
  bool Empty() const;                 // nothing changes
};

// Runs of consecutive record numbers in the changes: visit(first, end)
// for each, indices [first, end).
template <typename Visit>
void ForEachRelinkRun(const std::vector<RelinkChange>& changes, Visit visit) {
  size_t i = 0;
  while (i < changes.size()) {
    size_t end = i + 1;
    while (end < changes.size() && changes[end].record == changes[end - 1].record + 1) ++end;
    visit(i, end);
    i = end;
  }
}

// NAME.FWJ beside NAME.EXT (the path's extension replaced).
std::string JournalPath(const std::string& recordFilePath);

std::vector<uint8_t> EncodeJournal(uint16_t recordSize, int32_t dataOffset, const RelinkPlan& plan);
// False when the bytes are not one whole journal: cut short, longer, a
// checksum that does not match, record numbers out of order.
bool DecodeJournal(const std::vector<uint8_t>& bytes, uint16_t& recordSize, int32_t& dataOffset,
                   RelinkPlan& plan);

// Carries out a relink under f's lock: journal written and synced, the
// changed records written from `records` (the images of records 1 to n,
// holding the new heads) in one transfer per run of consecutive numbers,
// the headers, a sync, the journal removed. The in-memory header and tree
// copies of f take the new values. Nothing is written when nothing changes.
void CommitRelink(RecordFile& f, const RelinkPlan& plan, const uint8_t* records);

}  // namespace fw
