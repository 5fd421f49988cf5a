// Opening an area's directory from its area record in the run driver.
#include <gtest/gtest.h>

#include <cstring>

#include "admin/builder.h"
#include "app/rundriver.h"
#include "commands/areadir.h"
#include "bbsdata/arealist.h"
#include "bbsdata/config.h"
#include "directory/dirfile.h"
#include "tests/support/forwarding_dos.h"
#include "tests/support/testutil.h"

namespace fw::test {
namespace {

class AreaDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetAllUnits(); }
  void TearDown() override { ResetAllUnits(); }
  TempDir tmp_;
};

TEST_F(AreaDirectoryTest, OpeningCopiesTheHeaderFlagsIntoTheAreaIndex) {
  const std::string root = tmp_.path() + "/bbs";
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
  bytes.replace(24, 5, Bytes({0x5A, 0x01, 0x02, 0x03, 0x04}));
  WriteFileBytes(vt2, bytes);
  const uint8_t* found = FindArea("GAMES", kFileDirectories);
  ASSERT_NE(found, nullptr);
  uint8_t area[AreaRecordView::kSize];
  std::memcpy(area, found, sizeof area);
  ASSERT_TRUE(OpenAreaDirectory(area));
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

}  // namespace
}  // namespace fw::test
