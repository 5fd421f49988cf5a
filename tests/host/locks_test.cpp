// Region locks of the Linux host against the peers that share the data
// files: BBS nodes under DOS emulators (classic process locks, or
// open-file-description locks, taken for writing or, on read-only handles,
// for reading), other runs of this program, and the classic-lock fallback
// for file systems that refuse open-file locks. The peers are other
// processes, as the kernel keeps a process's own locks from conflicting.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

#include "host/dos.h"
#include "tests/support/testutil.h"

namespace fw {
namespace {

using test::TempDir;

enum class Kind { Process, OpenFile };

constexpr int64_t kSoleNodeRegion = int64_t{1} << 40;  // the lock of one-node installations
constexpr int64_t kFourGiB = int64_t{1} << 32;

struct flock Region(short type, int64_t offset, int64_t length) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = off_t(offset);
  fl.l_len = off_t(length);
  return fl;
}

void Put(int fd, const void* b, size_t n) {
  if (write(fd, b, n) != ssize_t(n)) _exit(3);
}
bool Get(int fd, void* b, size_t n) { return read(fd, b, n) == ssize_t(n); }

// Another process that holds a lock until it is released.
class Peer {
 public:
  Peer(const std::string& path, Kind kind, short type, int64_t offset, int64_t length) {
    int ready[2], release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(release[1]);
      const int fd = open(path.c_str(), type == F_RDLCK ? O_RDONLY : O_RDWR);
      struct flock fl = Region(type, offset, length);
      const char ok = fd >= 0 && fcntl(fd, kind == Kind::OpenFile ? F_OFD_SETLK : F_SETLK, &fl) == 0;
      Put(ready[1], &ok, 1);
      char c;
      Get(release[0], &c, 1);  // returns when the test closes its end
      _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    release_ = release[1];
    char ok = 0;
    locked_ = Get(ready[0], &ok, 1) && ok;
    close(ready[0]);
  }
  ~Peer() { Release(); }
  void Release() {
    if (release_ < 0) return;
    close(release_);
    release_ = -1;
    waitpid(pid_, nullptr, 0);
  }
  bool locked() const { return locked_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool locked_ = false;
};

// What another process meets when it asks for the region for writing with
// a lock of the kind: 0 when it is free, else the holder's process id as the
// kernel reports it (-1 for an open-file lock).
int HolderSeenBy(const std::string& path, Kind kind, int64_t offset, int64_t length) {
  int result[2];
  if (pipe(result) != 0) return -99;
  const pid_t pid = fork();
  if (pid == 0) {
    close(result[0]);
    const int fd = open(path.c_str(), O_RDWR);
    struct flock fl = Region(F_WRLCK, offset, length);
    int seen = -98;
    if (fd >= 0 && fcntl(fd, kind == Kind::OpenFile ? F_OFD_GETLK : F_GETLK, &fl) == 0)
      seen = fl.l_type == F_UNLCK ? 0 : int(fl.l_pid);
    Put(result[1], &seen, sizeof seen);
    _exit(0);
  }
  close(result[1]);
  int seen = -97;
  if (!Get(result[0], &seen, sizeof seen)) seen = -96;
  close(result[0]);
  waitpid(pid, nullptr, 0);
  return seen;
}

// Runs each test as it comes (open-file locks, unless the test build was
// told to refuse them) or on the classic fallback.
class HostLockTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = HostConfig(); }
  void TearDown() override { HostConfig() = saved_; }
  std::string MakeFile() {
    const std::string path = dir_ / "NODE.VT2";
    test::WriteFileBytes(path, std::string(64, 'x'));
    return path;
  }
  // The holder id that other processes see for a lock of this process.
  int OwnHolderId() const { return HostConfig().refuseOpenFileLocks ? int(getpid()) : -1; }
  TempDir dir_;
  HostSettings saved_;
};

struct PeerCase {
  const char* who;
  Kind kind;
  short type;
  int64_t offset, length;
  bool blocksHeader, blocksSoleNode;
};

TEST_F(HostLockTest, PeerLocksMakeTheRegionWaitOnlyWhereTheyOverlap) {
  const PeerCase cases[] = {
      {"DOSBox-X node (classic, bytes 0-11)", Kind::Process, F_WRLCK, 0, 12, true, false},
      {"classic read lock", Kind::Process, F_RDLCK, 0, 12, true, false},
      {"dosemu2 node, handle open for writing", Kind::OpenFile, F_WRLCK, 0, 12, true, false},
      {"dosemu2 node, read-only handle", Kind::OpenFile, F_RDLCK, 0, 12, true, false},
      {"DOS lock of the whole 32-bit range", Kind::Process, F_WRLCK, 0, 0xFFFFFFFF, true, false},
      {"DOS lock ending at the top of its range", Kind::Process, F_WRLCK, 0xFFFFFFFF, 0xFFFFFFFF, false, false},
      {"emulator share mode at 4 GiB", Kind::Process, F_RDLCK, kFourGiB, 1, false, false},
      {"another run on a one-node installation", Kind::OpenFile, F_WRLCK, kSoleNodeRegion, 12, false, true},
      {"another run on the fallback", Kind::Process, F_WRLCK, kSoleNodeRegion, 12, false, true},
  };
  const std::string path = MakeFile();
  for (const PeerCase& c : cases) {
    SCOPED_TRACE(c.who);
    int h = -1;
    ASSERT_EQ(Dos().Open(path, h), kDosOk);
    Peer peer(path, c.kind, c.type, c.offset, c.length);
    ASSERT_TRUE(peer.locked());
    for (auto [offset, blocked] : {std::pair{int64_t{0}, c.blocksHeader}, std::pair{kSoleNodeRegion, c.blocksSoleNode}}) {
      const int code = Dos().LockRegion(h, false, offset, 12);
      EXPECT_EQ(code, blocked ? kDosLockViolation : kDosOk) << "region at " << offset;
      if (code == kDosOk) {
        EXPECT_EQ(Dos().LockRegion(h, true, offset, 12), kDosOk);
      }
    }
    peer.Release();
    EXPECT_EQ(Dos().LockRegion(h, false, 0, 12), kDosOk);
    EXPECT_EQ(Dos().LockRegion(h, false, kSoleNodeRegion, 12), kDosOk);
    EXPECT_EQ(Dos().LockRegion(h, true, 0, 12), kDosOk);
    EXPECT_EQ(Dos().LockRegion(h, true, kSoleNodeRegion, 12), kDosOk);
    Dos().Close(h);
  }
}

// Peers of both kinds meet the lock, and go on meeting it while other
// handles of the file are opened and closed (as a length refresh does),
// until the holding handle lets go.
TEST_F(HostLockTest, OtherProcessesMeetTheLockWhateverOtherHandlesClose) {
  const std::string path = MakeFile();
  for (int64_t offset : {int64_t{0}, kSoleNodeRegion}) {
    SCOPED_TRACE(offset);
    int a = -1, b = -1, c = -1;
    ASSERT_EQ(Dos().Open(path, a), kDosOk);
    ASSERT_EQ(Dos().Open(path, b), kDosOk);
    ASSERT_EQ(Dos().Open(path, c, true), kDosOk);
    ASSERT_EQ(Dos().LockRegion(a, false, offset, 12), kDosOk);
    auto seenByBoth = [&] {
      return std::pair{HolderSeenBy(path, Kind::Process, offset, 12), HolderSeenBy(path, Kind::OpenFile, offset, 12)};
    };
    const std::pair held{OwnHolderId(), OwnHolderId()};
    EXPECT_EQ(seenByBoth(), held);
    Dos().Close(b);
    Dos().Close(c);
    EXPECT_EQ(seenByBoth(), held);
    for (int k = 0; k < 3; ++k) {
      int d = -1;
      ASSERT_EQ(Dos().Open(path, d), kDosOk);
      char buf[4];
      EXPECT_EQ(Dos().Read(d, 0, buf, 4), kDosOk);
      Dos().Close(d);
    }
    EXPECT_EQ(seenByBoth(), held);
    // A second handle of this process is refused too.
    ASSERT_EQ(Dos().Open(path, b), kDosOk);
    EXPECT_EQ(Dos().LockRegion(b, false, offset, 12), kDosLockViolation);
    Dos().Close(b);
    EXPECT_EQ(Dos().LockRegion(a, true, offset, 12), kDosOk);
    EXPECT_EQ(seenByBoth(), (std::pair{0, 0}));
    Dos().Close(a);
  }
}

// Closing the holding handle releases its lock, and only its own.
TEST_F(HostLockTest, ClosingTheHoldingHandleReleasesOnlyItsRegion) {
  const std::string path = MakeFile();
  int a = -1, b = -1;
  ASSERT_EQ(Dos().Open(path, a), kDosOk);
  ASSERT_EQ(Dos().Open(path, b), kDosOk);
  ASSERT_EQ(Dos().LockRegion(a, false, 0, 12), kDosOk);
  ASSERT_EQ(Dos().LockRegion(b, false, kSoleNodeRegion, 12), kDosOk);
  Dos().Close(a);
  EXPECT_EQ(HolderSeenBy(path, Kind::OpenFile, 0, 12), 0);
  EXPECT_EQ(HolderSeenBy(path, Kind::OpenFile, kSoleNodeRegion, 12), OwnHolderId());
  EXPECT_EQ(Dos().LockRegion(b, true, kSoleNodeRegion, 12), kDosOk);
  EXPECT_EQ(HolderSeenBy(path, Kind::Process, kSoleNodeRegion, 12), 0);
  Dos().Close(b);
}

// The fallback itself: a file system that refuses open-file locks gets
// classic ones; the handles that the program closes meanwhile stay open
// until the lock goes, and are handed out again by the next open.
class HostLockFallback : public HostLockTest {
 protected:
  void SetUp() override {
    HostLockTest::SetUp();
    HostConfig().refuseOpenFileLocks = true;
  }
  static bool StillOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }
};

TEST_F(HostLockFallback, ClosedHandlesWaitForTheLockAndAreUsedAgain) {
  const std::string path = MakeFile();
  int a = -1, b = -1;
  ASSERT_EQ(Dos().Open(path, a), kDosOk);
  ASSERT_EQ(Dos().LockRegion(a, false, 0, 12), kDosOk);
  EXPECT_EQ(HolderSeenBy(path, Kind::OpenFile, 0, 12), int(getpid()));
  ASSERT_EQ(Dos().Open(path, b), kDosOk);
  Dos().Close(b);
  EXPECT_TRUE(StillOpen(b));
  int again = -1;
  ASSERT_EQ(Dos().Open(path, again), kDosOk);
  EXPECT_EQ(again, b);  // the idle handle, not a new descriptor
  int readOnly = -1;
  ASSERT_EQ(Dos().Open(path, readOnly, true), kDosOk);
  EXPECT_NE(readOnly, b);
  Dos().Close(again);
  Dos().Close(readOnly);
  EXPECT_EQ(HolderSeenBy(path, Kind::Process, 0, 12), int(getpid()));
  EXPECT_EQ(Dos().LockRegion(a, true, 0, 12), kDosOk);
  EXPECT_FALSE(StillOpen(b));
  EXPECT_FALSE(StillOpen(readOnly));
  EXPECT_EQ(HolderSeenBy(path, Kind::Process, 0, 12), 0);
  Dos().Close(a);
  EXPECT_FALSE(StillOpen(a));
}

// Within the process a region is held through one handle: a lock through
// another overlapping it is refused, an unlock through another is no unlock.
TEST_F(HostLockFallback, HandlesOfTheProcessExcludeEachOther) {
  const std::string path = MakeFile();
  int a = -1, b = -1;
  ASSERT_EQ(Dos().Open(path, a), kDosOk);
  ASSERT_EQ(Dos().Open(path, b), kDosOk);
  ASSERT_EQ(Dos().LockRegion(a, false, 0, 12), kDosOk);
  EXPECT_EQ(Dos().LockRegion(b, false, 4, 1), kDosLockViolation);
  EXPECT_EQ(Dos().LockRegion(b, true, 0, 12), kDosOk);
  EXPECT_EQ(HolderSeenBy(path, Kind::Process, 0, 12), int(getpid()));
  EXPECT_EQ(Dos().LockRegion(b, false, 12, 12), kDosOk);  // the next bytes are free
  EXPECT_EQ(Dos().LockRegion(a, true, 0, 12), kDosOk);
  EXPECT_EQ(Dos().LockRegion(b, false, 0, 12), kDosOk);
  Dos().Close(a);
  Dos().Close(b);
  EXPECT_EQ(HolderSeenBy(path, Kind::Process, 0, 24), 0);
}

}  // namespace
}  // namespace fw
