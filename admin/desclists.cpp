/*
 * Turns the raw bytes of description files into clean lines and structured descriptions, and
 * writes lists back out. Both readers cut at the first ^Z, run the rest through CleanOutsideText
 * and split it with SplitLines; a list then goes to the parser of its kind, which fills the
 * caller's map through AddEntry. WriteDescriptionList has to stay in step with the two parsers,
 * because its quotes and bars are what they read back.
 */
#include "admin/desclists.h"

#include <cstring>

#include "base/text.h"

namespace fw::admin {
namespace {

constexpr char kCtrlD = 4, kCtrlZ = 26, kEsc = 27;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool BlankLine(const std::string& s) {
  for (char c : s)
    if (!IsBlank(c)) return false;
  return true;
}

// CR LF counts as one line end. A last line without an end is kept, but a final line end adds no
// empty line: "a", CR LF, CR LF, "b", LF gives "a", "" and "b".
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(line);
      line.clear();
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// A SAUCE record: 128 bytes at the end starting "SAUCE00"; its byte 104
// counts the 64-byte lines of a comment block "COMNT" in front of it.
void DropSauce(std::string& bytes) {
  if (bytes.size() < 128) return;
  size_t at = bytes.size() - 128;
  if (bytes.compare(at, 7, "SAUCE00") != 0) return;
  size_t comments = static_cast<unsigned char>(bytes[at + 104]);
  // With 2 comment lines the block is 5 + 128 = 133 bytes, so in a file of 1000 bytes the record
  // starts at 872 and the text ends at 739. The test at >= block keeps the subtraction from
  // wrapping below zero.
  size_t block = 5 + 64 * comments;
  if (comments > 0 && at >= block && bytes.compare(at - block, 5, "COMNT") == 0) at -= block;
  bytes.resize(at);
}

bool HasBinary(const std::string& bytes) {
  for (unsigned char c : bytes) {
    if (c >= 32 || c == '\t' || c == '\r' || c == '\n' || c == kEsc) continue;
    return true;
  }
  return false;
}

// emplace leaves an existing name alone, so the first entry wins, also over lists parsed earlier
// into the same map.
void AddEntry(std::map<std::string, std::vector<std::string>>& out, const std::string& name,
              std::vector<std::string> lines) {
  if (name.empty()) return;
  out.emplace(Upper(name), std::move(lines));
}

// A line starting with a non-blank opens an entry, and indented lines continue it: "GAME.ZIP  A
// game" followed by "   | More" gives "A game" and "More". After a separator inEntry is false, so
// indented text there is dropped until the next name. The last entry has no line after it to close
// it, hence the final finish().
void ParseFilesBbs(const std::vector<std::string>& lines,
                   std::map<std::string, std::vector<std::string>>& out) {
  std::string name;
  std::vector<std::string> desc;
  bool inEntry = false;
  auto finish = [&] {
    if (inEntry) AddEntry(out, name, desc);
    inEntry = false;
    desc.clear();
  };
  for (const std::string& line : lines) {
    if (BlankLine(line) || line[0] == '-') {
      // Empty and separator lines end an entry; they describe nothing.
      finish();
      continue;
    }
    if (IsBlank(line[0])) {
      if (!inEntry) continue;  // a comment in front of the entries
      size_t i = 0;
      while (i < line.size() && IsBlank(line[i])) ++i;
      // A bar or plus marks the line; one blank after it is its padding.
      if (i < line.size() && (line[i] == '|' || line[i] == '+')) {
        ++i;
        if (i < line.size() && line[i] == ' ') ++i;
      }
      desc.push_back(line.substr(i));
      continue;
    }
    finish();
    size_t i = 0;
    while (i < line.size() && !IsBlank(line[i])) ++i;
    name = line.substr(0, i);
    while (i < line.size() && IsBlank(line[i])) ++i;
    desc.push_back(line.substr(i));
    inEntry = true;
  }
  finish();
}

void ParseDescriptIon(const std::vector<std::string>& lines,
                      std::map<std::string, std::vector<std::string>>& out) {
  for (const std::string& line : lines) {
    if (BlankLine(line)) continue;
    std::string name;
    size_t i = 0;
    if (line[0] == '"') {
      size_t close = line.find('"', 1);
      // A quoted name without its closing quote has no certain end, so the line is skipped.
      if (close == std::string::npos) continue;
      name = line.substr(1, close - 1);
      i = close + 1;
    } else {
      while (i < line.size() && !IsBlank(line[i])) ++i;
      name = line.substr(0, i);
    }
    while (i < line.size() && IsBlank(line[i])) ++i;
    AddEntry(out, name, {line.substr(i)});
  }
}

}  // namespace

std::vector<std::string> DescriptionTextLines(std::string bytes, bool ansi) {
  // The record is found by its distance from the end, so it must go before the ^Z cut moves that
  // end.
  DropSauce(bytes);
  size_t eof = bytes.find(kCtrlZ);
  if (eof != std::string::npos) bytes.resize(eof);
  // FILE_ID.ANS is where colour sequences are expected, but every source
  // loses its escape sequences and control bytes alike.
  (void)ansi;
  return SplitLines(CleanOutsideText(bytes, true));
}

Description SplitDescription(const std::vector<std::string>& lines) {
  Description d;
  size_t i = 0;
  while (i < lines.size() && BlankLine(lines[i])) ++i;
  if (i == lines.size()) return d;
  d.present = true;
  d.shortText = CleanOutsideText(lines[i], false);
  StrTrim(d.shortText);
  // What is cut off here is lost; it does not move into the long lines.
  if (d.shortText.size() > kShortCap) d.shortText.resize(kShortCap);
  for (++i; i < lines.size() && d.longLines.size() < kLongLinesMax; ++i)
    d.longLines.push_back(CleanOutsideText(lines[i], false).substr(0, kLongLineCap));
  while (!d.longLines.empty() && BlankLine(d.longLines.back())) d.longLines.pop_back();
  return d;
}

bool ParseDescriptionList(std::string bytes, ListKind kind,
                          std::map<std::string, std::vector<std::string>>& out,
                          std::string& error) {
  size_t eof = bytes.find(kCtrlZ);
  if (eof != std::string::npos) bytes.resize(eof);
  if (kind == ListKind::kDescriptIon) {
    // From a ^D to the line's end is other programs' data, binary or not.
    std::string kept;
    bool skipping = false;
    for (char c : bytes) {
      if (c == '\r' || c == '\n') skipping = false;
      if (c == kCtrlD) skipping = true;
      if (!skipping) kept += c;
    }
    bytes = std::move(kept);
  }
  // This has to follow the ^D removal, as ^D itself counts as binary, and precede
  // CleanOutsideText, which would take out the control bytes it looks for.
  if (HasBinary(bytes)) {
    error = "holds binary bytes, not a description list";
    return false;
  }
  std::vector<std::string> lines = SplitLines(CleanOutsideText(bytes, true));
  if (kind == ListKind::kFilesBbs)
    ParseFilesBbs(lines, out);
  else
    ParseDescriptIon(lines, out);
  return true;
}

std::string WriteDescriptionList(const std::vector<DescribedFile>& entries, ListKind kind) {
  std::string out;
  for (const DescribedFile& e : entries) {
    std::string name = e.name;
    if (kind == ListKind::kDescriptIon) {
      // Unquoted, the name would end at its first space when read back.
      if (name.find(' ') != std::string::npos) name = "\"" + name + "\"";
      out += name + " " + e.shortText + "\r\n";
      continue;
    }
    if (name.size() < 12) name.append(12 - name.size(), ' ');
    out += name + " " + e.shortText + "\r\n";
    // The bar keeps an empty long line from being blank, which would end the entry in
    // ParseFilesBbs. The 13 blanks are the padded name and its space.
    for (const std::string& line : e.longLines) out += std::string(13, ' ') + "| " + line + "\r\n";
  }
  return out;
}

}  // namespace fw::admin
