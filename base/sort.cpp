// The generic quicksort.
#include "base/sort.h"

#include <cstring>
#include <utility>
#include <vector>

namespace fw {

// Runs the template with a std::function, so each comparison is an indirect call.
void SortArray(void* base, uint16_t count, uint16_t elementSize, const SortCompare& compare) {
  SortArrayWith(base, count, elementSize, compare);
}

}  // namespace fw
