// The usage screen and the early exits, through the real binary.
#include <gtest/gtest.h>

#include "tests/support/testutil.h"

namespace fw {
namespace {

using test::FilewardBinary;
using test::RunProgram;
using test::TempDir;

// Runs fileward in an empty folder and compares its whole standard output, carriage returns
// included, with the expected text. The tests cover the two ways a run ends before any work: too
// few arguments, which shows this screen with exit code 0, and data files that cannot be opened,
// which gives exit code 1.
const std::string kUsage =
    "\r\n"
    "FileWard: Vantor BBS Directory Maintenance, Ver 4.5\r\n"
    "\r\n"
    "Syntax: FILEWARD DirName Command [Options] Filename(s) [\"Descrip/Passwd\"]\r\n"
    "\r\n"
    " DirName = Directory Name (wildcards *,? allowed)\r\n"
    "\r\n"
    " Commands:  A  Add New Files    Options:  /F  Use File Dates\r\n"
    "            K  Kill Files                 /D  Use DOS Date\r\n"
    "            U  Update Files               /P  Prompt For Description/Password\r\n"
    "            P  Password Protect Files     /X<File>  Get description from file\r\n"
    "            D  Increment Download Count   /O<Name>  Set file uploader name\r\n"
    "            B  Balance Directory\r\n"
    "\r\n";

TEST(Usage, ShownWithFewerThanTwoArgumentsBeforeAnyFileIsOpened) {
  TempDir empty;
  // No argument at all, then only a directory name. The folder holds no data files, so exit code 0
  // shows that they were not looked for.
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"UPLOADS"}}) {
    auto r = RunProgram(FilewardBinary(), args, {"VTBBS="}, empty.path());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, kUsage);
  }
}

TEST(Usage, MissingDataFilesGiveTheThreeLinesAndExitCode1) {
  TempDir empty;
  // Three arguments are enough to get past the usage screen, so the run goes on to the data files
  // and fails there.
  auto r = RunProgram(FilewardBinary(), {"*", "A", "X"}, {"VTBBS="}, empty.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out,
            "Fileward could not open the Vantor data files. Change to your\r\n"
            "VTBBS home directory, or set a Vantor environment variable to\r\n"
            "your home directory path by typing SET VTBBS=<Path>.\r\n");
}

}  // namespace
}  // namespace fw
