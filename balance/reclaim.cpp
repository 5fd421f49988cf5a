// Leaked description blocks: noted by one balance, given back by a later
// one when still unreached with the same bytes.
#include "balance/reclaim.h"

#include <algorithm>

#include "base/checksum.h"
#include "base/dates.h"
#include "base/text.h"
#include "directory/descstore.h"
#include "host/console.h"
#include "host/dos.h"
#include "host/timer.h"
#include "recfile/recfile.h"
#include "recfile/redo.h"

namespace fw {

namespace {

using N = LeakNoteView;
using L = LeakLineView;
using B = DescriptionBlockView;

int32_t MinutesNow() {
  PackedDate today;
  TodayDate(today);
  return int32_t(std::max<int16_t>(DayNumber(today), 0)) * 1440 + SecondsSinceMidnight() / 60;
}

// The note's own file, opened without following a link; a link or a file
// with a second name is refused with a note (and nothing is given back).
// `missing` is set when there is none.
bool OpenNote(const std::string& path, int& handle, bool& missing) {
  missing = false;
  handle = -1;
  const int code = Dos().OpenOwn(path, handle, false);
  if (code == kDosOk) return true;
  handle = -1;
  if (code == kDosFileNotFound) {
    missing = true;
  } else if (code == kDosLinkRefused) {
    ErrLineOnce("leak note " + path, VisibleText(path) + " is a link or has another name; no leaked "
                                                         "description block is given back");
  }
  return false;
}

std::vector<uint8_t> ReadNote(int handle, const std::string& path, int32_t mostBlocks) {
  BinaryFile f{handle, path};
  const int16_t status = IoStatus();
  const int64_t size = FileLength(f);
  IoStatus() = status;
  const int64_t longest = N::kSize + int64_t(std::max<int32_t>(mostBlocks, 0)) * L::kSize;
  if (size <= 0 || size > longest) return {};
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (Dos().Read(handle, 0, bytes.data(), static_cast<uint32_t>(bytes.size())) != 0) return {};
  return bytes;
}

}  // namespace

std::string LeakNotePath(const std::string& descriptionFilePath) {
  std::string p = RedoJournalPath(descriptionFilePath);
  return p.substr(0, p.size() - 1) + "L";  // NAME-EDF.FWJ -> NAME-EDF.FWL
}

std::vector<uint8_t> EncodeLeakNote(const LeakNote& note) {
  std::vector<uint8_t> out(size_t(N::kSize) + note.blocks.size() * L::kSize, 0);
  const N h(out.data());
  h.setMagic();
  h.setCount(static_cast<uint32_t>(note.blocks.size()));
  for (size_t i = 0; i < note.blocks.size(); ++i) {
    const L line(out.data() + N::kSize + i * L::kSize);
    line.setBlock(note.blocks[i].block);
    line.setChecksum(note.blocks[i].checksum);
    line.setMinutes(note.blocks[i].minutes);
  }
  h.setChecksum(Crc32(out.data() + N::kSize, out.size() - N::kSize));
  return out;
}

bool DecodeLeakNote(const std::vector<uint8_t>& bytes, int32_t mostBlocks, LeakNote& note) {
  note = LeakNote{};
  if (bytes.size() < size_t(N::kSize)) return false;
  const ConstLeakNoteView h(bytes.data());
  if (!h.hasMagic() || h.count() > uint32_t(std::max<int32_t>(mostBlocks, 0))) return false;
  if (bytes.size() != size_t(N::kSize) + size_t(h.count()) * L::kSize) return false;
  if (h.checksum() != Crc32(bytes.data() + N::kSize, bytes.size() - N::kSize)) return false;
  int32_t last = 0;
  for (uint32_t i = 0; i < h.count(); ++i) {
    const ConstLeakLineView line(bytes.data() + N::kSize + size_t(i) * L::kSize);
    if (line.block() <= last || line.block() > mostBlocks) return false;
    last = line.block();
    note.blocks.push_back({line.block(), line.checksum(), line.minutes()});
  }
  return true;
}

ReclaimResult ReclaimLeakedBlocks(DirectoryState& d, int32_t minimumAge) {
  ReclaimResult out;
  RecordFile& entries = d.entries;
  RecordFile& blocks = d.descriptions;
  if (!entries.isOpen || !blocks.isOpen) return out;
  const int32_t n = std::max<int32_t>(RecordCount(entries), 0);
  const int32_t m = std::max<int32_t>(RecordCount(blocks), 0);

  // Every block reached from an entry in use; each block is met once.
  std::vector<uint8_t> reached(size_t(m) + 1, 0);
  std::vector<uint8_t> entry(std::max<size_t>(entries.recordSize, size_t(FileEntryView::kSize)), 0);
  std::vector<uint8_t> block(std::max<size_t>(blocks.recordSize, size_t(B::kSize)), 0);
  for (int32_t r = 1; r <= n; ++r) {
    ReadRecord(entries, r, entry.data());
    const ConstFileEntryView e(entry.data());
    if (e.isFree()) continue;
    for (int32_t b = e.longDescription(); b >= 1 && b <= m && !reached[size_t(b)];) {
      reached[size_t(b)] = 1;
      ReadRecord(blocks, b, block.data());
      b = ConstDescriptionBlockView(block.data()).nextBlock();
    }
  }
  const int32_t minutes = MinutesNow();
  LeakNote now;
  for (int32_t b = 1; b <= m; ++b) {
    if (reached[size_t(b)]) continue;
    ReadRecord(blocks, b, block.data());
    if (ConstDescriptionBlockView(block.data()).refCount() == B::kFreeBlock) continue;
    now.blocks.push_back({b, Crc32(block.data(), size_t(B::kSize)), minutes});
  }
  out.unreached = int32_t(now.blocks.size());

  const std::string path = LeakNotePath(blocks.path());
  int handle = -1;
  bool missing = false;
  if (!OpenNote(path, handle, missing)) {
    if (!missing || now.blocks.empty()) return out;
    if (Dos().CreateNew(path, handle) != kDosOk) return out;
  }
  LeakNote before;
  DecodeLeakNote(ReadNote(handle, path, m), m, before);
  // A block noted before with the same bytes keeps the time it was first
  // noted, and is given back once that is old enough.
  std::vector<LeakedBlock> give;
  LeakNote next;
  size_t k = 0;
  for (LeakedBlock& u : now.blocks) {
    while (k < before.blocks.size() && before.blocks[k].block < u.block) ++k;
    if (k < before.blocks.size() && before.blocks[k].block == u.block && before.blocks[k].checksum == u.checksum) {
      u.minutes = before.blocks[k].minutes;
      const int32_t age = minutes - u.minutes;
      if (age >= minimumAge && u.minutes <= minutes) {
        give.push_back(u);
        continue;
      }
    }
    next.blocks.push_back(u);
  }
  const int16_t status = IoStatus();
  if (next.blocks.empty()) {
    Dos().Close(handle);
    Dos().Delete(path);
  } else {
    // The note goes first: a run killed before the blocks are given back
    // leaves them unnoted, to be noted again by the next balance.
    const std::vector<uint8_t> bytes = EncodeLeakNote(next);
    if (Dos().Write(handle, 0, bytes.data(), static_cast<uint32_t>(bytes.size())) == 0)
      Dos().Truncate(handle, int64_t(bytes.size()));
    Dos().Close(handle);
  }
  IoStatus() = status;
  for (const LeakedBlock& g : give) {
    ReadRecord(blocks, g.block, block.data());
    DescriptionBlockView(block.data()).setRefCount(B::kFreeBlock);
    WriteRecord(blocks, g.block, block.data());
    ++out.reclaimed;
  }
  return out;
}

}  // namespace fw
