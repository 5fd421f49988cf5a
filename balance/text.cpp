// Text helpers, the quicksort and the file-mode stack.
#include "balance/text.h"

#include <cstring>
#include <utility>
#include <vector>

namespace fw {

std::string LoadPString(const uint8_t* field, size_t cap) {
  size_t n = field[0];
  if (n > cap) n = cap;
  return std::string(reinterpret_cast<const char*>(field + 1), n);
}

void StorePString(uint8_t* field, size_t cap, std::string_view s) {
  size_t n = s.size() > cap ? cap : s.size();
  field[0] = static_cast<uint8_t>(n);
  std::memcpy(field + 1, s.data(), n);
}

void SortArray(void* base, uint16_t count, uint16_t elementSize, const SortCompare& compare) {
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

int StrCompareNoCase(std::string_view a, std::string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t k = 0; k < n; ++k) {
    unsigned char x = static_cast<unsigned char>(a[k]), y = static_cast<unsigned char>(b[k]);
    if (x >= 'a' && x <= 'z') x &= 0xDF;
    if (y >= 'a' && y <= 'z') y &= 0xDF;
    int8_t sx = static_cast<int8_t>(x), sy = static_cast<int8_t>(y);
    if (sx < sy) return kOrderBefore;
    if (sx > sy) return kOrderAfter;
  }
  if (a.size() < b.size()) return kOrderBefore;
  if (a.size() > b.size()) return kOrderAfter;
  return kOrderEqual;
}

void StrUpper(std::string& s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
}

std::string Upper(std::string_view s) {
  std::string r(s);
  StrUpper(r);
  return r;
}

void StrTrimRight(std::string& s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
}

void StrTrim(std::string& s) {
  size_t b = 0;
  while (b < s.size() && (s[b] == ' ' || s[b] == '\t')) ++b;
  s.erase(0, b);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
}

bool StrHasLower(std::string_view s) {
  for (char c : s)
    if (c >= 'a' && c <= 'z') return true;
  return false;
}

namespace {
struct FileModeStack {
  uint8_t current = 0x42;  // read/write, deny none
  int depth = 0;
  uint8_t saved[8] = {};
};
FileModeStack& Modes() {
  static FileModeStack m;
  return m;
}
}  // namespace

void PushFileMode(uint8_t mode) {
  FileModeStack& m = Modes();
  if (m.depth >= 8) return;
  m.saved[m.depth++] = m.current;
  m.current = mode;
}

void PopFileMode() {
  FileModeStack& m = Modes();
  if (m.depth <= 0) return;
  m.current = m.saved[--m.depth];
}

uint8_t CurrentFileMode() { return Modes().current; }
void ResetFileModes() { Modes() = FileModeStack{}; }

}  // namespace fw
