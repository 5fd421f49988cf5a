// Ordered list: records doubly linked by their prev and next links in the
// order of a caller's comparison, headed from the TreeHeader.
// Design: doc/architecture.md.
#pragma once

#include "recfile/recfile.h"
#include "recfile/tree.h"

namespace fw {

// Under the lock, links `record` in front of the first node it sorts equal
// to or after (so the list runs from the record that orders last to the one
// that orders first), as record `number` (0: a newly allocated one), and
// returns its number; when the lock cannot be had, returns `number` and
// changes nothing.
RecordNumber ListInsert(RecordFile& f, uint8_t* record, KeyCompare compare,
                        RecordNumber number);
// Unlinks record r itself by its own links (neighbours checked; when they
// do not point back, its predecessor is found from the head). Used where
// several records may share a key. False when the lock could not be had or
// r is not on the list.
bool ListUnlink(RecordFile& f, RecordNumber r);


}  // namespace fw
