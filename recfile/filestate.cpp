// The record count of an open record file, from its length.
#include "recfile/filestate.h"

#include <algorithm>
#include <limits>

namespace fw {

int32_t RecordCountOfLength(const RecordFile& f, int64_t length) {
  if (f.recordSize == 0) return 0;  // corrupt header: the file holds no records
  int64_t n = (length - f.dataOffset) / f.recordSize;
  n = std::clamp<int64_t>(n, std::numeric_limits<int32_t>::min(),
                          std::numeric_limits<int32_t>::max());
  return static_cast<int32_t>(n);
}

int32_t RecordCount(RecordFile& f) {
  if (f.recordSize == 0) return 0;
  // Under the lock no other node changes the length: it is looked up once
  // per lock, and this program's own writes keep it current.
  if (f.lockDepth > 0 && f.countFresh && f.file.knownLength >= 0) return RecordCountOfLength(f, f.file.knownLength);
  const int64_t length = FileLength(f.file);
  f.countFresh = f.lockDepth > 0 && f.file.knownLength >= 0;
  return RecordCountOfLength(f, length);
}

}  // namespace fw
