// The worked examples of shaping the board, run as written: the user
// guide's moving and purging on the sample installation (its commands'
// standard output is the output shown) and the README's own example.
#include <fstream>
#include <sstream>

#include "tests/e2e/e2e_support.h"

namespace fw::test {
namespace {

// The fenced blocks of the user guide's section that starts with `heading`.
std::vector<std::string> Blocks(const std::string& heading) {
  const std::string readme = ReadFileBytes(std::string(FW_SOURCE_DIR) + "/doc/user-guide.md");
  const size_t start = readme.find("\n" + heading + "\n");
  if (start == std::string::npos) return {};
  const size_t end = readme.find("\n#", start + heading.size() + 2);
  const std::string section = readme.substr(start, end - start);
  std::vector<std::string> blocks;
  for (size_t at = 0; (at = section.find("\n```", at)) != std::string::npos;) {
    const size_t body = section.find('\n', at + 4);
    const size_t close = section.find("\n```", body);
    if (body == std::string::npos || close == std::string::npos) break;
    blocks.push_back(section.substr(body + 1, close - body));
    at = close + 4;
  }
  return blocks;
}

class ReadmeBoard : public Installation {
 protected:
  void SetUp() override {
    admin::InstallOptions o;
    o.sampleEntries = true;
    Make(o);
  }
};

TEST_F(ReadmeBoard, MovingAndPurgingRunsAsWritten) {
  const std::vector<std::string> blocks = Blocks("### Moving and purging");
  ASSERT_GE(blocks.size(), 2u) << "the section's command and output blocks";
  const std::string& commands = blocks[0];
  const std::string& shown = blocks[1];
  RunResult r = RunProgram("/bin/bash", {"-c", "export PATH=\"$0:$PATH\"\n" + commands, BinaryDir()},
                           {"VTBBS=", "FILEWARD_TEST_TICK_MS=1"}, root);
  EXPECT_EQ(r.out, shown) << r.err;
  EXPECT_EQ(r.exitCode, 0) << r.err;  // the last command's: the dry run
  EXPECT_NE(r.err.find("fwadmin: move: README.TXT not moved: the target area has an entry README.TXT"),
            std::string::npos)
      << r.err;
  EXPECT_NE(FileImage(EntryFile("UTILS")).find("NEWTOOL.ZIP"), 0);
  EXPECT_TRUE(FileExists(FilesPath("UTILS") + "NEWTOOL.ZIP"));
  EXPECT_NE(FileImage(EntryFile("UTILS")).find("UTIL1.ZIP"), 0);  // the purge was a dry run
}


// The README's own worked example of shaping the board (a new area, a move
// out of UPLOADS, a purge dry run, a toss), run as written in a fresh folder.
TEST(ReadmeShaping, TheReadmeExampleRunsAsWritten) {
  const std::string readme = ReadFileBytes(std::string(FW_SOURCE_DIR) + "/README.md");
  const size_t section = readme.find("\n### Shaping the board\n");
  ASSERT_NE(section, std::string::npos) << "README.md has no Shaping the board section";
  const size_t open = readme.find("\n```sh\n", section);
  ASSERT_NE(open, std::string::npos);
  const size_t close = readme.find("\n```\n", open + 7);
  ASSERT_NE(close, std::string::npos);
  const std::string script = readme.substr(open + 7, close - open - 6);
  TempDir d;
  const RunResult r = RunProgram("/bin/bash", {"-e", "-c", script},
                                 {"PATH=" + BinaryDir() + ":/usr/bin:/bin", "VTBBS=", "FILEWARD_TEST_TICK_MS=1"},
                                 d.path());
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Added area DEMOS"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("     1 Entry(s) Moved"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Would Be Removed"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("tossed into DEMOS"), std::string::npos) << r.out;
  const size_t listed = r.out.find("Area DEMOS: 2 entries");
  ASSERT_NE(listed, std::string::npos) << r.out;
  EXPECT_NE(r.out.find("NEWTOOL.ZIP", listed), std::string::npos) << r.out;
  EXPECT_TRUE(FileExists(d.path() + "/board/files/DEMOS/NEWTOOL.ZIP"));
  EXPECT_TRUE(FileExists(d.path() + "/board/files/DEMOS/DEMO.ZIP"));
  EXPECT_FALSE(FileExists(d.path() + "/board/inbound/DEMO0001.TIC"));
}

}  // namespace
}  // namespace fw::test
