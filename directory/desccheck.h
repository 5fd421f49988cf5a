// Checks of the long-description chains of a directory against the
// entries that use them, on copies of both files' records read under the
// entry file's lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "recfile/recfile.h"

namespace fw {

struct ChainProblem {
  std::string file;     // the entry file's or the description file's name
  RecordNumber record;  // 0 = the file as a whole
  std::string text;
};

struct ChainReport {
  std::vector<ChainProblem> problems;
  std::vector<int32_t> leaked;    // blocks in use that no entry reaches
  int32_t blocksInUse = 0;
  bool balanceRepairs = false;    // a balance mends what was found
};

// Links in range, blocks in use, no loops, no block used by more entries
// than its use count says; blocks in use that no entry reaches are leaked.
// `entries` are the entry records 1.., `blocks` the m description blocks.
ChainReport CheckDescriptionChains(const std::string& entryFile, const std::string& descFile,
                                   const std::vector<std::vector<uint8_t>>& entries,
                                   const std::vector<uint8_t>& blocks, int32_t m);

// The finding of a stored text whose length byte runs past its field.
std::string LengthBeyondText(const std::string& what, uint8_t stored, size_t cap);

}  // namespace fw
