// Text and number helpers.
#include "base/text.h"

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

std::string DosTextToUtf8(std::string_view s) {
  // The upper half of code page 437, sixteen characters a row, 0x80 first.
  static const std::string_view kUpper =
      "ÇüéâäàåçêëèïîìÄÅ"
      "ÉæÆôöòûùÿÖÜ¢£¥₧ƒ"
      "áíóúñÑªº¿⌐¬½¼¡«»"
      "░▒▓│┤╡╢╖╕╣║╗╝╜╛┐"
      "└┴┬├─┼╞╟╚╔╩╦╠═╬╧"
      "╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"
      "αßΓπΣσµτΦΘΩδ∞φε∩"
      "≡±≥≤⌠⌡÷≈°∙·√ⁿ²■ ";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (c < 128) {
      out += char(c);
      continue;
    }
    // Find the (c - 128)th character of kUpper (one to three bytes each).
    size_t at = 0;
    for (int k = c - 128; k > 0; --k) {
      do ++at;
      while (at < kUpper.size() && (static_cast<unsigned char>(kUpper[at]) & 0xC0) == 0x80);
    }
    size_t end = at + 1;
    while (end < kUpper.size() && (static_cast<unsigned char>(kUpper[end]) & 0xC0) == 0x80) ++end;
    out.append(kUpper.substr(at, end - at));
  }
  return out;
}

}  // namespace fw
