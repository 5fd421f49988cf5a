// Files the engine creates never follow a planted link: a record file
// created where a link lies, and the relink journal of a balance.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "recfile/journal.h"
#include "tests/recfile/recfile_fixture.h"

namespace fw::test {
namespace {

namespace fs = std::filesystem;

class PlantedLinks : public RecordFileTest {
 protected:
  std::string Victim() const { return (fs::path(Path()).parent_path() / "victim").string(); }
};

TEST_F(PlantedLinks, ARecordFileIsNeverCreatedThroughALink) {
  // A dangling link (the victim is made through it) and a link to a file
  // (the victim is cut and rewritten through it).
  for (bool victimThere : {false, true}) {
    SCOPED_TRACE(victimThere ? "link to a file" : "dangling link");
    fs::remove(Victim());
    fs::remove(Path());
    if (victimThere) WriteFileBytes(Victim(), "precious");
    fs::create_symlink(Victim(), Path());
    SetRecordLayout(f_, TestRecordView::kSize, 12);
    EXPECT_FALSE(CreateRecordFile(f_, 0));
    EXPECT_EQ(IoStatus(), kDosLinkRefused);
    EXPECT_EQ(fs::exists(Victim()), victimThere);
    if (victimThere) {
      EXPECT_EQ(ReadFileBytes(Victim()), "precious");
    }
    EXPECT_TRUE(fs::is_symlink(Path()));
  }
  // A plain file there is replaced, as a new file is made.
  fs::remove(Path());
  WriteFileBytes(Path(), std::string(1000, 'x'));
  SetRecordLayout(f_, TestRecordView::kSize, 12);
  ASSERT_TRUE(CreateRecordFile(f_, 0));
  EXPECT_EQ(FileLength(f_.file), 24);
}

TEST_F(PlantedLinks, ABalanceRemovesALinkAtItsJournalsNameAndWritesNothingThroughIt) {
  Create(2);
  WriteFileBytes(Victim(), "precious");
  fs::create_symlink(Victim(), JournalPath(Path()));
  ASSERT_TRUE(Lock(f_, 0));
  RelinkPlan plan;
  const std::string bytes = Bytes();
  std::memcpy(plan.headersBefore, bytes.data(), kRelinkHeaderBytes);
  std::memcpy(plan.headersAfter, bytes.data(), kRelinkHeaderBytes);
  plan.headersAfter[kRelinkHeaderBytes - 1] ^= 1;  // a tree header byte changes
  CommitRelink(f_, plan, nullptr);
  Unlock(f_);
  EXPECT_EQ(ReadFileBytes(Victim()), "precious");
  EXPECT_FALSE(fs::exists(JournalPath(Path())));
  EXPECT_FALSE(fs::is_symlink(JournalPath(Path())));
  EXPECT_EQ(Bytes().substr(0, kRelinkHeaderBytes), std::string(plan.headersAfter, plan.headersAfter + kRelinkHeaderBytes));
}

}  // namespace
}  // namespace fw::test
