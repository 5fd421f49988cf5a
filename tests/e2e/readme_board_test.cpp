// The README's worked example of moving and purging, run as written on the
// sample installation: its commands' standard output is the output shown.
#include <fstream>
#include <sstream>

#include "tests/e2e/e2e_support.h"

namespace fw::test {
namespace {

// The fenced blocks of the README section that starts with `heading`.
std::vector<std::string> Blocks(const std::string& heading) {
  const std::string readme = ReadFileBytes(std::string(FW_SOURCE_DIR) + "/README.md");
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

}  // namespace
}  // namespace fw::test
