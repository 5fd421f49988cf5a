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

// Text from outside (archive members, description lists, command-line
// descriptions) as it may be stored: every escape sequence removed (CSI
// "ESC [ ... final", OSC "ESC ] ... BEL or ESC \\" and the other string
// sequences, the two-byte "ESC x"), TAB made a blank, the other C0 control
// bytes and DEL removed; CR and LF are kept when `keepLineEnds`. The other
// bytes are code page 437's printable characters and stay.
std::string CleanOutsideText(std::string_view s, bool keepLineEnds);

// Stored text for a terminal: C0 control bytes (LF and CR included) and DEL
// shown as "\xNN", everything else unchanged.
std::string VisibleText(std::string_view s);

// Appends a backslash to a non-empty path that does not end in a separator
// (':', '\\' or '/'), unless the path already fills its 60 characters.
void NormalisePath(std::string& path);

}  // namespace fw
