// Held writes of a locked record file and their write-back, through the
// redo journal when a change makes more than one write.
#include "recfile/held.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>

#include "base/text.h"
#include "host/console.h"
#include "host/dos.h"
#include "host/durability.h"
#include "recfile/redo.h"

namespace fw {

namespace {

// memcpy for runs that may be empty (an empty vector's data() may be
// null, which memcpy does not allow even for no bytes).
void CopyBytes(void* to, const void* from, size_t n) {
  if (n != 0) std::memcpy(to, from, n);
}

}  // namespace

using Runs = std::map<int64_t, std::vector<uint8_t>>;  // start -> bytes, disjoint

struct HeldWrites;
void HoldWrite(HeldWrites& h, const void* buffer, int64_t position, uint32_t count);
void HoldCommit(HeldWrites& h);
void NoteRead(HeldWrites& h, const void* buffer, int64_t position, uint32_t count);
void DiskPartOfRead(const HeldWrites& h, int64_t position, uint32_t count, int64_t& from, int64_t& to);
void ApplyHeld(const HeldWrites& h, void* buffer, int64_t position, uint32_t count);
int64_t HeldLength(HeldWrites& h, int64_t diskLength);

struct HeldWrites final : WriteHold {
  BinaryFile* file = nullptr;
  bool holding = false;
  // Holding is off for direct writes (DirectWrites) and resumes after them
  // unless the lock ended meanwhile.
  bool suspended = false;
  // Bytes laid over every read of a file that is read as a killed run's
  // change would have left it (ReadAsFinished); never written.
  Runs overlay;

  bool Take(const void* buffer, int64_t position, uint32_t count) override {
    if (!holding) return false;
    HoldWrite(*this, buffer, position, count);
    return true;
  }
  bool TakeCommit() override {
    if (!holding) return false;
    HoldCommit(*this);
    return true;
  }
  void DiskPart(int64_t position, uint32_t count, int64_t& from, int64_t& to) const override {
    DiskPartOfRead(*this, position, count, from, to);
  }
  void NoteDiskRead(const void* buffer, int64_t position, uint32_t count) override {
    if (holding) NoteRead(*this, buffer, position, count);
  }
  void Apply(void* buffer, int64_t position, uint32_t count) const override {
    ApplyHeld(*this, buffer, position, count);
  }
  int64_t Length(int64_t diskLength) override { return HeldLength(*this, diskLength); }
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
  // The partner file of a change of two files (JoinHeldWrites), whose held
  // writes go out with these.
  BinaryFile* partner = nullptr;
};

namespace {

// Held bytes beyond which a change is written back while the lock lasts.
constexpr size_t kHeldLimit = kRedoMostWriteBytes;
// Bytes read inside one lock that are kept as the "before" of the regions.
constexpr size_t kCleanLimit = size_t{4} << 20;
// Regions this close together have their old bytes read in one transfer.
constexpr int64_t kJoinGap = 4096;
// The longest redo record that is read back.
// Every run that keeps a journal open locks one byte from here on it; the
// journal file is removed only by one that can lock all of them (no run
// keeps it open then). Nothing is ever written there.
constexpr int64_t kOwnerMarks = int64_t{1} << 40;
constexpr int64_t kOwnerSpan = int64_t{1} << 32;

struct Registry {
  std::vector<std::unique_ptr<HeldWrites>> all;
  int holding = 0;
  int overlays = 0;  // files with an overlay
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
    if (!h->overlay.empty()) --Reg().overlays;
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
  // Never through a link, and never a file this program did not make: an
  // existing journal is opened only when it is a plain file of one name,
  // a new one is created only where nothing is.
  int code = Dos().OpenOwn(j.path, j.handle, false);
  if (code == kDosFileNotFound) code = Dos().CreateNew(j.path, j.handle);
  if (code == kDosFileExists) code = Dos().OpenOwn(j.path, j.handle, false);
  if (code != 0) {
    if (code == kDosLinkRefused) {
      ErrLineOnce("journal link " + j.path, VisibleText(j.path) +
                                                " is a link or has another name; changes go out without a journal");
    }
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

void WriteBack(HeldWrites& h);

// Writes the lead's and the partner's held writes back as one change: one
// write of both records to the lead's journal, the partner's writes, the
// lead's, then the record cleared. Without a journal both go out as before.
void WriteBackPair(HeldWrites& h, HeldWrites& p) {
  BinaryFile& file = *h.file;
  BinaryFile& other = *p.file;
  int64_t length = h.diskLength < 0 ? FileLength(file) : h.diskLength;
  int64_t otherLength = p.diskLength < 0 ? FileLength(other) : p.diskLength;
  std::vector<HeldWrites::Op> ops, otherOps;
  std::vector<uint8_t> bytes, otherBytes;
  ops.swap(h.ops);
  bytes.swap(h.bytes);
  otherOps.swap(p.ops);
  otherBytes.swap(p.bytes);
  const std::vector<uint8_t> record =
      EncodeRedoPair(RecordOf(h, ops, bytes, length), RecordOf(p, otherOps, otherBytes, otherLength));
  Clear(h);
  Clear(p);
  const int16_t status = IoStatus();
  const bool journaled =
      KeepJournal(h) && TryWriteAt(h.journal, record.data(), 0, static_cast<uint32_t>(record.size())) == 0;
  IoStatus() = status;
  const Durability level = DurabilityLevel();
  if (!journaled) {
    Replay(other, otherOps, otherBytes);
    Replay(file, ops, bytes);
    if (level == Durability::kFull) {
      CommitFile(other);
      CommitFile(file);
    }
    return;
  }
  // As for one file (WriteBack): above off the record is on the disk before
  // either file's writes, and both files are committed before it is cleared;
  // the commits after a growth are left out.
  const bool synced = level != Durability::kOff;
  if (synced) Dos().Commit(h.journal.handle);
  int failed = 0;
  BinaryFile* failedFile = nullptr;
  const auto out = [&](BinaryFile& f, const std::vector<HeldWrites::Op>& list, const std::vector<uint8_t>& b) {
    for (const HeldWrites::Op& o : list) {
      if (failed != 0) return;
      if (o.commit) continue;
      if ((failed = TryWriteAt(f, b.data() + o.at, o.position, o.count)) != 0) failedFile = &f;
    }
  };
  out(other, otherOps, otherBytes);
  out(file, ops, bytes);
  if (synced && failed == 0) {
    CommitFile(other);
    CommitFile(file);
  }
  const int16_t made = IoStatus();
  static const uint8_t kCleared[RedoHeaderView::kMagicSize] = {};
  TryWriteAt(h.journal, kCleared, 0, sizeof kCleared);
  IoStatus() = made;
  if (failed != 0) ReportFileError(*failedFile, ErrorKind::Write, failed);
}

// The partner joined to h that holds writes now, or nullptr.
HeldWrites* PartnerWithWrites(HeldWrites& h) {
  if (h.partner == nullptr) return nullptr;
  HeldWrites* p = Find(*h.partner);
  return p && p->holding && !p->ops.empty() ? p : nullptr;
}

// Writes the held writes back; holding is off while it runs.
void WriteBack(HeldWrites& h) {
  if (HeldWrites* p = PartnerWithWrites(h)) {
    // The partner stays locked and holds again afterwards; its bytes are
    // read and written through to the disk meanwhile.
    SetHolding(*p, false);
    if (h.ops.empty()) {
      WriteBack(*p);
    } else {
      WriteBackPair(h, *p);
    }
    SetHolding(*p, true);
    return;
  }
  if (h.ops.empty()) return;
  BinaryFile& file = *h.file;
  size_t writes = 0;
  for (const HeldWrites::Op& o : h.ops) writes += o.commit ? 0 : 1;
  std::vector<HeldWrites::Op> ops;
  std::vector<uint8_t> bytes;
  const Durability level = DurabilityLevel();
  if (writes == 1) {
    // One transfer: whole or not at all for a killed run.
    ops.swap(h.ops);
    bytes.swap(h.bytes);
    Clear(h);
    Replay(file, ops, bytes);
    if (level == Durability::kFull) CommitFile(file);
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
    if (level == Durability::kFull) CommitFile(file);
    return;
  }
  // The commits the change made (after a growth) are left out. Above off
  // the record is on the disk before any of the change's writes, so that
  // after a power loss the next opener finishes the change from it, and the
  // file is committed once, before the record is cleared, so that no
  // cleared record stands for writes still in the air. At off nothing is
  // synced: after a power loss the next B makes the file sound.
  const bool synced = level != Durability::kOff;
  if (synced) Dos().Commit(h.journal.handle);
  int failed = 0;
  for (const HeldWrites::Op& o : ops) {
    if (o.commit) continue;
    failed = TryWriteAt(file, bytes.data() + o.at, o.position, o.count);
    if (failed != 0) break;
  }
  // The record is cleared by one write over its magic. A write of the
  // change that failed is reported as it always was, the record cleared
  // first: a write that fails now would fail again for the next opener.
  if (synced && failed == 0) CommitFile(file);
  const int16_t made = IoStatus();
  static const uint8_t kCleared[RedoHeaderView::kMagicSize] = {};
  TryWriteAt(h.journal, kCleared, 0, sizeof kCleared);
  IoStatus() = made;
  if (failed != 0) ReportFileError(file, ErrorKind::Write, failed);
}

}  // namespace

// ---- Holding ----------------------------------------------------------------------

namespace {

WriteHold* HoldOf(const BinaryFile& file) {
  if (Reg().holding == 0 && Reg().overlays == 0) return nullptr;
  HeldWrites* h = Find(file);
  return h && (h->holding || !h->overlay.empty()) ? h : nullptr;
}

}  // namespace

void BeginHeldWrites(BinaryFile& file) {
  SetWriteHoldFinder(HoldOf);
  HeldWrites& h = Get(file);
  Clear(h);
  h.suspended = false;
  SetHolding(h, true);
}

void EndHeldWrites(BinaryFile& file) {
  HeldWrites* h = Find(file);
  if (!h) return;
  h->suspended = false;
  const bool was = h->holding;
  SetHolding(*h, false);
  if (was) WriteBack(*h);
  Clear(*h);
  h->partner = nullptr;
}

void JoinHeldWrites(BinaryFile& lead, BinaryFile& partner) {
  HeldWrites* h = Find(lead);
  if (h && h->holding && &lead != &partner) h->partner = &partner;
}

void DiscardHeldWrites(BinaryFile& file) {
  HeldWrites* h = Find(file);
  if (!h) return;
  h->suspended = false;
  SetHolding(*h, false);
  Clear(*h);
  h->partner = nullptr;
}

BinaryFile LetGoOfRedoJournal(BinaryFile& file) {
  HeldWrites* h = Find(file);
  if (!h) return BinaryFile{};
  BinaryFile j = h->journal;
  const int64_t mark = h->mark;
  Erase(h);
  // The mark goes first; the journal goes when no other run keeps it.
  if (j.handle >= 0) Dos().LockRegion(j.handle, true, mark, 1);
  return j;
}

void ForgetHeldWrites(BinaryFile& file) { Erase(Find(file)); }

void RemoveRedoJournalIfUnused(BinaryFile& journal) { RemoveIfUnused(journal); }

void ReadAsFinished(BinaryFile& file, int64_t position, const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return;
  SetWriteHoldFinder(HoldOf);
  HeldWrites& h = Get(file);
  if (h.overlay.empty()) ++Reg().overlays;
  Overlay(h.overlay, position, bytes.data(), bytes.size());
}

void HoldWrite(HeldWrites& h, const void* buffer, int64_t position, uint32_t count) {
  // A very large change goes out in parts, each whole with its record:
  // what is held goes before a write that would take it past what one
  // record holds, and a write that alone passes it goes out alone (one
  // transfer, whole or not at all); the rest follows at Unlock.
  const auto writeBackNow = [&] {
    SetHolding(h, false);
    WriteBack(h);
    SetHolding(h, true);
  };
  if (!h.ops.empty() && (h.bytes.size() + count > kHeldLimit || h.ops.size() >= kRedoMostWrites)) writeBackNow();
  const uint8_t* b = static_cast<const uint8_t*>(buffer);
  h.ops.push_back({position, count, h.bytes.size(), false});
  h.bytes.insert(h.bytes.end(), b, b + count);
  Overlay(h.image, position, b, count);
  if (h.bytes.size() > kHeldLimit) writeBackNow();
}

void NoteRead(HeldWrites& h, const void* buffer, int64_t position, uint32_t count) {
  if (h.cleanBytes + count > kCleanLimit) return;
  h.cleanBytes += count;
  Overlay(h.clean, position, static_cast<const uint8_t*>(buffer), count, false);
}

void HoldCommit(HeldWrites& h) {
  if (h.ops.empty() || h.ops.back().commit) return;
  h.ops.push_back({0, 0, 0, true});
}

namespace {

// Trims the ends of [from, to) that the runs cover; false when nothing
// was trimmed.
bool TrimCovered(const Runs& runs, int64_t& from, int64_t& to) {
  if (runs.empty() || from >= to) return false;
  const int64_t was = from, wasTo = to;
  auto it = runs.upper_bound(from);
  if (it != runs.begin()) {
    auto prev = std::prev(it);
    if (EndOf(prev) > from) from = std::min<int64_t>(EndOf(prev), to);
  }
  if (from < to) {
    it = runs.upper_bound(to - 1);
    if (it != runs.begin()) {
      auto prev = std::prev(it);
      if (EndOf(prev) >= to) to = std::max<int64_t>(prev->first, from);
    }
  }
  return from != was || to != wasTo;
}

}  // namespace

void DiskPartOfRead(const HeldWrites& h, int64_t position, uint32_t count, int64_t& from, int64_t& to) {
  from = position;
  to = position + count;
  if (h.overlay.empty()) {
    TrimCovered(h.image, from, to);
    return;
  }
  // Held writes and an overlay may cover an end between them.
  for (bool trimmed = true; trimmed;) {
    const bool inImage = TrimCovered(h.image, from, to);  // both trimmed each round
    const bool inOverlay = TrimCovered(h.overlay, from, to);
    trimmed = inImage || inOverlay;
  }
}

namespace {

void ApplyRuns(const Runs& runs, void* buffer, int64_t position, uint32_t count) {
  const int64_t end = position + count;
  auto it = runs.upper_bound(position);
  if (it != runs.begin()) --it;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  for (; it != runs.end() && it->first < end; ++it) {
    const int64_t a = std::max(position, it->first), b = std::min(end, EndOf(it));
    if (a < b) CopyBytes(out + (a - position), it->second.data() + (a - it->first), size_t(b - a));
  }
}

}  // namespace

void ApplyHeld(const HeldWrites& h, void* buffer, int64_t position, uint32_t count) {
  if (!h.overlay.empty()) ApplyRuns(h.overlay, buffer, position, count);
  ApplyRuns(h.image, buffer, position, count);
}

int64_t HeldLength(HeldWrites& h, int64_t diskLength) {
  int64_t length = diskLength;
  if (!h.overlay.empty()) length = std::max(length, EndOf(std::prev(h.overlay.cend())));
  if (!h.holding) return length;
  h.diskLength = diskLength;
  if (h.image.empty()) return length;
  return std::max(length, EndOf(std::prev(h.image.cend())));
}

DirectWrites::DirectWrites(BinaryFile& file) : file_(file) {
  HeldWrites* h = Find(file);
  if (!h || !h->holding) return;
  resume_ = true;
  h->suspended = true;
  SetHolding(*h, false);
  WriteBack(*h);
  Clear(*h);
}

DirectWrites::~DirectWrites() {
  if (!resume_) return;
  HeldWrites* h = Find(file_);
  if (h && h->suspended) {
    h->suspended = false;
    SetHolding(*h, true);
  }
}

}  // namespace fw
