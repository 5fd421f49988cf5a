// DOS service layer. Everything above this layer speaks DOS terms: handles,
// DOS error codes, packed date-time stamps and 8.3 names. The services sit
// behind one interface so that tests can wrap them (count transfers, inject
// faults, speed up the clock). The Linux implementation is the default.
// Design: doc/architecture.md ("Why the DOS-era parts exist": DOS service
// layer; "Three error styles").
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fw {

// DOS error codes used by the program.
enum DosCode : int {
  kDosOk = 0,
  kDosInvalidFunction = 1,
  kDosFileNotFound = 2,
  kDosPathNotFound = 3,
  kDosTooManyOpenFiles = 4,
  kDosAccessDenied = 5,
  kDosInvalidHandle = 6,
  kDosNoMoreFiles = 18,
  kDosFileExists = 80,
  kDosWriteFault = 29,
  kDosReadFault = 30,
  kDosLockViolation = 33,
  kDosSharingBufferExceeded = 36,
  kDosShortRead = 100,
  kDosShortWrite = 101,
  kDosFileNotOpen = 103,
  // Not DOS's: a name that is a link, or a file with another name besides,
  // refused where only a file this program made may be opened.
  kDosLinkRefused = 1000,
};

// Search attribute: read-only + archive, the mask every caller uses.
constexpr uint8_t kAttrPlainFiles = 0x21;

// One directory search, find-first/find-next style. The host fills `found`
// at find-first; find-next walks it.
struct SearchRec {
  struct Item {
    std::string name;  // 8.3 name, upper case
    int64_t size = 0;
    uint32_t stamp = 0;  // packed DOS date-time (date high word)
  };
  std::vector<Item> found;
  size_t next = 0;
  // Current item, valid after a find that returned 0.
  std::string name;
  int64_t size = 0;
  uint32_t stamp = 0;
};

struct DosDate {
  int year = 1980, month = 1, day = 1, dayOfWeek = 0;
};
struct DosTime {
  int hour = 0, minute = 0, second = 0, hundredths = 0;
};

class DosServices {
 public:
  virtual ~DosServices() = default;

  // Files. Handles are small non-negative integers; -1 is no handle.
  // Open an existing file read/write, deny-none sharing (mode 42h), or read
  // only (mode 40h) when readOnly is set.
  virtual int Open(const std::string& path, int& handle, bool readOnly = false) = 0;
  // Create or truncate, read/write.
  virtual int Create(const std::string& path, int& handle) = 0;
  // Create a file that is not there yet, read/write: never opens an existing
  // file and never follows a link (kDosFileExists when the name is taken,
  // by a link too).
  virtual int CreateNew(const std::string& path, int& handle) {
    int probe = -1;
    if (Open(path, probe, true) == kDosOk) {
      Close(probe);
      return kDosFileExists;
    }
    return Create(path, handle);
  }
  // Open a file that this program made (a journal): as Open, but a link or
  // a file with more than one name is refused with kDosLinkRefused.
  virtual int OpenOwn(const std::string& path, int& handle, bool readOnly) {
    return Open(path, handle, readOnly);
  }
  // Create a private temporary file in the current directory that no other
  // process can see and that disappears when it is closed or the process dies.
  virtual int CreateTemp(int& handle) = 0;
  virtual int Close(int handle) = 0;
  // Positioned transfers; a short read gives 100, a short write 101.
  virtual int Read(int handle, int64_t position, void* buffer, uint32_t count) = 0;
  virtual int Write(int handle, int64_t position, const void* buffer, uint32_t count) = 0;
  // Whether small positioned reads of the handle are served from memory
  // (a mapping of the file) rather than one system call each: a walk that
  // hops from record to record then reads them one by one.
  virtual bool ReadsFromMemory(int handle) {
    (void)handle;
    return false;
  }
  // Sequential read from the current position (standard input, pipes);
  // `got` 0 at the end of the input.
  virtual int ReadStream(int handle, void* buffer, uint32_t count, uint32_t& got) = 0;
  virtual int FileSize(int handle, int64_t& size) = 0;
  // Cuts the file to `size` bytes (DOS: a write of 0 bytes there).
  virtual int Truncate(int handle, int64_t size) = 0;
  virtual int Delete(const std::string& path) = 0;
  virtual int Rename(const std::string& from, const std::string& to) = 0;
  // Make a folder and the folders above it (0 when it exists already).
  virtual int MakeDirectory(const std::string& path) = 0;
  // The absolute host form of a path, normalised, without a trailing '/'.
  virtual std::string FullPath(const std::string& path) = 0;
  // Region lock (function 5Ch) on bytes [offset, offset+length); unlock when
  // `unlock` is set. Never blocks; a region held elsewhere, by another
  // process or through another handle of this one, gives 33; 1 when the
  // file system takes no region locks. Closing another handle of the file
  // keeps the lock.
  virtual int LockRegion(int handle, bool unlock, int64_t offset, int64_t length) = 0;
  // The same region taken as a shared (read) lock, which a read-only handle
  // can take: shared holders of a region do not exclude each other, and a
  // shared and an exclusive holder exclude each other as two exclusive ones
  // do. Unlock as for LockRegion. A service without a shared kind takes the
  // exclusive one.
  virtual int LockRegionShared(int handle, bool unlock, int64_t offset, int64_t length) {
    return LockRegion(handle, unlock, offset, length);
  }
  // Commit (68h).
  virtual int Commit(int handle) = 0;
  // File date and time by handle (57h).
  virtual int GetFileStamp(int handle, uint32_t& stamp) = 0;
  virtual int SetFileStamp(int handle, uint32_t stamp) = 0;

  // Directory search (4Eh/4Fh). Returns 0 while a file is found, else 18
  // (no more files), 2 or 3.
  virtual int FindFirst(const std::string& pattern, uint8_t attributes, SearchRec& rec) = 0;
  virtual int FindNext(SearchRec& rec) = 0;

  // Clock, environment, system.
  virtual DosDate GetDate() = 0;
  virtual DosTime GetTime() = 0;
  virtual std::string GetEnv(const std::string& name) = 0;
  virtual int DosVersion() = 0;      // major*10 + minor/10
  virtual int CurrentDrive() = 0;    // 1 = A:
  // BIOS ticks since local midnight (18.2065 a second).
  virtual uint32_t BiosTicks() = 0;
  // Sleep through n ticks (n <= 0: just yield).
  virtual void SleepTicks(int ticks) = 0;
  virtual void YieldSlice() = 0;

  // Standard output: one buffered stream on descriptor 1. Returns 0 or the
  // DOS-style code of a failed write.
  virtual int StdoutWrite(const void* data, size_t count) = 0;
  virtual int StdoutFlush() = 0;
  virtual bool StdoutIsTerminal() = 0;

  // Console line input for prompts: /dev/tty when it opens, else stdin.
  // Reads one line (LF, CR LF or lone CR end it) into `line`, keeps
  // `capacity` characters and drops the rest. False when the input ended
  // (or a signal came) before anything of a line was read; a last line
  // without its line end still counts as an answer.
  virtual bool ConsoleReadLine(size_t capacity, bool echo, std::string& line) = 0;

  // Runtime heap figures.
  virtual int64_t LargestFreeBlock() = 0;
  virtual int64_t TotalFreeMemory() = 0;
};

// The services in use; the Linux implementation unless a test installed
// another one.
DosServices& Dos();
// Install a replacement (tests); nullptr restores the default. The caller
// keeps ownership.
void SetDos(DosServices* services);
// The default Linux implementation (for wrappers that forward to it).
DosServices& LinuxDos();

// An 8.3 file name that no other running process uses: `stem` (two
// characters), this process's id in six hex digits, "." and `extension`.
// For a file that one process writes before renaming it into place.
std::string ProcessFileName(const std::string& stem, const std::string& extension);

// Packing of DOS date-time stamps (years clamped to 1980..2107).
uint32_t PackDosStamp(int year, int month, int day, int hour, int minute, int second);
void UnpackDosStamp(uint32_t stamp, int& year, int& month, int& day, int& hour, int& minute,
                    int& second);

// Translate a DOS or host path into a host path (backslashes, drive mapping
// through VTBBS_DRIVE_X, case-blind component match). Returns false when the
// drive is not mapped. Exposed for tests.
bool TranslatePath(const std::string& dosPath, std::string& hostPath);

// Test build settings of the Linux host (tick length, heap figures).
struct HostSettings {
  double tickSeconds = 1.0 / 18.2065;
  int64_t largestFreeBlock = 65519;
  int64_t totalFreeMemory = 64LL * 1024 * 1024;
  // Open-file-description locks answer EINVAL, as on a file system that
  // refuses them, so that the classic-lock fallback is used everywhere.
  bool refuseOpenFileLocks = false;
  // Files read many times on a file system that keeps shared mappings
  // coherent are read through a mapping (host/dos_map.cpp).
  bool mapReads = true;
};
HostSettings& HostConfig();

// Test build only: installs the fault layer that FILEWARD_TEST_FAULTS
// describes (no effect in a normal build).
void InstallTestFaults();

// The signal noted by the program's handler (0 = none). Set by the
// handler, read by the console layer; a blocking console read gives up
// when it is set.
volatile int& PendingSignalFlag();

// Set when a write to standard output failed because its reader closed
// the pipe (EPIPE): a tool may then end quietly, as Linux tools do.
bool& StdoutReaderGone();

// Puts the terminal back as it was when a prompt turned echo off.
void RestoreTerminal();

}  // namespace fw
