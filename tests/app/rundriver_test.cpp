// Opening an area's directory from its area record in the run driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "admin/builder.h"
#include "app/rundriver.h"
#include "app/startup.h"
#include "host/console.h"
#include "commands/areadir.h"
#include "bbsdata/arealist.h"
#include "bbsdata/config.h"
#include "directory/dirfile.h"
#include "tests/support/forwarding_dos.h"
#include "commands/startup.h"
#include "tests/support/testutil.h"

namespace fw::test {
namespace {

// Tests the run driver on installations made by the builder: first what opening an area's
// directory does to the area index, then how often a complete run locks the entry file. The units
// keep global state, so the fixture resets them before and after each test. LockCountingDos sits
// between the program and the real calls and counts locks by file handle.
class AreaDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetAllUnits(); }
  void TearDown() override { ResetAllUnits(); }
  TempDir tmp_;
};

TEST_F(AreaDirectoryTest, OpeningCopiesTheHeaderFlagsIntoTheAreaIndex) {
  const std::string root = tmp_.path() + "/bbs";
  // Removes the variable for this test, so a value set on the machine cannot take part.
  ScopedEnv noVtbbs("VTBBS", nullptr);
  CaptureDos dos;
  ScopedDos scoped(dos);
  std::string error;
  ASSERT_TRUE(admin::BuildInstallation(root, {}, error)) << error;
  {
    ScopedCwd here(root);
    ASSERT_TRUE(LoadConfiguration(kLoadConfig | kLoadNodes));
  }
  ASSERT_TRUE(OpenAreaList(kFileDirectories));
  // Attribute byte and flag set of the directory header (file offsets 24, 25).
  const std::string vt2 = admin::AreaDirectoryPath(root, "GAMES") + "GAMES.VT2";
  std::string bytes = ReadFileBytes(vt2);
  // Byte 24 becomes the attribute and bytes 25 to 28 the flags, lowest byte first: 01 02 03 04
  // reads as 0x04030201. The patch has to be on disk before the directory is opened.
  bytes.replace(24, 5, Bytes({0x5A, 0x01, 0x02, 0x03, 0x04}));
  WriteFileBytes(vt2, bytes);
  const uint8_t* found = FindArea("GAMES", kFileDirectories);
  ASSERT_NE(found, nullptr);
  uint8_t area[AreaRecordView::kSize];
  // Gives the call a record of the test's own, independent of the memory FindArea points into.
  std::memcpy(area, found, sizeof area);
  ASSERT_TRUE(OpenAreaDirectory(area));
  // Shows that the loop met the area; otherwise its checks could be passed over unnoticed. Area
  // numbers start at 1.
  bool seen = false;
  for (int32_t n = 1; n <= AreaCount(kFileDirectories); ++n) {
    AreaIndexEntry e;
    GetAreaEntry(n, kFileDirectories, e);
    if (AreaEntryName(e) != "GAMES") continue;
    seen = true;
    EXPECT_EQ(ConstAreaIndexEntryView(e.bytes).attribute(), 0x5A);
    EXPECT_EQ(ConstAreaIndexEntryView(e.bytes).flags(), 0x04030201u);
  }
  EXPECT_TRUE(seen);
}

TEST_F(AreaDirectoryTest, NoAreaRecordClosesTheOpenDirectory) {
  EXPECT_FALSE(OpenAreaDirectory(nullptr));
  EXPECT_FALSE(Dir().entries.isOpen);
}

// Counts the region locks taken on one file.
class LockCountingDos : public CaptureDos {
 public:
  using CaptureDos::CaptureDos;
  // The end of the path to watch for. It must be set before the run opens its files, because
  // handles are collected in Open.
  std::string suffix;
  std::vector<int> handles;
  int takes = 0;
  int Open(const std::string& p, int& h, bool ro) override {
    // The handle is known only after the open has succeeded, so the base call comes first.
    const int code = CaptureDos::Open(p, h, ro);
    if (code == 0 && p.size() >= suffix.size() && p.compare(p.size() - suffix.size(), suffix.size(), suffix) == 0)
      handles.push_back(h);
    return code;
  }
  int LockRegion(int h, bool unlock, int64_t o, int64_t l) override {
    // Counts takes and not releases, and counts before the call, so an attempt that fails is
    // included.
    if (!unlock && std::find(handles.begin(), handles.end(), h) != handles.end()) ++takes;
    return CaptureDos::LockRegion(h, unlock, o, l);
  }
};

// Adds without long descriptions go to the entry file in batches under one
// hold of its lock, let go at least every 16 files so that the nodes get
// their turn; with a long description file every add takes the lock alone.
TEST_F(AreaDirectoryTest, AddsTakeTheEntryFileLockOncePerBatch) {
  const std::string root = tmp_.path() + "/bbs";
  ScopedEnv noVtbbs("VTBBS", nullptr);
  admin::InstallOptions options;
  options.nodes = 2;
  std::string error;
  ASSERT_TRUE(admin::BuildInstallation(root, options, error)) << error;
  constexpr int kFiles = 40;
  for (int i = 0; i < kFiles; ++i)
    WriteFileBytes(admin::AreaFilesPath(root, "GAMES") + "NW" + std::to_string(i) + ".ZIP", "new");
  WriteFileBytes(root + "/long.txt", "a long description\r\n");
  struct Case {
    std::vector<std::string> args;
    // Limits for the locks taken. 40 files in batches of at most 16 need (40 + 15) / 16 = 3 or
    // more, and 20 is still half of one lock per file. With a long description there is at least
    // one for each file.
    int least, most;
  } cases[] = {
      {{"GAMES", "A", "NW*.ZIP", "\"New\""}, (kFiles + 15) / 16, kFiles / 2},
      {{"GAMES", "K", "NW*.ZIP"}, 1, kFiles + 2},
      {{"GAMES", "A", "NW*.ZIP", "/Xlong.txt", "\"New\""}, kFiles, kFiles + 2},
  };
  // The cases build on each other: the K run takes out the first run's entries, so that the same
  // 40 files can be added again.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[2] + " " + c.args.back());
    LockCountingDos dos;
    dos.suffix = "GAMES.VT2";
    {
      ScopedCwd here(root);
      ScopedDos use(dos);
      ResetUnits();
      fw::RunProgram([&] {
        StartUnits();
        RunFileWard(c.args);
      });
      // Done while this dos is still in force, so calls made by the reset reach it too.
      ResetUnits();
    }
    if (c.args[1] == "K") continue;
    // A run that added fewer files could meet the lock limits by accident.
    EXPECT_NE(dos.out.find(std::to_string(kFiles) + " File(s) Added"), std::string::npos);
    EXPECT_GE(dos.takes, c.least);
    EXPECT_LE(dos.takes, c.most);
  }
}

}  // namespace
}  // namespace fw::test
