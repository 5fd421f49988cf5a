// Free-record chain: records marked free, linked from the FileHeader, handed
// out and taken back, grown in batches and rebuilt from the status bytes.
// Design: doc/architecture.md.
#pragma once

#include <cstdint>

#include "recfile/recfile.h"

namespace fw {

// The chain runs from the header's first free record through the free
// records (status 255) by their free links. The caller holds the lock (or a
// header hold) around these, except RebuildFreeChain, which takes it.

// Takes the first record of the chain (growing the file by kDefaultGrowth
// when the chain is empty) and returns its number. A damaged chain (a head
// outside the file or not marked free) is dropped, never handed out.
RecordNumber AllocateRecord(RecordFile& f);
// The number the next AllocateRecord will give, without taking it.
RecordNumber NextFreeRecord(RecordFile& f);
// Marks record r free and puts it at the head of the chain; r outside the
// file, or free already, is left as it is.
void ReleaseRecord(RecordFile& f, RecordNumber r);
// Chains every record marked free in ascending order, under the lock
// (nothing happens when it cannot be had); `verbose` shows the progress and
// the count.
void RebuildFreeChain(RecordFile& f, bool verbose);

}  // namespace fw
