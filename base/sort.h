// The generic in-place quicksort.
#pragma once

#include <cstdint>
#include <functional>

#include "base/text.h"

namespace fw {

// Quicksort with the middle element as pivot, exactly as the balancer relies
// on (equal elements do not keep their order). The compare gets the array
// element first and the pivot copy second, and returns an ordering code.
using SortCompare = std::function<int(const void* a, const void* b)>;
void SortArray(void* base, uint16_t count, uint16_t elementSize, const SortCompare& compare);

}  // namespace fw
