/*
 * Exercises the expanded-memory layer against a driver whose page count each test chooses. A test
 * starts the layer, allocates pages under handles, maps them into the four windows of the frame
 * and then checks the counts, the window contents or the last status. The settings and the layer
 * are global state, so the fixture puts both back after each test, and a handle left over would
 * spoil the counts of the next one.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "base/filemode.h"
#include "host/console.h"
#include "memory/ems.h"

namespace fw {
namespace {

class EmsTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetConsole(); }
  void TearDown() override {
    ResetEms();
    EmsConfig() = EmsSettings();
  }
  // The page count has to be set before the layer comes up. Resetting first lets a test call this
  // more than once: the status table starts afresh for each case, although the case before it
  // still held a handle.
  void Start(int pages) {
    EmsConfig().pages = pages;
    ResetEms();
    StartEms();
  }
};

// Windows are numbered from 1 to 4 and lie one page size apart; 0 and 5 give a null pointer.
// Starting also adds one step to the exit chain and must leave the current file mode as it was.
TEST_F(EmsTest, DriverWithTenFreePages) {
  uint8_t modeBefore = CurrentFileMode();
  Start(10);
  EXPECT_TRUE(EmsPresent());
  EXPECT_EQ(EmsHandleTableSize(), 10);
  EXPECT_EQ(EmsAvailablePages(), 10);
  EXPECT_EQ(EmsHandlesHeld(), 0);
  EXPECT_EQ(ExitChainLength(), 1u);
  EXPECT_EQ(CurrentFileMode(), modeBefore);
  for (int k = 1; k <= 4; ++k) EXPECT_NE(EmsFrame(k), nullptr) << k;
  EXPECT_EQ(EmsFrame(2) - EmsFrame(1), kEmsPageSize);
  EXPECT_EQ(EmsFrame(0), nullptr);
  EXPECT_EQ(EmsFrame(5), nullptr);
}

// With zero pages the layer counts as absent: allocation returns handle 0, and mapping or
// releasing returns without reaching the driver. The exit step is still registered and must run
// without an error.
TEST_F(EmsTest, WithoutDriverNothingIsCalled) {
  Start(0);
  EXPECT_FALSE(EmsPresent());
  EXPECT_EQ(EmsAvailablePages(), 0);
  EXPECT_EQ(EmsAllocatePages(1), 0);
  EmsMapPage(1, 1, 1);
  EmsReleaseHandle(1);
  EXPECT_EQ(EmsDriverCalls(), 0u);
  EXPECT_EQ(EmsFrame(1), nullptr);
  EXPECT_EQ(EmsHandleTableSize(), 0);
  EXPECT_EQ(ExitChainLength(), 1u);
  EXPECT_EQ(RunExitChain(0), 0);
}

TEST_F(EmsTest, ExitReleasesTheHandlesStillHeld) {
  Start(10);
  uint16_t a = EmsAllocatePages(1);
  uint16_t b = EmsAllocatePages(1);
  uint16_t c = EmsAllocatePages(1);
  ASSERT_NE(a, 0);
  ASSERT_NE(b, 0);
  ASSERT_NE(c, 0);
  EXPECT_NE(a, b);
  EXPECT_NE(b, c);
  // Three single pages out of ten leave 7; releasing the middle handle gives 8, and the exit chain
  // returns the other two.
  EXPECT_EQ(EmsAvailablePages(), 7);
  EmsReleaseHandle(b);
  EXPECT_EQ(EmsHandlesHeld(), 2);
  EXPECT_EQ(EmsAvailablePages(), 8);
  EXPECT_EQ(RunExitChain(0), 0);
  EXPECT_EQ(EmsHandlesHeld(), 0);
  EXPECT_EQ(EmsAvailablePages(), 10);
}

TEST_F(EmsTest, FrameShowsTheMappedPage) {
  Start(4);
  uint16_t a = EmsAllocatePages(1);
  uint16_t b = EmsAllocatePages(2);
  ASSERT_NE(a, 0);
  ASSERT_NE(b, 0);
  EmsMapPage(1, 1, a);
  std::memset(EmsFrame(1), 0xAA, kEmsPageSize);
  EmsMapPage(1, 2, b);
  std::memset(EmsFrame(1), 0xBB, kEmsPageSize);
  EmsMapPage(2, 1, b);
  std::memset(EmsFrame(2), 0xCC, kEmsPageSize);

  std::string page(kEmsPageSize, '\0');
  EmsMapPage(1, 1, a);
  std::memcpy(page.data(), EmsFrame(1), kEmsPageSize);
  EXPECT_EQ(page, std::string(kEmsPageSize, '\xAA'));
  EmsMapPage(1, 2, b);
  std::memcpy(page.data(), EmsFrame(1), kEmsPageSize);
  EXPECT_EQ(page, std::string(kEmsPageSize, '\xBB'));
  // Window 2 was mapped once and not touched since, so this shows that remapping window 1 leaves
  // its neighbour alone.
  std::memcpy(page.data(), EmsFrame(2), kEmsPageSize);
  EXPECT_EQ(page, std::string(kEmsPageSize, '\xCC'));
  EXPECT_EQ(EmsLastStatus(), kEmsOk);
  // A released page no longer shows in the frame.
  uint8_t* shown = EmsFrame(1);
  EmsReleaseHandle(b);
  EXPECT_NE(EmsFrame(1), shown);
  EXPECT_NE(EmsFrame(1), nullptr);
}

TEST_F(EmsTest, FailedCallsReportTheirStatus) {
  struct Case {
    const char* what;
    std::function<void(uint16_t handle)> call;
    uint16_t status;
  };
  // Each case runs with one page of four already held. Asking for 4 therefore exceeds the 3 free
  // pages but not the total, while 5 exceeds the total and has a status of its own. With a single
  // handle held, h + 1 is certain to be unknown.
  const Case cases[] = {
      {"more pages than free", [](uint16_t) { EXPECT_EQ(EmsAllocatePages(4), 0); },
       kEmsNotEnoughFreePages},
      {"more pages than exist", [](uint16_t) { EXPECT_EQ(EmsAllocatePages(5), 0); },
       kEmsNotEnoughTotalPages},
      {"zero pages", [](uint16_t) { EXPECT_EQ(EmsAllocatePages(0), 0); }, kEmsZeroPages},
      {"map unknown handle", [](uint16_t h) { EmsMapPage(1, 1, uint16_t(h + 1)); },
       kEmsInvalidHandle},
      {"map past the handle's pages", [](uint16_t h) { EmsMapPage(1, 2, h); },
       kEmsLogicalPageRange},
      {"map past the frame", [](uint16_t h) { EmsMapPage(5, 1, h); }, kEmsPhysicalPageRange},
      {"release unknown handle", [](uint16_t h) { EmsReleaseHandle(uint16_t(h + 1)); },
       kEmsInvalidHandle},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Start(4);
    uint16_t h = EmsAllocatePages(1);
    ASSERT_NE(h, 0);
    c.call(h);
    EXPECT_EQ(EmsLastStatus(), c.status);
    // A refused call must not change the accounts: the one handle stays held and three pages stay
    // free.
    EXPECT_EQ(EmsHandlesHeld(), 1);
    EXPECT_EQ(EmsAvailablePages(), 3);
  }
}

}  // namespace
}  // namespace fw
