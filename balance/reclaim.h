// Description blocks that no entry reaches, given back by the balance only
// when that is safe beside live nodes.
//
// A node writes a new chain under the description file's lock, lets go of
// it, and then links the chain from an entry under the entry file's lock:
// until then the chain looks exactly like a leak. So one balance only
// notes the blocks in use that no entry reaches (their numbers and the
// checksums of their bytes, with the time) in the leak note NAME-EDF.FWL
// beside the description file; a later balance, at least `minimumAge`
// minutes after a block was first noted, gives it back when it finds it
// unreached again with the same bytes, and notes the others. No node keeps a chain unlinked that long (a
// busy entry file is given up after about 23 seconds), so a block unreached
// at both looks is one that nothing will ever link.
// Design: doc/architecture.md ("Leaked description blocks"); format:
// doc/file-formats.md ("The leak note").
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/coding.h"
#include "directory/dirfile.h"

namespace fw {

struct LeakNoteLayout {
  static constexpr int kMagic = 0;     // 4 bytes "FWL1"
  static constexpr int kCount = 4;     // uint32: blocks noted
  static constexpr int kChecksum = 8;  // uint32: CRC-32 of the blocks' lines
  static constexpr int kSize = 12;
  static constexpr char kMagicText[4] = {'F', 'W', 'L', '1'};
};

struct LeakLineLayout {
  static constexpr int kBlock = 0;     // int32
  static constexpr int kChecksum = 4;  // uint32: CRC-32 of the block's 256 bytes
  static constexpr int kMinutes = 8;   // int32: first noted, minutes from day 0 of the date field
  static constexpr int kSize = 12;
};

template <typename Byte>
class BasicLeakNoteView : public RecordBytes<Byte> {
  using L = LeakNoteLayout;
  using B = RecordBytes<Byte>;

 public:
  using B::B;
  static constexpr int kSize = L::kSize;
  bool hasMagic() const { return std::memcmp(this->data() + L::kMagic, L::kMagicText, 4) == 0; }
  void setMagic() const requires B::kWritable { std::memcpy(this->data() + L::kMagic, L::kMagicText, 4); }
  uint32_t count() const { return this->U32(L::kCount); }
  void setCount(uint32_t v) const requires B::kWritable { this->SetU32(L::kCount, v); }
  uint32_t checksum() const { return this->U32(L::kChecksum); }
  void setChecksum(uint32_t v) const requires B::kWritable { this->SetU32(L::kChecksum, v); }
};
using LeakNoteView = BasicLeakNoteView<uint8_t>;
using ConstLeakNoteView = BasicLeakNoteView<const uint8_t>;

template <typename Byte>
class BasicLeakLineView : public RecordBytes<Byte> {
  using L = LeakLineLayout;
  using B = RecordBytes<Byte>;

 public:
  using B::B;
  static constexpr int kSize = L::kSize;
  int32_t block() const { return this->I32(L::kBlock); }
  void setBlock(int32_t v) const requires B::kWritable { this->SetI32(L::kBlock, v); }
  uint32_t checksum() const { return this->U32(L::kChecksum); }
  void setChecksum(uint32_t v) const requires B::kWritable { this->SetU32(L::kChecksum, v); }
  int32_t minutes() const { return this->I32(L::kMinutes); }
  void setMinutes(int32_t v) const requires B::kWritable { this->SetI32(L::kMinutes, v); }
};
using LeakLineView = BasicLeakLineView<uint8_t>;
using ConstLeakLineView = BasicLeakLineView<const uint8_t>;

// A block noted as unreached: its number, the checksum of its bytes and
// when it was first noted so.
struct LeakedBlock {
  int32_t block = 0;
  uint32_t checksum = 0;
  int32_t minutes = 0;
  bool operator==(const LeakedBlock&) const = default;
};
struct LeakNote {
  std::vector<LeakedBlock> blocks;  // ascending
};

// NAME-EDF.FWL beside NAME.EDF.
std::string LeakNotePath(const std::string& descriptionFilePath);
std::vector<uint8_t> EncodeLeakNote(const LeakNote& note);
// False for anything but one whole note of at most `mostBlocks` blocks,
// ascending, each 1..mostBlocks.
bool DecodeLeakNote(const std::vector<uint8_t>& bytes, int32_t mostBlocks, LeakNote& note);

// The minutes a note must be old before its blocks are given back.
constexpr int32_t kLeakNoteAge = 10;

struct ReclaimResult {
  int32_t unreached = 0;  // blocks in use that no entry reaches
  int32_t reclaimed = 0;  // of them, given back (marked free) now
};
// Under the entry file's and the description file's locks (the caller's):
// walks every entry's chain, marks free the noted blocks that are still
// unreached with the same bytes when the note is old enough, and writes the
// note of the rest (removes it when none are left). The free chain is
// rebuilt by the caller inside the same hold.
ReclaimResult ReclaimLeakedBlocks(DirectoryState& d, int32_t minimumAge);

}  // namespace fw
