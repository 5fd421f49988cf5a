// Long descriptions: packed text lines in chains of 256-byte blocks.
// Format: doc/file-formats.md ("An area's description file: NAME.EDF").
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/coding.h"
#include "recfile/recfile.h"
#include "directory/textlines.h"

namespace fw {

// A description block: the use count, up to 250 bytes of the packed text
// stream and the next block of the chain. The layout is for the view and
// for tests that write damaged bytes (see recfile/layout.h).
struct DescriptionBlockLayout {
  static constexpr int kSize = 256;
  static constexpr int kRefCount = 0;
  static constexpr int kText = 1;  // PString capacity 250
  static constexpr int kTextCap = 250;
  static constexpr int kNextBlock = 252;  // int32
};

template <typename Byte>
class BasicDescriptionBlockView : public RecordBytes<Byte> {
  using L = DescriptionBlockLayout;
  using B = RecordBytes<Byte>;

 public:
  using B::B;
  static constexpr int kSize = L::kSize;
  static constexpr int kTextCap = L::kTextCap;
  static constexpr uint8_t kFreeBlock = 255;  // refCount of a block on the free chain
  // Byte 0: the number of entries that share the chain; 255 = a free block.
  uint8_t refCount() const { return this->U8(L::kRefCount); }
  void setRefCount(uint8_t v) const requires B::kWritable { this->SetU8(L::kRefCount, v); }
  // The block's bytes of the text stream, length bounded by the capacity.
  std::string_view text() const {
    return std::string_view(reinterpret_cast<const char*>(this->data()) + L::kText + 1,
                            std::min<size_t>(this->U8(L::kText), kTextCap));
  }
  void setText(std::string_view s) const requires B::kWritable { this->SetText(L::kText, kTextCap, s); }
  uint8_t storedTextLength() const { return this->U8(L::kText); }
  int32_t nextBlock() const { return this->I32(L::kNextBlock); }
  void setNextBlock(int32_t v) const requires B::kWritable { this->SetI32(L::kNextBlock, v); }
};
using DescriptionBlockView = BasicDescriptionBlockView<uint8_t>;
using ConstDescriptionBlockView = BasicDescriptionBlockView<const uint8_t>;

// A line is a byte string of at most 255 bytes.
void PackLine(std::string& line);
void UnpackLine(std::string& line);

RecordNumber WriteDescriptionChain(RecordFile& file, const TextLineList* list);
TextLineList* ReadDescriptionChain(RecordFile& file, RecordNumber first);
void ReleaseDescriptionChain(RecordFile& file, RecordNumber first);

}  // namespace fw
