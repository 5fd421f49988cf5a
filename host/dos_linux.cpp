// The DOS services on Linux: files, region locks, clock, console.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "host/dos.h"
#include "host/dos_internal.h"

namespace fw {

// Carries out the DOS services with Linux system calls and turns errno values into DOS codes.
// Paths pass through TranslatePath, and most path calls run under WithFreshFolders, which tries
// again when a remembered folder spelling is out of date. Descriptors of named files are noted
// with the lock and mapping helpers that Read, Write, Close and the lock calls rely on, so a
// handle has to be closed through Close. Standard output gathers in one buffer, which console
// input flushes before it waits. Dos() gives this implementation until SetDos installs another,
// and the settings are read from the environment once, at first use.
HostSettings& HostConfig() {
  static HostSettings settings = [] {
    HostSettings s;
#ifdef FILEWARD_TEST_HOOKS
    // A value of 10 makes a tick 0.01 seconds; zero, a negative number or text that is no number
    // leaves the real tick length.
    if (const char* ms = std::getenv("FILEWARD_TEST_TICK_MS")) {
      double v = std::atof(ms);
      if (v > 0) s.tickSeconds = v / 1000.0;
    }
    if (const char* no = std::getenv("FILEWARD_TEST_NO_OFD_LOCKS")) s.refuseOpenFileLocks = std::atoi(no) != 0;
    // The sense is reversed here: 1 turns mapping off, while 0 or text that is no number leaves it
    // on.
    if (const char* no = std::getenv("FILEWARD_TEST_NO_MAP")) s.mapReads = std::atoi(no) == 0;
#endif
    return s;
  }();
  return settings;
}

// The date word holds the year since 1980 from bit 9, the month from bit 5 and the day below; the
// time word holds hour, minute and half the seconds. 1 January 1980, 00:00:00 gives 0x00210000.
// With larger units in higher bits, stamps compare as numbers in time order. Only the year is
// checked, so the other fields must be in range or they spill into their neighbours.
uint32_t PackDosStamp(int year, int month, int day, int hour, int minute, int second) {
  if (year < 1980) {
    year = 1980, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  } else if (year > 2107) {
    year = 2107, month = 12, day = 31, hour = 23, minute = 59, second = 58;
  }
  uint32_t date = uint32_t((year - 1980) << 9 | month << 5 | day);
  uint32_t time = uint32_t(hour << 11 | minute << 5 | (second / 2));
  return date << 16 | time;
}

// Seconds come back even: 59 is stored as 29 and returns as 58. Fields are not checked, so a stamp
// of 0 gives month 0 and day 0 of 1980.
void UnpackDosStamp(uint32_t stamp, int& year, int& month, int& day, int& hour, int& minute,
                    int& second) {
  uint32_t date = stamp >> 16, time = stamp & 0xFFFF;
  year = int(date >> 9) + 1980;
  month = int(date >> 5 & 15);
  day = int(date & 31);
  hour = int(time >> 11);
  minute = int(time >> 5 & 63);
  second = int(time & 31) * 2;
}

// The mask holds the id to six digits, which the 8.3 form needs beside a two-character stem.
// Process 4660 with "AB" and "TMP" gives AB001234.TMP.
std::string ProcessFileName(const std::string& stem, const std::string& extension) {
  char id[16];
  std::snprintf(id, sizeof id, "%06X", unsigned(getpid()) & 0xFFFFFFu);
  return stem + id + "." + extension;
}

uint32_t StampFromTime(time_t t) {
  struct tm lt;
  localtime_r(&t, &lt);
  return PackDosStamp(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min,
                      lt.tm_sec);
}

time_t TimeFromStamp(uint32_t stamp) {
  struct tm lt = {};
  int y, mo, d, h, mi, s;
  UnpackDosStamp(stamp, y, mo, d, h, mi, s);
  lt.tm_year = y - 1900;
  lt.tm_mon = mo - 1;
  lt.tm_mday = d;
  lt.tm_hour = h;
  lt.tm_min = mi;
  lt.tm_sec = s;
  // Minus one lets mktime work out whether summer time applies on that date; the 0 left by the
  // zeroed struct would shift summer stamps by an hour.
  lt.tm_isdst = -1;
  return mktime(&lt);
}

namespace {

// Its kDosPathNotFound result also decides whether WithFreshFolders makes a second attempt, so a
// missing folder must stay distinct from a missing file.
int MapOpenErrno(int e, const std::string& hostPath) {
  switch (e) {
    case ENOENT: {
      // A missing folder on the way is "path not found".
      size_t slash = hostPath.rfind('/');
      // For "/a/b/c.dat" the folder tested is "/a/b". With no slash, or just the leading one, the
      // folder is the current one or the root, and no test is needed.
      if (slash != std::string::npos && slash > 0) {
        struct stat st;
        std::string dir = hostPath.substr(0, slash);
        if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kDosPathNotFound;
      }
      return kDosFileNotFound;
    }
    case ENOTDIR:
      return kDosPathNotFound;
    case EMFILE:
    case ENFILE:
      return kDosTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return kDosAccessDenied;
    case EBADF:
      return kDosInvalidHandle;
    default:
      return kDosAccessDenied;
  }
}

// Buffered reader over a descriptor for line input; a CR ends a line and a
// following LF is then skipped, so no read ever waits for more input.
struct LineReader {
  int fd = -1;
  char buf[512];
  size_t pos = 0, len = 0;
  // Outlives the call that set it: the LF of a CR LF pair may arrive only with a later read, and
  // must not count as an empty answer then.
  bool skipLf = false;
  bool eof = false;
  // Gives the next byte as 0 to 255, or -1 when there is none. End of input and read errors are
  // remembered in eof, so no further read is tried; an interrupt is not, so a later call can read
  // again.
  int Get() {
    if (pos == len) {
      if (eof) return -1;
      ssize_t n;
      do {
        n = ::read(fd, buf, sizeof buf);
        // An interrupt ends the answer; the caller stops the program.
        if (n < 0 && errno == EINTR && PendingSignalFlag() != 0) return -1;
      } while (n < 0 && errno == EINTR);
      if (n <= 0) {
        eof = true;
        return -1;
      }
      pos = 0;
      len = size_t(n);
    }
    return static_cast<unsigned char>(buf[pos++]);
  }
};

// Runs a path operation again with the folder spellings looked up afresh
// when a folder on the way that an earlier look-up had kept is gone (a
// missing file in a folder that is there is just missing).
template <typename Attempt>
int WithFreshFolders(Attempt attempt) {
  // Makes at most two attempts, so a folder that is really missing still ends as path not found.
  // The memo question concerns the last translation and must be asked before another path is
  // translated.
  int code = attempt();
  if (code == kDosPathNotFound && TranslationUsedFolderMemo()) {
    ForgetFolderSpellings();
    code = attempt();
  }
  return code;
}

class LinuxDosServices final : public DosServices {
 public:
  int Open(const std::string& path, int& handle, bool readOnly) override {
    return WithFreshFolders([&] { return OpenOnce(path, handle, readOnly); });
  }
  int Create(const std::string& path, int& handle) override {
    return WithFreshFolders([&] { return CreateOnce(path, handle); });
  }
  int CreateNew(const std::string& path, int& handle) override {
    return WithFreshFolders([&] { return CreateNewOnce(path, handle); });
  }
  int OpenOwn(const std::string& path, int& handle, bool readOnly) override {
    return WithFreshFolders([&] { return OpenOwnOnce(path, handle, readOnly); });
  }
  int Delete(const std::string& path) override {
    return WithFreshFolders([&] { return DeleteOnce(path); });
  }
  int Rename(const std::string& from, const std::string& to) override {
    return WithFreshFolders([&] { return RenameOnce(from, to); });
  }

  int OpenOnce(const std::string& path, int& handle, bool readOnly) {
    handle = -1;
    std::string host;
    if (!TranslatePath(path, host)) return kDosPathNotFound;
    // An idle handle saves the open call, but Close dropped its mapping, so the file is noted as
    // mappable again from a fresh fstat.
    if (TakeIdleHandle(host, readOnly, handle)) {
      struct stat st;
      if (fstat(handle, &st) == 0) NoteMappable(handle, st);
      return kDosOk;
    }
    int fd;
    do {
      // Without blocking: opening a FIFO nobody writes to would wait for
      // ever. Only a regular file is opened; a folder, FIFO, device or
      // socket is refused as a folder always was.
      fd = ::open(host.c_str(), (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return MapOpenErrno(errno, host);
    struct stat st;
    // The type is checked on the descriptor, not the path, so the answer concerns the very file
    // that was opened. Non-blocking mode served only the open and is cleared before the handle
    // goes out.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
      ::close(fd);
      return kDosAccessDenied;
    }
    NoteHandleOpened(fd, st, readOnly);
    NoteMappable(fd, st);
    handle = fd;
    return kDosOk;
  }

  int CreateOnce(const std::string& path, int& handle) {
    handle = -1;
    std::string host;
    if (!TranslatePath(path, host)) return kDosPathNotFound;
    int fd;
    do {
      // O_TRUNC empties an existing file as part of the open, and the process's umask narrows the
      // 0666 permissions.
      fd = ::open(host.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return MapOpenErrno(errno, host);
    struct stat st;
    if (fstat(fd, &st) == 0) {
      NoteHandleOpened(fd, st, false);
      NoteMappable(fd, st);
    }
    handle = fd;
    return kDosOk;
  }

  // O_EXCL with O_CREAT never opens what is there, a link included.
  int CreateNewOnce(const std::string& path, int& handle) {
    handle = -1;
    std::string host;
    if (!TranslatePath(path, host)) return kDosPathNotFound;
    int fd;
    do {
      fd = ::open(host.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    // EEXIST is handled here because MapOpenErrno would report it as access denied, and callers
    // need to tell a taken name apart.
    if (fd < 0) return errno == EEXIST ? kDosFileExists : MapOpenErrno(errno, host);
    struct stat st;
    if (fstat(fd, &st) == 0) {
      NoteHandleOpened(fd, st, false);
      NoteMappable(fd, st);
    }
    handle = fd;
    return kDosOk;
  }

  // A link is not followed (O_NOFOLLOW fails with ELOOP on one); a hard
  // link shows as a second name.
  int OpenOwnOnce(const std::string& path, int& handle, bool readOnly) {
    handle = -1;
    std::string host;
    if (!TranslatePath(path, host)) return kDosPathNotFound;
    int fd;
    do {
      fd = ::open(host.c_str(), (readOnly ? O_RDONLY : O_RDWR) | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno == ELOOP ? kDosLinkRefused : MapOpenErrno(errno, host);
    struct stat st;
    // A link count of 2 means a second name, and 0 means the name was removed since the open. Both
    // are refused, with the same code as anything that is not a regular file.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
      ::close(fd);
      return kDosLinkRefused;
    }
    NoteHandleOpened(fd, st, readOnly);
    NoteMappable(fd, st);
    handle = fd;
    return kDosOk;
  }

  int CreateTemp(int& handle) override {
    handle = -1;
    // O_TMPFILE makes a file that has no name at all and vanishes with its last descriptor. The
    // fallback below reaches the same state by unlinking the name while the descriptor stays open.
    int fd = ::open(".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
      // File systems without unnamed files: a unique name, unlinked at once.
      char name[] = "TEMPF.$$$.XXXXXX";
      fd = mkostemp(name, O_CLOEXEC);
      if (fd < 0) return MapOpenErrno(errno, name);
      ::unlink(name);
    }
    handle = fd;
    return kDosOk;
  }

  int Close(int handle) override {
    if (handle < 0) return kDosInvalidHandle;
    // The mapping goes first, while the number still belongs to this file. CloseHandle then
    // decides what becomes of the descriptor, because a plain close could drop locks that another
    // handle holds.
    ForgetMapping(handle);
    return CloseHandle(handle);
  }

  bool ReadsFromMemory(int handle) override { return handle >= 0 && MapForReads(handle); }

  // Tries the mapping, then loops on pread, which leaves the descriptor's own position alone.
  // Bytes before the end are still delivered on a short read: 100 bytes asked at position 50 of a
  // 120-byte file fill 70 and return kDosShortRead.
  int Read(int handle, int64_t position, void* buffer, uint32_t count) override {
    if (handle < 0) return kDosInvalidHandle;
    if (position < 0) return kDosShortRead;
    if (MappedRead(handle, position, buffer, count)) return kDosOk;
    size_t done = 0;
    char* p = static_cast<char*>(buffer);
    while (done < count) {
      ssize_t n = ::pread(handle, p + done, count - done, off_t(position + int64_t(done)));
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EBADF) return kDosInvalidHandle;
        if (errno == EIO) return kDosReadFault;
        return kDosAccessDenied;
      }
      if (n == 0) return kDosShortRead;
      done += size_t(n);
    }
    return kDosOk;
  }

  int Write(int handle, int64_t position, const void* buffer, uint32_t count) override {
    if (handle < 0) return kDosInvalidHandle;
    if (position < 0) return kDosShortWrite;
    size_t done = 0;
    const char* p = static_cast<const char*>(buffer);
    while (done < count) {
      ssize_t n = ::pwrite(handle, p + done, count - done, off_t(position + int64_t(done)));
      if (n < 0) {
        if (errno == EINTR) continue;
        // A full disk, a used-up quota and a file size limit all count as a short write. Bytes
        // written in earlier rounds stay in the file.
        if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) return kDosShortWrite;
        if (errno == EBADF) return kDosInvalidHandle;
        if (errno == EIO) return kDosWriteFault;
        return kDosAccessDenied;
      }
      if (n == 0) return kDosShortWrite;
      done += size_t(n);
    }
    // Reached once the whole block is written: 20 bytes at position 100 report an end of 120.
    NoteWritten(handle, position + int64_t(count));
    return kDosOk;
  }

  // Makes one successful read, so a pipe may deliver fewer bytes than asked without that being an
  // error. Callers go on until `got` is 0.
  int ReadStream(int handle, void* buffer, uint32_t count, uint32_t& got) override {
    got = 0;
    if (handle < 0) return kDosInvalidHandle;
    ssize_t n;
    do {
      n = ::read(handle, buffer, count);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return errno == EIO ? kDosReadFault : kDosAccessDenied;
    got = uint32_t(n);
    return kDosOk;
  }

  int FileSize(int handle, int64_t& size) override {
    struct stat st;
    if (fstat(handle, &st) != 0) return kDosInvalidHandle;
    size = st.st_size;
    return kDosOk;
  }

  int Truncate(int handle, int64_t size) override {
    if (handle < 0) return kDosInvalidHandle;
    if (size < 0) return kDosShortWrite;
    while (::ftruncate(handle, off_t(size)) != 0) {
      if (errno == EINTR) continue;
      if (errno == EBADF) return kDosInvalidHandle;
      if (errno == EIO) return kDosWriteFault;
      return kDosAccessDenied;
    }
    return kDosOk;
  }

  int DeleteOnce(const std::string& path) {
    std::string host;
    if (!TranslatePath(path, host)) return kDosPathNotFound;
    if (::unlink(host.c_str()) != 0) return MapOpenErrno(errno, host);
    return kDosOk;
  }

  // Rename replaces an existing target in one step, which is what writing under a ProcessFileName
  // name and then renaming relies on.
  int RenameOnce(const std::string& from, const std::string& to) {
    std::string a, b;
    if (!TranslatePath(from, a) || !TranslatePath(to, b)) return kDosPathNotFound;
    if (::rename(a.c_str(), b.c_str()) != 0) return MapOpenErrno(errno, a);
    return kDosOk;
  }

  int MakeDirectory(const std::string& path) override {
    std::string host;
    if (!TranslatePath(path, host)) return kDosPathNotFound;
    std::error_code ec;
    std::filesystem::create_directories(host, ec);
    if (ec) return ec == std::errc::permission_denied ? kDosAccessDenied : kDosPathNotFound;
    return kDosOk;
  }

  std::string FullPath(const std::string& path) override {
    std::string host;
    // There is no error result, so a path on an unmapped drive is carried on as it was given.
    if (!TranslatePath(path, host)) host = path;
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(host, ec);
    if (ec) p = host;
    // Works on the text alone: "/a/./b/../c/" becomes "/a/c/" and then loses its last slash. Links
    // are not resolved and the file need not exist.
    std::string s = p.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
  }

  int LockRegion(int handle, bool unlock, int64_t offset, int64_t length) override {
    return LockHandle(handle, unlock, offset, length, false);
  }
  int LockRegionShared(int handle, bool unlock, int64_t offset, int64_t length) override {
    return LockHandle(handle, unlock, offset, length, true);
  }

  int Commit(int handle) override {
    // fdatasync waits for the data and what is needed to read it back, such as a new length, but
    // may leave out the file times.
    return fdatasync(handle) == 0 ? kDosOk : kDosAccessDenied;
  }

  int GetFileStamp(int handle, uint32_t& stamp) override {
    struct stat st;
    if (fstat(handle, &st) != 0) return kDosInvalidHandle;
    stamp = StampFromTime(st.st_mtim.tv_sec);
    return kDosOk;
  }

  int SetFileStamp(int handle, uint32_t stamp) override {
    struct timespec ts[2];
    ts[0].tv_sec = 0;
    // Leaves the access time as it is; only the modification time is set.
    ts[0].tv_nsec = UTIME_OMIT;
    ts[1].tv_sec = TimeFromStamp(stamp);
    ts[1].tv_nsec = 0;
    return futimens(handle, ts) == 0 ? kDosOk : kDosAccessDenied;
  }

  int FindFirst(const std::string& pattern, uint8_t, SearchRec& rec) override {
    return SearchDirectory(pattern, rec);
  }
  int FindNext(SearchRec& rec) override { return NextSearchItem(rec); }

  DosDate GetDate() override {
    time_t t = time(nullptr);
    struct tm lt;
    localtime_r(&t, &lt);
    return DosDate{lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_wday};
  }
  DosTime GetTime() override {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm lt;
    localtime_r(&ts.tv_sec, &lt);
    return DosTime{lt.tm_hour, lt.tm_min, lt.tm_sec, int(ts.tv_nsec / 10000000)};
  }
  std::string GetEnv(const std::string& name) override {
    const char* v = std::getenv(name.c_str());
    return v ? v : "";
  }
  int DosVersion() override { return 50; }
  // Tries the drive letters in order and takes the first whose folder holds the current one;
  // without a match the answer is 3, drive C:.
  int CurrentDrive() override {
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return 3;
    std::string here = cwd;
    for (char d = 'A'; d <= 'Z'; ++d) {
      const char* root = std::getenv((std::string("VTBBS_DRIVE_") + d).c_str());
      if (!root || !*root) continue;
      std::string r = root;
      while (r.size() > 1 && r.back() == '/') r.pop_back();
      // With a root of "/srv/c", "/srv/c" and "/srv/c/msgs" match but "/srv/cd" does not, because
      // a slash must follow the root. The root "/" already ends in its slash and needs its own
      // case.
      if (here == r || (here.size() > r.size() && here.compare(0, r.size(), r) == 0 &&
                        (r == "/" || here[r.size()] == '/')))
        return d - 'A' + 1;
    }
    return 3;
  }
  // At the real tick length one hour after midnight gives 65543. The count falls back to 0 at
  // local midnight, so a caller timing across it must allow for the drop.
  uint32_t BiosTicks() override {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm lt;
    localtime_r(&ts.tv_sec, &lt);
    double secs = lt.tm_hour * 3600.0 + lt.tm_min * 60.0 + lt.tm_sec + ts.tv_nsec / 1e9;
    return uint32_t(secs / HostConfig().tickSeconds);
  }
  void SleepTicks(int ticks) override {
    if (ticks <= 0) {
      sched_yield();
      return;
    }
    double secs = ticks * HostConfig().tickSeconds;
    struct timespec req;
    req.tv_sec = time_t(secs);
    req.tv_nsec = long((secs - double(req.tv_sec)) * 1e9);
    // A signal cuts nanosleep short and leaves the remainder here; the loop sleeps that too, so
    // the wait keeps its full length.
    struct timespec rem;
    while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
  }
  void YieldSlice() override { sched_yield(); }

  // Bytes wait until 8192 have gathered, so an error may come back from a later call than the one
  // that supplied them, and a smaller rest goes out only through StdoutFlush.
  int StdoutWrite(const void* data, size_t count) override {
    out_.append(static_cast<const char*>(data), count);
    if (out_.size() >= 8192) return StdoutFlush();
    return kDosOk;
  }
  int StdoutFlush() override {
    size_t done = 0;
    while (done < out_.size()) {
      ssize_t n = ::write(1, out_.data() + done, out_.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        // The unwritten text is dropped, so a failed output is not tried again with the same bytes
        // and the buffer cannot keep growing.
        out_.clear();
        if (errno == EPIPE) StdoutReaderGone() = true;
        if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) return kDosShortWrite;
        return kDosWriteFault;
      }
      done += size_t(n);
    }
    out_.clear();
    return kDosOk;
  }
  bool StdoutIsTerminal() override {
    if (terminal_ < 0) terminal_ = isatty(1) ? 1 : 0;
    return terminal_ == 1;
  }

  bool ConsoleReadLine(size_t capacity, bool echo, std::string& line) override {
    // A prompt may still sit in the buffer and has to be on the screen before the program waits
    // for its answer.
    StdoutFlush();
    if (reader_.fd < 0) {
      // Opened once and kept, so prompts can be answered from the terminal while standard input is
      // redirected, and bytes left in the reader's buffer serve the next prompt.
      int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
      reader_.fd = fd >= 0 ? fd : 0;
    }
    bool restore = false;
    struct termios saved;
    if (!echo && isatty(reader_.fd) && tcgetattr(reader_.fd, &saved) == 0) {
      struct termios quiet = saved;
      quiet.c_lflag &= ~tcflag_t(ECHO);
      // TCSAFLUSH discards input still waiting in the terminal, so keys typed before a hidden
      // prompt do not become part of its answer. Bytes already in reader_ are not affected.
      if (tcsetattr(reader_.fd, TCSAFLUSH, &quiet) == 0) {
        restore = true;
        // Lets RestoreTerminal turn echo back on if the program leaves while this prompt is
        // waiting.
        SaveTerminal(reader_.fd, saved);
      }
    }
    line.clear();
    bool answered = false;  // a character or a line end was read
    for (;;) {
      int c = reader_.Get();
      if (c < 0) break;
      // From "yes\r\nno\r\n" the first call ends at the CR; the next one skips the LF here and
      // returns "no" instead of an empty line.
      if (reader_.skipLf) {
        reader_.skipLf = false;
        if (c == '\n') continue;
      }
      answered = true;
      if (c == '\n') break;
      if (c == '\r') {
        reader_.skipLf = true;
        break;
      }
      // Characters beyond the capacity are still consumed, so they cannot turn up in the next
      // answer: with room for 3, "hello" gives "hel".
      if (line.size() < capacity) line += static_cast<char>(c);
    }
    if (restore) {
      tcsetattr(reader_.fd, TCSAFLUSH, &saved);
      ClearSavedTerminal();
      // The typed line end was not echoed either.
      const char crlf[] = "\r\n";
      StdoutWrite(crlf, 2);
      StdoutFlush();
    }
    return answered;
  }

  int64_t LargestFreeBlock() override { return HostConfig().largestFreeBlock; }
  int64_t TotalFreeMemory() override { return HostConfig().totalFreeMemory; }

 private:
  std::string out_;
  int terminal_ = -1;
  LineReader reader_;
};

// Null stands for the Linux default. The pointer is not owned, so an installed service must stay
// alive until it is replaced.
DosServices* g_current = nullptr;

}  // namespace

// Terminal state saved while echo is off, restored on every way out.
namespace {
// Minus one means there is nothing to restore, and g_saved counts only while this is a real
// descriptor. RestoreTerminal resets it, so calling that twice does no more than calling it once.
int g_savedFd = -1;
struct termios g_saved;
}  // namespace
void SaveTerminal(int fd, const struct termios& t) {
  g_savedFd = fd;
  g_saved = t;
}
void ClearSavedTerminal() { g_savedFd = -1; }
void RestoreTerminal() {
  if (g_savedFd >= 0) {
    tcsetattr(g_savedFd, TCSAFLUSH, &g_saved);
    g_savedFd = -1;
  }
}

bool& StdoutReaderGone() {
  static bool gone = false;
  return gone;
}

volatile int& PendingSignalFlag() {
  static volatile int flag = 0;
  return flag;
}

// Built at the first call, so it can already be used while other static objects are being set up.
DosServices& LinuxDos() {
  static LinuxDosServices services;
  return services;
}

DosServices& Dos() { return g_current ? *g_current : LinuxDos(); }

// Takes effect at the next Dos() call; a reference obtained earlier still leads to the former
// service.
void SetDos(DosServices* services) { g_current = services; }

}  // namespace fw
