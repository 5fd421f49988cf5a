// Virtual store: variable-size blocks kept outside the heap, in EMS pages
// while the driver has free pages and otherwise in the private overflow
// file TEMPF.$$$ (created unnamed, so nothing is left after any end).
#pragma once

#include <cstdint>
#include <vector>

namespace fw {

using VsHandle = uint16_t;

constexpr int kVsPageSize = 16384;

void StartVirtualStore();  // start-up: registers the exit step
// Drop all state (tests): bookkeeping freed, overflow file closed. EMS pages
// the store held stay with the EMS layer; ResetEms drops those.
void ResetVirtualStore();

VsHandle VsAllocate(int32_t size);
void VsFree(VsHandle h);
void VsTruncate(VsHandle h, int32_t count);
void VsWrite(VsHandle h, const void* source, int32_t start, uint16_t length);
void VsRead(VsHandle h, void* destination, int32_t start, uint16_t length);
void VsReadAll(VsHandle h, void* destination);
void VsWriteElement(VsHandle h, const void* source, int32_t index, uint16_t elementSize);
void VsReadElement(VsHandle h, void* destination, int32_t index, uint16_t elementSize);

// Introspection for tests and the invariant checker.
int32_t VsBlockSize(VsHandle h);  // 0 also when the handle has no block
bool VsTempFileOpen();
int32_t VsTempFilePages();

bool VsBlockExists(VsHandle h);
// One range inside one page: a piece of a block or a free range of the pool.
// page is the EMS handle of an EMS page, else the overflow file page from 1;
// offset counts from 1.
struct VsExtentInfo {
  bool ems = false;
  uint16_t page = 0;
  uint16_t offset = 0;
  uint16_t size = 0;
  bool operator==(const VsExtentInfo&) const = default;
};
std::vector<VsExtentInfo> VsBlockPieces(VsHandle h);
std::vector<VsExtentInfo> VsFreeRanges();
VsHandle VsNextHandleHint();
int VsDirectoryChunks();

}  // namespace fw
