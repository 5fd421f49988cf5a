// A fixed sequence of commands on a directory large enough for long list
// walks, cache evictions and joined write-backs leaves exactly the bytes
// that the straightforward one-record-at-a-time engine left: the digests
// below were taken from it. Any change of a record, a link, a free chain or
// a description block shows up here.
//
// The digests are recorded, not derived. What stands behind them apart
// from the code that made them: fwadmin check passes on every stage here,
// and, byte for byte, the balance changes only the record heads (status and
// links) and the file's headers of the entry file and leaves the
// description file as it was, as does the add without a long description
// at the end. Those comparisons show the first differing byte and the
// bytes around it.
#include <sys/stat.h>
#include <utime.h>

#include <cstdio>
#include <ctime>
#include <random>

#include "recfile/journal.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/byte_diff.h"

namespace fw::test {
namespace {

// FNV-1a, 64 bits, of a directory file with the folder names (which hold
// the test's scratch path) blanked out.
std::string Digest(std::string bytes, bool entryFile) {
  if (entryFile && bytes.size() >= 12 + 256) {
    const size_t at = DirectoryHeaderLayout::kFileOffset + DirectoryHeaderLayout::kFilesPath;
    std::fill(bytes.begin() + long(at), bytes.begin() + long(at + 1 + DirectoryHeaderLayout::kFilesPathCap), 0);
  }
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char text[40];
  std::snprintf(text, sizeof text, "%zu:%016llx", bytes.size(), static_cast<unsigned long long>(h));
  return text;
}

// The entry file without what a balance may change: the first bytes
// (FileHeader and TreeHeader) and the head of every record.
std::string WithoutLinks(std::string bytes) {
  if (bytes.size() < 12) return bytes;
  const size_t recordSize = GetU16(reinterpret_cast<const uint8_t*>(bytes.data()) + 2);
  const size_t dataOffset = size_t(GetI32(reinterpret_cast<const uint8_t*>(bytes.data()) + 4));
  std::fill(bytes.begin(), bytes.begin() + long(std::min<size_t>(kRelinkHeaderBytes, bytes.size())), 0);
  for (size_t at = dataOffset; recordSize > 0 && at + recordSize <= bytes.size(); at += recordSize)
    std::fill(bytes.begin() + long(at), bytes.begin() + long(at + kRelinkHeadBytes), 0);
  return bytes;
}

void SetMtime(const std::string& path, time_t when) {
  struct utimbuf u = {when, when};
  ASSERT_EQ(utime(path.c_str(), &u), 0) << path;
}

std::string Name(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "G%05d.ZIP", i % 100000);
  return name;
}

class SameBytes : public Installation {
 protected:
  void SetUp() override {
    admin::InstallOptions options;
    options.nodes = 2;  // every change under the region lock
    Make(options);
  }
  // Writes file i with a size and an old date of its own.
  void MakeFile(int i, std::mt19937& rng) {
    const std::string path = FilesPath("UPLOADS") + Name(i);
    WriteFileBytes(path, std::string(50 + rng() % 3000, char('a' + i % 26)));
    struct tm t = {};
    t.tm_year = 85 + int(rng() % 35);
    t.tm_mon = int(rng() % 12);
    t.tm_mday = 1 + int(rng() % 28);
    t.tm_hour = 12;
    t.tm_isdst = -1;
    SetMtime(path, mktime(&t));
  }
  std::string Files() {
    return Digest(ReadFileBytes(EntryFile("UPLOADS")), true) + " " +
           Digest(ReadFileBytes(DescFile("UPLOADS")), false);
  }
  void Run(const std::vector<std::string>& args) { ASSERT_EQ(Fw(args).exitCode, 0); }
  void ExpectSound() {
    CheckReport rep = Check("UPLOADS", true);
    EXPECT_TRUE(rep.ok()) << Problems(rep);
  }
};

TEST_F(SameBytes, CommandSequenceLeavesTheFilesOfTheOneRecordEngine) {
  std::mt19937 rng(1312);
  for (int i = 1; i <= 900; ++i) MakeFile(i, rng);
  WriteFileBytes(root + "/long.txt", "first line of a long text\r\nsecond line\r\n\r\nlast\n");

  Run({"UPLOADS", "A", "/F", "G000*.ZIP", "Added with its date"});
  Run({"UPLOADS", "A", "/F", "G00[1-4]*.ZIP"});  // an illegal name: nothing
  Run({"UPLOADS", "A", "/F", "/Xlong.txt", "G001*.ZIP", "G002*.ZIP", "With a long text"});
  const std::string added = Files();
  ExpectSound();

  std::string longer;
  for (int i = 1; i <= 40; ++i) longer += "line " + std::to_string(i) + " of a longer text, " + std::string(i, '*') + "\n";
  WriteFileBytes(root + "/longer.txt", longer);
  Run({"UPLOADS", "K", "G0001?.ZIP", "G0020?.ZIP", "G0015?.ZIP"});
  for (int i = 100; i < 140; ++i) MakeFile(i, rng);
  Run({"UPLOADS", "U", "/F", "G0010?.ZIP", "G0011?.ZIP", "G0012?.ZIP", "G0013?.ZIP", "Made newer"});
  Run({"UPLOADS", "U", "/Xlonger.txt", "G0002?.ZIP", "G0021?.ZIP"});
  Run({"UPLOADS", "P", "G0004?.ZIP", "\"secret\""});
  Run({"UPLOADS", "D", "G0005*.ZIP"});
  Run({"UPLOADS", "A", "/F", "G0*.ZIP", "The rest"});
  const std::string changed = Files();
  ExpectSound();
  const std::string entriesChanged = ReadFileBytes(EntryFile("UPLOADS"));
  const std::string blocksChanged = ReadFileBytes(DescFile("UPLOADS"));

  Run({"UPLOADS", "B"});
  const std::string balanced = Files();
  ExpectSound();
  const std::string entriesBalanced = ReadFileBytes(EntryFile("UPLOADS"));
  EXPECT_EQ(ByteDifference(WithoutLinks(entriesChanged), WithoutLinks(entriesBalanced), FileEntryView::kSize,
                           size_t(FileImage(EntryFile("UPLOADS")).dataOffset)),
            "")
      << "the balance changed more than the links of the entry file";
  EXPECT_EQ(ByteDifference(blocksChanged, ReadFileBytes(DescFile("UPLOADS")), DescriptionBlockView::kSize,
                           size_t(FileImage(DescFile("UPLOADS")).dataOffset)),
            "")
      << "the balance changed the description file";
  Run({"UPLOADS", "K", "G0007*.ZIP"});
  Run({"UPLOADS", "A", "/F", "G0007*.ZIP", "Added again"});
  const std::string again = Files();
  ExpectSound();
  EXPECT_EQ(ByteDifference(blocksChanged, ReadFileBytes(DescFile("UPLOADS")), DescriptionBlockView::kSize,
                           size_t(FileImage(DescFile("UPLOADS")).dataOffset)),
            "")
      << "a kill and an add without long descriptions changed the description file";

  EXPECT_EQ(added, "78092:37928ea45e058151 53388:b906d9c57a5a64ea");
  EXPECT_EQ(changed, "233740:9cde68a17890161a 65676:11664ec438f4ef32");
  EXPECT_EQ(balanced, "233740:053832f08c2fab84 65676:11664ec438f4ef32");
  EXPECT_EQ(again, "233740:3e1b45d98eac1aa4 65676:11664ec438f4ef32");
}

}  // namespace
}  // namespace fw::test
