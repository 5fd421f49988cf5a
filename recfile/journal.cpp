// The relink journal: codec and commit.
#include "recfile/journal.h"

#include <algorithm>
#include <cstring>

#include "base/checksum.h"
#include "base/coding.h"
#include "host/dos.h"
#include "recfile/held.h"

namespace fw {

namespace {

// Turns a relink plan into journal bytes and back, and carries the plan out on a record file.
// CommitRelink encodes the whole plan, syncs it to a file beside the record file, and only then
// overwrites record runs and headers; the journal is deleted after the record file is synced.
// DecodeJournal is the inverse of EncodeJournal and accepts only bytes whose length, checksum,
// count and record order all agree.
bool Same(const uint8_t* a, const uint8_t* b, size_t n) { return std::memcmp(a, b, n) == 0; }

void CloseAndRemove(BinaryFile& journal) {
  if (journal.handle >= 0) Dos().Close(journal.handle);
  journal.handle = -1;
  Dos().Delete(journal.path);
}

// Splits the 24 header bytes at offset 12: the first half goes to f.header, the second to f.tree.
void TakeNewHeaders(RecordFile& f, const uint8_t* headers) {
  std::memcpy(f.header, headers, FileHeaderView::kSize);
  std::memcpy(f.tree, headers + FileHeaderView::kSize, TreeHeaderView::kSize);
}

}  // namespace

// A plan that changes only the headers is not empty and still goes through the journal.
bool RelinkPlan::Empty() const {
  return changes.empty() && Same(headersBefore, headersAfter, kRelinkHeaderBytes);
}

std::string JournalPath(const std::string& recordFilePath) {
  const size_t slash = recordFilePath.find_last_of("/\\:");
  const size_t dot = recordFilePath.find_last_of('.');
  // A dot counts only after the last separator: DATA.V1/NAME has no extension and becomes
  // DATA.V1/NAME.FWJ, not DATA.FWJ.
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (hasExtension ? recordFilePath.substr(0, dot) : recordFilePath) + ".FWJ";
}

std::vector<uint8_t> EncodeJournal(uint16_t recordSize, int32_t dataOffset, const RelinkPlan& plan) {
  std::vector<uint8_t> out(JournalHeaderView::kSize + plan.changes.size() * JournalRecordView::kSize, 0);
  const JournalHeaderView h(out.data());
  h.setMagic();
  h.setLength(static_cast<uint32_t>(out.size()));
  h.setRecordSize(recordSize);
  h.setDataOffset(dataOffset);
  h.setCount(static_cast<int32_t>(plan.changes.size()));
  std::memcpy(h.headersBefore(), plan.headersBefore, kRelinkHeaderBytes);
  std::memcpy(h.headersAfter(), plan.headersAfter, kRelinkHeaderBytes);
  uint8_t* at = out.data() + JournalHeaderView::kSize;
  for (const RelinkChange& c : plan.changes) {
    const JournalRecordView r(at);
    r.setNumber(c.record);
    std::memcpy(r.before(), c.before, kRelinkHeadBytes);
    std::memcpy(r.after(), c.after, kRelinkHeadBytes);
    at += JournalRecordView::kSize;
  }
  // Computed last, since it covers everything from byte 12 on. With two changes the journal is 70
  // + 2 * 38 = 146 bytes and the checksum covers 134 of them.
  const size_t checked = JournalHeaderView::kChecked;
  h.setChecksum(Crc32(out.data() + checked, out.size() - checked));
  return out;
}

bool DecodeJournal(const std::vector<uint8_t>& bytes, uint16_t& recordSize, int32_t& dataOffset,
                   RelinkPlan& plan) {
  if (bytes.size() < size_t(JournalHeaderView::kSize)) return false;
  const ConstJournalHeaderView h(bytes.data());
  const size_t checked = JournalHeaderView::kChecked;
  if (!h.hasMagic() || h.length() != bytes.size()) return false;
  if (h.checksum() != Crc32(bytes.data() + checked, bytes.size() - checked)) return false;
  const int32_t count = h.count();
  // The sign is tested before the cast, as a negative count would turn into a huge size_t.
  if (count < 0 || bytes.size() != JournalHeaderView::kSize + size_t(count) * JournalRecordView::kSize) {
    return false;
  }
  recordSize = h.recordSize();
  dataOffset = h.dataOffset();
  std::memcpy(plan.headersBefore, h.headersBefore(), kRelinkHeaderBytes);
  std::memcpy(plan.headersAfter, h.headersAfter(), kRelinkHeaderBytes);
  plan.changes.assign(size_t(count), RelinkChange{});
  const uint8_t* at = bytes.data() + JournalHeaderView::kSize;
  for (RelinkChange& c : plan.changes) {
    const ConstJournalRecordView r(at);
    c.record = r.number();
    std::memcpy(c.before, r.before(), kRelinkHeadBytes);
    std::memcpy(c.after, r.after(), kRelinkHeadBytes);
    at += JournalRecordView::kSize;
  }
  // Starting from 0 also rejects a first record number below 1; equal neighbours fail as
  // duplicates. The outputs are already filled here, so a caller must not use them after false.
  for (size_t i = 0; i < plan.changes.size(); ++i) {
    const RecordNumber previous = i == 0 ? 0 : plan.changes[i - 1].record;
    if (plan.changes[i].record <= previous) return false;
  }
  return true;
}

void CommitRelink(RecordFile& f, const RelinkPlan& plan, const uint8_t* records) {
  if (plan.Empty()) return;
  // The relink keeps its own journal and syncs: its writes go straight out.
  DirectWrites direct(f.file);
  const std::vector<uint8_t> journal = EncodeJournal(f.recordSize, f.dataOffset, plan);
  BinaryFile j{-1, JournalPath(f.path())};
  // A name left there (a journal dropped as a link, a planted file) is
  // removed, never opened: unlinking a link removes the link itself.
  int code = Dos().CreateNew(j.path, j.handle);
  if (code == kDosFileExists) {
    Dos().Delete(j.path);
    code = Dos().CreateNew(j.path, j.handle);
  }
  if (code == 0) code = TryWriteAt(j, journal.data(), 0, static_cast<uint32_t>(journal.size()));
  if (code != 0) {
    // Nothing of the record file is touched yet: the journal goes, and the
    // failure is reported as every failed write is.
    CloseAndRemove(j);
    ReportFileError(j, ErrorKind::Write, code);
    return;
  }
  // The journal must be on disk before the first record changes, or a killed run could leave a
  // half-done relink with nothing to finish it from.
  CommitFile(j);

  // From here on a killed run is finished by the next one.
  const size_t rs = f.recordSize;
  // Changes to records 4, 5 and 9 give two transfers: indices [0, 2) write two records from image
  // offset 3 * rs, and [2, 3) writes record 9 from 8 * rs.
  ForEachRelinkRun(plan.changes, [&](size_t first, size_t end) {
    const RecordNumber r = plan.changes[first].record;
    WriteAt(f.file, records + size_t(r - 1) * rs, RecordOffset(f, r),
            static_cast<uint32_t>((end - first) * rs));
  });
  if (!Same(plan.headersBefore, plan.headersAfter, kRelinkHeaderBytes)) {
    WriteAt(f.file, plan.headersAfter, 0, kRelinkHeaderBytes);
  }
  // Synced before the journal is removed, because until then the journal is the only durable copy
  // of the whole change.
  CommitFile(f.file);
  TakeNewHeaders(f, plan.headersAfter);
  CloseAndRemove(j);
}

}  // namespace fw
