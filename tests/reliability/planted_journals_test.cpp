// Journals planted by whoever can write an areas folder: links at the
// journals' names never make a run write elsewhere, and a crafted redo
// record never makes a reader grow a file. The real binaries on an
// installation made by the builder.
#include <filesystem>

#include "recfile/recovery.h"
#include "tests/e2e/e2e_support.h"
#include "tests/reliability/reliability_support.h"

namespace fw::test {
namespace {

using namespace rel;
namespace fs = std::filesystem;

const std::string kArea = "GAMES";

class PlantedJournals : public ::testing::Test {
 protected:
  void SetUp() override {
    admin::InstallOptions options;
    std::string error;
    ASSERT_TRUE(admin::BuildInstallation(dir_.path() + "/bbs", options, error)) << error;
    root_ = admin::InstallationRoot(dir_.path() + "/bbs");
    files_ = admin::AreaFilesPath(dir_.path() + "/bbs", kArea);
    const std::string area = admin::AreaDirectoryPath(dir_.path() + "/bbs", kArea);
    entryFile_ = area + kArea + ".VT2";
    descFile_ = area + kArea + ".EDF";
    victim_ = dir_.path() + "/victim";
    for (const char* name : {"NEW1.ZIP", "NEW2.ZIP", "NEW3.ZIP"}) WriteFileBytes(files_ + name, "zip");
    WriteFileBytes(root_ + "/lines.txt", "A long description\r\nof two lines\r\n");
  }
  RunResult Fileward(const std::vector<std::string>& args) {
    std::vector<std::string> a = {kArea};
    a.insert(a.end(), args.begin(), args.end());
    return RunProgram(FilewardBinary(), a, {"VTBBS=" + root_}, root_, nullptr, 120);
  }

  TempDir dir_;
  std::string root_, files_, entryFile_, descFile_, victim_;
};

TEST_F(PlantedJournals, LinksAtTheJournalsNamesAreNeverWrittenThrough) {
  WriteFileBytes(victim_, "precious");
  const std::string journals[] = {RedoJournalPath(entryFile_), RedoJournalPath(descFile_), JournalPath(entryFile_)};
  for (const std::string& j : journals) fs::create_symlink(victim_, j);
  const RunResult add = Fileward({"A", "NEW*.ZIP", "/Xlines.txt", "\"hello\""});
  EXPECT_EQ(add.exitCode, 0) << add.out << add.err;
  EXPECT_NE(add.out.find("3 File(s) Added"), std::string::npos) << add.out;
  EXPECT_NE(add.err.find("is a link or has another name"), std::string::npos) << add.err;
  const RunResult kill = Fileward({"K", "NEW2.ZIP"});
  EXPECT_EQ(kill.exitCode, 0) << kill.out << kill.err;
  const RunResult balance = Fileward({"B"});
  EXPECT_EQ(balance.exitCode, 0) << balance.out << balance.err;
  EXPECT_EQ(ReadFileBytes(victim_), "precious");
  // The balance removed the link at its own journal's name; the others stay.
  EXPECT_FALSE(fs::exists(fs::symlink_status(JournalPath(entryFile_))));
  EXPECT_TRUE(fs::is_symlink(RedoJournalPath(entryFile_)));
  const RunResult check = RunProgram(FwadminBinary(), {"check", kArea}, {"VTBBS=" + root_}, root_, nullptr, 120);
  EXPECT_EQ(ReadFileBytes(victim_), "precious");
  EXPECT_EQ(check.out.find("journal of a killed"), std::string::npos) << check.out;
}

TEST_F(PlantedJournals, ACraftedRecordNeverGrowsAFile) {
  const int64_t length = int64_t(fs::file_size(entryFile_));
  // One region far beyond the end of the file, as a 300-byte record.
  RedoRecord r;
  r.fileLength = length;
  r.regions = {{int64_t{0xFFFF0000}, 256, {}}};
  r.writes = {{int64_t{0xFFFF0000}, std::vector<uint8_t>(256, 'X')}};
  const std::vector<uint8_t> bytes = EncodeRedo(r);
  WriteFileBytes(RedoJournalPath(entryFile_), std::string(bytes.begin(), bytes.end()));
  const RunResult list = RunProgram(FwadminBinary(), {"list", kArea}, {"VTBBS=" + root_}, root_, nullptr, 120);
  EXPECT_EQ(list.exitCode, 0) << list.out << list.err;
  EXPECT_NE(list.err.find("not a change this file could have had"), std::string::npos) << list.err;
  EXPECT_EQ(int64_t(fs::file_size(entryFile_)), length);
  EXPECT_FALSE(fs::exists(RedoJournalPath(entryFile_)));
}

}  // namespace
}  // namespace fw::test
