// Moving a file between folders without replacing anything, on one file
// system and across two, and the intent files that announce a move.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string>

#include "host/filemove.h"
#include "tests/support/testutil.h"

namespace fw {
namespace {

using test::FileExists;
using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

// A folder on another file system than the temporary folders, when the
// machine has one (/dev/shm); empty otherwise.
std::string OtherFileSystem(const std::string& near) {
  struct stat a, b;
  if (stat(near.c_str(), &a) != 0 || stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev) return "";
  char tmpl[] = "/dev/shm/fwmove.XXXXXX";
  return mkdtemp(tmpl) ? tmpl : "";
}

struct OtherFolder {
  std::string path;
  ~OtherFolder() {
    if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
  }
};

TEST(FileMove, MovesOnceAndNeverOverAFile) {
  TempDir dir;
  OtherFolder other{OtherFileSystem(dir.path())};
  struct Case {
    const char* name;
    std::string to;
  };
  std::vector<Case> cases = {{"one file system", dir.path() + "/to"}};
  if (!other.path.empty()) cases.push_back({"across file systems", other.path});
  else std::cout << "[ SKIPPED  ] no second file system: the copy is not tried" << std::endl;
  ASSERT_EQ(mkdir((dir.path() + "/to").c_str(), 0755), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string from = dir.path() + "/GAME.ZIP", to = c.to + "/GAME.ZIP";
    WriteFileBytes(from, std::string(200000, 'g'));
    ASSERT_EQ(utimensat(AT_FDCWD, from.c_str(), std::array<timespec, 2>{{{1000, 0}, {700000000, 5}}}.data(), 0), 0);
    std::string why;
    ASSERT_EQ(MoveFileNoReplace(from, to, why), FileMoveResult::kMoved) << why;
    EXPECT_FALSE(FileExists(from));
    EXPECT_EQ(ReadFileBytes(to), std::string(200000, 'g'));
    struct stat st;
    ASSERT_EQ(stat(to.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 700000000);  // the copy keeps the file's date
    EXPECT_FALSE(FileExists(c.to + "/.fwmove-GAME.ZIP"));
    // A name that is taken is refused, and both files stay as they were.
    WriteFileBytes(from, "other");
    EXPECT_EQ(MoveFileNoReplace(from, to, why), FileMoveResult::kTaken);
    EXPECT_EQ(ReadFileBytes(from), "other");
    EXPECT_EQ(ReadFileBytes(to), std::string(200000, 'g'));
    EXPECT_FALSE(IsMovedCopy(from, to));
    unlink(to.c_str());
    unlink(from.c_str());
  }
}

TEST(FileMove, ALeftTemporaryIsReplacedAndALinkIsNoFile) {
  TempDir dir;
  OtherFolder other{OtherFileSystem(dir.path())};
  if (other.path.empty()) GTEST_SKIP() << "no second file system";
  const std::string from = dir.path() + "/A.ZIP";
  WriteFileBytes(from, "whole");
  WriteFileBytes(other.path + "/.fwmove-A.ZIP", "half");  // a killed copy's
  std::string why;
  ASSERT_EQ(MoveFileNoReplace(from, other.path + "/A.ZIP", why), FileMoveResult::kMoved) << why;
  EXPECT_EQ(ReadFileBytes(other.path + "/A.ZIP"), "whole");
  EXPECT_FALSE(FileExists(other.path + "/.fwmove-A.ZIP"));
  // A symbolic link is never moved, nor taken for a copy.
  WriteFileBytes(dir.path() + "/target", "t");
  ASSERT_EQ(symlink((dir.path() + "/target").c_str(), (dir.path() + "/L.ZIP").c_str()), 0);
  EXPECT_EQ(MoveFileNoReplace(dir.path() + "/L.ZIP", dir.path() + "/M.ZIP", why), FileMoveResult::kFailed);
  EXPECT_FALSE(IsMovedCopy(dir.path() + "/target", dir.path() + "/L.ZIP"));
}

// Only a move asked to take links as they are moves one, renamed as the
// link (its target neither read nor moved), and never over a name.
TEST(FileMove, ALinkMovesAsItselfOnlyWhenAsked) {
  TempDir dir;
  const std::string target = dir.path() + "/target", link = dir.path() + "/L.ZIP";
  WriteFileBytes(target, "t");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  ASSERT_EQ(mkdir((dir.path() + "/bad").c_str(), 0755), 0);
  EXPECT_EQ(LookAtPath(link), PathKind::kLink);
  EXPECT_EQ(LookAtPath(target), PathKind::kFile);
  EXPECT_EQ(LookAtPath(dir.path() + "/bad"), PathKind::kOther);
  EXPECT_EQ(LookAtPath(dir.path() + "/none"), PathKind::kNone);
  std::string why;
  EXPECT_EQ(MoveFileNoReplace(link, dir.path() + "/bad/L.ZIP", why), FileMoveResult::kFailed);
  EXPECT_EQ(LookAtPath(link), PathKind::kLink);
  WriteFileBytes(dir.path() + "/bad/TAKEN", "mine");
  EXPECT_EQ(MoveFileNoReplace(link, dir.path() + "/bad/TAKEN", why, true), FileMoveResult::kTaken);
  EXPECT_EQ(ReadFileBytes(dir.path() + "/bad/TAKEN"), "mine");
  ASSERT_EQ(MoveFileNoReplace(link, dir.path() + "/bad/L.ZIP", why, true), FileMoveResult::kMoved) << why;
  EXPECT_EQ(LookAtPath(link), PathKind::kNone);
  EXPECT_EQ(LookAtPath(dir.path() + "/bad/L.ZIP"), PathKind::kLink);
  EXPECT_EQ(ReadFileBytes(target), "t");
}

TEST(FileMove, BothNamesOfAMoveAreKnownForIt) {
  TempDir dir;
  WriteFileBytes(dir.path() + "/A", "x");
  ASSERT_EQ(link((dir.path() + "/A").c_str(), (dir.path() + "/B").c_str()), 0);
  EXPECT_TRUE(IsMovedCopy(dir.path() + "/A", dir.path() + "/B"));
  EXPECT_EQ(HostNameIn(dir.path(), "a"), "A");
  WriteFileBytes(dir.path() + "/Mixed.Zip", "m");
  EXPECT_EQ(HostNameIn(dir.path(), "MIXED.ZIP"), "Mixed.Zip");
  EXPECT_EQ(HostNameIn(dir.path(), "NONE.ZIP"), "");
  // A stored name is never a path out of the folder.
  ASSERT_EQ(mkdir((dir.path() + "/sub").c_str(), 0755), 0);
  for (const char* name : {"../A", "..", ".", "sub/../A", ""}) EXPECT_EQ(HostNameIn(dir.path() + "/sub", name), "") << name;
  EXPECT_TRUE(SameFolder(dir.path(), dir.path() + "/sub/.."));
  EXPECT_FALSE(SameFolder(dir.path(), dir.path() + "/sub"));
}

TEST(IntentFile, MadeOnceHeldWhileItsOwnerLivesAndNeverThroughALink) {
  TempDir dir;
  const std::string path = dir.path() + "/UPLOADS.FWM";
  std::string why, bytes;
  IntentFile first;
  ASSERT_TRUE(first.Create(path, "intent", why)) << why;
  IntentFile second;
  EXPECT_FALSE(second.Create(path, "other", why));  // never over an existing one
  EXPECT_EQ(second.Open(path, 100, bytes, why), IntentFile::Opened::kBusy);
  ASSERT_TRUE(first.Remove(why)) << why;
  EXPECT_FALSE(FileExists(path));
  EXPECT_EQ(second.Open(path, 100, bytes, why), IntentFile::Opened::kMissing);

  WriteFileBytes(path, "left behind");
  {
    IntentFile left;
    ASSERT_EQ(left.Open(path, 100, bytes, why), IntentFile::Opened::kOk);
    EXPECT_EQ(bytes, "left behind");
    EXPECT_EQ(second.Open(path, 100, bytes, why), IntentFile::Opened::kBusy);
  }
  EXPECT_EQ(second.Open(path, 5, bytes, why), IntentFile::Opened::kRefused);  // larger than asked
  ASSERT_EQ(unlink(path.c_str()), 0);

  WriteFileBytes(dir.path() + "/elsewhere", "x");
  ASSERT_EQ(symlink((dir.path() + "/elsewhere").c_str(), path.c_str()), 0);
  IntentFile linked;
  EXPECT_EQ(linked.Open(path, 100, bytes, why), IntentFile::Opened::kRefused);
  EXPECT_FALSE(linked.Create(path, "x", why));
  EXPECT_EQ(ReadFileBytes(dir.path() + "/elsewhere"), "x");
}

}  // namespace
}  // namespace fw
