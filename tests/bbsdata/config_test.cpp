// Configuration loader: home directory search, size and version checks,
// upgrade steps, node file extension and locking mode.
#include <gtest/gtest.h>

#include "tests/bbsdata/bbs_fixture.h"

namespace fw::test {
namespace {

// Runs LoadConfiguration against a sample installation that Build() makes on disk. Most tests
// patch CONFIG.VT2 or NODES.VT2 first, then load, and check the unit's state, the console text,
// the noted writes and the bytes left in the files. The loaded state is global, so a test that
// loads more than once calls ResetAllUnits() before each further load. Build() clears the notes in
// dos_, so write counts cover the load alone.
const char kConfigError[] =
    "Configuration Error -- Your CONFIG.VT2 file appears to be corrupt.\r\n"
    "Try replacing the file from a backup.\r\n";

using U = ConfigUpgradeLayout;

class ConfigTest : public BbsTest {
 protected:
  std::string Config() { return ReadFileBytes(File("CONFIG.VT2")); }
  void PatchConfig(size_t offset, const std::string& bytes) {
    PatchBytes(File("CONFIG.VT2"), offset, bytes);
  }
  // Clears every upgrade test field, as an older release leaves them.
  void ClearUpgradeMarks() {
    // Step A is tested by a 16-bit field and steps B to E by one byte each; zero in all of them
    // leaves five steps pending.
    PatchConfig(U::kStepAField, U16(0));
    for (int mark : {U::kMarkB, U::kMarkC, U::kMarkD, U::kMarkE}) PatchConfig(mark, std::string(1, '\0'));
  }
};

TEST_F(ConfigTest, FoundInTheCurrentDirectoryWithHomeDirEmpty) {
  Build();
  ASSERT_TRUE(Load());
  // The fw:: prefix is required in these tests: the fixtures' own Config() and DataPath() hide the
  // unit's functions of the same name.
  EXPECT_EQ(fw::Config().homeDir, "");
  EXPECT_EQ(fw::DataPath(), DataPath());
  EXPECT_EQ(CurrentUser(), 1);
  EXPECT_TRUE(fw::Config().configOpen);
  EXPECT_TRUE(fw::Config().nodesOpen);
  EXPECT_EQ(dos_.out, "");
  EXPECT_EQ(dos_.WritesTo("CONFIG.VT2"), 0);  // nothing to upgrade
  CloseConfiguration();
  EXPECT_FALSE(fw::Config().configOpen);
  EXPECT_FALSE(fw::Config().nodesOpen);
}

TEST_F(ConfigTest, FoundThroughVtbbsWithOrWithoutATrailingSeparator) {
  Build();
  // A value without a trailing separator gets a backslash appended, while one already ending in a
  // slash is kept unchanged.
  struct Case {
    std::string value, homeDir;
  } cases[] = {
      {root_, root_ + "\\"},
      {root_ + "/", root_ + "/"},
  };
  for (const Case& c : cases) {
    ResetAllUnits();
    ScopedEnv vtbbs("VTBBS", c.value.c_str());
    // This folder holds no CONFIG.VT2 itself, so the load can succeed only through VTBBS. Load()
    // would not do here, because it changes into root_.
    ScopedCwd elsewhere(temp_.path());
    EXPECT_TRUE(LoadConfiguration(kLoadConfig | kLoadNodes)) << c.value;
    EXPECT_EQ(fw::Config().homeDir, c.homeDir);
  }
}

TEST_F(ConfigTest, ADriveLetterAloneIsUsedAsItIs) {
  Build();
  ScopedEnv drive("VTBBS_DRIVE_C", root_.c_str());
  ScopedEnv vtbbs("VTBBS", "C:");
  ScopedCwd elsewhere(temp_.path());
  ASSERT_TRUE(LoadConfiguration(kLoadConfig | kLoadNodes));
  // No separator is added after the colon, so the file name follows it directly.
  EXPECT_EQ(fw::Config().homeDir, "C:");
  EXPECT_EQ(fw::Config().configFile.path, "C:CONFIG.VT2");
}

// Nothing is built here. A missing file makes the load return false, whereas a corrupt one halts
// the program.
TEST_F(ConfigTest, MissingEverywhereReturnsFalseWithoutOutput) {
  ScopedEnv vtbbs("VTBBS", (temp_.path() + "/nowhere").c_str());
  ScopedCwd elsewhere(temp_.path());
  EXPECT_FALSE(LoadConfiguration(kLoadConfig | kLoadNodes));
  EXPECT_EQ(dos_.out, "");
  EXPECT_FALSE(fw::Config().configOpen);
}

TEST_F(ConfigTest, WrongSizeOrOldVersionIsCorruptAndWritesNothing) {
  struct Case {
    const char* what;
    // Added to the built file's size, so -kSize leaves zero bytes. Each row breaks just one rule:
    // the size rows keep the accepted version 200, and the version rows keep the size.
    int sizeChange;
    int16_t version;
  } cases[] = {
      {"one byte short", -1, 200},
      {"one byte long", +1, 200},
      {"empty", -ConfigView::kSize, 200},
      {"version 199", 0, 199},
      {"negative version", 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetAllUnits();
    std::filesystem::remove_all(root_);
    Build();
    ClearUpgradeMarks();  // a loader that went on would write the record
    // The version is stored as 16 bits, so -1 becomes 0xFFFF. Read as unsigned it would be 65535
    // and pass a minimum of 200; the case therefore needs a signed comparison.
    PatchConfig(ConfigLayout::kConfigVersion, U16(static_cast<uint16_t>(c.version)));
    std::string bytes = Config();
    bytes.resize(bytes.size() + c.sizeChange, 'x');
    WriteFileBytes(File("CONFIG.VT2"), bytes);
    auto before = Snapshot(root_);
    dos_.ClearNotes();
    EXPECT_EQ(HaltCode([&] { Load(); }), 1);
    EXPECT_EQ(dos_.out, kConfigError);
    EXPECT_TRUE(dos_.writes.empty());
    EXPECT_FALSE(fw::Config().configOpen);
    EXPECT_EQ(Snapshot(root_), before);
  }
}

TEST_F(ConfigTest, Version200IsAccepted) {
  Build();
  PatchConfig(ConfigLayout::kConfigVersion, U16(200));
  EXPECT_TRUE(Load());
}

TEST_F(ConfigTest, EachPendingUpgradeStepWritesTheRecordOnce) {
  Build();
  ClearUpgradeMarks();
  ASSERT_TRUE(Load());
  // Every step writes the record itself, so five pending steps give five writes, not one combined
  // write.
  EXPECT_EQ(dos_.WritesTo("CONFIG.VT2"), 5);
  const std::string c = Config();
  ASSERT_EQ(c.size(), size_t(ConfigView::kSize));
  const std::string sets = Bytes({0xFE, 0xFF, 0xFF, 0x01});
  EXPECT_EQ(c.substr(U::kStepAField, 2), U16(10));
  EXPECT_EQ(c.substr(U::kSetB1, 16), sets + sets + sets + sets);
  EXPECT_EQ(c.substr(U::kStepCByte1, 13),
            Bytes({1, 24, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 1}));
  for (int mark : {U::kMarkB, U::kMarkC, U::kMarkD, U::kMarkE}) EXPECT_EQ(c[mark], 1) << mark;

  // Up to date now: the next load writes nothing.
  ResetAllUnits();
  dos_.ClearNotes();
  ASSERT_TRUE(Load());
  EXPECT_EQ(dos_.WritesTo("CONFIG.VT2"), 0);
}

TEST_F(ConfigTest, OnlyThePendingStepRuns) {
  Build();
  PatchConfig(U::kMarkD, std::string(1, '\0'));
  // Zeroed so that the values checked below can only come from step D having run.
  PatchConfig(U::kSetD1, std::string(8, '\0'));
  ASSERT_TRUE(Load());
  EXPECT_EQ(dos_.WritesTo("CONFIG.VT2"), 1);
  EXPECT_EQ(Config().substr(U::kSetD1, 8), Bytes({0xFE, 0xFF, 0xFF, 0x01, 0xFE, 0xFF, 0xFF, 0x01}));
}

TEST_F(ConfigTest, LineSpeedsGiveTheLowestSpeedAndTheHighestClass) {
  struct Case {
    // Bit 0 stands for 300, bit 1 for 1200, bit 2 for 2400. 0x06 sets bits 1 and 2: the lowest
    // speed is 1200 and the class is 2, from the highest bit. The class stops at 3 even for bit 5,
    // and no bits give 0 for both.
    uint8_t bits;
    int32_t lowest;
    uint8_t cls;
  } cases[] = {
      {0x0A, 1200, 3},  // 1200 and 4800
      {0x01, 300, 0},
      {0x04, 2400, 2},
      {0x06, 1200, 2},
      {0x20, 19200, 3},
      {0x00, 0, 0},
  };
  Build();
  for (const Case& c : cases) {
    ResetAllUnits();
    // Step E must be pending, or the load would not derive the two fields again.
    PatchConfig(U::kMarkE, std::string(1, '\0'));
    // 77 here and 7 below match no expected result, so fields left untouched fail in every case,
    // including the one without bits.
    PatchConfig(U::kLowestSpeed, I32(77));
    PatchConfig(U::kSpeedClass, std::string(1, '\x07'));
    PatchConfig(ConfigLayout::kLineSpeeds, std::string(1, static_cast<char>(c.bits)));
    ASSERT_TRUE(Load());
    CloseConfiguration();
    const std::string cfg = Config();
    EXPECT_EQ(GetI32(reinterpret_cast<const uint8_t*>(cfg.data()) + U::kLowestSpeed), c.lowest)
        << int(c.bits);
    EXPECT_EQ(uint8_t(cfg[U::kSpeedClass]), c.cls) << int(c.bits);
  }
}

TEST_F(ConfigTest, NodeFileGrowsToHoldEveryNodeAndKeepsItsRecords) {
  struct Case {
    // Records are 128 bytes and numbered from 0, so 4 nodes need records 0 to 4, or 5 * 128 = 640
    // bytes. A larger file is never cut.
    size_t size;
    size_t expected;
  } cases[] = {
      {256, 640},   // records 2, 3 and 4 appended as zeros
      {1000, 1000},
      {700, 700},   // five whole records already
      {0, 640},
      {130, 640},   // a partial record is overwritten by record 1
  };
  Build({.nodes = 4});
  for (const Case& c : cases) {
    ResetAllUnits();
    std::string nodes(c.size, '\x5A');
    WriteFileBytes(File("NODES.VT2"), nodes);
    ASSERT_TRUE(Load());
    CloseConfiguration();
    std::string after = ReadFileBytes(File("NODES.VT2"));
    EXPECT_EQ(after.size(), c.expected) << c.size;
    // Rounds down to whole records: 130 gives 128, 700 gives 640.
    const size_t kept = c.size / 128 * 128;
    EXPECT_EQ(after.substr(0, kept), nodes.substr(0, kept)) << c.size;
    // For 130 this compares 512 bytes from offset 128, so the two stray bytes must be zero as
    // well. When the file did not grow, the length is 0 and both sides are empty.
    EXPECT_EQ(after.substr(kept, c.expected > c.size ? c.expected - kept : 0),
              std::string(c.expected > c.size ? c.expected - kept : 0, '\0'))
        << c.size;
  }
}

TEST_F(ConfigTest, NodeFileComesFromHomeDirWhenDataPathHasNone) {
  Build();
  std::filesystem::create_directories(temp_.path() + "/data");
  // The path is stored as a length byte followed by its text; the 6 counts the characters of
  // "/data/".
  PatchConfig(ConfigLayout::kDataPath,
              std::string(1, char(temp_.path().size() + 6)) + temp_.path() + "/data/");
  ASSERT_TRUE(Load());
  EXPECT_EQ(fw::Config().nodesFile.path, "NODES.VT2");

  ResetAllUnits();
  // With the fallback gone too, the load fails after the configuration was found, and must leave
  // it closed.
  std::filesystem::remove(File("NODES.VT2"));
  EXPECT_FALSE(Load());
  EXPECT_EQ(IoStatus(), kDosFileNotFound);
  EXPECT_FALSE(fw::Config().configOpen);
  EXPECT_EQ(dos_.out, "");
}

TEST_F(ConfigTest, MoreThanOneNodeTurnsOnRegionLocking) {
  // One node must leave locking off, so both sides of the limit are tested.
  for (int nodes : {1, 2}) {
    ResetAllUnits();
    std::filesystem::remove_all(root_);
    Build({.nodes = nodes});
    ASSERT_TRUE(Load());
    EXPECT_EQ(MultinodeLocking(), nodes > 1) << nodes;
    EXPECT_EQ(NodeCount(), nodes);
  }
}

}  // namespace
}  // namespace fw::test
