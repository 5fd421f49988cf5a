/*
 * Checks the store that keeps numbered blocks in 16384-byte pages, taken from EMS while it has any
 * and from a temporary file after that. The tests allocate blocks, then compare the pieces they
 * occupy, the free ranges and the page counts with layouts worked out by hand, and read back what
 * was written. Tests of failure install a FaultDos before starting the store and switch its faults
 * on at the chosen moment. The closing test runs random reads, writes and cuts against plain
 * copies in memory, once with the file only and once with EMS.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "host/console.h"
#include "host/dos.h"
#include "memory/ems.h"
#include "memory/vstore.h"
#include "tests/support/forwarding_dos.h"
#include "tests/support/testutil.h"
#include "tests/support/units.h"

namespace fw {

// GoogleTest finds this through the namespace of its argument, so it stands in fw and not in the
// unnamed namespace below. Without it a failed comparison of pieces would print raw bytes.
inline void PrintTo(const VsExtentInfo& e, std::ostream* os) {
  *os << (e.ems ? "EMS" : "file") << " page " << e.page << " @" << e.offset << " +" << e.size;
}

namespace {

using Pieces = std::vector<VsExtentInfo>;

VsExtentInfo F(uint16_t page, uint16_t offset, uint16_t size) {
  return {false, page, offset, size};
}
// For a piece in EMS the page field carries the EMS handle, not a page number. Offsets count from
// 1 in both kinds of piece.
VsExtentInfo E(uint16_t handle, uint16_t offset, uint16_t size) {
  return {true, handle, offset, size};
}

// The i >> 8 term shifts the pattern by one every 256 bytes; without it the bytes would repeat
// with that period, and data landing a multiple of 256 bytes away could pass unnoticed. With seed
// 0, bytes 0 and 256 are 0 and 1.
std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t((i * 131 + seed * 17 + (i >> 8)) & 0xFF);
  return v;
}

// Fails chosen temporary-file services and captures standard output.
class FaultDos : public test::CaptureDos {
 public:
  // Each field holds the DOS error code to return, and 0 lets the call through to the real
  // service. Tests change them in the middle of a run, so setup can succeed before the fault
  // begins.
  int failCreate = 0, failWrite = 0, failRead = 0, failClose = 0;
  bool dropWrites = false;  // report success without writing
  int64_t largestFree = 65519;
  int CreateTemp(int& h) override { return failCreate ? failCreate : inner_.CreateTemp(h); }
  int Write(int h, int64_t pos, const void* b, uint32_t n) override {
    if (failWrite) return failWrite;
    return dropWrites ? kDosOk : inner_.Write(h, pos, b, n);
  }
  int Read(int h, int64_t pos, void* b, uint32_t n) override {
    return failRead ? failRead : inner_.Read(h, pos, b, n);
  }
  int Close(int h) override {
    // The real file is closed even when a failure is to be reported, so a test of close errors
    // does not leave the descriptor open.
    int rc = inner_.Close(h);
    return failClose ? failClose : rc;
  }
  int64_t LargestFreeBlock() override { return largestFree; }
};

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetConsole(); }
  void TearDown() override {
    test::StopStore();
  }
  void Start(int emsPages) {
    test::StartStore(emsPages);
  }
  bool FolderEmpty() const { return std::filesystem::is_empty(dir_.path()); }

  test::TempDir dir_;
  // Built from dir_, so it must be declared after it. Members are destroyed in reverse order,
  // which ends the stay in the folder before the folder object itself goes.
  test::ScopedCwd cwd_{dir_.path()};
};

// ---- Blocks in the temporary file ------------------------------------------

TEST_F(StoreTest, SmallBlocksShareTheFirstFilePage) {
  Start(0);
  EXPECT_FALSE(VsTempFileOpen());
  VsHandle a = VsAllocate(20);
  ASSERT_NE(a, 0);
  EXPECT_TRUE(VsTempFileOpen());
  EXPECT_EQ(VsTempFilePages(), 1);
  VsHandle b = VsAllocate(100);
  ASSERT_NE(b, 0);
  EXPECT_NE(a, b);
  // Space is reserved in steps of 16 bytes while a piece reports only the bytes in use. The 20
  // bytes reserve 32, so the next block starts at 33; its 100 bytes reserve 112, so free space
  // starts at 145 and runs for 16384 - 144 = 16240.
  EXPECT_EQ(VsBlockPieces(a), Pieces({F(1, 1, 20)}));
  EXPECT_EQ(VsBlockPieces(b), Pieces({F(1, 33, 100)}));
  EXPECT_EQ(VsFreeRanges(), Pieces({F(1, 145, 16240)}));
  EXPECT_EQ(VsTempFilePages(), 1);
  // The overflow file is private: nothing shows in the folder.
  EXPECT_TRUE(FolderEmpty());
}

TEST_F(StoreTest, LargeBlockSpansTwoFilePages) {
  Start(0);
  VsHandle h = VsAllocate(20000);
  ASSERT_NE(h, 0);
  EXPECT_EQ(VsBlockPieces(h), Pieces({F(1, 1, 16384), F(2, 1, 3616)}));
  EXPECT_EQ(VsTempFilePages(), 2);
  EXPECT_EQ(VsBlockSize(h), 20000);
  std::vector<uint8_t> data = Pattern(20000, 1);
  VsWrite(h, data.data(), 1, 20000);
  std::vector<uint8_t> back(20000);
  VsReadAll(h, back.data());
  EXPECT_EQ(back, data);
  uint8_t across[10];
  // Positions count from 1, so this read takes bytes 16380 to 16384 from the first page and the
  // remaining five from the second.
  VsRead(h, across, 16380, 10);
  EXPECT_TRUE(std::equal(across, across + 10, data.begin() + 16379));
}

// A file page that becomes wholly free stays in the pool as one full range, unlike an EMS page,
// which goes back to the driver.
TEST_F(StoreTest, FreedFilePageStaysInThePool) {
  Start(0);
  VsHandle h = VsAllocate(100);
  VsFree(h);
  EXPECT_FALSE(VsBlockExists(h));
  EXPECT_EQ(VsFreeRanges(), Pieces({F(1, 1, 16384)}));
  EXPECT_TRUE(VsTempFileOpen());
  EXPECT_EQ(VsTempFilePages(), 1);
  // The free space is used again before the file grows.
  VsHandle g = VsAllocate(16384);
  EXPECT_EQ(VsBlockPieces(g), Pieces({F(1, 1, 16384)}));
  EXPECT_EQ(VsTempFilePages(), 1);
}

TEST_F(StoreTest, ReadsAreCutAtTheBlockEnd) {
  struct Case {
    int32_t start;
    uint16_t length;
    size_t from, copied;  // block bytes from..from+copied land at the buffer's front
  };
  // A read past the end is shortened: 20 bytes from position 95 of a 100-byte block yield only the
  // last 6. Start 0 with length 0 stands for the whole block, but start 0 with any other length,
  // or length 0 at another start, copies nothing. The 0xEE filler shows that the rest of the
  // buffer is left alone.
  const Case cases[] = {
      {1, 200, 0, 100}, {95, 20, 94, 6}, {101, 5, 0, 0},
      {0, 0, 0, 100},   {40, 0, 0, 0},   {0, 5, 0, 0},
  };
  Start(0);
  VsHandle h = VsAllocate(100);
  std::vector<uint8_t> data = Pattern(100, 2);
  VsWrite(h, data.data(), 1, 100);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "start " << c.start << " length " << c.length);
    std::vector<uint8_t> buffer(300, 0xEE);
    VsRead(h, buffer.data(), c.start, c.length);
    std::vector<uint8_t> expect(300, 0xEE);
    std::copy_n(data.begin() + c.from, c.copied, expect.begin());
    EXPECT_EQ(buffer, expect);
  }
}

TEST_F(StoreTest, ElementsAddressFixedSizeRecords) {
  Start(0);
  VsHandle h = VsAllocate(64);
  std::vector<uint8_t> data = Pattern(64, 3);
  VsWrite(h, data.data(), 1, 64);
  uint8_t element[16];
  // Elements count from 1 and are located by the size passed in, which the store does not
  // remember: element 3 of size 16 begins after 32 bytes, and element 2 of size 10 after 10.
  VsReadElement(h, element, 3, 16);
  EXPECT_TRUE(std::equal(element, element + 16, data.begin() + 32));

  const uint8_t ten[10] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
  VsWriteElement(h, ten, 2, 10);
  std::copy_n(ten, 10, data.begin() + 10);
  std::vector<uint8_t> back(64);
  VsReadAll(h, back.data());
  EXPECT_EQ(back, data);
}

TEST_F(StoreTest, FreedHandleBelowTheHintIsReused) {
  Start(0);
  for (VsHandle want = 1; want <= 8; ++want) ASSERT_EQ(VsAllocate(10), want);
  // The hint is where the search for a handle begins. Freeing 5 brings it down so that 5 is given
  // out again, and the next search passes the handles in use and reaches 9.
  EXPECT_EQ(VsNextHandleHint(), 9);
  VsFree(5);
  EXPECT_EQ(VsAllocate(10), 5);
  EXPECT_EQ(VsAllocate(10), 9);
}

TEST_F(StoreTest, TruncateDropsTheBlockTail) {
  struct Case {
    int32_t size, count, left;
    Pieces pieces, free;
  };
  // What matters is whether the 16-byte step changes. Cutting 100 to 98 still needs 112 bytes, so
  // nothing is freed, but 90 needs only 96 and the free range grows to start at 97. Cutting 20000
  // to 16380 empties the second page, while the first stays fully reserved because 16380 rounds up
  // to 16384.
  const Case cases[] = {
      {100, 2, 98, {F(1, 1, 98)}, {F(1, 113, 16272)}},       // reservation unchanged
      {100, 10, 90, {F(1, 1, 90)}, {F(1, 97, 16288)}},       // reservation shrinks
      {100, 0, 100, {F(1, 1, 100)}, {F(1, 113, 16272)}},     // nothing to drop
      {100, -5, 100, {F(1, 1, 100)}, {F(1, 113, 16272)}},    // never grows
      {100, 100, 0, {}, {F(1, 1, 16384)}},                   // every byte
      {100, 500, 0, {}, {F(1, 1, 16384)}},                   // more than the block
      {20000, 3620, 16380, {F(1, 1, 16380)}, {F(2, 1, 16384)}},  // across a page
      {20000, 3616, 16384, {F(1, 1, 16384)}, {F(2, 1, 16384)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " less " << c.count);
    Start(0);
    VsHandle h = VsAllocate(c.size);
    std::vector<uint8_t> data = Pattern(size_t(c.size), 4);
    for (int32_t at = 0; at < c.size; at += 10000) {
      uint16_t n = uint16_t(std::min<int32_t>(10000, c.size - at));
      VsWrite(h, data.data() + at, at + 1, n);
    }
    VsTruncate(h, c.count);
    EXPECT_EQ(VsBlockSize(h), c.left);
    EXPECT_EQ(VsBlockPieces(h), c.pieces);
    EXPECT_EQ(VsFreeRanges(), c.free);
    EXPECT_EQ(VsBlockExists(h), c.left > 0);
    std::vector<uint8_t> back(size_t(c.size), 0);
    VsReadAll(h, back.data());
    EXPECT_TRUE(std::equal(back.begin(), back.begin() + c.left, data.begin()));
  }
}

// Truncating a block to nothing gives its space back but does not lower the hint, so the next
// allocation takes b + 1 instead of a. An explicit VsFree on the emptied handle is what lowers it.
TEST_F(StoreTest, FullyTruncatedHandleIsFreeButTheHintStays) {
  Start(0);
  VsHandle a = VsAllocate(10);
  VsHandle b = VsAllocate(10);
  VsTruncate(a, 10);
  EXPECT_EQ(VsNextHandleHint(), b + 1);
  EXPECT_EQ(VsAllocate(10), b + 1);
  // Freeing the emptied handle makes it the next one handed out.
  VsFree(a);
  EXPECT_FALSE(VsBlockExists(a));
  EXPECT_EQ(VsAllocate(10), a);
}

// A block of no bytes still owns its handle, so 0 remains the sign of a failed allocation. Reads
// leave the buffer as it was, and freeing must not put a zero-length range in the pool.
TEST_F(StoreTest, EmptyBlockIsValidAndHoldsNoBytes) {
  Start(0);
  VsHandle z = VsAllocate(0);
  ASSERT_NE(z, 0);
  EXPECT_TRUE(VsBlockExists(z));
  EXPECT_EQ(VsBlockSize(z), 0);
  VsHandle next = VsAllocate(16);
  EXPECT_NE(next, z);
  uint8_t buffer[4] = {1, 2, 3, 4};
  VsReadAll(z, buffer);
  VsRead(z, buffer, 1, 4);
  EXPECT_EQ(buffer[0], 1);
  EXPECT_EQ(buffer[3], 4);
  VsFree(z);
  VsFree(next);
  // Nothing of size 0 is left in the pool.
  EXPECT_EQ(VsFreeRanges(), Pieces({F(1, 1, 16384)}));
}

TEST_F(StoreTest, HandleWithoutBlockIsIgnored) {
  Start(0);
  VsHandle h = VsAllocate(32);
  std::vector<uint8_t> data = Pattern(32, 5);
  VsWrite(h, data.data(), 1, 32);
  // These are the null handle, one beside the live block, one beyond the first 256 directory
  // entries and the highest possible one. Reads, writes, cuts and frees on them must all do
  // nothing, and the live block and the free range after its 32 bytes must come through unchanged.
  for (VsHandle bad : {VsHandle(0), VsHandle(2), VsHandle(300), VsHandle(32768)}) {
    SCOPED_TRACE(bad);
    uint8_t buffer[8] = {7, 7, 7, 7, 7, 7, 7, 7};
    VsRead(bad, buffer, 1, 8);
    VsReadAll(bad, buffer);
    VsReadElement(bad, buffer, 1, 8);
    EXPECT_EQ(buffer[0], 7);
    VsWrite(bad, buffer, 1, 8);
    VsWriteElement(bad, buffer, 1, 8);
    VsTruncate(bad, 4);
    VsFree(bad);
    EXPECT_EQ(VsBlockSize(bad), 0);
  }
  std::vector<uint8_t> back(32);
  VsReadAll(h, back.data());
  EXPECT_EQ(back, data);
  EXPECT_EQ(VsFreeRanges(), Pieces({F(1, 33, 16352)}));
}

TEST_F(StoreTest, DirectoryHoldsAtMost32768Handles) {
  Start(0);
  for (int32_t want = 1; want <= 32768; ++want) {
    VsHandle h = VsAllocate(1);
    if (h != want) FAIL() << "got " << h << " for " << want;
  }
  // The full directory is 128 chunks of 256 handles. Each one-byte block reserves 16 bytes, so
  // 32768 of them take 524288 bytes, exactly 32 file pages. Only freeing a handle makes room for
  // another block.
  EXPECT_EQ(VsDirectoryChunks(), 128);
  EXPECT_EQ(VsTempFilePages(), 32);
  EXPECT_EQ(VsAllocate(1), 0);
  VsFree(77);
  EXPECT_EQ(VsAllocate(1), 77);
}

TEST_F(StoreTest, NoDirectoryChunkWhenTheHeapIsLow) {
  FaultDos dos;
  test::ScopedDos scoped(dos);
  Start(0);
  // The largest free heap block must exceed 1024 bytes before a directory chunk is made: 1024 is
  // refused and 1025 is enough. The refusal comes before the temporary file is created.
  dos.largestFree = 1024;
  EXPECT_EQ(VsAllocate(10), 0);
  EXPECT_EQ(VsDirectoryChunks(), 0);
  EXPECT_FALSE(VsTempFileOpen());
  dos.largestFree = 1025;
  EXPECT_EQ(VsAllocate(10), 1);
}

// Failing to create the file is an ordinary refusal, returned as handle 0 with nothing printed.
// The store stays usable: the next try creates the file and still gets handle 1.
TEST_F(StoreTest, NoBlockWhenNoPageCanBeHad) {
  FaultDos dos;
  test::ScopedDos scoped(dos);
  Start(0);
  dos.failCreate = kDosAccessDenied;
  EXPECT_EQ(VsAllocate(10), 0);
  EXPECT_FALSE(VsTempFileOpen());
  EXPECT_TRUE(VsFreeRanges().empty());
  EXPECT_EQ(dos.out, "");  // not reported
  dos.failCreate = 0;
  EXPECT_EQ(VsAllocate(10), 1);
  EXPECT_TRUE(VsTempFileOpen());
}

TEST_F(StoreTest, PartlyCarvedBlockIsGivenBackWhenPagesRunOut) {
  FaultDos dos;
  test::ScopedDos scoped(dos);
  Start(1);
  dos.failCreate = kDosAccessDenied;
  // One EMS page, then no file: the 20000-byte block cannot be made.
  EXPECT_EQ(VsAllocate(20000), 0);
  EXPECT_TRUE(VsFreeRanges().empty());
  EXPECT_EQ(EmsHandlesHeld(), 0);
  EXPECT_EQ(EmsAvailablePages(), 1);
  EXPECT_EQ(VsAllocate(100), 1);
}

TEST_F(StoreTest, FilePageNumbersStayWithinSixteenBits) {
  FaultDos dos;
  // Growing the file writes to it, so dropping the writes lets the test reach 65535 pages without
  // putting about a gigabyte on disk.
  dos.dropWrites = true;
  test::ScopedDos scoped(dos);
  Start(0);
  VsHandle big = VsAllocate(65535 * 16384);
  ASSERT_NE(big, 0);
  EXPECT_EQ(VsTempFilePages(), 65535);
  EXPECT_EQ(VsBlockPieces(big).back(), F(65535, 1, 16384));
  // The page counter may not wrap to 0, so even one byte is refused once page 65535 is in use.
  EXPECT_EQ(VsAllocate(1), 0);
  EXPECT_EQ(VsTempFilePages(), 65535);
}

TEST_F(StoreTest, TemporaryFileErrorsAreRuntimeErrors) {
  struct Case {
    const char* what;
    int FaultDos::*fault;
    int code;
    int op;  // 0 = allocate a new page, 1 = read, 2 = write
  };
  const Case cases[] = {
      {"extend", &FaultDos::failWrite, kDosWriteFault, 0},
      {"read", &FaultDos::failRead, kDosShortRead, 1},
      {"write", &FaultDos::failWrite, kDosWriteFault, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FaultDos dos;
    test::ScopedDos scoped(dos);
    Start(0);
    VsHandle h = VsAllocate(100);
    ASSERT_NE(h, 0);
    dos.*c.fault = c.code;
    uint8_t buffer[100] = {};
    try {
      // The first page has 16272 bytes free, so a block of 16384 has to add a second page, and
      // that runs into the write fault.
      if (c.op == 0) VsAllocate(16384);
      if (c.op == 1) VsRead(h, buffer, 1, 100);
      if (c.op == 2) VsWrite(h, buffer, 1, 100);
      ADD_FAILURE() << "no runtime error";
    } catch (const ProgramHalt& halt) {
      EXPECT_EQ(halt.code, c.code);
    }
    EXPECT_EQ(dos.out, "Runtime error " + std::to_string(c.code) + "\r\n");
    // The dos object ends with this pass of the loop, so the store is reset while the object is
    // still installed, and the next case starts clean.
    ResetVirtualStore();
  }
}

TEST_F(StoreTest, ExitStepClosesTheTemporaryFile) {
  Start(0);
  VsHandle h = VsAllocate(40000);
  ASSERT_NE(h, 0);
  EXPECT_EQ(RunExitChain(0), 0);
  EXPECT_FALSE(VsTempFileOpen());
  EXPECT_FALSE(VsBlockExists(h));
  EXPECT_TRUE(FolderEmpty());
}

TEST_F(StoreTest, CloseErrorAtExitSetsTheExitCode) {
  FaultDos dos;
  test::ScopedDos scoped(dos);
  Start(0);
  VsAllocate(10);
  dos.failClose = kDosInvalidHandle;
  // The chain was entered with code 0, so the returned code comes from the failed close. The file
  // still counts as closed afterwards.
  EXPECT_EQ(RunExitChain(0), kDosInvalidHandle);
  EXPECT_FALSE(VsTempFileOpen());
  EXPECT_EQ(dos.out, "Runtime error 6\r\n");
}

// ---- Blocks in EMS ---------------------------------------------------------

TEST_F(StoreTest, EmsPagesComeBeforeTheFile) {
  Start(2);
  VsHandle h = VsAllocate(40000);
  Pieces pieces = VsBlockPieces(h);
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0], E(pieces[0].page, 1, 16384));
  EXPECT_EQ(pieces[1], E(pieces[1].page, 1, 16384));
  EXPECT_NE(pieces[0].page, pieces[1].page);
  // The 40000 bytes fill both EMS pages, and the remaining 7232 go to the first file page.
  EXPECT_EQ(pieces[2], F(1, 1, 7232));
  EXPECT_EQ(EmsHandlesHeld(), 2);
  EXPECT_EQ(VsTempFilePages(), 1);
}

// Freeing a alone keeps the page, because b still lies in it from offset 113. Once b goes too, the
// page returns to the driver and leaves no range in the pool.
TEST_F(StoreTest, WhollyFreeEmsPageIsReleased) {
  Start(4);
  VsHandle a = VsAllocate(100);
  VsHandle b = VsAllocate(200);
  EXPECT_EQ(EmsHandlesHeld(), 1);
  ASSERT_TRUE(VsBlockPieces(a)[0].ems);
  EXPECT_EQ(VsBlockPieces(b)[0].offset, 113);
  VsFree(a);
  EXPECT_EQ(EmsHandlesHeld(), 1);
  VsFree(b);
  EXPECT_EQ(EmsHandlesHeld(), 0);
  EXPECT_EQ(EmsAvailablePages(), 4);
  EXPECT_TRUE(VsFreeRanges().empty());
  EXPECT_FALSE(VsTempFileOpen());
}

TEST_F(StoreTest, FreeEmsPageIsTakenBeforeFreeFileSpace) {
  Start(1);
  VsHandle a = VsAllocate(16384);
  VsHandle b = VsAllocate(100);
  ASSERT_TRUE(VsBlockPieces(a)[0].ems);
  EXPECT_EQ(VsBlockPieces(b), Pieces({F(1, 1, 100)}));
  VsFree(a);
  EXPECT_EQ(EmsAvailablePages(), 1);
  EXPECT_EQ(VsFreeRanges(), Pieces({F(1, 113, 16272)}));
  // The file page has 16272 bytes free, yet this block takes a fresh page from the driver. Its 50
  // bytes reserve 64, so the EMS range left over starts at 65, and EMS ranges are listed before
  // file ranges.
  VsHandle c = VsAllocate(50);
  Pieces pieces = VsBlockPieces(c);
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0], E(pieces[0].page, 1, 50));
  EXPECT_EQ(VsFreeRanges(), Pieces({E(pieces[0].page, 65, 16320), F(1, 113, 16272)}));
}

TEST_F(StoreTest, PoolStaysOrderedWhenABlocksPiecesDescend) {
  Start(3);
  VsHandle x = VsAllocate(16384);
  VsHandle y = VsAllocate(16384);
  uint16_t high = VsBlockPieces(y)[0].page;
  VsFree(x);  // its EMS handle goes back to the driver
  // Leaves 8384 bytes in y's page and frees 8000 from offset 8385 on. The 12000-byte block below
  // uses those first and then 4000 bytes of a new page.
  VsTruncate(y, 8000);
  // The first piece comes from y's page, the second from a new EMS page
  // whose handle is the lower one handed out again.
  VsHandle z = VsAllocate(12000);
  Pieces pieces = VsBlockPieces(z);
  ASSERT_EQ(pieces.size(), 2u);
  uint16_t low = pieces[1].page;
  ASSERT_LT(low, high);
  EXPECT_EQ(pieces, Pieces({E(high, 8385, 8000), E(low, 1, 4000)}));
  VsHandle w = VsAllocate(100);
  EXPECT_EQ(VsBlockPieces(w), Pieces({E(low, 4001, 100)}));
  VsFree(z);
  // The pool is ordered by page and then by offset, so z's pieces have to be sorted in, not added
  // in block order. The second range starts at 4113 because w reserves 112 bytes from 4001.
  EXPECT_EQ(VsFreeRanges(),
            Pieces({E(low, 1, 4000), E(low, 4113, 12272), E(high, 8385, 8000)}));
}

TEST_F(StoreTest, EmsBytesSitWhereThePiecesSay) {
  Start(4);
  // This small block pushes the next one to offset 49, so the check covers a first piece that does
  // not start at the top of its page.
  VsHandle pad = VsAllocate(48);
  VsHandle h = VsAllocate(30000);
  std::vector<uint8_t> data = Pattern(30000, 6);
  VsWrite(h, data.data(), 1, 30000);
  ASSERT_NE(pad, 0);
  size_t at = 0;
  for (const VsExtentInfo& p : VsBlockPieces(h)) {
    ASSERT_TRUE(p.ems);
    // Each EMS handle of the store holds a single page, so logical page 1 is the right one for
    // every piece. The offset counts from 1, hence the - 1 below.
    EmsMapPage(1, 1, p.page);
    const uint8_t* bytes = EmsFrame(1) + p.offset - 1;
    EXPECT_TRUE(std::equal(bytes, bytes + p.size, data.begin() + at)) << "piece at " << at;
    at += p.size;
  }
  EXPECT_EQ(at, 30000u);
}

TEST_F(StoreTest, ExitLeavesNoEmsPagesHeld) {
  Start(4);
  // The first block reserves 112 bytes; the second takes the other 16272 and puts its last 3728 in
  // a second page, which makes two handles held.
  VsAllocate(100);
  VsAllocate(20000);
  EXPECT_EQ(EmsHandlesHeld(), 2);
  EXPECT_EQ(RunExitChain(0), 0);
  EXPECT_EQ(EmsHandlesHeld(), 0);
  EXPECT_EQ(EmsAvailablePages(), 4);
  EXPECT_TRUE(FolderEmpty());
}

// ---- Mixed work against a plain copy ------------------------------------------

class StoreModeTest : public StoreTest, public testing::WithParamInterface<int> {};

TEST_P(StoreModeTest, BlocksKeepTheirBytesThroughMixedWork) {
  Start(GetParam());
  // The seed is fixed and the generator's output is set by the C++ standard, so a failing round
  // can be reproduced.
  std::mt19937 rng(12345);
  struct Shadow {
    VsHandle h;
    std::vector<uint8_t> bytes;
  };
  std::vector<Shadow> blocks;
  auto make = [&](int32_t size) {
    Shadow s{VsAllocate(size), Pattern(size_t(size), rng())};
    ASSERT_NE(s.h, 0);
    for (int32_t at = 0; at < size; at += 60000) {
      uint16_t n = uint16_t(std::min<int32_t>(60000, size - at));
      VsWrite(s.h, s.bytes.data() + at, at + 1, n);
    }
    blocks.push_back(std::move(s));
  };
  // Holes of different sizes, so that later blocks are carved in pieces.
  for (int32_t size : {300, 5000, 77, 16384, 1, 9000, 250}) make(size);
  VsFree(blocks[1].h);
  VsFree(blocks[3].h);
  // The higher index goes first; erasing index 1 before it would move the other entry down to 2.
  blocks.erase(blocks.begin() + 3);
  blocks.erase(blocks.begin() + 1);
  for (int32_t size : {40000, 0, 12345, 700}) make(size);

  for (int round = 0; round < 400; ++round) {
    Shadow& s = blocks[rng() % blocks.size()];
    int32_t size = int32_t(s.bytes.size());
    // Starts run from 1 to size + 20, so some accesses begin past the end of the block. Start 0 is
    // not drawn, which keeps the whole-block form of a read out of the comparison.
    int32_t start = int32_t(rng() % uint32_t(size + 20)) + 1;
    uint16_t length = uint16_t(rng() % 20000);
    // Works out how many bytes the store should really transfer. With size 100, start 95 and
    // length 20 it is 6, and for a start past the end it is 0.
    int32_t inBlock = std::max<int32_t>(0, std::min<int32_t>(length, size - start + 1));
    if (rng() % 2) {
      std::vector<uint8_t> src = Pattern(length, rng());
      VsWrite(s.h, src.data(), start, length);
      std::copy_n(src.begin(), inBlock, s.bytes.begin() + (start - 1));
    } else {
      std::vector<uint8_t> got(length, 0x5A), want(length, 0x5A);
      VsRead(s.h, got.data(), start, length);
      std::copy_n(s.bytes.begin() + std::min(start - 1, size), inBlock, want.begin());
      ASSERT_EQ(got, want) << "round " << round;
    }
    if (round % 100 == 99) {
      // Cuts at most a third of the block, so a block that holds bytes is not emptied by it.
      int32_t cut = int32_t(rng() % uint32_t(size / 3 + 1));
      VsTruncate(s.h, cut);
      s.bytes.resize(size_t(size - cut));
      if (s.bytes.empty()) s.h = VsAllocate(0);
    }
  }
  for (const Shadow& s : blocks) {
    EXPECT_EQ(VsBlockSize(s.h), int32_t(s.bytes.size()));
    std::vector<uint8_t> all(s.bytes.size());
    VsReadAll(s.h, all.data());
    EXPECT_EQ(all, s.bytes);
  }
  for (const Shadow& s : blocks) VsFree(s.h);
  EXPECT_EQ(EmsHandlesHeld(), 0);
  // With all blocks freed, neighbouring ranges must have merged back into full pages, and only
  // file pages may remain. A smaller range here means space was lost or not joined.
  for (const VsExtentInfo& r : VsFreeRanges()) {
    EXPECT_EQ(r, F(r.page, 1, 16384));
  }
}

// Three EMS pages are fewer than the blocks need, so the second mode has blocks in EMS and in the
// file at once.
INSTANTIATE_TEST_SUITE_P(Modes, StoreModeTest, testing::Values(0, 3),
                         [](const testing::TestParamInfo<int>& info) {
                           return info.param == 0 ? std::string("FileOnly")
                                                  : std::string("WithEms");
                         });

}  // namespace
}  // namespace fw
