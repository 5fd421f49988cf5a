// Text and number helpers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace fw {

// Ordering codes of the sort and StrCompareNoCase.
constexpr int kOrderBefore = 1, kOrderEqual = 2, kOrderAfter = 3;

int StrCompareNoCase(std::string_view a, std::string_view b);
void StrUpper(std::string& s);
void StrTrimRight(std::string& s);
void StrTrim(std::string& s);
bool StrHasLower(std::string_view s);
std::string Upper(std::string_view s);

inline int16_t MinInt16(int16_t a, int16_t b) { return a < b ? a : b; }
inline int16_t MaxInt16(int16_t a, int16_t b) { return a > b ? a : b; }

// DOS text (code page 437, as the BBS stores it) as UTF-8: bytes below 128
// are kept, the upper half becomes its code page character.
std::string DosTextToUtf8(std::string_view s);

// Appends a backslash to a non-empty path that does not end in a separator
// (':', '\\' or '/'), unless the path already fills its 60 characters.
void NormalisePath(std::string& path);

}  // namespace fw
