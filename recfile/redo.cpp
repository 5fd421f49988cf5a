// Held writes of a locked record file, their write-back through the redo
// journal, and the finishing of a redo record that a killed run left.
#include "recfile/redo.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>

#include "base/checksum.h"
#include "host/dos.h"
#include "recfile/journal.h"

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

}  // namespace

using Runs = std::map<int64_t, std::vector<uint8_t>>;  // start -> bytes, disjoint

struct HeldWrites {
  BinaryFile* file = nullptr;
  bool holding = false;
  struct Op {
    int64_t position = 0;
    uint32_t count = 0;
    size_t at = 0;  // in bytes
    bool commit = false;
  };
  std::vector<Op> ops;         // in the order they were made
  std::vector<uint8_t> bytes;  // of the writes
  Runs image;                  // the file as the writes make it
  Runs clean;                  // bytes read from the disk inside the lock
  size_t cleanBytes = 0;
  int64_t diskLength = -1;     // as last looked up inside the lock
  // The journal, kept open from the first change that needs it to the
  // close, with this run's mark on it (a lock on one byte of kOwnerMarks).
  BinaryFile journal;
  int64_t mark = -1;
};

namespace {

// Held bytes beyond which a change is written back while the lock lasts.
constexpr size_t kHeldLimit = size_t{32} << 20;
// Bytes read inside one lock that are kept as the "before" of the regions.
constexpr size_t kCleanLimit = size_t{4} << 20;
// Regions this close together have their old bytes read in one transfer.
constexpr int64_t kJoinGap = 4096;
// The longest redo record that is read back.
constexpr int64_t kLongestRecord = int64_t{256} << 20;
// Every run that keeps a journal open locks one byte from here on it; the
// journal file is removed only by one that can lock all of them (no run
// keeps it open then). Nothing is ever written there.
constexpr int64_t kOwnerMarks = int64_t{1} << 40;
constexpr int64_t kOwnerSpan = int64_t{1} << 32;

struct Registry {
  std::vector<std::unique_ptr<HeldWrites>> all;
  int holding = 0;
  bool recoverOnOpen = true;
  uint32_t markSeed = 0;
};
Registry& Reg() {
  static Registry r;
  return r;
}

HeldWrites* Find(const BinaryFile& file) {
  for (auto& h : Reg().all)
    if (h->file == &file) return h.get();
  return nullptr;
}

HeldWrites& Get(BinaryFile& file) {
  if (HeldWrites* h = Find(file)) return *h;
  Reg().all.push_back(std::make_unique<HeldWrites>());
  Reg().all.back()->file = &file;
  return *Reg().all.back();
}

void SetHolding(HeldWrites& h, bool on) {
  if (h.holding == on) return;
  h.holding = on;
  Reg().holding += on ? 1 : -1;
}

void Clear(HeldWrites& h) {
  h.ops.clear();
  h.bytes.clear();
  if (h.bytes.capacity() > (size_t{1} << 20)) std::vector<uint8_t>().swap(h.bytes);
  h.image.clear();
  h.clean.clear();
  h.cleanBytes = 0;
  h.diskLength = -1;
}

void Erase(HeldWrites* h) {
  auto& all = Reg().all;
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i].get() != h) continue;
    SetHolding(*h, false);
    all.erase(all.begin() + static_cast<std::ptrdiff_t>(i));
    return;
  }
}

int64_t EndOf(const Runs::const_iterator& it) { return it->first + static_cast<int64_t>(it->second.size()); }

// Lays bytes over the runs; the runs they touch become one, and so do the
// ones they adjoin unless `joinAdjoining` is false (the copies of clean
// reads: a long walk in either direction stays many small runs instead of
// one run copied again at every read).
void Overlay(Runs& runs, int64_t position, const uint8_t* data, size_t count, bool joinAdjoining = true) {
  const int64_t end = position + static_cast<int64_t>(count);
  const int64_t reach = joinAdjoining ? 0 : 1;
  auto it = runs.upper_bound(position);
  if (it != runs.begin()) {
    auto prev = std::prev(it);
    if (EndOf(prev) >= position + reach) it = prev;
  }
  int64_t start = position, stop = end;
  auto last = it;
  while (last != runs.end() && last->first <= end - reach) {
    start = std::min(start, last->first);
    stop = std::max(stop, EndOf(last));
    ++last;
  }
  if (it == last) {
    runs.emplace(position, std::vector<uint8_t>(data, data + count));
  } else if (it->first == start) {
    // The first run grows in place: reads and writes that go on where the
    // last one ended cost their own bytes, not a copy of the whole run.
    std::vector<uint8_t>& run = it->second;
    if (static_cast<size_t>(stop - start) > run.size()) run.resize(static_cast<size_t>(stop - start), 0);
    for (auto k = std::next(it); k != last; ++k)
      CopyBytes(run.data() + (k->first - start), k->second.data(), k->second.size());
    CopyBytes(run.data() + (position - start), data, count);
    runs.erase(std::next(it), last);
  } else {
    std::vector<uint8_t> run(static_cast<size_t>(stop - start), 0);
    for (auto k = it; k != last; ++k) CopyBytes(run.data() + (k->first - start), k->second.data(), k->second.size());
    CopyBytes(run.data() + (position - start), data, count);
    runs.erase(it, last);
    runs.emplace(start, std::move(run));
  }
}

// Copies [position, position + count) out of the runs when one holds it all.
bool CopyOut(const Runs& runs, int64_t position, uint8_t* out, size_t count) {
  auto it = runs.upper_bound(position);
  if (it == runs.begin()) return false;
  --it;
  if (EndOf(it) < position + static_cast<int64_t>(count)) return false;
  CopyBytes(out, it->second.data() + (position - it->first), count);
  return true;
}

// The held writes of a file as a redo record: the regions with the bytes
// the file holds there now (from the reads of the lock where they cover
// them, else read with one transfer per group of nearby regions) and the
// writes in their order.
RedoRecord RecordOf(HeldWrites& h, const std::vector<HeldWrites::Op>& ops, const std::vector<uint8_t>& bytes,
                    int64_t diskLength) {
  RedoRecord rec;
  rec.fileLength = diskLength;
  std::vector<RedoRegion>& out = rec.regions;
  out.reserve(h.image.size());
  std::vector<bool> known;
  for (auto it = h.image.cbegin(); it != h.image.cend(); ++it) {
    RedoRegion r;
    r.offset = it->first;
    r.length = static_cast<uint32_t>(it->second.size());
    const int64_t held = std::clamp<int64_t>(diskLength - it->first, 0, int64_t(it->second.size()));
    r.before.resize(static_cast<size_t>(held));
    known.push_back(r.before.empty() || CopyOut(h.clean, r.offset, r.before.data(), r.before.size()));
    out.push_back(std::move(r));
  }
  std::vector<uint8_t> group;
  size_t i = 0;
  while (i < out.size()) {
    if (known[i]) {
      ++i;
      continue;
    }
    size_t end = i + 1;
    int64_t groupEnd = out[i].offset + int64_t(out[i].before.size());
    while (end < out.size() && !known[end] && out[end].offset - groupEnd <= kJoinGap) {
      groupEnd = out[end].offset + int64_t(out[end].before.size());
      ++end;
    }
    group.resize(static_cast<size_t>(groupEnd - out[i].offset));
    ReadAt(*h.file, group.data(), out[i].offset, static_cast<uint32_t>(group.size()));
    for (size_t k = i; k < end; ++k) {
      CopyBytes(out[k].before.data(), group.data() + (out[k].offset - out[i].offset), out[k].before.size());
    }
    i = end;
  }
  for (const HeldWrites::Op& o : ops) {
    if (o.commit) continue;
    rec.writes.push_back({o.position, std::vector<uint8_t>(bytes.begin() + std::ptrdiff_t(o.at),
                                                           bytes.begin() + std::ptrdiff_t(o.at + o.count))});
  }
  return rec;
}

// Opens the journal for writing (creating it when it is not there) and puts
// this run's mark on it; under the record file's lock, so that no run
// removes it in between. False when it cannot be had.
bool KeepJournal(HeldWrites& h) {
  if (h.journal.handle >= 0) return true;
  BinaryFile& j = h.journal;
  j = BinaryFile{-1, RedoJournalPath(h.file->path)};
  int code = Dos().Open(j.path, j.handle, false);
  if (code != 0) code = Dos().Create(j.path, j.handle);
  if (code != 0) {
    j.handle = -1;
    return false;
  }
  if (Reg().markSeed == 0) Reg().markSeed = std::random_device{}() | 1u;
  for (int attempt = 0; attempt < 8; ++attempt) {
    Reg().markSeed = Reg().markSeed * 1664525u + 1013904223u;
    const int64_t mark = kOwnerMarks + int64_t(Reg().markSeed % uint32_t(kOwnerSpan - 1));
    code = Dos().LockRegion(j.handle, false, mark, 1);
    if (code == 0) {
      h.mark = mark;
      return true;
    }
    if (code != kDosLockViolation) break;
  }
  Dos().Close(j.handle);
  j.handle = -1;
  return false;
}

// Removes the journal when no run keeps it open (none has its mark on it);
// the caller holds the record file's lock.
void RemoveIfUnused(BinaryFile& j) {
  if (Dos().LockRegion(j.handle, false, kOwnerMarks, kOwnerSpan) != 0) return;
  Dos().Delete(j.path);
  Dos().LockRegion(j.handle, true, kOwnerMarks, kOwnerSpan);
}

void Replay(BinaryFile& file, const std::vector<HeldWrites::Op>& ops, const std::vector<uint8_t>& bytes) {
  for (const HeldWrites::Op& o : ops) {
    if (o.commit) {
      CommitFile(file);
    } else {
      WriteAt(file, bytes.data() + o.at, o.position, o.count);
    }
  }
}

// Writes the held writes back; holding is off while it runs.
void WriteBack(HeldWrites& h) {
  if (h.ops.empty()) return;
  BinaryFile& file = *h.file;
  size_t writes = 0;
  for (const HeldWrites::Op& o : h.ops) writes += o.commit ? 0 : 1;
  std::vector<HeldWrites::Op> ops;
  std::vector<uint8_t> bytes;
  if (writes == 1) {
    // One transfer: whole or not at all for a killed run.
    ops.swap(h.ops);
    bytes.swap(h.bytes);
    Clear(h);
    Replay(file, ops, bytes);
    return;
  }
  int64_t length = h.diskLength;
  if (length < 0) length = FileLength(file);
  ops.swap(h.ops);
  bytes.swap(h.bytes);
  const std::vector<uint8_t> record = EncodeRedo(RecordOf(h, ops, bytes, length));
  Clear(h);
  // The journal's own failures are not the run's: without one (a full
  // disk) the change goes out as it did before, write by write.
  const int16_t status = IoStatus();
  const bool journaled =
      KeepJournal(h) && TryWriteAt(h.journal, record.data(), 0, static_cast<uint32_t>(record.size())) == 0;
  IoStatus() = status;
  if (!journaled) {
    Replay(file, ops, bytes);
    return;
  }
  int failed = 0;
  for (const HeldWrites::Op& o : ops) {
    if (o.commit) {
      CommitFile(file);
    } else {
      failed = TryWriteAt(file, bytes.data() + o.at, o.position, o.count);
      if (failed != 0) break;
    }
  }
  // The record is cleared by one write over its magic. A write of the
  // change that failed is reported as it always was, the record cleared
  // first: a write that fails now would fail again for the next opener.
  const int16_t made = IoStatus();
  static const uint8_t kCleared[RedoHeaderView::kMagicSize] = {};
  TryWriteAt(h.journal, kCleared, 0, sizeof kCleared);
  IoStatus() = made;
  if (failed != 0) ReportFileError(file, ErrorKind::Write, failed);
}

// The region a write lies in (regions ascending), or -1.
int RegionOf(const RedoRecord& rec, int64_t offset, size_t length) {
  auto it = std::upper_bound(rec.regions.begin(), rec.regions.end(), offset,
                             [](int64_t o, const RedoRegion& r) { return o < r.offset; });
  if (it == rec.regions.begin()) return -1;
  --it;
  if (offset + int64_t(length) > it->offset + int64_t(it->length)) return -1;
  return int(it - rec.regions.begin());
}

// The regions' bytes laid end to end, with a mark of which are there.
struct Flat {
  std::vector<size_t> base;  // per region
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

// ---- Journal records ----------------------------------------------------------

std::string RedoJournalPath(const std::string& recordFilePath) {
  const size_t slash = recordFilePath.find_last_of("/\\:");
  const size_t dot = recordFilePath.find_last_of('.');
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  if (!hasExtension) return recordFilePath + "-.FWJ";
  return recordFilePath.substr(0, dot) + "-" + recordFilePath.substr(dot + 1) + ".FWJ";
}

std::vector<uint8_t> EncodeRedo(const RedoRecord& rec) {
  size_t size = RedoHeaderView::kSize;
  for (const RedoRegion& r : rec.regions) size += RedoRegionView::kSize + r.before.size();
  for (const RedoWrite& w : rec.writes) size += RedoWriteView::kSize + w.bytes.size();
  std::vector<uint8_t> out(size, 0);
  const RedoHeaderView h(out.data());
  h.setMagic();
  h.setLength(static_cast<uint32_t>(size));
  h.setRegions(static_cast<uint32_t>(rec.regions.size()));
  h.setWrites(static_cast<uint32_t>(rec.writes.size()));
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
  const size_t checked = RedoHeaderView::kChecked;
  h.setChecksum(Crc32(out.data() + checked, out.size() - checked));
  return out;
}

bool DecodeRedo(const std::vector<uint8_t>& bytes, RedoRecord& rec) {
  rec = RedoRecord{};
  if (bytes.size() < size_t(RedoHeaderView::kSize)) return false;
  const ConstRedoHeaderView h(bytes.data());
  if (!h.hasMagic()) return false;
  const size_t length = h.length();
  if (length < size_t(RedoHeaderView::kSize) || length > bytes.size()) return false;
  const size_t checked = RedoHeaderView::kChecked;
  if (h.checksum() != Crc32(bytes.data() + checked, length - checked)) return false;
  const size_t regions = h.regions(), writes = h.writes();
  if (regions > length / RedoRegionView::kSize || writes > length / RedoWriteView::kSize) return false;
  rec.fileLength = h.fileLength();
  size_t at = RedoHeaderView::kSize;
  int64_t lastEnd = -1;
  for (size_t i = 0; i < regions; ++i) {
    if (length - at < size_t(RedoRegionView::kSize)) return false;
    const ConstRedoRegionView v(bytes.data() + at);
    at += RedoRegionView::kSize;
    const size_t n = v.length(), before = v.beforeLength();
    if (before > n || n == 0 || length - at < before) return false;
    const int64_t offset = v.offset();
    if (offset <= lastEnd || offset + int64_t(n) > int64_t{0xFFFFFFFF}) return false;
    RedoRegion r;
    r.offset = offset;
    r.length = static_cast<uint32_t>(n);
    r.before.assign(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + before));
    at += before;
    lastEnd = offset + int64_t(n);
    rec.regions.push_back(std::move(r));
  }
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
    const int r = RegionOf(rec, v.offset(), n);
    if (r < 0) return false;
    FillBytes(made.data() + base[size_t(r)] + size_t(v.offset() - rec.regions[size_t(r)].offset), 1, n);
    rec.writes.push_back({v.offset(), std::vector<uint8_t>(bytes.begin() + std::ptrdiff_t(at),
                                                           bytes.begin() + std::ptrdiff_t(at + n))});
    at += n;
  }
  if (std::find(made.begin(), made.end(), uint8_t{0}) != made.end()) return false;
  return at == length;
}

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
  size_t count = 0;
  for (size_t i = 0; i < d.size(); ++i) count += differs(i);
  for (const RedoWrite& w : rec.writes) {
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
      mixed = mixed && ((!dp[i] && !s.present[i]) || (dp[i] && (d[i] == w.bytes[j] || (s.present[i] && d[i] == s.value[i]))));
    }
    if (count == inside && mixed) return true;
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

// ---- Holding ----------------------------------------------------------------------

HeldWrites* HeldWritesOf(const BinaryFile& file) {
  if (Reg().holding == 0) return nullptr;
  HeldWrites* h = Find(file);
  return h && h->holding ? h : nullptr;
}

void BeginHeldWrites(RecordFile& f) {
  HeldWrites& h = Get(f.file);
  Clear(h);
  SetHolding(h, true);
}

void EndHeldWrites(RecordFile& f) {
  HeldWrites* h = Find(f.file);
  if (!h) return;
  const bool was = h->holding;
  SetHolding(*h, false);
  if (was) WriteBack(*h);
  Clear(*h);
}

void DiscardHeldWrites(RecordFile& f) {
  HeldWrites* h = Find(f.file);
  if (!h) return;
  SetHolding(*h, false);
  Clear(*h);
}

void RemoveRedoJournal(RecordFile& f) {
  HeldWrites* h = Find(f.file);
  if (!h) return;
  BinaryFile j = h->journal;
  const int64_t mark = h->mark;
  Erase(h);
  if (j.handle < 0) return;
  // The mark goes first; the journal goes when no other run keeps it.
  Dos().LockRegion(j.handle, true, mark, 1);
  if (f.isOpen && LockQuietly(f)) {
    RemoveIfUnused(j);
    Unlock(f);
    Erase(Find(f.file));
  }
  Dos().Close(j.handle);
}

void HoldWrite(HeldWrites& h, BinaryFile& file, const void* buffer, int64_t position, uint32_t count) {
  (void)file;
  const uint8_t* b = static_cast<const uint8_t*>(buffer);
  h.ops.push_back({position, count, h.bytes.size(), false});
  h.bytes.insert(h.bytes.end(), b, b + count);
  Overlay(h.image, position, b, count);
  if (h.bytes.size() > kHeldLimit) {
    // A very large change goes out now, whole; the rest follows at Unlock.
    SetHolding(h, false);
    WriteBack(h);
    SetHolding(h, true);
  }
}

void NoteDiskRead(HeldWrites& h, const void* buffer, int64_t position, uint32_t count) {
  if (h.cleanBytes + count > kCleanLimit) return;
  h.cleanBytes += count;
  Overlay(h.clean, position, static_cast<const uint8_t*>(buffer), count, false);
}

void HoldCommit(HeldWrites& h) {
  if (h.ops.empty() || h.ops.back().commit) return;
  h.ops.push_back({0, 0, 0, true});
}

void DiskPartOfRead(const HeldWrites& h, int64_t position, uint32_t count, int64_t& from, int64_t& to) {
  from = position;
  to = position + count;
  if (h.image.empty()) return;
  auto it = h.image.upper_bound(from);
  if (it != h.image.begin()) {
    auto prev = std::prev(it);
    if (EndOf(prev) > from) from = std::min<int64_t>(EndOf(prev), to);
  }
  if (from >= to) return;
  it = h.image.upper_bound(to - 1);
  if (it != h.image.begin()) {
    auto prev = std::prev(it);
    if (EndOf(prev) >= to) to = std::max<int64_t>(prev->first, from);
  }
}

void ApplyHeld(const HeldWrites& h, void* buffer, int64_t position, uint32_t count) {
  const int64_t end = position + count;
  auto it = h.image.upper_bound(position);
  if (it != h.image.begin()) --it;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  for (; it != h.image.end() && it->first < end; ++it) {
    const int64_t a = std::max(position, it->first), b = std::min(end, EndOf(it));
    if (a < b) CopyBytes(out + (a - position), it->second.data() + (a - it->first), size_t(b - a));
  }
}

int64_t HeldLength(HeldWrites& h, int64_t diskLength) {
  h.diskLength = diskLength;
  if (h.image.empty()) return diskLength;
  return std::max(diskLength, EndOf(std::prev(h.image.cend())));
}

DirectWrites::DirectWrites(RecordFile& f) : f_(f) {
  HeldWrites* h = Find(f.file);
  if (!h || !h->holding) return;
  resume_ = true;
  SetHolding(*h, false);
  WriteBack(*h);
  Clear(*h);
}

DirectWrites::~DirectWrites() {
  if (!resume_ || f_.lockDepth <= 0) return;
  if (HeldWrites* h = Find(f_.file)) SetHolding(*h, true);
}

// ---- Recovery ---------------------------------------------------------------------

void SetRedoRecoveryOnOpen(bool on) { Reg().recoverOnOpen = on; }

bool RedoLeftBehind(const RecordFile& f) {
  int handle = -1;
  if (Dos().Open(RedoJournalPath(f.path()), handle, true) != 0) return false;
  uint8_t magic[RedoHeaderView::kSize] = {};
  const bool whole = Dos().Read(handle, 0, magic, sizeof magic) == 0;
  Dos().Close(handle);
  return whole && ConstRedoHeaderView(magic).hasMagic();
}

JournalOutcome FinishRedoJournal(RecordFile& f) {
  BinaryFile j{-1, RedoJournalPath(f.path())};
  if (Dos().Open(j.path, j.handle, false) != 0) return JournalOutcome::kNone;
  DirectWrites direct(f);
  // A record that is dealt with is cleared (a run keeping the journal open
  // writes its next one over it), and the journal goes when no run keeps it.
  const auto done = [&](JournalOutcome o, bool clear) {
    if (clear) {
      static const uint8_t kCleared[RedoHeaderView::kMagicSize] = {};
      TryWriteAt(j, kCleared, 0, sizeof kCleared);
    }
    RemoveIfUnused(j);
    Dos().Close(j.handle);
    return o;
  };
  const int16_t status = IoStatus();
  const int64_t size = std::min(FileLength(j), kLongestRecord);
  std::vector<uint8_t> bytes(static_cast<size_t>(std::max<int64_t>(size, 0)));
  if (!bytes.empty() && Dos().Read(j.handle, 0, bytes.data(), static_cast<uint32_t>(bytes.size())) != 0) {
    return done(JournalOutcome::kDropped, false);
  }
  IoStatus() = status;
  RedoRecord rec;
  if (!DecodeRedo(bytes, rec)) {
    const bool cleared = bytes.size() >= size_t(RedoHeaderView::kSize) && !ConstRedoHeaderView(bytes.data()).hasMagic();
    return done(JournalOutcome::kDropped, !cleared && !bytes.empty());
  }
  const int64_t length = FileLength(f.file);
  std::vector<std::vector<uint8_t>> disk;
  for (const RedoRegion& r : rec.regions) {
    const size_t onDisk = static_cast<size_t>(std::clamp<int64_t>(length - r.offset, 0, int64_t(r.length)));
    disk.emplace_back(onDisk, 0);
    if (onDisk > 0) ReadAt(f.file, disk.back().data(), r.offset, static_cast<uint32_t>(onDisk));
  }
  if (!RedoFits(rec, disk)) return done(JournalOutcome::kOvertaken, true);
  const std::vector<std::vector<uint8_t>> after = RedoAfter(rec);
  for (size_t i = 0; i < rec.regions.size(); ++i) {
    if (after[i] == disk[i]) continue;
    const int code = TryWriteAt(f.file, after[i].data(), rec.regions[i].offset, static_cast<uint32_t>(after[i].size()));
    if (code != 0) {
      // A write that fails now would fail for every run: the record goes,
      // and the failure is reported as every failed write is.
      done(JournalOutcome::kDropped, true);
      ReportFileError(f.file, ErrorKind::Write, code);
      return JournalOutcome::kDropped;
    }
  }
  CommitFile(f.file);
  f.treeValid = false;
  f.countFresh = false;
  return done(JournalOutcome::kFinished, true);
}

bool EndsInPartialRecord(RecordFile& f) {
  if (f.recordSize == 0) return false;
  const int64_t length = FileLength(f.file);
  return length > f.dataOffset && (length - f.dataOffset) % f.recordSize != 0;
}

bool CutPartialRecord(RecordFile& f) {
  if (f.lockDepth <= 0 || f.recordSize == 0) return false;
  DirectWrites direct(f);
  const int64_t length = FileLength(f.file);
  if (length <= f.dataOffset) return false;
  const int64_t partial = (length - f.dataOffset) % f.recordSize;
  if (partial == 0) return false;
  const int code = Dos().Truncate(f.file.handle, length - partial);
  if (code != 0) {
    ReportFileError(f.file, ErrorKind::Write, code);
    return false;
  }
  f.file.knownLength = length - partial;
  f.countFresh = false;
  return true;
}

void FinishRedoOnOpen(RecordFile& f) {
  if (!Reg().recoverOnOpen) return;
  int handle = -1;
  if (Dos().Open(RedoJournalPath(f.path()), handle, true) != 0) return;
  Dos().Close(handle);
  // A lock that cannot be had is held by a run writing its change right
  // now, which clears its record itself.
  if (!LockQuietly(f)) return;
  if (FinishRedoJournal(f) == JournalOutcome::kFinished) {
    // The record may have changed the headers.
    ReadHeader(f);
    f.recordSize = ConstFileHeaderView(f.header).recordSize();
    f.dataOffset = ConstFileHeaderView(f.header).dataOffset();
  }
  Unlock(f);
}

}  // namespace fw
