// Virtual store: blocks of bytes kept in 16 KB pages of expanded memory or of
// the private overflow file, with only the bookkeeping on the heap.
#include "memory/vstore.h"

#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#include "host/console.h"
#include "host/dos.h"
#include "memory/ems.h"

namespace fw {

namespace {

enum : uint8_t { kKindEms = 0, kKindTemp = 1 };  // EMS orders first

constexpr int kUnit = 16;              // allocation granularity
constexpr int kChunkSlots = 256;       // handles per directory chunk
constexpr int kMaxChunks = 128;        // so at most 32768 handles
constexpr int64_t kChunkBytes = 1024;  // heap cost of one directory chunk
constexpr int kSlabRecords = 256;      // range records taken from the heap at once
constexpr int32_t kMaxTempPages = 0xFFFF;  // page numbers are 16-bit

// One range inside one page: a piece of a block or a free range.
struct StoreExtent {
  uint8_t kind = kKindTemp;
  uint16_t page = 0;
  uint16_t offset = 0;  // from 1
  uint16_t size = 0;
  StoreExtent* next = nullptr;
};

struct DirectoryChunk {
  StoreExtent* heads[kChunkSlots] = {};
};

struct StoreState {
  bool started = false;
  bool tempOpen = false;
  int tempHandle = -1;
  int32_t tempPages = 0;
  uint16_t hint = 1;
  std::unique_ptr<DirectoryChunk> chunks[kMaxChunks];
  int chunkCount = 0;
  StoreExtent* pool = nullptr;  // ordered by (kind, page, offset)
  // Record supply: slabs of records and a list of unused ones.
  std::vector<std::unique_ptr<StoreExtent[]>> slabs;
  StoreExtent* spare = nullptr;
};

StoreState& S() {
  static StoreState state;
  return state;
}

int64_t Round16(int64_t n) { return (n + kUnit - 1) / kUnit * kUnit; }

StoreExtent* NewExtent() {
  StoreState& s = S();
  if (!s.spare) {
    std::unique_ptr<StoreExtent[]> slab(new (std::nothrow) StoreExtent[kSlabRecords]);
    if (!slab) RuntimeError(kRuntimeHeapOverflow);
    for (int i = 0; i < kSlabRecords; ++i) {
      slab[i].next = s.spare;
      s.spare = &slab[i];
    }
    s.slabs.push_back(std::move(slab));
  }
  StoreExtent* e = s.spare;
  s.spare = e->next;
  *e = StoreExtent();
  return e;
}

void DropExtent(StoreExtent* e) {
  e->next = S().spare;
  S().spare = e;
}

uint64_t OrderKey(const StoreExtent* e) {
  return uint64_t(e->kind) << 32 | uint64_t(e->page) << 16 | e->offset;
}

StoreExtent** Slot(VsHandle h) {
  StoreState& s = S();
  if (h == 0) return nullptr;
  int index = h - 1;
  int chunk = index / kChunkSlots;
  if (chunk >= s.chunkCount) return nullptr;
  return &s.chunks[chunk]->heads[index % kChunkSlots];
}

StoreExtent* Block(VsHandle h) {
  StoreExtent** slot = Slot(h);
  return slot ? *slot : nullptr;
}

// Puts a free range at its ordered place in the pool. When it orders after
// `last` (the range put in before it) the search starts there: the pieces of
// a block mostly ascend, so freeing a block walks the pool about once.
void InsertFree(StoreExtent* e, StoreExtent*& last) {
  uint64_t key = OrderKey(e);
  StoreExtent** at = last && OrderKey(last) <= key ? &last->next : &S().pool;
  while (*at && OrderKey(*at) <= key) at = &(*at)->next;
  e->next = *at;
  *at = e;
  last = e;
}

void InsertFree(StoreExtent* e) {
  StoreExtent* last = nullptr;
  InsertFree(e, last);
}

// Gives a piece's reservation back to the pool. A piece that reserves
// nothing (the piece of an empty block) is dropped rather than pooled.
void ReturnPiece(StoreExtent* e, StoreExtent*& last) {
  e->size = static_cast<uint16_t>(Round16(e->size));
  if (e->size == 0) {
    DropExtent(e);
  } else {
    InsertFree(e, last);
  }
}

void ReturnChain(StoreExtent* e) {
  StoreExtent* last = nullptr;
  while (e) {
    StoreExtent* next = e->next;
    ReturnPiece(e, last);
    e = next;
  }
}

// Joins adjacent free ranges and hands wholly free EMS pages back.
void MergeAndRelease() {
  StoreState& s = S();
  for (StoreExtent* r = s.pool; r;) {
    StoreExtent* n = r->next;
    if (n && n->kind == r->kind && n->page == r->page && int(r->offset) + r->size == n->offset) {
      r->size = static_cast<uint16_t>(r->size + n->size);
      r->next = n->next;
      DropExtent(n);
    } else {
      r = n;
    }
  }
  StoreExtent** at = &s.pool;
  while (*at && (*at)->kind == kKindEms) {
    StoreExtent* r = *at;
    if (r->offset == 1 && r->size == kVsPageSize) {
      *at = r->next;
      EmsReleaseHandle(r->page);
      DropExtent(r);
    } else {
      at = &r->next;
    }
  }
}

// Appends one page to the overflow file, creating the file first if needed.
bool AppendTempPage(uint16_t& page) {
  StoreState& s = S();
  if (!s.tempOpen) {
    int handle = -1;
    if (Dos().CreateTemp(handle) != kDosOk) return false;
    s.tempOpen = true;
    s.tempHandle = handle;
    s.tempPages = 0;
  }
  if (s.tempPages >= kMaxTempPages) return false;
  static const uint8_t zeros[kVsPageSize] = {};
  int code = Dos().Write(s.tempHandle, int64_t(s.tempPages) * kVsPageSize, zeros, kVsPageSize);
  if (code != kDosOk) RuntimeError(code);
  ++s.tempPages;
  page = static_cast<uint16_t>(s.tempPages);
  return true;
}

// Puts a new whole page in front of the pool when the pool is empty, or when
// EMS has a free page and the pool does not start with an EMS range.
void RefillPool() {
  StoreState& s = S();
  uint16_t available = EmsAvailablePages();
  if (s.pool && (s.pool->kind == kKindEms || available == 0)) return;
  uint8_t kind = kKindEms;
  uint16_t page = 0;
  bool got = false;
  if (available > 0) {
    page = EmsAllocatePages(1);
    got = page != 0;
  }
  if (!got && !s.pool) {
    kind = kKindTemp;
    got = AppendTempPage(page);
  }
  if (!got) return;
  StoreExtent* r = NewExtent();
  r->kind = kind;
  r->page = page;
  r->offset = 1;
  r->size = kVsPageSize;
  r->next = s.pool;
  s.pool = r;
}

// Carves one chunk (reserving `reserve` bytes, holding `hold`) from the
// front of the pool, appending its pieces at *tail. False when no page
// could be had.
bool CarveChunk(int64_t reserve, int64_t hold, StoreExtent**& tail) {
  StoreState& s = S();
  for (;;) {
    RefillPool();
    if (!s.pool) return false;
    StoreExtent* piece = NewExtent();
    StoreExtent* first = s.pool;
    int64_t take = reserve < first->size ? reserve : first->size;
    piece->kind = first->kind;
    piece->page = first->page;
    piece->offset = first->offset;
    first->offset = static_cast<uint16_t>(first->offset + take);
    first->size = static_cast<uint16_t>(first->size - take);
    if (first->size == 0) {
      s.pool = first->next;
      DropExtent(first);
    }
    *tail = piece;
    tail = &piece->next;
    if (take >= reserve) {
      piece->size = static_cast<uint16_t>(hold);
      return true;
    }
    piece->size = static_cast<uint16_t>(take);
    reserve -= take;
    hold -= take;
  }
}

// First step of an allocation: the lowest free handle from the hint on, or a
// new directory chunk.
VsHandle NewHandle() {
  StoreState& s = S();
  int32_t capacity = s.chunkCount * kChunkSlots;
  while (s.hint <= capacity) {
    if (!*Slot(s.hint)) {
      VsHandle h = s.hint;
      s.hint = static_cast<uint16_t>(h + 1);
      return h;
    }
    ++s.hint;
  }
  s.hint = static_cast<uint16_t>(capacity + 2);
  if (s.chunkCount >= kMaxChunks || Dos().LargestFreeBlock() <= kChunkBytes) return 0;
  s.chunks[s.chunkCount].reset(new (std::nothrow) DirectoryChunk());
  if (!s.chunks[s.chunkCount]) RuntimeError(kRuntimeHeapOverflow);
  ++s.chunkCount;
  return static_cast<VsHandle>(capacity + 1);
}

template <bool kWrite>
using Buffer = std::conditional_t<kWrite, const uint8_t*, uint8_t*>;

template <bool kWrite>
void MovePiece(const StoreExtent* p, int64_t pageOffset, Buffer<kWrite> buffer, uint32_t n) {
  if (p->kind == kKindEms) {
    EmsMapPage(1, 1, p->page);
    uint8_t* frame = EmsFrame(1);
    if (!frame) return;
    uint8_t* at = frame + (pageOffset - 1);
    if constexpr (kWrite) {
      std::memcpy(at, buffer, n);
    } else {
      std::memcpy(buffer, at, n);
    }
    return;
  }
  StoreState& s = S();
  if (!s.tempOpen) RuntimeError(kDosFileNotOpen);
  int64_t position = int64_t(p->page - 1) * kVsPageSize + pageOffset - 1;
  int code;
  if constexpr (kWrite) {
    code = Dos().Write(s.tempHandle, position, buffer, n);
  } else {
    code = Dos().Read(s.tempHandle, position, buffer, n);
  }
  if (code != kDosOk) RuntimeError(code);
}

// Moves bytes between a buffer and a block, piece by piece. Start 0 with
// length 0 moves the whole block; a range past the block's end is cut there.
template <bool kWrite>
void Transfer(VsHandle h, Buffer<kWrite> buffer, int64_t start, uint32_t length) {
  const StoreExtent* p = Block(h);
  if (!p) return;
  bool whole = start == 0 && length == 0;
  if (!whole && (start < 1 || length == 0)) return;
  int64_t position = 1;  // block position of the piece's first byte
  uint32_t remaining = length;
  for (; p; p = p->next) {
    int64_t size = p->size;
    uint32_t n;
    int64_t pageOffset;
    if (whole) {
      n = static_cast<uint32_t>(size);
      pageOffset = p->offset;
    } else {
      if (remaining == 0) break;
      if (position + size <= start) {
        position += size;
        continue;
      }
      int64_t available = position + size - start;
      n = remaining < available ? remaining : static_cast<uint32_t>(available);
      pageOffset = p->offset + (start - position);
      remaining -= n;
    }
    if (n > 0) {
      MovePiece<kWrite>(p, pageOffset, buffer, n);
      buffer += n;
    }
    position += size;
    start = position;
  }
}

int64_t ElementStart(int32_t index, uint16_t elementSize) {
  if (index < 1) return -1;
  int64_t start = int64_t(index - 1) * elementSize + 1;
  return start > INT32_MAX ? -1 : start;
}

void DropState() {
  StoreState& s = S();
  bool started = s.started;
  s = StoreState();
  s.started = started;
}

void CloseAtExit() {
  StoreState& s = S();
  int code = kDosOk;
  if (s.tempOpen) code = Dos().Close(s.tempHandle);
  DropState();
  if (code != kDosOk) RuntimeError(code);
}

}  // namespace

void StartVirtualStore() {
  StoreState& s = S();
  if (s.started) return;
  s.started = true;
  RegisterExitStep("virtual store", CloseAtExit);
}

void ResetVirtualStore() {
  StoreState& s = S();
  if (s.tempOpen) Dos().Close(s.tempHandle);
  s = StoreState();
}

VsHandle VsAllocate(int32_t size) {
  if (size < 0) return 0;
  VsHandle h = NewHandle();
  if (h == 0) return 0;
  int64_t reserve = Round16(size);
  int64_t hold = size;
  StoreExtent* head = nullptr;
  StoreExtent** tail = &head;
  bool ok = true;
  while (ok && reserve > kVsPageSize) {
    ok = CarveChunk(kVsPageSize, kVsPageSize, tail);
    reserve -= kVsPageSize;
    hold -= kVsPageSize;
  }
  if (ok) ok = CarveChunk(reserve, hold, tail);
  if (!ok) {
    // No page could be had: give back what was carved and leave no block.
    ReturnChain(head);
    MergeAndRelease();
    StoreState& s = S();
    if (h < s.hint) s.hint = h;
    return 0;
  }
  *Slot(h) = head;
  return h;
}

void VsFree(VsHandle h) {
  StoreExtent** slot = Slot(h);
  if (!slot) return;
  StoreState& s = S();
  if (h < s.hint) s.hint = h;
  if (!*slot) return;  // already free, e.g. truncated to nothing
  ReturnChain(*slot);
  *slot = nullptr;
  MergeAndRelease();
}

void VsTruncate(VsHandle h, int32_t count) {
  StoreExtent** slot = Slot(h);
  if (!slot || !*slot || count <= 0) return;
  while (count > 0 && *slot) {
    StoreExtent** link = slot;
    while ((*link)->next) link = &(*link)->next;
    StoreExtent* last = *link;
    if (last->size <= count) {
      count -= last->size;
      *link = nullptr;
      StoreExtent* none = nullptr;
      ReturnPiece(last, none);
    } else {
      int64_t oldReserve = Round16(last->size);
      int64_t newSize = last->size - count;
      int64_t newReserve = Round16(newSize);
      if (oldReserve > newReserve) {
        StoreExtent* rest = NewExtent();
        rest->kind = last->kind;
        rest->page = last->page;
        rest->offset = static_cast<uint16_t>(last->offset + newReserve);
        rest->size = static_cast<uint16_t>(oldReserve - newReserve);
        InsertFree(rest);
      }
      last->size = static_cast<uint16_t>(newSize);
      count = 0;
    }
  }
  MergeAndRelease();
}

void VsWrite(VsHandle h, const void* source, int32_t start, uint16_t length) {
  Transfer<true>(h, static_cast<const uint8_t*>(source), start, length);
}

void VsRead(VsHandle h, void* destination, int32_t start, uint16_t length) {
  Transfer<false>(h, static_cast<uint8_t*>(destination), start, length);
}

void VsReadAll(VsHandle h, void* destination) {
  Transfer<false>(h, static_cast<uint8_t*>(destination), 0, 0);
}

void VsWriteElement(VsHandle h, const void* source, int32_t index, uint16_t elementSize) {
  int64_t start = ElementStart(index, elementSize);
  if (start > 0) Transfer<true>(h, static_cast<const uint8_t*>(source), start, elementSize);
}

void VsReadElement(VsHandle h, void* destination, int32_t index, uint16_t elementSize) {
  int64_t start = ElementStart(index, elementSize);
  if (start > 0) Transfer<false>(h, static_cast<uint8_t*>(destination), start, elementSize);
}

int32_t VsBlockSize(VsHandle h) {
  int32_t size = 0;
  for (const StoreExtent* p = Block(h); p; p = p->next) size += p->size;
  return size;
}

bool VsTempFileOpen() { return S().tempOpen; }
int32_t VsTempFilePages() { return S().tempPages; }
bool VsBlockExists(VsHandle h) { return Block(h) != nullptr; }

namespace {
VsExtentInfo Info(const StoreExtent* e) {
  VsExtentInfo i;
  i.ems = e->kind == kKindEms;
  i.page = e->page;
  i.offset = e->offset;
  i.size = e->size;
  return i;
}
}  // namespace

std::vector<VsExtentInfo> VsBlockPieces(VsHandle h) {
  std::vector<VsExtentInfo> out;
  for (const StoreExtent* p = Block(h); p; p = p->next) out.push_back(Info(p));
  return out;
}

std::vector<VsExtentInfo> VsFreeRanges() {
  std::vector<VsExtentInfo> out;
  for (const StoreExtent* p = S().pool; p; p = p->next) out.push_back(Info(p));
  return out;
}

VsHandle VsNextHandleHint() { return S().hint; }
int VsDirectoryChunks() { return S().chunkCount; }

}  // namespace fw
