// Record files: layout, transfers and their retries, the region lock, header
// holds, the error lines and the exit report.
#include <gtest/gtest.h>

#include "host/timer.h"
#include "recfile/cache.h"
#include "recfile/engine.h"
#include "recfile/freechain.h"
#include "tests/recfile/recfile_fixture.h"

namespace fw::test {
namespace {

using RecordFileBasics = RecordFileTest;

// Builds the 12-byte file header by hand, so a test can compare it with what the engine wrote or
// put damaged values on disk. The head of the free chain lies at offset 8, the place other tests
// read with DiskI32(8).
std::string HeaderBytes(uint16_t rs, int32_t offset, int32_t freeHead) {
  std::string h(12, '\0');
  uint8_t* p = reinterpret_cast<uint8_t*>(h.data());
  PutU16(p, 10);
  PutU16(p + 2, rs);
  PutI32(p + 4, offset);
  PutI32(p + 8, freeHead);
  return h;
}

// The data offset is the 12 header bytes plus the extension: 12 + 20 = 32. With no records the
// file ends right there, and a free chain head of 0 means the chain is empty.
TEST_F(RecordFileBasics, CreateWithNoRecordsIsHeaderAndZeroedExtension) {
  Create(0, 256, 20);
  EXPECT_EQ(Bytes(), HeaderBytes(256, 32, 0) + std::string(20, '\0'));
  EXPECT_EQ(f_.dataOffset, 32);
  EXPECT_EQ(RecordCount(f_), 0);
  EXPECT_EQ(HeaderFirstFree(f_), 0);
}

// The fixture's default extension is 12 bytes, so the records start at 24 and the file has 24 + 16
// * 64 = 1048 bytes. The free chain starts at record 1.
TEST_F(RecordFileBasics, CreateWithNegativeCountHoldsSixteenFreeRecords) {
  Create(-1);
  EXPECT_EQ(RecordCount(f_), 16);
  EXPECT_EQ(DiskI32(8), 1);
  EXPECT_EQ(Bytes().size(), 24u + 16u * 64u);
}

TEST_F(RecordFileBasics, OpenTakesRecordSizeAndOffsetFromHeader) {
  Create(3, 100, 40);
  // Reopen initialises f_ again without setting a layout, so the sizes checked below can only come
  // from the file.
  Reopen();
  EXPECT_TRUE(f_.isOpen);
  EXPECT_EQ(f_.recordSize, 100);
  EXPECT_EQ(f_.dataOffset, 52);
  EXPECT_EQ(RecordCount(f_), 3);
  // Record numbers start at 1, so record 3 lies two records of 100 bytes past the data offset of
  // 52.
  EXPECT_EQ(RecordPosition(f_, 3), 52 + 200);
}

TEST_F(RecordFileBasics, OpenOfMissingFileGivesDosCode) {
  SetRecordFilePath(f_, dir_ / "NONE.VT2");
  EXPECT_FALSE(OpenRecordFile(f_));
  EXPECT_EQ(IoStatus(), kDosFileNotFound);
  EXPECT_FALSE(f_.isOpen);
}

TEST_F(RecordFileBasics, RecordCountOfShortAndDamagedHeaders) {
  struct Case {
    uint16_t rs;
    int32_t offset;
    size_t length;
    int32_t count;
  } cases[] = {
      {64, 24, 24 + 64 * 3 + 10, 3},  // a partial record does not count
      {64, 24, 20, 0},                // shorter than the data offset
      {64, 400, 24, -5},              // far shorter: 0 or less
      {0, 24, 500, 0},                // corrupt record size: no records
  };
  // The count is the length less the data offset, divided by the record size and cut toward zero.
  // For the first case 226 - 24 = 202, and 202 / 64 gives 3; for the third 24 - 400 = -376, and
  // -376 / 64 gives -5. Callers must therefore expect a negative count from a damaged header. A
  // record size of 0 can't be divided by and gives 0.
  for (const Case& c : cases) {
    std::string b = HeaderBytes(c.rs, c.offset, 0);
    b.resize(c.length, '\0');
    PutBytes(b);
    ASSERT_TRUE(OpenRecordFile(f_));
    EXPECT_EQ(RecordCount(f_), c.count) << c.rs << " " << c.offset << " " << c.length;
    CloseRecordFile(f_);
  }
}

// With a record size of 0 a record has no position or length, so both a write and an allocation
// must end the program and leave every byte as it was.
TEST_F(RecordFileBasics, RecordSizeZeroRefusesWritesWithoutTouchingTheFile) {
  PutBytes(HeaderBytes(0, 24, 0) + std::string(12, '\0'));
  ASSERT_TRUE(OpenRecordFile(f_));
  const std::string before = Bytes();
  std::vector<uint8_t> buf(64, 1);
  ExpectHalt([&] { WriteRecord(f_, 1, buf.data()); }, 2);
  EXPECT_EQ(dos_.out, "WRITE Error 101 on file " + Path() + "\r\n");
  ExpectHalt([&] { AllocateRecord(f_); }, 2);
  EXPECT_EQ(Bytes(), before);
}

TEST_F(RecordFileBasics, ReadRetriesOnceAfterRefreshOnShortRead) {
  Create(2);
  int failures = 1;
  // The counter lets only the first read fail; later reads get -1 and go on to the real file.
  dos_.onRead = [&](int64_t, uint32_t) { return failures-- > 0 ? kDosShortRead : -1; };
  std::vector<uint8_t> buf(64);
  ReadRecord(f_, 1, buf.data());
  // Records made by Create are free and start with byte 255, so this value shows that the second
  // attempt really filled the zeroed buffer.
  EXPECT_EQ(buf[0], 255);
  EXPECT_EQ(IoStatus(), 0);
  EXPECT_EQ(dos_.out, "");
}

TEST_F(RecordFileBasics, SecondShortReadEndsWithReadLineAndAdvice) {
  Create(2);
  std::vector<uint8_t> buf(64);
  // Record 9 would start at 24 + 8 * 64 = 536, but the file ends at 152. Refreshing the file can't
  // help here, so the second attempt comes up short as well and the read ends the program.
  ExpectHalt([&] { ReadRecord(f_, 9, buf.data()); }, 2);
  EXPECT_EQ(dos_.out, "READ Error 100 on file " + Path() + "\r\n");
  EXPECT_EQ(IoStatus(), 100);
  // Drops the READ line so that the comparison below sees the exit report alone.
  dos_.out.clear();
  ExitReport();
  EXPECT_EQ(dos_.out,
            "I/O Error Code = 100\r\n"
            "This error usually indicates that a data file is corrupt. If the error occured\r\n"
            "on a message subboard or file area, use the CONFIG program to repair the area.\r\n"
            "If it occured on the User or Alias file, run User/Balance. If you cannot\r\n"
            "resolve the problem, try restoring the affected files from your last backup.\r\n"
            "\r\n");
  // The ticks have not been reset since the start of the test, so a total of 4 also shows that the
  // two short reads waited for nothing.
  EXPECT_EQ(dos_.ticksSlept, 4);
}

TEST_F(RecordFileBasics, ExitReportByStatus) {
  struct Case {
    int16_t status;
    std::string text;
    int ticks;
  } cases[] = {
      {0, "", 0},
      {4,
       "I/O Error Code = 4\r\n"
       "This error may be due to lack of file handles. Increase the FILES= statement\r\n"
       "in your CONFIG.SYS file, reboot your system and try again.\r\n\r\n",
       4},
      {33, "I/O Error Code = 33\r\n", 4},
  };
  for (const Case& c : cases) {
    dos_.ClearLog();
    // ClearLog leaves ticksSlept alone, so it is reset by hand for each case.
    dos_.ticksSlept = 0;
    IoStatus() = c.status;
    ExitReport();
    EXPECT_EQ(dos_.out, c.text) << c.status;
    EXPECT_EQ(dos_.ticksSlept, c.ticks) << c.status;
  }
}

// The report runs from the exit chain and reads IoStatus at that time, so a status set after the
// start still shows up. The exit code handed to the chain comes back unchanged.
TEST_F(RecordFileBasics, StartRegistersExitReportOnce) {
  ResetConsole();
  const size_t before = ExitChainLength();
  StartRecordEngine();
  EXPECT_EQ(ExitChainLength(), before + 1);
  IoStatus() = 4;
  EXPECT_EQ(RunExitChain(0), 0);
  EXPECT_EQ(dos_.out.rfind("I/O Error Code = 4\r\n", 0), 0u);
}

// Access denied is tried 121 times with 9 ticks after each attempt, the last included: 1089 ticks.
// A lock violation also waits 9 ticks but is not tried again, and a read fault ends at once. Each
// case ends in the same READ line with its own code.
TEST_F(RecordFileBasics, TransferRetryRules) {
  struct Case {
    int code;           // answered by every attempt
    size_t attempts;    // transfers made
    int ticks;          // ticks waited
  } cases[] = {
      {kDosAccessDenied, 121, 121 * 9},
      {kDosLockViolation, 1, 9},
      {kDosReadFault, 1, 0},
      {kDosShortRead, 2, 0},  // one more after the refresh
  };
  Create(2);
  for (const Case& c : cases) {
    dos_.ClearLog();
    dos_.ticksSlept = 0;
    // Position 24 is the start of record 1. Only reads there fail, so reads elsewhere, such as of
    // the header, still work and are left out of the count below.
    dos_.onRead = [&](int64_t pos, uint32_t) { return pos == 24 ? c.code : -1; };
    std::vector<uint8_t> buf(64);
    ExpectHalt([&] { ReadRecord(f_, 1, buf.data()); }, 2);
    size_t attempts = 0;
    for (auto& t : dos_.reads) attempts += t.position == 24;
    EXPECT_EQ(attempts, c.attempts) << c.code;
    EXPECT_EQ(dos_.ticksSlept, c.ticks) << c.code;
    EXPECT_EQ(dos_.out, "READ Error " + std::to_string(c.code) + " on file " + Path() + "\r\n");
  }
}

TEST_F(RecordFileBasics, WriteFailureReportsWriteLine) {
  Create(2);
  dos_.onWrite = [](int64_t, uint32_t) { return kDosWriteFault; };
  std::vector<uint8_t> buf(64);
  ExpectHalt([&] { WriteRecord(f_, 2, buf.data()); }, 2);
  EXPECT_EQ(dos_.out, "WRITE Error 29 on file " + Path() + "\r\n");
}

// Lock and unlock errors print their line and return, so the caller must handle the failure
// itself; read and write errors end the program with code 2. IoStatus holds the code in both
// cases.
TEST_F(RecordFileBasics, ReportFileErrorLines) {
  struct Case {
    ErrorKind kind;
    const char* word;
    bool halts;
  } cases[] = {{ErrorKind::Lock, "LOCK", false},
               {ErrorKind::Unlock, "UNLOCK", false},
               {ErrorKind::Read, "READ", true},
               {ErrorKind::Write, "WRITE", true}};
  BinaryFile file{-1, "C:\\VT\\FILES.VT2"};
  for (const Case& c : cases) {
    dos_.ClearLog();
    bool halted = false;
    try {
      ReportFileError(file, c.kind, 36);
    } catch (const ProgramHalt& h) {
      halted = true;
      EXPECT_EQ(h.code, 2);
    }
    EXPECT_EQ(halted, c.halts);
    EXPECT_EQ(dos_.out, std::string(c.word) + " Error 36 on file C:\\VT\\FILES.VT2\r\n");
    EXPECT_EQ(IoStatus(), 36);
  }
}

// ---- Lock --------------------------------------------------------------------------

class RecordLock : public RecordFileTest {
 protected:
  // Region locking is switched on only after the file is made, and the log is cleared last, so the
  // lock counts in each test start at 0.
  void SetUp() override {
    RecordFileTest::SetUp();
    Create(4);
    MultinodeLocking() = true;
    dos_.ClearLog();
  }
};

// Only the outermost Lock takes the region and sets the cache capacity, so the inner request for
// 30 leaves it at 15. LocksHeld counts the locked file once, whatever its depth. An Unlock too
// many must not push the depth below 0 or make another DOS call.
TEST_F(RecordLock, NestedLocksMakeOneLockAndOneUnlockCall) {
  ASSERT_TRUE(Lock(f_, 15));
  EXPECT_EQ(CacheCapacity(f_), 15);
  ASSERT_TRUE(Lock(f_, 30));
  EXPECT_EQ(CacheCapacity(f_), 15);
  EXPECT_EQ(LocksHeld(), 1);
  Unlock(f_);
  EXPECT_EQ(dos_.unlockCalls, 0);
  Unlock(f_);
  Unlock(f_);  // unbalanced: nothing
  EXPECT_EQ(dos_.lockCalls, 1);
  EXPECT_EQ(dos_.unlockCalls, 1);
  EXPECT_EQ(LockDepth(f_), 0);
  EXPECT_EQ(CacheCapacity(f_), 0);
  EXPECT_EQ(LocksHeld(), 0);
}

// With one node the BBS takes no lock and the FileHeader is left alone; the
// runs of this program still exclude each other, on a region of their own,
// on any DOS version. The unlock releases the region that was locked.
TEST_F(RecordLock, OneNodeLocksTheProgramsOwnRegionOnAnyVersion) {
  MultinodeLocking() = false;
  DosVersion() = 31;
  ASSERT_TRUE(Lock(f_, 0));
  EXPECT_EQ(LocksHeld(), 1);
  EXPECT_EQ(dos_.lockCalls, 1);
  EXPECT_EQ(dos_.lockOffset, kSoleNodeRegion);
  EXPECT_EQ(dos_.lockLength, 12);
  // The setting changes while the lock is held. Unlock must go by the region it took, not by the
  // current setting, or the first region would stay locked.
  MultinodeLocking() = true;
  Unlock(f_);
  EXPECT_EQ(dos_.unlockCalls, 1);
  EXPECT_EQ(dos_.lockOffset, kSoleNodeRegion);
  EXPECT_EQ(LocksHeld(), 0);
  EXPECT_EQ(dos_.out, "");
  // Region locks for several nodes are refused on version 31, so a newer version is set before the
  // same check is made the other way round.
  DosVersion() = 50;
  ASSERT_TRUE(Lock(f_, 0));
  EXPECT_EQ(dos_.lockOffset, 0);  // more than one node: the FileHeader
  MultinodeLocking() = false;
  Unlock(f_);
  EXPECT_EQ(dos_.lockOffset, 0);
}

// The version check comes before the first DOS call, so no region is left locked when the program
// ends.
TEST_F(RecordLock, OldDosStopsRegionLocks) {
  DosVersion() = 31;
  ExpectHalt([&] { Lock(f_, 0); }, 2);
  EXPECT_EQ(dos_.out, "DOS 3.3 or higher is required for running multinode systems.\r\n");
  EXPECT_EQ(dos_.lockCalls, 0);
}

TEST_F(RecordLock, StartTakesDosVersion) {
  dos_.version = 31;
  StartRecordEngine();
  EXPECT_EQ(DosVersion(), 31);
  // The fixture had switched this on, so the start of the engine must have switched it off.
  EXPECT_FALSE(MultinodeLocking());
}

// These codes end the program at the first answer, without the retries a lock violation gets, and
// the message names no file. That makes one call when Lock fails, and two when Lock succeeds and
// Unlock fails.
TEST_F(RecordLock, FatalLockCodes) {
  struct Case {
    int code;
    const char* message;
  } cases[] = {{1, "Share not detected.  Load SHARE.EXE or equivalent."},
               {6, "Invalid file handle"},
               {36, "SHARE buffer overflow"}};
  // The same on the region of one-node installations.
  for (bool multinode : {true, false}) {
    MultinodeLocking() = multinode;
    for (const Case& c : cases) {
      for (bool unlock : {false, true}) {
        dos_.ClearLog();
        // Only the kind of call under test gets the error code; the other goes through to the real
        // file, so the unlock case starts from a real lock.
        dos_.onLock = [&](bool u) { return u == unlock ? c.code : -1; };
        if (unlock) {
          ASSERT_TRUE(Lock(f_, 0));
          ExpectHalt([&] { Unlock(f_); }, 2);
        } else {
          ExpectHalt([&] { Lock(f_, 0); }, 2);
          EXPECT_EQ(LockDepth(f_), 0);
        }
        EXPECT_EQ(dos_.out, std::string("\r\n") + c.message + "\r\n") << c.code;
        EXPECT_EQ(dos_.lockCalls + dos_.unlockCalls, unlock ? 2 : 1);
        dos_.onLock = nullptr;
        // The scripted code answered in place of the real unlock, so the region is still locked in
        // the system. The depth is reset and the region released directly through LinuxDos, or the
        // next round would start from a locked file.
        ResetLockDepthForTest(f_);
        LinuxDos().LockRegion(f_.file.handle, true, LockedRegion(f_), 12);
      }
    }
  }
}

// The waits fall between attempts, so 46 attempts make 45 waits of 9 ticks, 405 in all. After the
// failure nothing of the lock remains: depth, cache capacity and LocksHeld are all 0.
TEST_F(RecordLock, LockGivesUpAfterFortySixAttempts) {
  dos_.onLock = [](bool) { return kDosLockViolation; };
  EXPECT_FALSE(Lock(f_, 15));
  EXPECT_EQ(dos_.lockCalls, 46);
  EXPECT_EQ(dos_.ticksSlept, 45 * 9);
  EXPECT_EQ(dos_.out, "LOCK Error 33 on file " + Path() + "\r\n");
  EXPECT_EQ(IoStatus(), 33);
  EXPECT_EQ(LockDepth(f_), 0);
  EXPECT_EQ(CacheCapacity(f_), 0);
  EXPECT_EQ(LocksHeld(), 0);
}

TEST_F(RecordLock, LockSucceedsWhenTheRegionFreesDuringRetries) {
  int failures = 5;
  // Unlock calls are tested first and never use up a failure. Five refusals and one success make 6
  // lock calls, and no error line is printed for refusals that end well.
  dos_.onLock = [&](bool u) { return !u && failures-- > 0 ? kDosLockViolation : -1; };
  EXPECT_TRUE(Lock(f_, 0));
  EXPECT_EQ(dos_.lockCalls, 6);
  EXPECT_EQ(dos_.out, "");
  Unlock(f_);
}

// Unlock tries 46 times too, then gives up with a line instead of ending the program. The file
// counts as unlocked all the same, and the record written under the lock must have reached the
// disk.
TEST_F(RecordLock, FailedUnlockReportsAndLeavesFileUnlockedAndFlushed) {
  ASSERT_TRUE(Lock(f_, 15));
  std::vector<uint8_t> rec = MakeRecord(7);
  WriteRecord(f_, 2, rec.data());
  dos_.onLock = [](bool u) { return u ? kDosLockViolation : -1; };
  Unlock(f_);
  EXPECT_EQ(dos_.unlockCalls, 46);
  EXPECT_EQ(dos_.out, "UNLOCK Error 33 on file " + Path() + "\r\n");
  EXPECT_EQ(LockDepth(f_), 0);
  EXPECT_EQ(CacheCapacity(f_), 0);
  EXPECT_EQ(RecordBytes(2), std::string(rec.begin(), rec.end()));
  EXPECT_EQ(LocksHeld(), 0);
}

// The second handle is opened through LinuxDos, past the logging wrapper. Both handles belong to
// this process, so the test needs locks that conflict between handles and not just between
// processes.
TEST_F(RecordLock, RegionHeldThroughAnotherHandleBlocksLock) {
  int other = -1;
  ASSERT_EQ(LinuxDos().Open(Path(), other, false), 0);
  ASSERT_EQ(LinuxDos().LockRegion(other, false, 0, 12), 0);
  EXPECT_FALSE(Lock(f_, 0));
  EXPECT_EQ(dos_.out, "LOCK Error 33 on file " + Path() + "\r\n");
  LinuxDos().LockRegion(other, true, 0, 12);
  EXPECT_TRUE(Lock(f_, 0));
  Unlock(f_);
  LinuxDos().Close(other);
}

// The file is locked three deep, yet Close makes a single unlock call and writes out the cached
// record. Callers need not unwind their locks before closing.
TEST_F(RecordLock, CloseOfDeeplyLockedFileReleasesRegionAndFlushes) {
  ASSERT_TRUE(Lock(f_, 15));
  ASSERT_TRUE(Lock(f_, 0));
  ASSERT_TRUE(Lock(f_, 0));
  std::vector<uint8_t> rec = MakeRecord(9);
  WriteRecord(f_, 3, rec.data());
  CloseRecordFile(f_);
  EXPECT_FALSE(f_.isOpen);
  EXPECT_EQ(dos_.unlockCalls, 1);
  EXPECT_EQ(LocksHeld(), 0);
  EXPECT_EQ(RecordBytes(3), std::string(rec.begin(), rec.end()));
  // The region is free for everyone again.
  int other = -1;
  // Taking the region through a fresh handle proves that it was really released, not just counted
  // as such.
  ASSERT_EQ(LinuxDos().Open(Path(), other, false), 0);
  EXPECT_EQ(LinuxDos().LockRegion(other, false, 0, 12), 0);
  LinuxDos().Close(other);
  CloseRecordFile(f_);  // closed already: nothing
}

// Inside a hold WriteHeader only marks the header for writing, so the disk still shows chain head
// 1. Close must write the waiting value, or the change to 3 would be lost.
TEST_F(RecordLock, CloseInsideHoldWritesDeferredHeader) {
  ASSERT_TRUE(HoldHeader(f_, 0));
  SetHeaderFirstFree(f_, 3);
  WriteHeader(f_);
  EXPECT_EQ(DiskI32(8), 1);
  CloseRecordFile(f_);
  EXPECT_EQ(DiskI32(8), 3);
  EXPECT_EQ(LocksHeld(), 0);
}

// ---- Header ---------------------------------------------------------------------------

TEST_F(RecordFileBasics, WriteHeaderInsideHoldWaitsForOutermostRelease) {
  Create(4);
  ASSERT_TRUE(HoldHeader(f_, 0));
  ASSERT_TRUE(HoldHeader(f_, 0));
  SetHeaderFirstFree(f_, 3);
  WriteHeader(f_);
  // Reading from disk here would replace the changed chain head 3 with the old 1, so ReadHeader
  // must do nothing during a hold.
  ReadHeader(f_);  // the held copy stays
  EXPECT_EQ(HeaderFirstFree(f_), 3);
  EXPECT_EQ(DiskI32(8), 1);
  ReleaseHeader(f_);
  // The first release only lowers the depth from 2 to 1; the write waits for the second one.
  EXPECT_EQ(DiskI32(8), 1);
  EXPECT_EQ(LockDepth(f_), 1);
  ReleaseHeader(f_);
  EXPECT_EQ(DiskI32(8), 3);
  EXPECT_EQ(LockDepth(f_), 0);
  EXPECT_FALSE(HeaderWritePending(f_));
}

// Without a hold of its own to end, ReleaseHeader must leave the depth alone, or it would drop the
// lock the caller took with Lock.
TEST_F(RecordFileBasics, ReleaseHeaderWithoutHoldDoesNotUnlock) {
  Create(4);
  ASSERT_TRUE(Lock(f_, 0));
  ReleaseHeader(f_);
  EXPECT_EQ(LockDepth(f_), 1);
  Unlock(f_);
}

// WriteHeader takes the lock itself when none is held. If that fails it writes nothing and the
// program goes on, so the disk keeps chain head 1.
TEST_F(RecordFileBasics, WriteHeaderIsSkippedWhenLockCannotBeHad) {
  Create(4);
  MultinodeLocking() = true;
  dos_.onLock = [](bool) { return kDosLockViolation; };
  SetHeaderFirstFree(f_, 3);
  dos_.writes.clear();
  WriteHeader(f_);
  EXPECT_TRUE(dos_.writes.empty());
  EXPECT_EQ(DiskI32(8), 1);
}

// Each refresh opens the file once, so opens counts the refreshes. Two calls outside a lock make
// 2, and two calls inside one lock add only 1, which gives 3. ClearLog does not reset opens, so
// the test does.
TEST_F(RecordFileBasics, EnsureLengthFreshRefreshesOncePerLock) {
  Create(4);
  dos_.opens = 0;
  EnsureLengthFresh(f_);
  EnsureLengthFresh(f_);
  EXPECT_EQ(dos_.opens, 2);  // outside a lock: every time
  ASSERT_TRUE(Lock(f_, 0));
  EnsureLengthFresh(f_);
  EnsureLengthFresh(f_);
  Unlock(f_);
  EXPECT_EQ(dos_.opens, 3);
}

TEST_F(RecordFileBasics, CommitGoesToDos) {
  Create(0);
  dos_.ClearLog();
  CommitFile(f_.file);
  EXPECT_EQ(dos_.commits, 1);
}

// The record size must equal the wanted one, or with atMost may be smaller but not 0: 200 fits a
// wanted 256, 300 does not. The data offset must be at least minOffset, so 20 fails against 24. A
// misfit is reported like a short read, with code 100, and ends the program.
TEST_F(RecordFileBasics, CheckRecordLayoutCases) {
  struct Case {
    uint16_t fileRs;
    int32_t offset;
    uint16_t want;
    bool atMost;
    int32_t minOffset;
    bool fits;
  } cases[] = {
      {256, 24, 256, false, 12, true},  {255, 24, 256, false, 12, false},
      {200, 24, 256, true, 12, true},   {300, 24, 256, true, 12, false},
      {0, 24, 256, true, 12, false},    {160, 11, 160, false, 12, false},
      {160, 24, 160, false, 24, true},  {160, 20, 160, false, 24, false},
      {160, 9999, 160, false, 12, false},
  };
  for (const Case& c : cases) {
    std::string b = HeaderBytes(c.fileRs, c.offset, 0);
    // Every file is 24 + 512 = 536 bytes long, so 9999 is the one data offset here that lies past
    // the end.
    b.resize(24 + 2 * 256, '\0');
    PutBytes(b);
    ASSERT_TRUE(OpenRecordFile(f_));
    dos_.ClearLog();
    bool halted = false;
    try {
      CheckRecordLayout(f_, c.want, c.atMost, c.minOffset);
    } catch (const ProgramHalt& h) {
      halted = true;
      EXPECT_EQ(h.code, 2);
    }
    EXPECT_EQ(halted, !c.fits) << c.fileRs << " " << c.offset;
    EXPECT_EQ(dos_.out, c.fits ? "" : "READ Error 100 on file " + Path() + "\r\n");
    CloseRecordFile(f_);
  }
}

}  // namespace
}  // namespace fw::test
