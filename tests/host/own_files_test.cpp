// Files this program makes for itself (journals): created only where
// nothing is, opened only when they are plain files of one name, never
// through a link.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "host/dos.h"
#include "tests/support/testutil.h"

namespace fw {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

class OwnFiles : public ::testing::Test {
 protected:
  std::string P(const std::string& name) const { return dir_.path() + "/" + name; }
  TempDir dir_;
};

TEST_F(OwnFiles, CreateNewMakesAFileOnlyWhereNothingIs) {
  int h = -1;
  ASSERT_EQ(Dos().CreateNew(P("NEW.FWJ"), h), kDosOk);
  ASSERT_EQ(Dos().Write(h, 0, "abc", 3), kDosOk);
  Dos().Close(h);
  EXPECT_EQ(ReadFileBytes(P("NEW.FWJ")), "abc");

  // A file, a link to a file, a dangling link: each name is taken, and
  // nothing behind it is opened, truncated or made.
  WriteFileBytes(P("victim"), "precious");
  fs::create_symlink(P("victim"), P("LINK.FWJ"));
  fs::create_symlink(P("nowhere"), P("DANGLE.FWJ"));
  for (const char* name : {"NEW.FWJ", "LINK.FWJ", "DANGLE.FWJ"}) {
    h = -1;
    EXPECT_EQ(Dos().CreateNew(P(name), h), kDosFileExists) << name;
    EXPECT_EQ(h, -1) << name;
  }
  EXPECT_EQ(ReadFileBytes(P("NEW.FWJ")), "abc");
  EXPECT_EQ(ReadFileBytes(P("victim")), "precious");
  EXPECT_FALSE(fs::exists(P("nowhere")));
}

TEST_F(OwnFiles, OpenOwnRefusesLinksAndFilesWithASecondName) {
  WriteFileBytes(P("victim"), "precious");
  WriteFileBytes(P("PLAIN.FWJ"), "mine");
  fs::create_symlink(P("victim"), P("SOFT.FWJ"));
  fs::create_hard_link(P("victim"), P("HARD.FWJ"));
  struct Case {
    const char* name;
    int code;
  } cases[] = {
      {"PLAIN.FWJ", kDosOk},
      {"SOFT.FWJ", kDosLinkRefused},
      {"HARD.FWJ", kDosLinkRefused},
      {"MISSING.FWJ", kDosFileNotFound},
  };
  for (const Case& c : cases) {
    for (bool readOnly : {false, true}) {
      int h = -1;
      EXPECT_EQ(Dos().OpenOwn(P(c.name), h, readOnly), c.code) << c.name << " readOnly " << readOnly;
      if (c.code == kDosOk) {
        EXPECT_GE(h, 0);
        Dos().Close(h);
      } else {
        EXPECT_EQ(h, -1) << c.name;
      }
    }
  }
  EXPECT_EQ(ReadFileBytes(P("victim")), "precious");
}

}  // namespace
}  // namespace fw
