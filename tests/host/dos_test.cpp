// The Linux host: path translation, the 8.3 directory search, error codes,
// positioned transfers and region locks.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "host/dos.h"
#include "tests/support/testutil.h"

namespace fw {
namespace {

using test::ScopedEnv;
using test::TempDir;
using test::WriteFileBytes;

// Any code other than kDosOk ends the loop, so a missing folder and a pattern without matches both
// give an empty set. Tests that care about the difference call FindFirst themselves.
std::set<std::string> Search(const std::string& pattern) {
  std::set<std::string> names;
  SearchRec rec;
  int rc = Dos().FindFirst(pattern, kAttrPlainFiles, rec);
  while (rc == kDosOk) {
    names.insert(rec.name);
    rc = Dos().FindNext(rec);
  }
  return names;
}

// Existing components take the spelling found on disk, whatever case the DOS path uses. A drive
// path without a backslash after the colon starts at the mapped folder too, and a trailing slash
// is kept.
TEST(HostPaths, BackslashesDrivesAndCaseBlindComponents) {
  TempDir dir;
  mkdir((dir / "Bbs").c_str(), 0755);
  mkdir((dir / "Bbs/files").c_str(), 0755);
  WriteFileBytes(dir / "Bbs/files/game.zip", "x");
  ScopedEnv drive("VTBBS_DRIVE_C", dir.path().c_str());
  struct Case {
    std::string dos, host;
  } cases[] = {
      {"C:\\BBS\\FILES\\GAME.ZIP", dir / "Bbs/files/game.zip"},
      {"c:BBS\\files\\GAME.ZIP", dir / "Bbs/files/game.zip"},
      {dir.path() + "/BBS/FILES/", dir.path() + "/Bbs/files/"},
      // A new file keeps its spelling.
      {"C:\\BBS\\FILES\\NEW.TXT", dir / "Bbs/files/NEW.TXT"},
  };
  for (const Case& c : cases) {
    std::string host;
    ASSERT_TRUE(TranslatePath(c.dos, host)) << c.dos;
    EXPECT_EQ(host, c.host) << c.dos;
  }
  std::string host;
  ScopedEnv none("VTBBS_DRIVE_Q", nullptr);
  EXPECT_FALSE(TranslatePath("Q:\\X", host));
  int h;
  // An unmapped drive reaches callers of Open as a missing path, not as a missing file.
  EXPECT_EQ(Dos().Open("Q:\\X", h), kDosPathNotFound);
}

// Names that do not fit 8.3 are invisible: one here has a blank, one a 12-letter stem and one a
// 6-letter extension. SUBDIR is left out because only plain files are asked for, and names come
// back in upper case.
TEST(HostSearch, SeesOnlyValidDosNamesByTheFindFirstRule) {
  TempDir dir;
  for (const char* n : {"readme.txt", "GAME.ZIP", "NOEXT", "a longname.txt", "verylongname.zip",
                        "x.tooong", "ok_1.c"})
    WriteFileBytes(dir / n, "12345");
  mkdir((dir / "SUBDIR").c_str(), 0755);
  std::string p = dir.path() + "/";
  EXPECT_EQ(Search(p + "*.*"),
            (std::set<std::string>{"README.TXT", "GAME.ZIP", "NOEXT", "OK_1.C"}));
  // A pattern without a dot asks for an empty extension, so "*" finds NOEXT but not GAME.ZIP.
  EXPECT_EQ(Search(p + "*"), (std::set<std::string>{"NOEXT"}));
  EXPECT_EQ(Search(p + "*.ZIP"), (std::set<std::string>{"GAME.ZIP"}));
  // Each question mark stands for at most one character: five are too few for the six letters of
  // README, six are enough.
  EXPECT_EQ(Search(p + "?????.TXT"), (std::set<std::string>{}));
  EXPECT_EQ(Search(p + "??????.TXT"), (std::set<std::string>{"README.TXT"}));
  EXPECT_EQ(Search(p + "README.TXT"), (std::set<std::string>{"README.TXT"}));
  EXPECT_EQ(Search(p + "readme.TXT"), (std::set<std::string>{"README.TXT"}));
  EXPECT_EQ(Search(p + "MISSING.TXT"), (std::set<std::string>{}));
  SearchRec rec;
  ASSERT_EQ(Dos().FindFirst(p + "GAME.ZIP", kAttrPlainFiles, rec), kDosOk);
  EXPECT_EQ(rec.size, 5);
  int y, mo, d, h, mi, s;
  UnpackDosStamp(rec.stamp, y, mo, d, h, mi, s);
  EXPECT_GE(y, 2020);
  EXPECT_EQ(Dos().FindFirst(p + "NOSUCHDIR/*.*", kAttrPlainFiles, rec), kDosPathNotFound);
}

TEST(HostSearch, AFolderThatWasReplacedIsLookedUpAgain) {
  // Searches one after another in the same folder use its translation
  // again, but only while it still names a folder; the drive mapping counts.
  TempDir dir;
  mkdir((dir / "Area").c_str(), 0755);
  WriteFileBytes(dir / "Area/one.zip", "1");
  ScopedEnv drive("VTBBS_DRIVE_C", dir.path().c_str());
  EXPECT_EQ(Search("C:\\AREA\\ONE.ZIP"), (std::set<std::string>{"ONE.ZIP"}));
  // The old folder lives on under another name and a new one takes its place in another case. A
  // kept translation would point at a path that is gone, so TWO.ZIP would be missed.
  ASSERT_EQ(rename((dir / "Area").c_str(), (dir / "Old").c_str()), 0);
  mkdir((dir / "area").c_str(), 0755);
  WriteFileBytes(dir / "area/TWO.ZIP", "2");
  EXPECT_EQ(Search("C:\\AREA\\TWO.ZIP"), (std::set<std::string>{"TWO.ZIP"}));
  EXPECT_EQ(Search("C:\\AREA\\ONE.ZIP"), (std::set<std::string>{}));
  TempDir other;
  mkdir((other / "AREA").c_str(), 0755);
  WriteFileBytes(other / "AREA/ONE.ZIP", "1");
  // The first folder still exists at this point, so checking that a kept translation names a
  // folder is not enough. Without comparing the drive mapping, the search would answer from the
  // old place and miss ONE.ZIP.
  ScopedEnv moved("VTBBS_DRIVE_C", other.path().c_str());
  EXPECT_EQ(Search("C:\\AREA\\ONE.ZIP"), (std::set<std::string>{"ONE.ZIP"}));
  EXPECT_EQ(Search("C:\\AREA\\*.ZIP"), (std::set<std::string>{"ONE.ZIP"}));
}

// Folder spellings are kept between look-ups; a folder renamed to another
// spelling, or removed, is looked up again rather than missed or kept.
TEST(HostPaths, AKeptFolderSpellingThatChangedIsLookedUpAgain) {
  TempDir dir;
  mkdir((dir / "Area").c_str(), 0755);
  WriteFileBytes(dir / "Area/one.dat", "1");
  const std::string dos = dir.path() + "/AREA/ONE.DAT";
  int h = -1;
  ASSERT_EQ(Dos().Open(dos, h), kDosOk);
  Dos().Close(h);
  // Only the spelling on disk changes; the DOS path stays the same and must open the same file
  // again.
  ASSERT_EQ(rename((dir / "Area").c_str(), (dir / "AREA").c_str()), 0);
  ASSERT_EQ(Dos().Open(dos, h), kDosOk);
  Dos().Close(h);
  // The folder exists and only the file is missing, which has to give the file code. The path code
  // is expected further down, once the folder itself is removed.
  EXPECT_EQ(Dos().Open(dir.path() + "/AREA/TWO.DAT", h), kDosFileNotFound);
  ASSERT_EQ(Dos().Create(dir.path() + "/AREA/TWO.DAT", h), kDosOk);
  Dos().Close(h);
  // Reading through the exact host path shows that the new file landed in the renamed folder.
  EXPECT_EQ(test::ReadFileBytes(dir / "AREA/TWO.DAT"), "");
  ASSERT_EQ(Dos().Delete(dos), kDosOk);
  ASSERT_EQ(Dos().Delete(dir.path() + "/AREA/TWO.DAT"), kDosOk);
  ASSERT_EQ(rmdir((dir / "AREA").c_str()), 0);
  EXPECT_EQ(Dos().Open(dos, h), kDosPathNotFound);
}

TEST(HostFiles, ErrorCodesAndPositionedTransfers) {
  TempDir dir;
  int h = -1;
  EXPECT_EQ(Dos().Open(dir / "missing.dat", h), kDosFileNotFound);
  EXPECT_EQ(Dos().Open(dir / "nodir/missing.dat", h), kDosPathNotFound);
  EXPECT_EQ(Dos().Create(dir / "nodir/new.dat", h), kDosPathNotFound);
  ASSERT_EQ(Dos().Create(dir / "f.dat", h), kDosOk);
  // Writing at offset 4 of an empty file leaves a gap of four bytes in front, which is why the
  // size below is 8.
  EXPECT_EQ(Dos().Write(h, 4, "abcd", 4), kDosOk);
  char buf[8] = {};
  EXPECT_EQ(Dos().Read(h, 4, buf, 4), kDosOk);
  EXPECT_EQ(std::string(buf, 4), "abcd");
  // Only two of the four bytes asked for lie before the end at 8. A partial transfer is reported
  // as a short read, and so is a negative offset.
  EXPECT_EQ(Dos().Read(h, 6, buf, 4), kDosShortRead);
  EXPECT_EQ(Dos().Read(h, -1, buf, 1), kDosShortRead);
  int64_t size = 0;
  EXPECT_EQ(Dos().FileSize(h, size), kDosOk);
  EXPECT_EQ(size, 8);
  EXPECT_EQ(Dos().SetFileStamp(h, PackDosStamp(1994, 3, 15, 10, 20, 30)), kDosOk);
  uint32_t stamp = 0;
  EXPECT_EQ(Dos().GetFileStamp(h, stamp), kDosOk);
  EXPECT_EQ(stamp, PackDosStamp(1994, 3, 15, 10, 20, 30));
  Dos().Close(h);
}

// Whether the process has `path` mapped (its name in /proc/self/maps).
bool Mapped(const std::string& path) {
  return test::ReadFileBytes("/proc/self/maps").find(path) != std::string::npos;
}

// Tells whether the folder is on one of the file system types where the test insists on a mapping.
// Elsewhere, or when statfs fails, the result is false and only the bytes read are checked.
bool CoherentTemp(const std::string& path) {
  struct statfs sf;
  if (statfs(path.c_str(), &sf) != 0) return false;
  const auto t = static_cast<int64_t>(sf.f_type);
  return t == 0xEF53 || t == 0x58465342 || t == static_cast<int64_t>(0x9123683E) || t == 0x01021994;
}

// A file read many times is read through a mapping: the reads must still
// see every write made to the file behind the handle, its growth, its end,
// and a cut that no program of ours makes but another might.
TEST(HostMappedReads, SeeOtherWritesGrowthAndCutsLikePlainReads) {
  TempDir dir;
  const std::string path = dir / "big.dat";
  WriteFileBytes(path, std::string(64 * 1024, 'a'));
  int h = -1;
  ASSERT_EQ(Dos().Open(path, h), kDosOk);
  char buf[16] = {};
  // Ten reads at offsets 0 to 36864 stay inside the 64 KB file and are enough to make the host
  // switch to a mapping.
  for (int i = 0; i < 10; ++i) ASSERT_EQ(Dos().Read(h, i * 4096, buf, 16), kDosOk);
  if (CoherentTemp(dir.path())) {
    EXPECT_TRUE(Mapped(path));
  }
  // This descriptor bypasses the DOS layer, so the handle gets no notice of what is written or cut
  // through it.
  const int other = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::pwrite(other, "NEW!", 4, 1000), 4);
  ASSERT_EQ(Dos().Read(h, 998, buf, 8), kDosOk);
  EXPECT_EQ(std::string(buf, 8), "aaNEW!aa");
  // Grown behind the handle, and by the handle itself.
  ASSERT_EQ(::pwrite(other, "TAIL", 4, 64 * 1024), 4);
  // Offset 65536 is the first byte past the original size, so a mapping made for the old length
  // cannot serve this read.
  ASSERT_EQ(Dos().Read(h, 64 * 1024, buf, 4), kDosOk);
  EXPECT_EQ(std::string(buf, 4), "TAIL");
  ASSERT_EQ(Dos().Write(h, 80 * 1024, "OWN", 3), kDosOk);
  ASSERT_EQ(Dos().Read(h, 80 * 1024, buf, 3), kDosOk);
  EXPECT_EQ(std::string(buf, 3), "OWN");
  // The file now ends at 81923, so from 81921 only two of the three bytes are there.
  EXPECT_EQ(Dos().Read(h, 80 * 1024 + 1, buf, 3), kDosShortRead);
  // Cut shorter under the mapping: a short read, not a fault.
  ASSERT_EQ(::ftruncate(other, 20 * 1024), 0);
  // Offset 40960 lies past the new end at 20480. Touching a mapped page wholly beyond the end of
  // its file raises SIGBUS on Linux, so the current size has to count before the copy.
  EXPECT_EQ(Dos().Read(h, 40 * 1024, buf, 4), kDosShortRead);
  ASSERT_EQ(Dos().Read(h, 998, buf, 8), kDosOk);
  EXPECT_EQ(std::string(buf, 8), "aaNEW!aa");
  ::close(other);
  Dos().Close(h);
  // Closing the handle must also remove the mapping, or address space would leak with each file.
  EXPECT_FALSE(Mapped(path));
}

TEST(HostMappedReads, TheSettingKeepsPlainReads) {
  TempDir dir;
  const std::string path = dir / "big.dat";
  WriteFileBytes(path, std::string(64 * 1024, 'b'));
  // The setting is shared by the whole process, so its old value is kept and put back for later
  // tests.
  const bool saved = HostConfig().mapReads;
  HostConfig().mapReads = false;
  int h = -1;
  ASSERT_EQ(Dos().Open(path, h), kDosOk);
  char buf[16] = {};
  for (int i = 0; i < 10; ++i) ASSERT_EQ(Dos().Read(h, i * 4096, buf, 16), kDosOk);
  EXPECT_FALSE(Mapped(path));
  Dos().Close(h);
  HostConfig().mapReads = saved;
}

// A date out of range is clamped as a whole, not just in its year: 1970-05-05 becomes the first
// moment of 1980, and 2200-01-01 becomes 2107-12-31.
TEST(HostStamps, PackingClampsTheYearRange) {
  EXPECT_EQ(PackDosStamp(1970, 5, 5, 5, 5, 5), PackDosStamp(1980, 1, 1, 0, 0, 0));
  int y, mo, d, h, mi, s;
  UnpackDosStamp(PackDosStamp(2200, 1, 1, 0, 0, 0), y, mo, d, h, mi, s);
  EXPECT_EQ(y, 2107);
  EXPECT_EQ(mo, 12);
  EXPECT_EQ(d, 31);
  UnpackDosStamp(PackDosStamp(1994, 3, 15, 10, 20, 31), y, mo, d, h, mi, s);
  EXPECT_EQ(s, 30);  // seconds are halved
}

// All three handles belong to one process. Classic POSIX record locks would not conflict between
// them, and closing any one would drop the lock, so the host needs locks tied to the open handle.
// The second argument of LockRegion is false to take a region and true to release it.
TEST(HostLocks, RegionHeldThroughAnotherHandleGives33AndSurvivesOtherCloses) {
  TempDir dir;
  int a, b, c;
  ASSERT_EQ(Dos().Create(dir / "lock.dat", a), kDosOk);
  Dos().Write(a, 0, "0123456789ab", 12);
  ASSERT_EQ(Dos().Open(dir / "lock.dat", b), kDosOk);
  ASSERT_EQ(Dos().Open(dir / "lock.dat", c), kDosOk);
  EXPECT_EQ(Dos().LockRegion(a, false, 0, 12), kDosOk);
  EXPECT_EQ(Dos().LockRegion(b, false, 0, 12), kDosLockViolation);
  // Closing a third handle on the same file does not drop the lock.
  Dos().Close(c);
  EXPECT_EQ(Dos().LockRegion(b, false, 0, 12), kDosLockViolation);
  EXPECT_EQ(Dos().LockRegion(a, true, 0, 12), kDosOk);
  EXPECT_EQ(Dos().LockRegion(b, false, 0, 12), kDosOk);
  EXPECT_EQ(Dos().LockRegion(b, true, 0, 12), kDosOk);
  Dos().Close(a);
  Dos().Close(b);
}

TEST(HostTemp, TemporaryFileLeavesNothingBehind) {
  TempDir dir;
  test::ScopedCwd cwd(dir.path());
  int h;
  ASSERT_EQ(Dos().CreateTemp(h), kDosOk);
  EXPECT_EQ(Dos().Write(h, 0, "x", 1), kDosOk);
  // The search runs while the handle is still open and written to, so the file must be out of
  // sight during use, not just after the close.
  EXPECT_TRUE(Search(dir.path() + "/*.*").empty());
  Dos().Close(h);
}

}  // namespace
}  // namespace fw

namespace fw {
namespace {

// Drives count from A = 1. The current folder is d inside the folder mapped as E, so a mapping
// that holds it at a deeper level is enough to give 5.
TEST(HostDrive, CurrentDriveIsTheMappedDriveHoldingTheCurrentFolder) {
  test::TempDir dir;
  mkdir((dir / "d").c_str(), 0755);
  test::ScopedCwd cwd(dir / "d");
  {
    test::ScopedEnv e("VTBBS_DRIVE_E", dir.path().c_str());
    EXPECT_EQ(Dos().CurrentDrive(), 5);
  }
  // With E gone, the only mapping set here is F, whose folder does not hold the current one. The
  // answer falls back to 3, drive C.
  test::ScopedEnv none("VTBBS_DRIVE_E", nullptr);
  test::ScopedEnv other("VTBBS_DRIVE_F", "/nonexistent/place");
  EXPECT_EQ(Dos().CurrentDrive(), 3);
}

}  // namespace
}  // namespace fw
