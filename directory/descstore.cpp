// Long descriptions: every line is packed (letter groups, runs, folded
// spaces), ended by a CR, and the stream is cut into 250-byte pieces, one
// per 256-byte block of the description file.
#include "directory/descstore.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_set>

#include "base/coding.h"
#include "recfile/freechain.h"

namespace fw {

namespace {

constexpr size_t kLineCap = 255;
constexpr uint8_t kRunMark = 1;
constexpr uint8_t kLF = 10;
constexpr uint8_t kCR = 13;
constexpr uint8_t kSpace = 32;
constexpr uint8_t kFolded = 128;
constexpr uint8_t kFlagSpaces = 2;
constexpr uint8_t kFlagGroups = 4;
constexpr uint8_t kFreeBlock = DescriptionBlockView::kFreeBlock;

// Letter groups by code; codes 13 and 26 stand for themselves.
constexpr std::string_view kGroups[32] = {
    "",   "",   "",   "th", "he", "in",  "es",  "re",  "an",  "te",  "er",
    "or", "to", "",   "le", "CR", "se",  "ou",  "at",  "is",  "nd",  "il",
    "en", "co", "ed", "ti", "",   "it",  "the", "you", "and", "ing"};

bool IsGroupCode(uint8_t c) { return c >= 3 && c <= 31 && c != 13 && c != 26; }

// Bytes that stop the letter coding of a line: they would read as codes.
bool IsControl(uint8_t c) {
  return (c >= 3 && c <= 12) || (c >= 14 && c <= 25) || (c >= 27 && c <= 31);
}

bool IsFlagsByte(uint8_t c) { return c >= 2 && c <= 6; }

uint8_t At(const std::string& s, size_t i) { return static_cast<uint8_t>(s[i]); }

// The packing proper, on a line that holds no CR, LF or byte 1.
std::string PackMended(std::string line) {
  bool control = false;
  for (char ch : line) control = control || IsControl(static_cast<uint8_t>(ch));
  uint8_t flags = 0;

  // Letter groups, the triples first; every occurrence of one group is coded
  // before the next group is tried.
  if (!control) {
    for (int code = 31; code >= 3; --code) {
      if (code == 13 || code == 26) continue;
      const std::string_view text = kGroups[code];
      for (size_t p = line.find(text); p != std::string::npos; p = line.find(text)) {
        line.replace(p, text.size(), 1, static_cast<char>(code));
        flags |= kFlagGroups;
      }
    }
  }

  // Runs of four or more equal bytes that start at least four bytes before
  // the end of the line become 01 n c; a count of 13 is written as 0.
  for (size_t i = 0; i + 5 <= line.size();) {
    const uint8_t c = At(line, i);
    if (At(line, i + 1) == c && At(line, i + 2) == c && At(line, i + 3) == c) {
      size_t j = i + 3;
      while (j + 1 < line.size() && At(line, j + 1) == c) ++j;
      const size_t n = j - i + 1;
      const char marker[3] = {static_cast<char>(kRunMark),
                              static_cast<char>(n == kCR ? 0 : n), static_cast<char>(c)};
      line.replace(i, n, marker, 3);
      i += 3;
    } else {
      ++i;
    }
  }

  // Spaces are folded into the high bit of the byte after them, unless some
  // byte (a text byte or a run count) already has that bit set.
  bool high = false;
  for (char ch : line) high = high || static_cast<uint8_t>(ch) >= kFolded;
  if (!high) {
    std::string folded;
    folded.reserve(line.size());
    bool any = false;
    size_t p = 0;
    for (; p < line.size(); ++p) {
      if (At(line, p) != kSpace) {
        folded += line[p];
        continue;
      }
      if (p + 1 == line.size()) break;  // a space that ends the line stays
      ++p;
      folded += static_cast<char>(At(line, p) + kFolded);
      any = true;
    }
    folded.append(line, p, std::string::npos);
    if (any) {
      line = std::move(folded);
      flags |= kFlagSpaces;
    }
  }

  if (flags != 0) {
    line.insert(line.begin(), static_cast<char>(flags));
  } else if (!line.empty() && IsFlagsByte(At(line, 0))) {
    // Without a flags byte a leading 2 to 6 would be read as one: write it
    // as a run of one, which every reader expands back.
    const char marker[2] = {static_cast<char>(kRunMark), 1};
    line.insert(0, marker, 2);
  }
  return line;
}

}  // namespace

void PackLine(std::string& line) {
  if (line.size() > kLineCap) line.resize(kLineCap);
  // CR ends a packed line and LF a text line, and a byte 1 always reads as a
  // run marker: none of them can be kept, each is stored as a space.
  for (char& ch : line) {
    const uint8_t c = static_cast<uint8_t>(ch);
    if (c == kRunMark || c == kLF || c == kCR) ch = static_cast<char>(kSpace);
  }
  std::string packed = PackMended(line);
  if (packed.size() > kLineCap) {
    // Only a long line that starts with a byte 2 to 6 and packs to no
    // shorter form gets here: no reader could restore that byte in 255
    // bytes, so it is stored as a space.
    line[0] = static_cast<char>(kSpace);
    packed = PackMended(line);
  }
  line = std::move(packed);
}

void UnpackLine(std::string& line) {
  if (line.size() > kLineCap) line.resize(kLineCap);
  uint8_t flags = 0;
  if (!line.empty() && IsFlagsByte(At(line, 0))) {
    flags = At(line, 0);
    line.erase(0, 1);
  }

  if (flags & kFlagSpaces) {
    std::string out;
    out.reserve(kLineCap);
    for (size_t i = 0; i < line.size() && out.size() < kLineCap; ++i) {
      const uint8_t c = At(line, i);
      if (c >= kFolded) {
        out += static_cast<char>(kSpace);
        if (out.size() < kLineCap) out += static_cast<char>(c - kFolded);
      } else {
        out += static_cast<char>(c);
      }
    }
    line = std::move(out);
  }

  // Runs. The room left for a run does not count the three marker bytes
  // that the run replaces, so a run can fill the line to 255 bytes.
  for (size_t p = line.find(static_cast<char>(kRunMark)); p != std::string::npos && p + 2 < line.size();
       p = line.find(static_cast<char>(kRunMark))) {
    size_t n = At(line, p + 1);
    if (n == 0) n = kCR;
    const size_t room = kLineCap - (line.size() - 3);
    if (n > room) n = room;
    line.replace(p, 3, n, line[p + 2]);
  }

  if (flags & kFlagGroups) {
    std::string out;
    out.reserve(kLineCap);
    for (size_t i = 0; i < line.size() && out.size() < kLineCap; ++i) {
      const uint8_t c = At(line, i);
      if (IsGroupCode(c)) {
        out += kGroups[c];
      } else {
        out += static_cast<char>(c);
      }
    }
    if (out.size() > kLineCap) out.resize(kLineCap);
    line = std::move(out);
  }
}

namespace {

using V = DescriptionBlockView;

// Cuts the byte stream of a chain into blocks as it is appended. The header
// is held, so NextFreeRecord names the block that the next allocation gives.
struct ChainWriter {
  RecordFile& file;
  uint8_t block[V::kSize] = {};
  std::string pending;
  RecordNumber first = 0;
  RecordNumber current = 0;

  explicit ChainWriter(RecordFile& f) : file(f) {}

  void Append(std::string_view bytes) {
    while (!bytes.empty()) {
      const size_t take = std::min(bytes.size(), size_t(V::kTextCap) - pending.size());
      pending.append(bytes.substr(0, take));
      bytes.remove_prefix(take);
      if (pending.size() == size_t(V::kTextCap)) Flush(false);
    }
  }

  void SetLink(RecordNumber r, RecordNumber next) {
    uint8_t b[V::kSize];
    ReadRecord(file, r, b);
    DescriptionBlockView(b).setNextBlock(next);
    WriteRecord(file, r, b);
  }

  void Flush(bool last) {
    const RecordNumber b = AllocateRecord(file);
    const RecordNumber next = last ? 0 : NextFreeRecord(file);
    std::memset(block, 0, sizeof block);
    DescriptionBlockView view(block);
    view.setRefCount(1);
    view.setText(pending);
    view.setNextBlock(next);
    WriteRecord(file, b, block);
    current = b;
    if (first == 0) first = b;
    pending.clear();
  }

  void Finish() {
    if (!pending.empty()) {
      Flush(true);
    } else if (current != 0) {
      SetLink(current, 0);  // the stream ended at a block boundary
    }
  }
};

bool InChain(RecordFile& file, RecordNumber b) { return b >= 1 && b <= RecordCount(file); }

}  // namespace

RecordNumber WriteDescriptionChain(RecordFile& file, const TextLineList* list) {
  if (list == nullptr || list->count <= 0) return 0;
  if (!HoldHeader(file, 25)) return 0;
  ChainWriter writer(file);
  for (int i = 1; i <= list->count; ++i) {
    std::string line = GetLine(list, i);
    PackLine(line);
    writer.Append(line);
    writer.Append(std::string_view("\r", 1));
  }
  writer.Finish();
  ReleaseHeader(file);
  return writer.first;
}

TextLineList* ReadDescriptionChain(RecordFile& file, RecordNumber first) {
  TextLineList* list = NewLineList();
  try {
    std::string acc;
    uint8_t block[V::kSize];
    // A block met twice means the links lead back into the chain: the walk
    // ends there, so every block is read at most once.
    std::unordered_set<RecordNumber> seen;
    for (RecordNumber b = first; InChain(file, b) && seen.insert(b).second;
         b = ConstDescriptionBlockView(block).nextBlock()) {
      ReadRecord(file, b, block);
      const std::string_view text = ConstDescriptionBlockView(block).text();
      for (size_t i = 0; i < text.size(); ++i) {
        if (static_cast<uint8_t>(text[i]) != kCR) {
          if (acc.size() < kLineCap) acc += static_cast<char>(text[i]);
          continue;
        }
        UnpackLine(acc);
        if (acc != std::string_view("\0", 1)) AddLine(list, acc);
        acc.clear();
      }
    }
  } catch (...) {
    DisposeLineList(list);
    throw;
  }
  return list;
}

void ReleaseDescriptionChain(RecordFile& file, RecordNumber first) {
  if (!HoldHeader(file, 15)) return;
  uint8_t block[V::kSize];
  std::unordered_set<RecordNumber> seen;
  for (RecordNumber b = first; InChain(file, b) && seen.insert(b).second;
       b = ConstDescriptionBlockView(block).nextBlock()) {
    ReadRecord(file, b, block);
    // A free block is on the free chain already; releasing it again would
    // tie that chain into a loop. The walk stops there.
    const DescriptionBlockView view(block);
    if (view.refCount() == kFreeBlock) break;
    if (view.refCount() > 1) {
      view.setRefCount(uint8_t(view.refCount() - 1));
      WriteRecord(file, b, block);
    } else {
      ReleaseRecord(file, b);
    }
  }
  ReleaseHeader(file);
}

}  // namespace fw
