// The generic in-place quicksort.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "base/text.h"

namespace fw {

// Quicksort with the middle element as pivot, exactly as the balancer relies
// on (equal elements do not keep their order). The compare gets the array
// element first and the pivot copy second, and returns an ordering code.
using SortCompare = std::function<int(const void* a, const void* b)>;
void SortArray(void* base, uint16_t count, uint16_t elementSize, const SortCompare& compare);

// The same quicksort with the compare inlined.
template <typename Compare>
void SortArrayWith(void* base, uint16_t count, uint16_t elementSize, const Compare& compare) {
  if (count < 2) return;
  uint8_t* a = static_cast<uint8_t*>(base);
  std::vector<uint8_t> pivot(elementSize), swap(elementSize);
  auto at = [&](uint32_t i) { return a + (i - 1) * size_t(elementSize); };
  // The ranges still to sort, most recent on top: the same order of work as
  // sorting the right-hand range and then the left-hand range recursively,
  // without using the machine stack (its depth is bounded by the count).
  std::vector<std::pair<uint32_t, uint32_t>> todo;
  todo.emplace_back(1, count);
  while (!todo.empty()) {
    auto [lo, hi] = todo.back();
    todo.pop_back();
    if (lo >= hi) continue;
    uint32_t mid = (lo + hi) / 2;
    std::memcpy(pivot.data(), at(mid), elementSize);
    uint32_t i = lo, j = hi;
    do {
      while (i != mid && compare(at(i), pivot.data()) == kOrderBefore) ++i;
      while (j != mid && compare(at(j), pivot.data()) == kOrderAfter) --j;
      if (i <= j) {
        std::memcpy(swap.data(), at(i), elementSize);
        std::memmove(at(i), at(j), elementSize);
        std::memcpy(at(j), swap.data(), elementSize);
        ++i;
        // j is unsigned 16-bit in the original arithmetic; it never goes
        // below lo - 1 here, and lo >= 1.
        --j;
      }
    } while (i <= j);
    // Right-hand range first, then the left-hand range.
    if (lo < j) todo.emplace_back(lo, j);
    if (i < hi) todo.emplace_back(i, hi);
  }
}

}  // namespace fw
