// Expanded-memory driver layer. This host has no EMS driver; an in-process
// stand-in (a pool of 16 KB pages with a page frame) answers functions 41h
// to 45h. Its page count is a start-up setting; 0 means no driver.
// Design: doc/architecture.md ("Why the DOS-era parts exist": virtual
// store and EMS stand-in).
#pragma once

#include <cstdint>

namespace fw {

constexpr int kEmsPageSize = 16384;

struct EmsSettings {
  int pages = 4096;  // pages of the stand-in driver; 0 = no driver
};
EmsSettings& EmsConfig();

// Start-up: detect the driver, size the handle table, register the exit
// step. ResetEms drops all state (tests).
void StartEms();
void ResetEms();

bool EmsPresent();
uint16_t EmsAvailablePages();
uint16_t EmsAllocatePages(uint16_t n);
void EmsMapPage(uint16_t physical, uint16_t logical, uint16_t handle);
void EmsReleaseHandle(uint16_t handle);
// Address of physical page k (from 1) of the page frame; nullptr without a driver.
// The stand-in maps by aliasing: the address shows the page mapped there and
// is valid until the next EmsMapPage or EmsReleaseHandle.
uint8_t* EmsFrame(int physical);
// Handles this program holds (for tests).
int EmsHandlesHeld();
uint16_t EmsLastStatus();
// Slots of the handle table (0 when there is none).
int EmsHandleTableSize();
// Number of calls that reached the driver since ResetEms (for tests).
uint32_t EmsDriverCalls();

// Driver status codes (AH) of the calls used here.
constexpr uint16_t kEmsOk = 0x00;
constexpr uint16_t kEmsInternalError = 0x80;
constexpr uint16_t kEmsInvalidHandle = 0x83;
constexpr uint16_t kEmsUndefinedFunction = 0x84;
constexpr uint16_t kEmsNoMoreHandles = 0x85;
constexpr uint16_t kEmsNotEnoughTotalPages = 0x87;
constexpr uint16_t kEmsNotEnoughFreePages = 0x88;
constexpr uint16_t kEmsZeroPages = 0x89;
constexpr uint16_t kEmsLogicalPageRange = 0x8A;
constexpr uint16_t kEmsPhysicalPageRange = 0x8B;

}  // namespace fw
