// The record used by the record engine tests and their worker program: the
// record head, a 32-bit key (tree order) and a 32-bit stamp (list order).
#pragma once

#include <cstdint>
#include <vector>

#include "base/coding.h"

namespace fw::test {

// Test records: the record head, then a 32-bit key (tree order) and a
// 32-bit stamp (list order, newest first like the directory's dates).
struct TestRecordView {
  static constexpr int kKey = 17, kStamp = 21, kPayload = 25;
  static constexpr uint16_t kSize = 64;
};

inline uint8_t KeyCompareFn(const uint8_t* key, const uint8_t* node) {
  int32_t a = GetI32(key + TestRecordView::kKey), b = GetI32(node + TestRecordView::kKey);
  return a < b ? 0 : a == b ? 1 : 2;
}
// 0 while the new record is older than the node: the list runs newest first.
inline uint8_t StampCompareFn(const uint8_t* key, const uint8_t* node) {
  int32_t a = GetI32(key + TestRecordView::kStamp), b = GetI32(node + TestRecordView::kStamp);
  return a > b ? 2 : a < b ? 0 : 1;
}

inline std::vector<uint8_t> MakeRecord(int32_t key, int32_t stamp = 0, uint16_t size = TestRecordView::kSize) {
  std::vector<uint8_t> r(size, 0);
  PutI32(r.data() + TestRecordView::kKey, key);
  PutI32(r.data() + TestRecordView::kStamp, stamp);
  for (int i = TestRecordView::kPayload; i < size; ++i) r[i] = uint8_t(key + i);
  return r;
}

}  // namespace fw::test
