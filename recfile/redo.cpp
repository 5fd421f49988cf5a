// The redo record's codec: bytes to a record and back, and the question
// whether a file's bytes fit a record. No I/O.
#include "recfile/redo.h"

#include <algorithm>
#include <cstring>

#include "base/checksum.h"

namespace fw {

namespace {

// memcpy and memset for runs that may be empty (an empty vector's data()
// may be null, which the C functions do not allow even for no bytes).
void CopyBytes(void* to, const void* from, size_t n) {
  if (n != 0) std::memcpy(to, from, n);
}
void FillBytes(void* to, int value, size_t n) {
  if (n != 0) std::memset(to, value, n);
}

// The region a write lies in (regions ascending), or -1.
int RegionOf(const RedoRecord& rec, int64_t offset, size_t length) {
  // Finds the last region that starts at or before the offset, then asks that the write end inside
  // it. With regions 100..110 and 200..220, offset 105 with length 5 gives 0, but with length 6 it
  // runs past 110 and gives -1. The search relies on ascending regions, which DecodeBody enforces.
  auto it = std::upper_bound(rec.regions.begin(), rec.regions.end(), offset,
                             [](int64_t o, const RedoRegion& r) { return o < r.offset; });
  if (it == rec.regions.begin()) return -1;
  --it;
  if (offset + int64_t(length) > it->offset + int64_t(it->length)) return -1;
  return int(it - rec.regions.begin());
}

// The regions' bytes laid end to end, with a mark of which are there.
struct Flat {
  // Where each region starts in the flat arrays: lengths 10 and 20 give 0 and 10.
  std::vector<size_t> base;  // per region
  // A byte with present 0 lies past the region's before bytes, so its value of 0 is only filler
  // and must not be compared as content.
  std::vector<uint8_t> value, present;
};

Flat FlatBefore(const RedoRecord& rec) {
  Flat f;
  size_t n = 0;
  for (const RedoRegion& r : rec.regions) {
    f.base.push_back(n);
    n += r.length;
  }
  f.value.assign(n, 0);
  f.present.assign(n, 0);
  for (size_t i = 0; i < rec.regions.size(); ++i) {
    const RedoRegion& r = rec.regions[i];
    CopyBytes(f.value.data() + f.base[i], r.before.data(), r.before.size());
    FillBytes(f.present.data() + f.base[i], 1, r.before.size());
  }
  return f;
}

}  // namespace

// The extension moves into the name, so DATA.DAT gives DATA-DAT.FWJ and files that differ only by
// extension get separate journals. A dot counts only after the last separator: a.b/FILE has no
// extension and gives a.b/FILE-.FWJ.
std::string RedoJournalPath(const std::string& recordFilePath) {
  const size_t slash = recordFilePath.find_last_of("/\\:");
  const size_t dot = recordFilePath.find_last_of('.');
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  if (!hasExtension) return recordFilePath + "-.FWJ";
  return recordFilePath.substr(0, dot) + "-" + recordFilePath.substr(dot + 1) + ".FWJ";
}

namespace {

std::vector<uint8_t> Encode(const RedoRecord& rec, bool pair) {
  // The full size is summed first so that the buffer is allocated once; the views below point into
  // it and would dangle if it grew.
  size_t size = RedoHeaderView::kSize;
  for (const RedoRegion& r : rec.regions) size += RedoRegionView::kSize + r.before.size();
  for (const RedoWrite& w : rec.writes) size += RedoWriteView::kSize + w.bytes.size();
  std::vector<uint8_t> out(size, 0);
  const RedoHeaderView h(out.data());
  if (pair) {
    h.setPairMagic();
  } else {
    h.setMagic();
  }
  h.setLength(static_cast<uint32_t>(size));
  h.setRegions(static_cast<uint32_t>(rec.regions.size()));
  h.setWrites(static_cast<uint32_t>(rec.writes.size()));
  // A negative file length is stored as 0, since the field is unsigned.
  h.setFileLength(static_cast<uint32_t>(std::max<int64_t>(rec.fileLength, 0)));
  size_t at = RedoHeaderView::kSize;
  for (const RedoRegion& r : rec.regions) {
    const RedoRegionView v(out.data() + at);
    v.setOffset(static_cast<uint32_t>(r.offset));
    v.setLength(r.length);
    v.setBeforeLength(static_cast<uint32_t>(r.before.size()));
    at += RedoRegionView::kSize;
    if (!r.before.empty()) CopyBytes(out.data() + at, r.before.data(), r.before.size());
    at += r.before.size();
  }
  for (const RedoWrite& w : rec.writes) {
    const RedoWriteView v(out.data() + at);
    v.setOffset(static_cast<uint32_t>(w.offset));
    v.setLength(static_cast<uint32_t>(w.bytes.size()));
    at += RedoWriteView::kSize;
    if (!w.bytes.empty()) CopyBytes(out.data() + at, w.bytes.data(), w.bytes.size());
    at += w.bytes.size();
  }
  // Comes last because the checksum runs over everything from kChecked to the end, including the
  // counts and bodies filled in above.
  const size_t checked = RedoHeaderView::kChecked;
  h.setChecksum(Crc32(out.data() + checked, out.size() - checked));
  return out;
}

// The record at the start of bytes (its magic already checked); `used`
// receives its length.
bool DecodeBody(const std::vector<uint8_t>& bytes, RedoRecord& rec, size_t& used) {
  // On failure rec may hold the regions and writes read so far, so callers must go by the return
  // value alone.
  rec = RedoRecord{};
  if (bytes.size() < size_t(RedoHeaderView::kSize)) return false;
  const ConstRedoHeaderView h(bytes.data());
  const size_t length = h.length();
  used = length;
  // Bytes after the record are allowed here, because in a pair the partner's record follows the
  // lead's.
  if (length < size_t(RedoHeaderView::kSize) || length > bytes.size()) return false;
  const size_t checked = RedoHeaderView::kChecked;
  if (h.checksum() != Crc32(bytes.data() + checked, length - checked)) return false;
  const size_t regions = h.regions(), writes = h.writes();
  // Bounds the counts by what the record could hold; dividing rather than multiplying keeps a huge
  // count from overflowing.
  if (regions > length / RedoRegionView::kSize || writes > length / RedoWriteView::kSize) return false;
  // Each write lies in one region and each region must be covered by writes, so a record with more
  // regions than writes cannot be valid.
  if (writes > kRedoMostWrites || regions > writes) return false;
  rec.fileLength = h.fileLength();
  size_t at = RedoHeaderView::kSize;
  // Starts at -1 so that a first region at offset 0 passes the test below.
  int64_t lastEnd = -1;
  size_t regionBytes = 0, writeBytes = 0;
  for (size_t i = 0; i < regions; ++i) {
    // The subtraction cannot wrap: at starts no higher than length and moves on only after a check
    // that enough bytes remain.
    if (length - at < size_t(RedoRegionView::kSize)) return false;
    const ConstRedoRegionView v(bytes.data() + at);
    at += RedoRegionView::kSize;
    const size_t n = v.length(), before = v.beforeLength();
    if (before > n || n == 0 || length - at < before) return false;
    const int64_t offset = v.offset();
    // Regions must ascend with a gap of at least one byte: after 100..110 the next may start at
    // 111, not at 110. The end must also fit in 32 bits.
    if (offset <= lastEnd || offset + int64_t(n) > int64_t{0xFFFFFFFF}) return false;
    regionBytes += n;
    // Checked before the coverage map is allocated, so the record's lengths cannot ask for more
    // than this limit.
    if (regionBytes > kRedoMostWriteBytes) return false;
    RedoRegion r;
    r.offset = offset;
    r.length = static_cast<uint32_t>(n);
    r.before.assign(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + before));
    at += before;
    lastEnd = offset + int64_t(n);
    rec.regions.push_back(std::move(r));
  }
  // One mark per region byte, set to 1 by each write that covers it.
  std::vector<uint8_t> made;
  size_t total = 0;
  for (const RedoRegion& r : rec.regions) total += r.length;
  made.assign(total, 0);
  std::vector<size_t> base;
  for (size_t i = 0, n = 0; i < rec.regions.size(); n += rec.regions[i].length, ++i) base.push_back(n);
  for (size_t i = 0; i < writes; ++i) {
    if (length - at < size_t(RedoWriteView::kSize)) return false;
    const ConstRedoWriteView v(bytes.data() + at);
    at += RedoWriteView::kSize;
    const size_t n = v.length();
    if (n == 0 || length - at < n) return false;
    writeBytes += n;
    if (writeBytes > kRedoMostWriteBytes) return false;
    const int r = RegionOf(rec, v.offset(), n);
    if (r < 0) return false;
    FillBytes(made.data() + base[size_t(r)] + size_t(v.offset() - rec.regions[size_t(r)].offset), 1, n);
    rec.writes.push_back({v.offset(), std::vector<uint8_t>(bytes.begin() + std::ptrdiff_t(at),
                                                           bytes.begin() + std::ptrdiff_t(at + n))});
    at += n;
  }
  // A region byte that no write covers makes the record invalid, so after decoding, the writes
  // alone determine the regions' final content.
  if (std::find(made.begin(), made.end(), uint8_t{0}) != made.end()) return false;
  return at == length;
}

}  // namespace

std::vector<uint8_t> EncodeRedo(const RedoRecord& rec) { return Encode(rec, false); }

// The lead goes first under the pair magic and the partner follows as an ordinary record; the
// lead's stored length tells the decoder where the partner starts.
std::vector<uint8_t> EncodeRedoPair(const RedoRecord& lead, const RedoRecord& partner) {
  std::vector<uint8_t> out = Encode(lead, true);
  const std::vector<uint8_t> second = Encode(partner, false);
  out.insert(out.end(), second.begin(), second.end());
  return out;
}

bool DecodeRedo(const std::vector<uint8_t>& bytes, RedoRecord& rec) {
  rec = RedoRecord{};
  if (bytes.size() < size_t(RedoHeaderView::kSize) || !ConstRedoHeaderView(bytes.data()).hasMagic()) return false;
  size_t used = 0;
  return DecodeBody(bytes, rec, used);
}

// Looks at size and magic only; a damaged pair still answers true here and fails in
// DecodeRedoPair.
bool IsRedoPair(const std::vector<uint8_t>& bytes) {
  return bytes.size() >= size_t(RedoHeaderView::kSize) && ConstRedoHeaderView(bytes.data()).hasPairMagic();
}

bool DecodeRedoPair(const std::vector<uint8_t>& bytes, RedoRecord& lead, RedoRecord& partner) {
  partner = RedoRecord{};
  if (!IsRedoPair(bytes)) return false;
  size_t used = 0;
  // Both halves must decode. If the partner fails, lead is already filled, yet the result is false
  // and neither may be used.
  if (!DecodeBody(bytes, lead, used)) return false;
  const std::vector<uint8_t> rest(bytes.begin() + std::ptrdiff_t(used), bytes.end());
  return DecodeRedo(rest, partner);
}

// Gives each region's final bytes: the before bytes, zeros up to the region's length, then the
// writes in order, so that where two overlap the later one wins.
std::vector<std::vector<uint8_t>> RedoAfter(const RedoRecord& rec) {
  std::vector<std::vector<uint8_t>> out;
  for (const RedoRegion& r : rec.regions) {
    std::vector<uint8_t> b(r.length, 0);
    CopyBytes(b.data(), r.before.data(), r.before.size());
    out.push_back(std::move(b));
  }
  for (const RedoWrite& w : rec.writes) {
    const int r = RegionOf(rec, w.offset, w.bytes.size());
    if (r < 0) continue;
    CopyBytes(out[size_t(r)].data() + (w.offset - rec.regions[size_t(r)].offset), w.bytes.data(), w.bytes.size());
  }
  return out;
}

// True when the disk shows the writes made in order and stopped at some point, possibly partway
// through one. Each disk entry holds what was read of that region, shorter where the file ends.
// With before AAAA and writes BB at 0 and CC at 2, BBCA fits, while AACA does not, as the second
// write shows without the first.
bool RedoFits(const RedoRecord& rec, const std::vector<std::vector<uint8_t>>& disk) {
  if (disk.size() != rec.regions.size()) return false;
  Flat s = FlatBefore(rec);
  std::vector<uint8_t> d(s.value.size(), 0), dp(s.value.size(), 0);
  for (size_t i = 0; i < rec.regions.size(); ++i) {
    if (disk[i].size() > rec.regions[i].length) return false;
    CopyBytes(d.data() + s.base[i], disk[i].data(), disk[i].size());
    FillBytes(dp.data() + s.base[i], 1, disk[i].size());
  }
  const auto differs = [&](size_t i) { return s.present[i] != dp[i] || (dp[i] && s.value[i] != d[i]); };
  // The number of bytes where the disk differs from the simulated state. It is adjusted per write,
  // which saves comparing all regions again after each one.
  size_t count = 0;
  for (size_t i = 0; i < d.size(); ++i) count += differs(i);
  for (const RedoWrite& w : rec.writes) {
    // The disk equals the state after the writes applied so far, so the change stopped exactly
    // between two writes.
    if (count == 0) return true;
    const int r = RegionOf(rec, w.offset, w.bytes.size());
    if (r < 0) return false;
    const size_t from = s.base[size_t(r)] + size_t(w.offset - rec.regions[size_t(r)].offset);
    // This write cut short: outside it all is as the writes before made
    // it, inside it each byte is old or new.
    size_t inside = 0;
    bool mixed = true;
    for (size_t j = 0; j < w.bytes.size(); ++j) {
      const size_t i = from + j;
      inside += differs(i);
      // A byte missing from the disk is accepted only if the state lacks it too, as when an append
      // was cut short.
      mixed = mixed && ((!dp[i] && !s.present[i]) || (dp[i] && (d[i] == w.bytes[j] || (s.present[i] && d[i] == s.value[i]))));
    }
    if (count == inside && mixed) return true;
    // Applies the whole write to the state; each byte's old difference is taken out of the count
    // before the new one is added.
    for (size_t j = 0; j < w.bytes.size(); ++j) {
      const size_t i = from + j;
      count -= differs(i);
      s.value[i] = w.bytes[j];
      s.present[i] = 1;
      count += differs(i);
    }
  }
  return count == 0;
}

// Judges each byte by itself, without asking that earlier writes arrived first, so the AACA that
// RedoFits refuses passes here.
bool RedoFitsAnyOrder(const RedoRecord& rec, const std::vector<std::vector<uint8_t>>& disk) {
  if (disk.size() != rec.regions.size()) return false;
  const Flat s = FlatBefore(rec);
  // Per byte of the regions: the disk's byte matches one of its candidates.
  std::vector<uint8_t> d(s.value.size(), 0), dp(s.value.size(), 0), ok(s.value.size(), 0);
  for (size_t i = 0; i < rec.regions.size(); ++i) {
    // A disk shorter than the before bytes is refused, so a byte missing below can only lie past
    // the old end.
    if (disk[i].size() > rec.regions[i].length || disk[i].size() < rec.regions[i].before.size()) return false;
    CopyBytes(d.data() + s.base[i], disk[i].data(), disk[i].size());
    FillBytes(dp.data() + s.base[i], 1, disk[i].size());
  }
  for (size_t i = 0; i < d.size(); ++i) {
    // Past the old end a zero is accepted as well, for a file that has grown without its new data.
    ok[i] = !dp[i] || (s.present[i] ? d[i] == s.value[i] : d[i] == 0);
  }
  for (const RedoWrite& w : rec.writes) {
    const int r = RegionOf(rec, w.offset, w.bytes.size());
    if (r < 0) return false;
    const size_t from = s.base[size_t(r)] + size_t(w.offset - rec.regions[size_t(r)].offset);
    for (size_t j = 0; j < w.bytes.size(); ++j) ok[from + j] |= dp[from + j] && d[from + j] == w.bytes[j];
  }
  return std::find(ok.begin(), ok.end(), uint8_t{0}) == ok.end();
}

}  // namespace fw
