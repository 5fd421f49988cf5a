// Consistency check of a record file that carries a tree index and an
// ordered list: tree order and count, list links both ways and list order,
// the free chain, and that no record is both free and linked. Reads only
// (through the record cache when one is active), never writes, and treats a
// damaged link as a problem to report rather than a record to read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "recfile/recfile.h"
#include "recfile/tree.h"

namespace fw {

struct CheckOptions {
  // Orders to check; null skips the order check (links are still checked).
  KeyCompare treeCompare = nullptr;
  KeyCompare listCompare = nullptr;
  bool checkTree = true;
  bool checkList = true;
  // Every record marked free must be on the chain (true after a rebuild and
  // for files changed only by the engine); otherwise only chained records
  // must be free.
  bool freeChainComplete = false;
  // Every record in use must be in the tree (and on the list when checked).
  bool inUseMustBeLinked = true;
  // Problems beyond this number are counted in one last line.
  size_t maxProblems = 100;
};

struct CheckReport {
  std::vector<std::string> problems;  // empty: the file is consistent
  int32_t recordCount = 0;
  int32_t treeNodes = 0;    // records reached from the root
  int32_t listNodes = 0;    // records reached from the list head
  int32_t chainLength = 0;  // records reached on the free chain
  int32_t markedFree = 0;   // records whose status is 255
  int32_t inUse = 0;        // records whose status is not 255
  bool ok() const { return problems.empty(); }
};

CheckReport CheckRecordFile(RecordFile& f, const CheckOptions& options = {});

}  // namespace fw
