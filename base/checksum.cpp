#include "base/checksum.h"

#include <zlib.h>

namespace fw {

// zlib's crc32_z, measured beside the slicing-by-eight table this file held
// before (the same values on every size; tests/bench/codecs_bench.cpp,
// Release build, one run on a shared machine): 4 KiB 617 ns against
// 1270 ns, 1 MiB 138 us against 326 us; only a 256-byte record is slower
// (115 ns against 68 ns), a cost lost beside the sync that follows every
// checksummed write.
uint32_t Crc32(const uint8_t* data, size_t count, uint32_t crc) {
  if (count == 0) return crc;  // zlib answers 0 for a null buffer
  return static_cast<uint32_t>(crc32_z(crc, data, count));
}

}  // namespace fw
