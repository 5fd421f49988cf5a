// Changes of one entry made on what the entry file holds at the moment of
// the change: under the entry file's lock the record is read again and
// confirmed by name (a node may have changed, moved or removed the entry
// since it was read), and only then changed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "recfile/recfile.h"

namespace fw {

enum class EntryChange { kChanged, kUnchanged, kGone, kLockRefused };

// Reads record `r` again under the lock (or, when it no longer holds
// `name`, the entry of that name), lets `change` alter the copy and writes
// it back when `change` returns true. The entry keeps its record, its name
// and its place in the tree and the list, so `change` must not touch
// those fields.
EntryChange ChangeEntry(RecordNumber r, const std::string& name,
                        const std::function<bool(uint8_t* entry)>& change);

// Under the lock, finds the entry `name` and kills it (releasing its long
// description, as K does) only when `confirm` accepts it as it is now.
EntryChange KillEntryIf(const std::string& name, const std::function<bool(const uint8_t* entry)>& confirm);

}  // namespace fw
