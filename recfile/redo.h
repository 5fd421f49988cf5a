// Locked changes made whole. While a record file is locked, every write to
// it is held in memory (reads under the lock see it) and goes to the file at
// the last Unlock, in the order it was made, commits included. A change that
// makes more than one write is first written as one redo record to the
// file's redo journal beside it, then to the file, and the record is then
// cleared by one small write over its magic; the journal file is kept for
// the next change and removed when the file is closed. When no journal can
// be written (a full disk), the change goes out without one, as before.
//
// A run killed in between leaves a whole record, which the next run that
// opens the file finishes under the lock, or one cut short (its length or
// checksum do not match), which means the file was not touched yet, and is
// dropped. A record whose regions on disk are neither as they were, nor as
// they become, nor cut between the two by a write stopped short, was
// overtaken by a node's change made after the kill: it is dropped without a
// write, so that the node's change stays.
//
// The journal, NAME-EXT.FWJ beside NAME.EXT (GAMES.VT2: GAMES-VT2.FWJ,
// GAMES.EDF: GAMES-EDF.FWJ; a balance's relink journal is GAMES.FWJ),
// little-endian:
//
//   header   "FWR1", uint32 length of the record, uint32 CRC-32 of bytes 12
//            to the length, uint32 region count, uint32 write count,
//            uint32 record file length before the change
//   region   the bytes the change writes over, joined where they touch, in
//            ascending order: uint32 offset, uint32 length, uint32 bytes of
//            it that the file held before (less where it grew the file),
//            then those bytes as they were
//   write    each write of the change in the order it was made: uint32
//            offset, uint32 length, then the bytes
//
// The file fits the record when its regions hold what the writes make of
// them after some number of writes, the next one possibly cut short. A
// cleared record has four zero bytes for its magic. Bytes behind the length
// (left by a longer record before) are not part of it.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "recfile/recfile.h"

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
  void setMagic() const requires B::kWritable { std::memcpy(this->data() + L::kMagic, L::kMagicText, 4); }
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
// cleared, damaged, regions out of order, a write outside the regions or a
// region byte that no write makes).
bool DecodeRedo(const std::vector<uint8_t>& bytes, RedoRecord& record);
// The regions' bytes as the writes make them (after DecodeRedo).
std::vector<std::vector<uint8_t>> RedoAfter(const RedoRecord& record);
// True when `disk` (per region, the bytes the file holds there, shorter
// where it ends) is what some number of the record's writes make of the
// regions, the next write possibly cut short.
bool RedoFits(const RedoRecord& record, const std::vector<std::vector<uint8_t>>& disk);

// ---- Engine hooks (recfile.cpp) ---------------------------------------------

// The writes held for one file inside its lock.
struct HeldWrites;
// The held writes of `file` while they are being held, else nullptr.
HeldWrites* HeldWritesOf(const BinaryFile& file);
// Outermost Lock: from now on the file's writes are held.
void BeginHeldWrites(RecordFile& f);
// Outermost Unlock (after the cache): the held writes go to the file.
void EndHeldWrites(RecordFile& f);
// Forgets held writes without writing them (a file opened or closed
// while no lock is counted).
void DiscardHeldWrites(RecordFile& f);
// Closing the file: removes the redo journal this run kept (under the lock).
void RemoveRedoJournal(RecordFile& f);
// Under the lock of f's open: finishes or drops a redo record left behind
// by a killed run. Does nothing when recovery on open is switched off.
void FinishRedoOnOpen(RecordFile& f);
// Runs that must not write (fwadmin check) switch recovery on open off.
void SetRedoRecoveryOnOpen(bool on);

void HoldWrite(HeldWrites& h, BinaryFile& file, const void* buffer, int64_t position, uint32_t count);
void HoldCommit(HeldWrites& h);
// Notes bytes that a read under the lock had from the disk: they give the
// "before" of the regions written over them.
void NoteDiskRead(HeldWrites& h, const void* buffer, int64_t position, uint32_t count);
// The part [from, to) of a read that the disk must give: the read without
// the parts at either end that held writes cover (from >= to: none).
void DiskPartOfRead(const HeldWrites& h, int64_t position, uint32_t count, int64_t& from, int64_t& to);
// Puts the held bytes over a read of the file.
void ApplyHeld(const HeldWrites& h, void* buffer, int64_t position, uint32_t count);
// The length of the file once the held writes are made; records the
// disk's length.
int64_t HeldLength(HeldWrites& h, int64_t diskLength);

// Writes back what is held and lets f's writes through to the disk until
// it ends (a relink with its own journal and syncs, the finishing of a
// journal); then holding resumes while the lock lasts.
class DirectWrites {
 public:
  explicit DirectWrites(RecordFile& f);
  ~DirectWrites();
  DirectWrites(const DirectWrites&) = delete;
  DirectWrites& operator=(const DirectWrites&) = delete;

 private:
  RecordFile& f_;
  bool resume_ = false;
};

}  // namespace fw
