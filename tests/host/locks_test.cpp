// Region locks of the Linux host against the peers that share the data
// files (tests/support/lock_peer.h), and the classic-lock fallback for file
// systems that refuse open-file locks.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "host/dos.h"
#include "tests/support/lock_peer.h"
#include "tests/support/testutil.h"

namespace fw {
namespace {

using test::HolderSeenBy;
using test::kFourGiB;
using test::kOneNodeRegion;
using test::Kind;
using test::Peer;
using test::TempDir;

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

// The lock tests run a second time with the setting in their environment;
// that run must reach the fallback.
TEST_F(HostLockTest, TheFallbackSettingReachesTheHost) {
#ifdef FILEWARD_TEST_HOOKS
  const char* v = std::getenv("FILEWARD_TEST_NO_OFD_LOCKS");
  EXPECT_EQ(HostConfig().refuseOpenFileLocks, v != nullptr && std::atoi(v) != 0);
#else
  GTEST_SKIP() << "the setting is honoured only by the test build";
#endif
}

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
      {"another run on a one-node installation", Kind::OpenFile, F_WRLCK, kOneNodeRegion, 12, false, true},
      {"another run on the fallback", Kind::Process, F_WRLCK, kOneNodeRegion, 12, false, true},
  };
  const std::string path = MakeFile();
  for (const PeerCase& c : cases) {
    SCOPED_TRACE(c.who);
    int h = -1;
    ASSERT_EQ(Dos().Open(path, h), kDosOk);
    Peer peer(path, c.kind, c.type, c.offset, c.length);
    ASSERT_TRUE(peer.locked());
    for (auto [offset, blocked] : {std::pair{int64_t{0}, c.blocksHeader}, std::pair{kOneNodeRegion, c.blocksSoleNode}}) {
      const int code = Dos().LockRegion(h, false, offset, 12);
      EXPECT_EQ(code, blocked ? kDosLockViolation : kDosOk) << "region at " << offset;
      if (code == kDosOk) {
        EXPECT_EQ(Dos().LockRegion(h, true, offset, 12), kDosOk);
      }
    }
    peer.Release();
    EXPECT_EQ(Dos().LockRegion(h, false, 0, 12), kDosOk);
    EXPECT_EQ(Dos().LockRegion(h, false, kOneNodeRegion, 12), kDosOk);
    EXPECT_EQ(Dos().LockRegion(h, true, 0, 12), kDosOk);
    EXPECT_EQ(Dos().LockRegion(h, true, kOneNodeRegion, 12), kDosOk);
    Dos().Close(h);
  }
}

// Peers of both kinds meet the lock, and go on meeting it while other
// handles of the file are opened and closed (as a length refresh does),
// until the holding handle lets go.
TEST_F(HostLockTest, OtherProcessesMeetTheLockWhateverOtherHandlesClose) {
  const std::string path = MakeFile();
  for (int64_t offset : {int64_t{0}, kOneNodeRegion}) {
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

// A reader's shared lock on a read-only handle: writers of both kinds, in
// other processes or through another handle of this one, meet it as they
// meet an exclusive holder, other readers share it, and it goes only when
// the last of this process's readers lets go.
void ExpectSharedLockExcludesWritersOnly(const std::string& path) {
  for (int64_t offset : {int64_t{0}, kOneNodeRegion}) {
    SCOPED_TRACE(offset);
    int r = -1, r2 = -1, w = -1;
    ASSERT_EQ(Dos().Open(path, r, true), kDosOk);
    ASSERT_EQ(Dos().Open(path, r2, true), kDosOk);
    ASSERT_EQ(Dos().Open(path, w), kDosOk);
    ASSERT_EQ(Dos().LockRegionShared(r, false, offset, 12), kDosOk);
    auto writerLocks = [&](Kind kind) { return Peer(path, kind, F_WRLCK, offset, 12).locked(); };
    EXPECT_FALSE(writerLocks(Kind::OpenFile));
    EXPECT_FALSE(writerLocks(Kind::Process));
    EXPECT_TRUE(Peer(path, Kind::OpenFile, F_RDLCK, offset, 12).locked());
    EXPECT_TRUE(Peer(path, Kind::Process, F_RDLCK, offset, 12).locked());
    EXPECT_EQ(Dos().LockRegion(w, false, offset, 12), kDosLockViolation);
    // A second reader of this process; its unlock and close leave the
    // first one's lock in place.
    EXPECT_EQ(Dos().LockRegionShared(r2, false, offset, 12), kDosOk);
    EXPECT_EQ(Dos().LockRegionShared(r2, true, offset, 12), kDosOk);
    EXPECT_FALSE(writerLocks(Kind::OpenFile));
    EXPECT_FALSE(writerLocks(Kind::Process));
    EXPECT_EQ(Dos().LockRegionShared(r2, false, offset, 12), kDosOk);
    Dos().Close(r2);
    EXPECT_FALSE(writerLocks(Kind::OpenFile));
    EXPECT_FALSE(writerLocks(Kind::Process));
    EXPECT_EQ(Dos().LockRegion(w, false, offset, 12), kDosLockViolation);
    EXPECT_EQ(Dos().LockRegionShared(r, true, offset, 12), kDosOk);
    EXPECT_TRUE(writerLocks(Kind::OpenFile));
    EXPECT_TRUE(writerLocks(Kind::Process));
    // The other way round: a writer's lock keeps the reader out, another
    // reader's does not.
    {
      Peer writer(path, Kind::OpenFile, F_WRLCK, offset, 12);
      ASSERT_TRUE(writer.locked());
      EXPECT_EQ(Dos().LockRegionShared(r, false, offset, 12), kDosLockViolation);
    }
    {
      Peer reader(path, Kind::Process, F_RDLCK, offset, 12);
      ASSERT_TRUE(reader.locked());
      EXPECT_EQ(Dos().LockRegionShared(r, false, offset, 12), kDosOk);
      EXPECT_EQ(Dos().LockRegionShared(r, true, offset, 12), kDosOk);
    }
    ASSERT_EQ(Dos().LockRegion(w, false, offset, 12), kDosOk);
    EXPECT_EQ(Dos().LockRegionShared(r, false, offset, 12), kDosLockViolation);
    EXPECT_EQ(Dos().LockRegion(w, true, offset, 12), kDosOk);
    Dos().Close(r);
    Dos().Close(w);
    EXPECT_EQ(HolderSeenBy(path, Kind::Process, offset, 12), 0);
  }
}

TEST_F(HostLockTest, ASharedLockExcludesWritersButNotReaders) {
  ExpectSharedLockExcludesWritersOnly(MakeFile());
}

// A handle that holds a region one way and asks for it the other way
// changes its kind, unless another handle of this process shares it.
TEST_F(HostLockTest, AHandleChangesTheKindOfItsRegion) {
  const std::string path = MakeFile();
  int a = -1, b = -1;
  ASSERT_EQ(Dos().Open(path, a), kDosOk);
  ASSERT_EQ(Dos().Open(path, b, true), kDosOk);
  auto readerLocks = [&] { return Peer(path, Kind::Process, F_RDLCK, 0, 12).locked(); };
  ASSERT_EQ(Dos().LockRegionShared(a, false, 0, 12), kDosOk);
  EXPECT_TRUE(readerLocks());
  EXPECT_EQ(Dos().LockRegion(a, false, 0, 12), kDosOk);
  EXPECT_FALSE(readerLocks());
  EXPECT_EQ(Dos().LockRegionShared(b, false, 0, 12), kDosLockViolation);
  EXPECT_EQ(Dos().LockRegionShared(a, false, 0, 12), kDosOk);
  EXPECT_TRUE(readerLocks());
  EXPECT_EQ(Dos().LockRegionShared(b, false, 0, 12), kDosOk);
  EXPECT_EQ(Dos().LockRegion(a, false, 0, 12), kDosLockViolation);
  EXPECT_EQ(Dos().LockRegionShared(b, true, 0, 12), kDosOk);
  EXPECT_EQ(Dos().LockRegionShared(a, true, 0, 12), kDosOk);
  EXPECT_EQ(HolderSeenBy(path, Kind::Process, 0, 12), 0);
  EXPECT_EQ(HolderSeenBy(path, Kind::OpenFile, 0, 12), 0);
  Dos().Close(a);
  Dos().Close(b);
}

// Closing the holding handle releases its lock, and only its own.
TEST_F(HostLockTest, ClosingTheHoldingHandleReleasesOnlyItsRegion) {
  const std::string path = MakeFile();
  int a = -1, b = -1;
  ASSERT_EQ(Dos().Open(path, a), kDosOk);
  ASSERT_EQ(Dos().Open(path, b), kDosOk);
  ASSERT_EQ(Dos().LockRegion(a, false, 0, 12), kDosOk);
  ASSERT_EQ(Dos().LockRegion(b, false, kOneNodeRegion, 12), kDosOk);
  Dos().Close(a);
  EXPECT_EQ(HolderSeenBy(path, Kind::OpenFile, 0, 12), 0);
  EXPECT_EQ(HolderSeenBy(path, Kind::OpenFile, kOneNodeRegion, 12), OwnHolderId());
  EXPECT_EQ(Dos().LockRegion(b, true, kOneNodeRegion, 12), kDosOk);
  EXPECT_EQ(HolderSeenBy(path, Kind::Process, kOneNodeRegion, 12), 0);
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

TEST_F(HostLockFallback, ASharedLockExcludesWritersButNotReaders) {
  ExpectSharedLockExcludesWritersOnly(MakeFile());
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
