// File-name texts of the command line: the character check, the split into
// specs, the wildcard matcher and the scan of a directory for matches.
#include "directory/filespec.h"

#include <algorithm>
#include <cstring>

#include "directory/dirfile.h"

namespace fw {

namespace {

// Characters that DOS file names cannot hold, in the order they are tested.
constexpr std::string_view kForbidden = ":/\\|^{}[]'\"`<>,~";

std::string_view Cut(std::string_view text) { return text.substr(0, kFileNameTextCap); }

// The scan reads entries in windows that start small and double while they
// are used up, so that a scan broken off after a few records reads little.
constexpr int32_t kFirstScanWindow = 16;
constexpr int32_t kLargestScanWindow = 256;

// Entry r of the file (1 <= r <= n) in the scan's window, which is read
// again when it does not hold r or when this program wrote to the entry
// file since it was read. Valid until the next call.
const uint8_t* ScanEntry(RecordFile& f, int32_t r, int32_t n) {
  EntryScan& w = Dir().scan;
  const bool current = w.handle == f.file.handle && w.writes == f.file.writes;
  if (!current || r < w.first || r >= w.first + w.count) {
    if (!current || w.nextSize == 0) {
      w.nextSize = kFirstScanWindow;
    } else if (r == w.first + w.count) {
      w.nextSize = std::min(w.nextSize * 2, kLargestScanWindow);
    }
    const int32_t count = std::min(w.nextSize, n - r + 1);
    const size_t rs = f.recordSize;
    if (w.bytes.size() < static_cast<size_t>(count) * rs) w.bytes.resize(static_cast<size_t>(count) * rs);
    w.handle = -1;  // a failed read leaves no window
    ReadAt(f.file, w.bytes.data(), RecordOffset(f, r), static_cast<uint32_t>(count * rs));
    w.handle = f.file.handle;
    w.writes = f.file.writes;
    w.first = r;
    w.count = count;
  }
  return w.bytes.data() + static_cast<size_t>(r - w.first) * f.recordSize;
}

// The specs a list holds, within its array.
int SpecCount(const FileSpecList& list) { return list.count < 0 ? 0 : std::min<int>(list.count, kMaxSpecs); }

}  // namespace

bool CheckFileNameText(std::string_view text) {
  const std::string_view t = Cut(text);
  bool bad = false;
  for (char c : kForbidden) bad = bad || t.find(c) != std::string_view::npos;
  // Positions from 1; 0 = none.
  const size_t s = t.find(' ') + 1;
  const size_t d = t.find('.') + 1;
  if (s == 0 && d != 0) {
    if (d > 9) {
      bad = true;  // more than 8 characters before the dot
    } else if (t.size() > 12) {
      bad = true;
    } else if (t.size() - d > 3) {
      bad = true;  // more than 3 characters after the first dot
    }
  }
  return !bad;
}

NamesPastLimit NamesBeyondLimit(std::string_view text) {
  NamesPastLimit past;
  size_t i = 0;
  bool seen = false;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    if (i >= text.size()) break;
    size_t end = text.find(' ', i);
    if (end == std::string_view::npos) end = text.size();
    if (seen) {
      ++past.after;
    } else if (end > kFileNameTextCap) {
      seen = true;
      past.first = std::string(text.substr(i, end - i));
      past.cut = i < kFileNameTextCap;
    }
    i = end;
  }
  return past;
}

bool HasWildcard(std::string_view text) { return text.find_first_of(" *?") != std::string_view::npos; }

void ParseFileSpecs(std::string_view text, FileSpecList& out) {
  const std::string_view t = Cut(text);
  out = FileSpecList{};
  int count = 1;
  size_t i = 0;  // from 0 here
  while (i < t.size() && count < kMaxSpecs) {
    std::string& spec = out.specs[count - 1];
    if (t[i] != ' ') {
      if (spec.size() < kSpecCap) spec += t[i];
      ++i;
      continue;
    }
    // A space ends a word: a word that passes the check becomes a spec, any
    // other is dropped. An empty word (a leading space, or spaces at the
    // end) is no spec either.
    if (!spec.empty() && CheckFileNameText(spec)) {
      ++count;
    } else {
      spec.clear();
    }
    ++i;
    while (i + 1 < t.size() && t[i] == ' ') ++i;
  }
  // A name that the 85 characters cut in two is no name of the text: its
  // start would select, or add, a file that nobody named.
  if (i >= t.size() && text.size() > kFileNameTextCap && text[kFileNameTextCap] != ' ' && t.back() != ' ')
    out.specs[count - 1].clear();
  if (out.specs[count - 1].empty()) --count;
  out.count = static_cast<int16_t>(count);
}

bool MatchWildcard(std::string_view name, std::string_view pattern) {
  // 1-based positions as the matcher is defined: no backtracking, a star
  // ends at the first occurrence of the character that follows it.
  const size_t np = pattern.size();
  const size_t nn = name.size();
  auto P = [&](size_t k) { return pattern[k - 1]; };
  auto N = [&](size_t k) { return name[k - 1]; };
  size_t i = 1, j = 1;
  bool ok = true;
  while (ok && i <= np && j <= nn) {
    const char c = P(i);
    if (c == '?') {
      ++i;
      ++j;
    } else if (c == '*') {
      ++i;
      if (i > np) {
        j = nn + 1;
      } else {
        while (j <= nn && N(j) != P(i)) ++j;
        if (j > nn) {
          ok = false;
        } else {
          ++i;
          ++j;
        }
      }
    } else {
      ok = N(j) == c;
      ++i;
      ++j;
    }
  }
  if (i == np && P(i) == '*') ++i;
  return ok && j == nn + 1 && i == np + 1;
}

bool MatchesAnySpec(std::string_view name, const FileSpecList& list) {
  const int specs = SpecCount(list);
  for (int k = 0; k < specs; ++k) {
    if (MatchWildcard(name, list.specs[k])) return true;
  }
  return false;
}

int32_t NextMatchingEntry(int32_t after, const FileSpecList& list, uint8_t* buffer) {
  RecordFile& f = Dir().entries;
  if (!f.isOpen) return 0;
  if (after < 0) after = 0;
  const int32_t n = RecordCount(f);
  if (after >= n) return 0;
  do {
    ++after;
    // The scan looks at the entries where its window holds them and copies
    // out only the one that matches.
    const uint8_t* entry = buffer;
    if (IsLocked(f) || f.recordSize != FileEntryView::kSize) {
      ReadEntry(after, buffer);
    } else {
      entry = ScanEntry(f, after, n);
    }
    if (ConstFileEntryView(entry).isFree()) continue;
    if (MatchesAnySpec(ConstFileEntryView(entry).nameBytes(), list)) {
      if (entry != buffer) std::memcpy(buffer, entry, f.recordSize);
      return after;
    }
  } while (after < n);
  return 0;
}

bool NamesOnly(const FileSpecList& list) {
  const int specs = SpecCount(list);
  for (int k = 0; k < specs; ++k) {
    if (HasWildcard(list.specs[k])) return false;
  }
  return true;
}

std::vector<int32_t> NamedEntries(const FileSpecList& list) {
  std::vector<int32_t> found;
  if (!Dir().entries.isOpen) return found;
  const int specs = SpecCount(list);
  uint8_t buffer[FileEntryView::kSize];
  for (int k = 0; k < specs; ++k) {
    const std::string& name = list.specs[k];
    // A name longer than the field never matches a stored one (the tree
    // key would be cut to the field).
    if (name.empty() || name.size() > static_cast<size_t>(FileEntryView::kNameCap)) continue;
    const RecordNumber r = FindListedEntry(name, buffer);
    if (r != 0) found.push_back(r);
  }
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

}  // namespace fw
