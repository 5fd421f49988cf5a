// The JSON form of one directory entry, as `fwadmin list --json` gives it;
// commands that put entries into their own documents use the same shape.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "recfile/recfile.h"

namespace fw::admin {

// `bytes` is the 256-byte entry, `longLines` its long description; the
// uploader's name is looked up in `users` when `usersOpen`.
nlohmann::json ListEntryJson(RecordNumber record, const uint8_t* bytes,
                             const std::vector<std::string>& longLines, RecordFile& users,
                             bool usersOpen);

}  // namespace fw::admin
