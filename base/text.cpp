// Text and number helpers.
#include "base/text.h"

#include <array>

namespace fw {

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

void NormalisePath(std::string& path) {
  constexpr size_t kPathCap = 60;
  if (path.empty()) return;
  const char last = path.back();
  if (last == ':' || last == '\\' || last == '/') return;
  if (path.size() >= kPathCap) return;  // no room for the separator
  path += '\\';
}

namespace {

// The upper half of code page 437, sixteen characters a row, 0x80 first;
// the last (0xFF) is the no-break space U+00A0, not a blank.
constexpr std::string_view kDosUpper =
    "ÇüéâäàåçêëèïîìÄÅ"
    "ÉæÆôöòûùÿÖÜ¢£¥₧ƒ"
    "áíóúñÑªº¿⌐¬½¼¡«»"
    "░▒▓│┤╡╢╖╕╣║╗╝╜╛┐"
    "└┴┬├─┼╞╟╚╔╩╦╠═╬╧"
    "╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"
    "αßΓπΣσµτΦΘΩδ∞φε∩"
    "≡±≥≤⌠⌡÷≈°∙·√ⁿ²■ ";

// Each upper-half byte's UTF-8 form (two or three bytes) and its length,
// cut from kDosUpper at compile time.
struct DosChar {
  char bytes[3];
  uint8_t size;
};
using DosTable = std::array<DosChar, 128>;

constexpr DosTable MakeDosTable() {
  DosTable t{};
  size_t at = 0;
  for (DosChar& c : t) {
    size_t n = 0;
    do c.bytes[n++] = kDosUpper[at++];
    while (at < kDosUpper.size() && (static_cast<unsigned char>(kDosUpper[at]) & 0xC0) == 0x80);
    c.size = uint8_t(n);
  }
  return t;
}

constexpr DosTable kDosTable = MakeDosTable();

}  // namespace

// Measured beside glibc's iconv (IBM437 to UTF-8), which gives the same
// bytes for all 256 codes (tests/bench/codecs_bench.cpp, Release build, one
// run on a shared machine): a 40-byte description 35 ns here, 69 ns with a
// descriptor kept open, 200 ns with one opened per text; a 255-byte line
// 192 ns here, 318 ns and 441 ns. iconv would also load its converter from
// disk at run time (host/ work) and keep state; this stays a pure table.
std::string DosTextToUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size() + s.size() / 2);
  for (unsigned char c : s) {
    if (c < 128) {
      out += char(c);
      continue;
    }
    const DosChar& d = kDosTable[c - 128];
    out.append(d.bytes, d.size);
  }
  return out;
}

namespace {

constexpr unsigned char kEscByte = 27, kBel = 7;

bool IsControl(unsigned char c) { return c < 32 || c == 127; }

// Where the escape sequence starting at s[i] (an ESC) ends: the index of
// its last byte. A string sequence (OSC, DCS, SOS, PM, APC) that is not
// closed ends before the next line end, or with the text.
size_t EscapeEnd(std::string_view s, size_t i) {
  size_t j = i + 1;
  if (j >= s.size()) return i;
  const unsigned char kind = static_cast<unsigned char>(s[j]);
  if (kind == '[') {
    ++j;
    while (j < s.size()) {
      const unsigned char c = static_cast<unsigned char>(s[j]);
      if (c >= 0x40 && c <= 0x7E) return j;  // the final byte
      if (c < 0x20 || c > 0x3F) return j - 1;  // broken off: drop what came
      ++j;
    }
    return s.size() - 1;
  }
  if (kind == ']' || kind == 'P' || kind == 'X' || kind == '^' || kind == '_') {
    for (++j; j < s.size(); ++j) {
      const unsigned char c = static_cast<unsigned char>(s[j]);
      if (c == kBel) return j;
      if (c == kEscByte && j + 1 < s.size() && s[j + 1] == '\\') return j + 1;
      if (c == '\r' || c == '\n') return j - 1;
    }
    return s.size() - 1;
  }
  // ESC, intermediate bytes, a final byte.
  while (j < s.size() && static_cast<unsigned char>(s[j]) >= 0x20 &&
         static_cast<unsigned char>(s[j]) <= 0x2F)
    ++j;
  if (j < s.size() && static_cast<unsigned char>(s[j]) >= 0x30 &&
      static_cast<unsigned char>(s[j]) <= 0x7E)
    return j;
  return j - 1;
}

}  // namespace

std::string CleanOutsideText(std::string_view s, bool keepLineEnds) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == kEscByte) {
      i = EscapeEnd(s, i);
      continue;
    }
    if (c == '\t') {
      out += ' ';
    } else if ((c == '\r' || c == '\n') && keepLineEnds) {
      out += char(c);
    } else if (!IsControl(c)) {
      out += char(c);
    }
  }
  return out;
}

std::string VisibleText(std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (IsControl(c)) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += char(c);
    }
  }
  return out;
}

}  // namespace fw
