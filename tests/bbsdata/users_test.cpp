// Users and aliases: opening (and creating ALIAS.VT2), name lookups.
#include <gtest/gtest.h>

#include "recfile/tree.h"
#include "tests/bbsdata/bbs_fixture.h"

namespace fw::test {
namespace {

// Checks how the user and alias files are opened and how names resolve to user record numbers.
// Each test builds a sample installation, changes its files on disk while they are closed, then
// loads it and looks names up with FindUser or inspects the files left behind. Records must
// therefore be added between Build and the load.
class UsersTest : public BbsTest {
 protected:
  // Hangs one more record into the user or alias tree of the installation.
  template <typename Fill>
  void AddRecord(const std::string& file, KeyCompare compare, Fill fill) {
    RecordFile f;
    InitRecordFile(f);
    SetRecordFilePath(f, File(file));
    ASSERT_TRUE(OpenRecordFile(f));
    uint8_t record[256] = {};
    // The record starts zeroed, so fields that fill leaves alone stay 0. It must be filled before
    // the insert, because compare places it in the tree by those fields.
    fill(record);
    RecordNumber r = 0;
    EXPECT_TRUE(TreeInsert(f, record, compare, 0, r));
    EXPECT_NE(r, 0);
    CloseRecordFile(f);
  }
  void AddUser(const std::string& name) {
    AddRecord("USER.VT2", UserCompare, [&](uint8_t* r) { UserRecordView(r).setName(name); });
  }
  void AddAlias(const std::string& alias, const std::string& user) {
    AddRecord("ALIAS.VT2", AliasCompare, [&](uint8_t* r) {
      AliasRecordView(r).setUserName(user);
      AliasRecordView(r).setAlias(alias);
    });
  }
};

TEST_F(UsersTest, NamesAreFoundAsUsersFirstThenAsAliases) {
  Build();
  const std::string longName = "ABCDEFGHIJKLMNOPQRSTUVWXY";  // 25 characters
  AddUser(longName);
  AddAlias("JOHN SMITH", "MARY BROWN");  // the user tree wins
  // An alias whose user doesn't exist, and below one with an empty user name: both must give 0,
  // not the alias's own record number.
  AddAlias("GHOST", "NOBODY HERE");
  AddAlias("NAMELESS", "");
  LoadAll();
  const RecordNumber longUser = FindUser(longName);
  ASSERT_NE(longUser, 0);
  struct Case {
    std::string name;
    RecordNumber expected;
  } cases[] = {
      {"SYSOP", 1},
      {"JOHN SMITH", 2},
      {"MARY BROWN", 3},
      {"SPARKY", 3},  // the sample alias of MARY BROWN
      {"sysop", 0},   // exact comparison
      {"SYSOP ", 0},
      {"SYS", 0},
      {"GHOST", 0},
      {"NAMELESS", 0},
      {"", 0},
      {longName + "ZZZZZ", longUser},  // looked up by its first 25 characters
  };
  // The last case passes 30 characters and must still reach the record stored under the first 25.
  for (const Case& c : cases) EXPECT_EQ(FindUser(c.name), c.expected) << c.name;
  EXPECT_EQ(dos_.out, "");
}

TEST_F(UsersTest, MissingAliasFileIsCreatedEmpty) {
  Build();
  std::filesystem::remove(File("ALIAS.VT2"));
  LoadAll();
  EXPECT_TRUE(UserFiles().aliases.isOpen);
  EXPECT_EQ(FindUser("SPARKY"), 0);
  EXPECT_EQ(FindUser("SYSOP"), 1);
  CloseUserFiles();
  const std::string bytes = ReadFileBytes(File("ALIAS.VT2"));
  // 12 bytes, then 256 zero bytes, then 16 records of 256: 268 + 4096 = 4364.
  ASSERT_EQ(bytes.size(), 4364u);
  // Format 10, records of 256 bytes from offset 268, free chain from record 1.
  EXPECT_EQ(bytes.substr(0, 12), Bytes({10, 0, 0, 1, 12, 1, 0, 0, 1, 0, 0, 0}));
  EXPECT_EQ(bytes.substr(12, 256), std::string(256, '\0'));
  // Record 1 starts at 268 and record 16 at 4108. The cast matters where char is signed: 255 would
  // otherwise compare as -1.
  for (int r = 1; r <= 16; ++r) EXPECT_EQ(uint8_t(bytes[268 + (r - 1) * 256]), 255) << r;
}

TEST_F(UsersTest, OpenFailures) {
  struct Case {
    const char* what;
    std::function<void(UsersTest&)> damage;
    bool withAliases;
    bool opens;
  } cases[] = {
      {"user file missing", [](UsersTest& t) { std::filesystem::remove(t.File("USER.VT2")); },
       false, false},
      {"alias file is a folder, nothing is created",
       [](UsersTest& t) {
         std::filesystem::remove(t.File("ALIAS.VT2"));
         std::filesystem::create_directory(t.File("ALIAS.VT2"));
       },
       true, false},
      {"alias file missing and not wanted",
       [](UsersTest& t) { std::filesystem::remove(t.File("ALIAS.VT2")); }, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case starts from a newly built installation, so one case's damage can't reach the
    // next.
    ResetAllUnits();
    std::filesystem::remove_all(root_);
    Build();
    c.damage(*this);
    ASSERT_TRUE(Load());
    EXPECT_EQ(OpenUserFiles(c.withAliases), c.opens);
    EXPECT_EQ(dos_.out, "");
  }
  // Not wanted means not created either.
  EXPECT_FALSE(FileExists(File("ALIAS.VT2")));
}

TEST_F(UsersTest, RefusedAliasFileThatExistsIsNotReplaced) {
  Build();
  const std::string before = ReadFileBytes(File("ALIAS.VT2"));
  // The file exists but its open is refused; only a missing file may lead to a create, which would
  // wipe the aliases.
  dos_.refuseOpen = "ALIAS.VT2";
  ASSERT_TRUE(Load());
  EXPECT_FALSE(OpenUserFiles(true));
  EXPECT_EQ(IoStatus(), kDosAccessDenied);
  EXPECT_EQ(dos_.CreatesOf("ALIAS.VT2"), 0);
  EXPECT_EQ(ReadFileBytes(File("ALIAS.VT2")), before);
}

TEST_F(UsersTest, DataPathInDosFormThroughADriveMapping) {
  Build();
  // C:\BBS\ stands for <temp>/bbs: the host maps the drive and the folder
  // names case-blind.
  ScopedEnv drive("VTBBS_DRIVE_C", temp_.path().c_str());
  PatchBytes(File("CONFIG.VT2"), ConfigLayout::kDataPath, std::string(1, 7) + "C:\\BBS\\");
  LoadAll();
  EXPECT_EQ(UserFiles().users.path(), "C:\\BBS\\USER.VT2");
  EXPECT_EQ(FindUser("SPARKY"), 3);
}

}  // namespace
}  // namespace fw::test
