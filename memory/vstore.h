// Virtual store: variable-size blocks kept outside the heap, in EMS pages
// while the driver has free pages and otherwise in the private overflow
// file TEMPF.$$$ (created unnamed, so nothing is left after any end).
// Design: doc/architecture.md ("Why the DOS-era parts exist": virtual
// store and EMS stand-in).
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

// Blocks are named by handles from 1; 0 is no block. Positions in a block
// count from 1. A transfer to or from the overflow file that fails, and a
// handle table that cannot grow, end the program (RuntimeError).

// A new block of `size` bytes (contents undefined), from EMS pages while the
// driver has free ones, else from the overflow file. Returns 0 when size is
// negative or no page or handle can be had (nothing is kept then).
VsHandle VsAllocate(int32_t size);
// Gives the block's pages back; a handle that names no block is ignored.
void VsFree(VsHandle h);
// Cuts the last `count` bytes off the block (all of it when count >= its
// size; the handle then names no block). count <= 0 does nothing.
void VsTruncate(VsHandle h, int32_t count);
// Copies `length` bytes between a buffer and the block from position
// `start`; a range past the block's end is cut there, start < 1 or length 0
// moves nothing, and so does a handle that names no block.
void VsWrite(VsHandle h, const void* source, int32_t start, uint16_t length);
void VsRead(VsHandle h, void* destination, int32_t start, uint16_t length);
// Reads the whole block; the destination must hold VsBlockSize(h) bytes.
void VsReadAll(VsHandle h, void* destination);
// Element `index` (from 1) of a block of elements of `elementSize` bytes;
// index < 1 moves nothing.
void VsWriteElement(VsHandle h, const void* source, int32_t index, uint16_t elementSize);
void VsReadElement(VsHandle h, void* destination, int32_t index, uint16_t elementSize);

// Introspection for tests and the invariant checker.
int32_t VsBlockSize(VsHandle h);  // 0 also when the handle has no block
bool VsTempFileOpen();            // the overflow file has been created
int32_t VsTempFilePages();        // its pages of kVsPageSize bytes

// True when h names a block (a block truncated to nothing names none).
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
std::vector<VsExtentInfo> VsBlockPieces(VsHandle h);  // in block order; empty for no block
std::vector<VsExtentInfo> VsFreeRanges();              // the free pool, in pool order
VsHandle VsNextHandleHint();  // where the search for the next free handle starts
int VsDirectoryChunks();      // handle-table chunks allocated so far

}  // namespace fw
