// Tree index: a binary search tree threaded through a file's records by
// their left and right links, headed by the TreeHeader at offset 12.
// Design: doc/architecture.md.
#pragma once

#include <cstdint>
#include <vector>

#include "recfile/recfile.h"

namespace fw {

// Key record first, node record second: 0 key before, 1 equal, 2 key after.
using KeyCompare = uint8_t (*)(const uint8_t* key, const uint8_t* node);
// A key of kSortKeySize bytes whose byte order (memcmp) is a compare's
// order of the records; false for a record whose order it cannot give.
constexpr size_t kSortKeySize = 16;
using SortKeyFn = bool (*)(const uint8_t* record, uint8_t* key);

struct TreeSearchResult {
  RecordNumber lastVisited = 0;
  RecordNumber parent = 0;
  uint8_t lastResult = 0;
  // The walk met more nodes than the file has records (a link loop) and was
  // ended there; inserts and deletes then change nothing.
  bool cutOff = false;
};

// Reads the tree header (file offset 12) into f.tree; inside the lock it is
// read once and kept until the last Unlock.
void LoadTreeHeader(RecordFile& f);
// Writes f.tree to the file; the caller holds the lock.
void StoreTreeHeader(RecordFile& f);
// Walks from the root by `compare`. On an equal key, the found record is
// copied into `key` (f.recordSize bytes) and lastResult is 1. A walk that
// meets a loop (or, unlocked, a link outside the file) is tried again under
// the lock; under the lock it is a READ error (cutOff is set).
TreeSearchResult TreeSearch(RecordFile& f, uint8_t* key, KeyCompare compare);
// Under the lock, inserts `record` as record `number` (0: a newly allocated
// one) and sets result to its number; result 0 when the key exists (its
// record is then copied into `record`) or the tree loops. Returns false when
// the lock could not be had (result untouched).
bool TreeInsert(RecordFile& f, uint8_t* record, KeyCompare compare, RecordNumber number,
                RecordNumber& result);
// Under the lock, unlinks the node of key's value from the tree (the record
// itself is not freed). A missing key, a looping tree or a failed lock
// changes nothing.
void TreeDelete(RecordFile& f, uint8_t* key, KeyCompare compare);
// Fields of the tree header: read (after LoadTreeHeader) and changed in
// f.tree only; StoreTreeHeader writes them.
RecordNumber TreeRoot(RecordFile& f);
int32_t TreeCount(RecordFile& f);
int32_t TreeListHead(RecordFile& f);
void SetTreeRoot(RecordFile& f, int32_t v);
void SetTreeListHead(RecordFile& f, int32_t v);
void SetTreeCount(RecordFile& f, int32_t v);
// The tree header as this program holds it in memory (not read again).
ConstTreeHeaderView TreeHeaderInMemory(const RecordFile& f);
// Drops the tree header kept inside the lock, so that the next
// LoadTreeHeader reads it from the file again (after the file's records
// and headers were rewritten behind the tree unit's back).
void ForgetTreeHeader(RecordFile& f);

// In-order walk of a record file's tree from `root`, bounded by the record
// count: links outside the file and records met twice end that branch.
std::vector<RecordNumber> TreeOrder(RecordFile& f, RecordNumber root);

}  // namespace fw
