// The sample installation builder: what it makes, read back through the
// loaders, and what it refuses.
#include <gtest/gtest.h>

#include "directory/dirfile.h"
#include "recfile/tree.h"
#include "tests/bbsdata/bbs_fixture.h"

namespace fw::test {
namespace {

using admin::AreaDirectoryPath;
using admin::AreaFilesPath;
using admin::BuildInstallation;
using admin::InstallOptions;

// Builds sample installations in a temporary folder and reads them back through the record file,
// tree and area list calls, so the result is judged by what the loaders see. Two tests build and
// inspect; the other two call BuildInstallation directly to check its refusals, its error text and
// what is left on disk. Opened ties an open record file to a scope, so each area's files are
// closed before the loop goes on to the next area.
class BuilderTest : public BbsTest {
 protected:
  struct Opened {
    RecordFile f;
    Opened(const std::string& path) {
      InitRecordFile(f);
      SetRecordFilePath(f, path);
      // EXPECT and not ASSERT, since gtest's fatal checks cannot be used in a constructor; after a
      // failed open the test goes on and its later checks fail too.
      EXPECT_TRUE(OpenRecordFile(f)) << path;
    }
    ~Opened() { CloseRecordFile(f); }
  };
};

TEST_F(BuilderTest, MakesAnInstallationTheLoadersAccept) {
  Build({.nodes = 3});
  EXPECT_EQ(ReadFileBytes(File("CONFIG.VT2")).size(), size_t(ConfigView::kSize));
  // One 128-byte block more than there are nodes: 3 nodes give 4 * 128 = 512 zero bytes.
  EXPECT_EQ(ReadFileBytes(File("NODES.VT2")), std::string(4 * 128, '\0'));
  EXPECT_FALSE(FileExists(File("FILEDIR.SQX")));  // left to the first run
  LoadAll();
  EXPECT_EQ(dos_.WritesTo("CONFIG.VT2"), 0);  // nothing left to upgrade
  EXPECT_EQ(fw::DataPath(), admin::InstallDataPath(root_));
  EXPECT_EQ(NodeCount(), 3);
  EXPECT_EQ(CurrentUser(), 1);
  const auto& users = admin::SampleUserNames();
  // Record numbers start at 1 and the vector at 0, so users[0] must be record 1; the users have to
  // be stored in list order.
  for (size_t i = 0; i < users.size(); ++i) EXPECT_EQ(FindUser(users[i]), RecordNumber(i + 1));
  EXPECT_EQ(FindUser(admin::SampleAliasEntry().alias), FindUser(admin::SampleAliasEntry().user));

  ASSERT_TRUE(OpenAreaList(kFileDirectories));
  ASSERT_EQ(AreaCount(kFileDirectories), 3);
  for (const std::string& area : admin::SampleAreaNames()) {
    SCOPED_TRACE(area);
    const uint8_t* record = FindArea(area, kFileDirectories);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(ConstAreaRecordView(record).name(), area);
    const std::string path = ConstAreaRecordView(record).path();
    EXPECT_EQ(path, AreaDirectoryPath(root_, area));

    Opened entries(path + area + ".VT2");
    EXPECT_EQ(entries.f.recordSize, 256);
    // The records of this file start at 268, those of the description file below at 140, though
    // both use 256-byte records.
    EXPECT_EQ(entries.f.dataOffset, 12 + 256);
    // Sample entries were not asked for, so the tree is empty even though the sample files
    // themselves are on disk, as the loop below checks.
    EXPECT_EQ(TreeCount(entries.f), 0);
    uint8_t header[DirectoryHeaderView::kSize];
    ReadAt(entries.f.file, header, DirectoryHeaderView::kFileOffset, sizeof header);
    EXPECT_EQ(ConstDirectoryHeaderView(header).filesPath(), AreaFilesPath(root_, area));

    Opened descriptions(path + area + ".EDF");
    EXPECT_EQ(descriptions.f.recordSize, 256);
    EXPECT_EQ(descriptions.f.dataOffset, 12 + 128);

    // An empty sample list would let the loop pass without checking a file.
    ASSERT_FALSE(admin::SampleFiles(area).empty());
    for (const admin::SampleFile& s : admin::SampleFiles(area)) {
      EXPECT_EQ(ReadFileBytes(AreaFilesPath(root_, area) + s.name), s.contents) << s.name;
    }
  }
}

TEST_F(BuilderTest, SampleEntriesAreInTheNameTreeAndTheDateList) {
  Build({.sampleEntries = true});
  const std::string area = "GAMES";
  Opened entries(AreaDirectoryPath(root_, area) + area + ".VT2");
  const auto& files = admin::SampleFiles(area);
  ASSERT_EQ(TreeCount(entries.f), int32_t(files.size()));
  for (const admin::SampleFile& s : files) {
    // The key is a whole zeroed record with just the name set. A hit fills it with the stored
    // entry, which is why blocks and uploader can be read from it afterwards.
    uint8_t key[256] = {};
    FileEntryView(key).setName(s.name);
    TreeSearchResult r = TreeSearch(entries.f, key, NameCompare);
    ASSERT_EQ(r.lastResult, 1) << s.name;
    // Whole 128-byte blocks, rounded down: 300 bytes would count as 2.
    EXPECT_EQ(ConstFileEntryView(key).blocks(), int32_t(s.contents.size() / 128));
    EXPECT_EQ(ConstFileEntryView(key).uploader(), 1);
  }
  // The date list runs from the newest entry to the oldest.
  std::vector<std::string> byDate;
  RecordNumber r = TreeListHead(entries.f);
  // The guard allows one step more than there are files, so a list that runs in a circle ends and
  // its surplus entry fails the comparison.
  for (size_t guard = 0; r != 0 && guard <= files.size(); ++guard) {
    uint8_t e[256];
    ReadRecord(entries.f, r, e);
    byDate.push_back(ConstFileEntryView(e).name());
    r = ConstFileEntryView(e).next();
  }
  EXPECT_EQ(byDate, (std::vector<std::string>{"GAME2.ZIP", "GAME1.ZIP", "README.TXT"}));
}

TEST_F(BuilderTest, RefusesWithoutWritingAnything) {
  // Pads the folder to exactly 45 characters, which makes the data path 46, one over the limit.
  // The temporary path may have at most 44 characters, or the unsigned subtraction wraps.
  const std::string longDir = temp_.path() + "/" + std::string(44 - temp_.path().size(), 'd');
  ASSERT_EQ(admin::InstallDataPath(longDir).size(), 46u);
  struct Case {
    const char* what;
    std::string dir;
    InstallOptions options;
    std::string errorPart;
  } cases[] = {
      {"data path too long", longDir, {}, "at most 45"},
      {"no nodes", root_, {.nodes = 0}, "node count"},
      {"too many nodes", root_, {.nodes = admin::kMaxNodes + 1}, "node count"},
      {"no folder", "", {}, "no folder"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(BuildInstallation(c.dir, c.options, error)) << c.what;
    EXPECT_NE(error.find(c.errorPart), std::string::npos) << c.what << ": " << error;
    // A refusal must not even create the folder. The case with an empty name looks at root_
    // instead, which this test has not built.
    EXPECT_FALSE(FileExists(c.dir.empty() ? root_ : c.dir)) << c.what;
  }
  // One character less fits.
  std::string error;
  EXPECT_TRUE(BuildInstallation(longDir.substr(0, longDir.size() - 1), {}, error)) << error;
}

TEST_F(BuilderTest, AnExistingInstallationIsReplacedOnlyWhenAsked) {
  Build();
  // Marks the old installation, so that the refused call can be seen to keep the mark and the
  // overwriting call to remove it. Without it a rebuilt copy could equal the old one.
  PatchBytes(File("USER.VT2"), 0, "X");
  const auto before = Snapshot(root_);
  std::string error;
  EXPECT_FALSE(BuildInstallation(root_, {}, error));
  EXPECT_NE(error.find("already holds"), std::string::npos) << error;
  EXPECT_EQ(Snapshot(root_), before);
  EXPECT_TRUE(BuildInstallation(root_, {.overwrite = true}, error)) << error;
  EXPECT_NE(Snapshot(root_), before);
}

}  // namespace
}  // namespace fw::test
