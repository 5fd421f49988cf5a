// Long descriptions: packed text lines in chains of 256-byte blocks.
#pragma once

#include <cstdint>
#include <string>

#include "recfile/recfile.h"
#include "directory/textlines.h"

namespace fw {

struct DescriptionBlockView {
  static constexpr int kSize = 256;
  static constexpr int kRefCount = 0;
  static constexpr int kText = 1;  // PString capacity 250
  static constexpr int kTextCap = 250;
  static constexpr int kNextBlock = 252;  // int32
};

// A line is a byte string of at most 255 bytes.
void PackLine(std::string& line);
void UnpackLine(std::string& line);

RecordNumber WriteDescriptionChain(RecordFile& file, const TextLineList* list);
TextLineList* ReadDescriptionChain(RecordFile& file, RecordNumber first);
void ReleaseDescriptionChain(RecordFile& file, RecordNumber first);

}  // namespace fw
