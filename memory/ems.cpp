// Expanded-memory driver layer and the in-process stand-in driver that takes
// the place of a real one on this host.
#include "memory/ems.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "base/filemode.h"
#include "host/console.h"

namespace fw {

namespace {

constexpr int kFramePages = 4;
constexpr uint8_t kFnGetFrame = 0x41;
constexpr uint8_t kFnUnallocatedCount = 0x42;
constexpr uint8_t kFnAllocate = 0x43;
constexpr uint8_t kFnMapPage = 0x44;
constexpr uint8_t kFnDeallocate = 0x45;
constexpr uint8_t kOpenReadDenyNone = 0x40;
constexpr char kDeviceName[8] = {'E', 'M', 'M', 'X', 'X', 'X', 'X', '0'};

// Device header of a character driver: the name sits at offset 10.
struct DeviceHeaderView {
  static constexpr int kName = 10;
  static constexpr int kNameSize = 8;
  static constexpr int kSize = 18;
};

// Register image of one driver call.
struct EmsRegs {
  uint8_t ah = 0;
  uint8_t al = 0;
  uint16_t bx = 0;
  uint16_t dx = 0;
};

// ---- Stand-in driver -------------------------------------------------------
// A pool of 16 KB pages in process memory. Pages are taken from the process
// heap only when a handle is allocated, so a large configured pool costs
// nothing until it is used.

struct DriverHandle {
  bool used = false;
  std::vector<std::unique_ptr<uint8_t[]>> pages;
};

// freePages is totalPages less the pages held by all used handles. The mapped entries are borrowed
// pointers into those handles' pages; null means the physical page shows its part of frame
// instead.
struct StandInDriver {
  bool installed = false;
  uint16_t totalPages = 0;
  uint16_t freePages = 0;
  std::vector<DriverHandle> handles;  // index = handle; 0 belongs to the system
  uint16_t lowestFreeHandle = 1;
  std::unique_ptr<uint8_t[]> frame;  // contents of unmapped physical pages
  uint8_t* mapped[kFramePages] = {};
  uint8_t deviceHeader[DeviceHeaderView::kSize] = {};
  uint32_t calls = 0;
};

// ---- Driver layer state ------------------------------------------------------

struct EmsState {
  bool started = false;
  bool present = false;
  uint16_t lastStatus = 0;
  bool frameSet = false;
  std::unique_ptr<uint16_t[]> table;  // EMS handles this program holds; 0 = empty
  int tableSize = 0;
  StandInDriver driver;
};

EmsState& S() {
  static EmsState state;
  return state;
}

// A count of zero or less leaves installed false and the device name blank, so detection in
// StartEms fails. Larger counts are cut to 65535 because page counts travel in 16-bit registers.
void InstallDriver(StandInDriver& d, int pages) {
  d = StandInDriver();
  if (pages <= 0) return;
  if (pages > 0xFFFF) pages = 0xFFFF;
  d.frame.reset(new (std::nothrow) uint8_t[size_t(kFramePages) * kEmsPageSize]());
  if (!d.frame) RuntimeError(kRuntimeHeapOverflow);
  d.installed = true;
  d.totalPages = static_cast<uint16_t>(pages);
  d.freePages = d.totalPages;
  // Handle 0 is taken from the start, so no allocation returns it and callers can use 0 for
  // failure or an empty table slot.
  d.handles.resize(1);
  d.handles[0].used = true;
  std::memcpy(d.deviceHeader + DeviceHeaderView::kName, kDeviceName, DeviceHeaderView::kNameSize);
}

bool ValidHandle(const StandInDriver& d, uint16_t h) {
  return h != 0 && h < d.handles.size() && d.handles[h].used;
}

// The total is checked before the free count, so the status tells a request that can never fit
// from one that may fit later: with 100 pages and 10 free, asking for 200 gives the first and 20
// the second.
void DriverAllocate(StandInDriver& d, EmsRegs& r) {
  uint16_t count = r.bx;
  if (count == 0) { r.ah = kEmsZeroPages; return; }
  if (count > d.totalPages) { r.ah = kEmsNotEnoughTotalPages; return; }
  if (count > d.freePages) { r.ah = kEmsNotEnoughFreePages; return; }
  // No handle below lowestFreeHandle is free, so the scan may start there. With 1 to 3 in use,
  // freeing 2 lowers it to 2; the next allocation reuses 2, and the one after skips 3 and appends
  // 4.
  size_t h = d.lowestFreeHandle;
  while (h < d.handles.size() && d.handles[h].used) ++h;
  if (h > 0xFFFF) { r.ah = kEmsNoMoreHandles; return; }
  // The pages are gathered in a local handle first. If one cannot be had, the early return frees
  // those already taken and leaves the handle list and free count unchanged.
  DriverHandle fresh;
  fresh.used = true;
  fresh.pages.resize(count);
  for (auto& page : fresh.pages) {
    page.reset(new (std::nothrow) uint8_t[kEmsPageSize]());
    if (!page) { r.ah = kEmsInternalError; return; }
  }
  if (h == d.handles.size()) d.handles.emplace_back();
  d.handles[h] = std::move(fresh);
  d.lowestFreeHandle = static_cast<uint16_t>(h + 1);
  d.freePages = static_cast<uint16_t>(d.freePages - count);
  r.dx = static_cast<uint16_t>(h);
  r.ah = kEmsOk;
}

// The handle must be valid even for an unmap. A refused call leaves the earlier mapping in place.
void DriverMap(StandInDriver& d, EmsRegs& r) {
  if (r.al >= kFramePages) { r.ah = kEmsPhysicalPageRange; return; }
  if (!ValidHandle(d, r.dx)) { r.ah = kEmsInvalidHandle; return; }
  DriverHandle& h = d.handles[r.dx];
  if (r.bx == 0xFFFF) {  // unmap
    d.mapped[r.al] = nullptr;
  } else if (r.bx >= h.pages.size()) {
    r.ah = kEmsLogicalPageRange;
    return;
  } else {
    d.mapped[r.al] = h.pages[r.bx].get();
  }
  r.ah = kEmsOk;
}

void DriverDeallocate(StandInDriver& d, EmsRegs& r) {
  if (!ValidHandle(d, r.dx)) { r.ah = kEmsInvalidHandle; return; }
  DriverHandle& h = d.handles[r.dx];
  // Mappings into this handle must be cleared before its pages are freed below, or EmsFrame would
  // return a dangling pointer.
  for (auto& m : d.mapped) {
    for (auto& page : h.pages) {
      if (m == page.get()) m = nullptr;
    }
  }
  d.freePages = static_cast<uint16_t>(d.freePages + h.pages.size());
  h = DriverHandle();
  if (r.dx < d.lowestFreeHandle) d.lowestFreeHandle = r.dx;
  r.ah = kEmsOk;
}

// The driver's entry point: function in AH, status back in AH.
void CallDriver(EmsRegs& r) {
  StandInDriver& d = S().driver;
  ++d.calls;
  if (!d.installed) { r.ah = kEmsUndefinedFunction; return; }
  switch (r.ah) {
    case kFnGetFrame:
      r.bx = 0xD000;
      r.ah = kEmsOk;
      break;
    case kFnUnallocatedCount:
      r.bx = d.freePages;
      r.dx = d.totalPages;
      r.ah = kEmsOk;
      break;
    case kFnAllocate: DriverAllocate(d, r); break;
    case kFnMapPage: DriverMap(d, r); break;
    case kFnDeallocate: DriverDeallocate(d, r); break;
    default: r.ah = kEmsUndefinedFunction; break;
  }
}

// Makes a call when a driver is present; returns its status.
uint16_t Call(EmsRegs& r) {
  CallDriver(r);
  S().lastStatus = r.ah;
  return r.ah;
}

// What the interrupt 67h vector's segment holds at its device header.
const uint8_t* InterruptVectorSegment() {
  static const uint8_t empty[DeviceHeaderView::kSize] = {};
  return S().driver.installed ? S().driver.deviceHeader : empty;
}

bool OpenDevice(const char* name) {
  return S().driver.installed && std::memcmp(name, kDeviceName, sizeof kDeviceName) == 0;
}

// Gives back each handle still in the table through the normal driver call, then drops the table.
// A second run finds no table and does nothing.
void ReleaseAtExit() {
  EmsState& s = S();
  if (!s.table) return;
  for (int i = 0; i < s.tableSize; ++i) {
    if (s.table[i] == 0) continue;
    EmsRegs r;
    r.ah = kFnDeallocate;
    r.dx = s.table[i];
    Call(r);
    s.table[i] = 0;
  }
  s.table.reset();
  s.tableSize = 0;
}

}  // namespace

EmsSettings& EmsConfig() {
  static EmsSettings settings;
  return settings;
}

// Also clears the started flag, so the next StartEms installs the driver again with the current
// page setting. Pages still allocated are freed with the state, without driver calls.
void ResetEms() { S() = EmsState(); }

// Runs once until ResetEms. The driver has to be installed before it is looked for, and the page
// count is read from EmsConfig only here, so later changes to it have no effect on a running
// driver.
void StartEms() {
  EmsState& s = S();
  if (s.started) return;
  s.started = true;
  InstallDriver(s.driver, EmsConfig().pages);
  s.present = false;
  s.table.reset();
  s.tableSize = 0;

  const uint8_t* header = InterruptVectorSegment();
  s.present = std::memcmp(header + DeviceHeaderView::kName, kDeviceName,
                          DeviceHeaderView::kNameSize) == 0;
  if (!s.present) {
    PushFileMode(kOpenReadDenyNone);
    s.present = OpenDevice("EMMXXXX0");
    PopFileMode();
  }
  if (s.present) {
    EmsRegs r;
    r.ah = kFnGetFrame;
    // A driver that cannot report its page frame is treated as absent, which makes the public
    // calls below return early.
    if (Call(r) == kEmsOk) {
      s.frameSet = true;
    } else {
      s.present = false;
    }
  }
  if (s.present) {
    EmsRegs r;
    r.ah = kFnUnallocatedCount;
    if (Call(r) == kEmsOk && r.bx > 0) {
      // One slot per free page is enough: the driver refuses empty allocations, so each handle
      // holds at least one page and handles cannot outnumber pages.
      s.table.reset(new (std::nothrow) uint16_t[r.bx]());
      if (!s.table) RuntimeError(kRuntimeHeapOverflow);
      s.tableSize = r.bx;
    }
  }
  RegisterExitStep("EMS driver", ReleaseAtExit);
}

bool EmsPresent() { return S().present; }

uint16_t EmsAvailablePages() {
  if (!S().present) return 0;
  EmsRegs r;
  r.ah = kFnUnallocatedCount;
  return Call(r) == kEmsOk ? r.bx : 0;
}

// Returns the new handle, or 0 on failure, with the reason left in EmsLastStatus. The handle is
// noted in the table so that ReleaseAtExit can give it back.
uint16_t EmsAllocatePages(uint16_t n) {
  EmsState& s = S();
  if (!s.present) return 0;
  EmsRegs r;
  r.ah = kFnAllocate;
  r.bx = n;
  if (Call(r) != kEmsOk) return 0;
  for (int i = 0; i < s.tableSize; ++i) {
    if (s.table[i] == 0) {
      s.table[i] = r.dx;
      break;
    }
  }
  return r.dx;
}

// Callers count pages from 1, the driver from 0: physical 1, logical 1 becomes 0 and 0. Logical 0
// wraps to 0xFFFF, the driver's unmap request. Nothing is returned, so a refusal shows only in
// EmsLastStatus.
void EmsMapPage(uint16_t physical, uint16_t logical, uint16_t handle) {
  if (!S().present) return;
  EmsRegs r;
  r.ah = kFnMapPage;
  r.al = static_cast<uint8_t>(physical - 1);
  r.bx = static_cast<uint16_t>(logical - 1);
  r.dx = handle;
  Call(r);
}

// The table slot is cleared whatever status the driver returns.
void EmsReleaseHandle(uint16_t handle) {
  EmsState& s = S();
  if (!s.present) return;
  EmsRegs r;
  r.ah = kFnDeallocate;
  r.dx = handle;
  Call(r);
  for (int i = 0; i < s.tableSize; ++i) {
    if (s.table[i] == handle) {
      s.table[i] = 0;
      break;
    }
  }
}

uint8_t* EmsFrame(int physical) {
  EmsState& s = S();
  if (!s.present || !s.frameSet || physical < 1 || physical > kFramePages) return nullptr;
  // Each mapped page is a separate heap block, so bytes past its 16384 do not continue into the
  // next physical page. Only unmapped pages lie side by side in frame, where page 3 starts at
  // 32768.
  uint8_t* m = s.driver.mapped[physical - 1];
  return m ? m : s.driver.frame.get() + size_t(physical - 1) * kEmsPageSize;
}

int EmsHandlesHeld() {
  const EmsState& s = S();
  int n = 0;
  for (int i = 0; i < s.tableSize; ++i) n += s.table[i] != 0;
  return n;
}

uint16_t EmsLastStatus() { return S().lastStatus; }
int EmsHandleTableSize() { return S().tableSize; }
uint32_t EmsDriverCalls() { return S().driver.calls; }

}  // namespace fw
