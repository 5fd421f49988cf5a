// Reads through a shared read-only mapping of a file.
//
// A file that a run reads many times (an entry file while its tree is
// searched and its lists walked) is mapped once, and its positioned reads
// become copies out of the page cache instead of system calls. Writes still
// go through pwrite, so what reaches the disk and the lock protocol stay as
// they are. The mapping is used only where the file system keeps a shared
// mapping coherent with every other process's writes to the same file: the
// local disk file systems and tmpfs, told apart by statfs f_type per device.
// Network and user-space file systems (NFS, SMB, FUSE, ...) keep plain reads.
//
// The mapping reserves address space beyond the file's end, so that a file
// that grows stays mapped; a read is served from it only while it lies
// inside the length this handle last saw (its own writes move that on, a
// read beyond it looks the length up again). A file cut shorter by another
// program behind the handle's back would fault: SIGBUS during the copy is
// caught, the mapping dropped and the read made with pread, which reports
// the short read as before.
#include <linux/magic.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "host/dos.h"
#include "host/dos_internal.h"

namespace fw {

namespace {

// Reads of a handle before it is mapped: files read a few times (the
// configuration, an index read whole) never cost a mapping.
constexpr uint32_t kReadsBeforeMapping = 6;
// Files shorter than this are read plainly.
constexpr int64_t kSmallestMapped = 16 * 1024;
// Address space reserved beyond the end: the file may grow this much (at
// least) before it has to be mapped again.
constexpr int64_t kGrowthReserve = 4 * 1024 * 1024;
// Reads this long cost one system call for many records (a scan's
// windows): they stay plain reads, so that a scan does not map the whole
// file into the process.
constexpr uint32_t kLongestMappedRead = 8 * 1024;
// The pages a mapping has touched count as the process's memory: after
// this many mapped reads of a file above kTrimAbove, they are let go (the
// page cache keeps them), so that a long run stays small: a tree search per
// file touches pages all over a large file, and A of 64,000 files kept
// 12 MiB of them between trims every 4,096 reads, 4 MiB every 1,024.
constexpr uint32_t kReadsBetweenTrims = 1024;
constexpr int64_t kTrimAbove = 4 * 1024 * 1024;

struct Mapping {
  bool eligible = false;
  uint32_t reads = 0;
  const uint8_t* base = nullptr;
  int64_t reserved = 0;  // bytes of address space mapped
  int64_t length = 0;    // bytes known to lie inside the file
  uint32_t sinceTrim = 0;
};

std::unordered_map<int, Mapping>& Mappings() {
  static std::unordered_map<int, Mapping> table;
  return table;
}

bool CoherentFileSystem(int64_t type) {
  switch (type) {
    case EXT4_SUPER_MAGIC:  // ext2, ext3 and ext4 share it
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
      return true;
    default:
      return false;
  }
}

// The verdict per device: one statfs for all the files of a folder tree.
bool DeviceCoherent(int handle, dev_t device) {
  static std::unordered_map<dev_t, bool> verdicts;
  auto it = verdicts.find(device);
  if (it != verdicts.end()) return it->second;
  struct statfs sf;
  const bool ok = fstatfs(handle, &sf) == 0 && CoherentFileSystem(static_cast<int64_t>(sf.f_type));
  verdicts.emplace(device, ok);
  return ok;
}

sigjmp_buf* volatile g_guard = nullptr;

void OnBusError(int signal) {
  if (g_guard != nullptr) siglongjmp(*g_guard, 1);
  // Not a mapped read: the default action, as without the handler.
  struct sigaction plain = {};
  plain.sa_handler = SIG_DFL;
  sigaction(signal, &plain, nullptr);
  raise(signal);
}

void InstallBusHandler() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  struct sigaction sa = {};
  sa.sa_handler = OnBusError;
  sa.sa_flags = SA_NODEFER;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGBUS, &sa, nullptr);
}

void Unmap(Mapping& m) {
  if (m.base != nullptr) munmap(const_cast<uint8_t*>(m.base), static_cast<size_t>(m.reserved));
  m.base = nullptr;
  m.reserved = 0;
  m.length = 0;
}

// Looks the file's length up and maps it (again) when it outgrew the
// reserve. False when the file is not to be mapped now.
bool Refresh(int handle, Mapping& m) {
  struct stat st;
  if (fstat(handle, &st) != 0) return false;
  const int64_t size = st.st_size;
  if (size < kSmallestMapped) {
    // Looked at again after as many reads as before.
    m.reads = 0;
    m.length = std::min(m.length, size);
    return m.base != nullptr;
  }
  if (m.base != nullptr && size <= m.reserved) {
    m.length = size;
    return true;
  }
  Unmap(m);
  const int64_t page = 4096;
  const int64_t reserve = (size + std::max(size, kGrowthReserve) + page - 1) / page * page;
  void* p = mmap(nullptr, static_cast<size_t>(reserve), PROT_READ, MAP_SHARED, handle, 0);
  if (p == MAP_FAILED) {
    m.eligible = false;
    return false;
  }
  InstallBusHandler();
  m.base = static_cast<const uint8_t*>(p);
  m.reserved = reserve;
  m.length = size;
  return true;
}

// Copies [position, position+count) out of the mapping; false when the
// file was cut shorter under it (the mapping is then dropped).
bool GuardedCopy(Mapping& m, int64_t position, void* buffer, uint32_t count) {
  sigjmp_buf env;
  if (sigsetjmp(env, 0) == 0) {
    g_guard = &env;
    std::memcpy(buffer, m.base + position, count);
    g_guard = nullptr;
    return true;
  }
  g_guard = nullptr;
  Unmap(m);
  m.eligible = false;
  return false;
}

}  // namespace

void NoteMappable(int handle, const struct stat& st) {
  Mapping& m = Mappings()[handle];
  Unmap(m);
  m = Mapping{};
  m.eligible = HostConfig().mapReads && S_ISREG(st.st_mode) && DeviceCoherent(handle, st.st_dev);
}

bool MappedRead(int handle, int64_t position, void* buffer, uint32_t count) {
  auto it = Mappings().find(handle);
  if (it == Mappings().end()) return false;
  Mapping& m = it->second;
  if (!m.eligible || count > kLongestMappedRead) return false;
  const int64_t end = position + count;
  if (m.base == nullptr || end > m.length) {
    if (m.base == nullptr && ++m.reads < kReadsBeforeMapping) return false;
    if (!Refresh(handle, m) || end > m.length) return false;
  }
  if (++m.sinceTrim >= kReadsBetweenTrims) {
    m.sinceTrim = 0;
    if (m.length > kTrimAbove) madvise(const_cast<uint8_t*>(m.base), static_cast<size_t>(m.reserved), MADV_DONTNEED);
  }
  return GuardedCopy(m, position, buffer, count);
}

bool MapForReads(int handle) {
  auto it = Mappings().find(handle);
  if (it == Mappings().end()) return false;
  Mapping& m = it->second;
  if (!m.eligible) return false;
  if (m.base != nullptr) return true;
  return Refresh(handle, m) && m.base != nullptr;
}

void NoteWritten(int handle, int64_t end) {
  auto it = Mappings().find(handle);
  if (it == Mappings().end()) return;
  Mapping& m = it->second;
  if (m.base != nullptr && end > m.length && end <= m.reserved) m.length = end;
}

void ForgetMapping(int handle) {
  auto it = Mappings().find(handle);
  if (it == Mappings().end()) return;
  Unmap(it->second);
  Mappings().erase(it);
}

}  // namespace fw
