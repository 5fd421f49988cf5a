// CRC-32 (the reflected 0xEDB88320 polynomial), the checksum of the files
// this program writes for itself and of uploads compared by content.
// Format: doc/file-formats.md ("The balance journal", "The redo record of a
// locked change": their checksum field).
#pragma once

#include <cstddef>
#include <cstdint>

namespace fw {

// CRC-32 of `count` bytes; pass the result of an earlier call as `crc` to
// continue over more bytes.
uint32_t Crc32(const uint8_t* data, size_t count, uint32_t crc = 0);

}  // namespace fw
