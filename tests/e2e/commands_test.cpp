// The file commands A, K, U, P and D end to end through the binary, checked
// on the program's output bytes and the directory files' bytes.
#include <sys/stat.h>
#include <utime.h>

#include <ctime>

#include "commands/input.h"
#include "directory/descstore.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/pty.h"

namespace fw::test {
namespace {

using E = FileEntryLayout;

// Takes the calendar year and a month from 1 to 12, while struct tm counts years from 1900 and
// months from 0, so 1994, 3 becomes 94, 2. The default hour of noon keeps the date clear of
// midnight, and tm_isdst = -1 leaves it to mktime to work out whether summer time applies on that
// day.
time_t LocalTime(int y, int mo, int d, int h = 12) {
  struct tm t = {};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_isdst = -1;
  return mktime(&t);
}

// Sets the access time and the modification time alike. A failed ASSERT leaves only this helper:
// the calling test is marked as failed but goes on with the file's old date.
void SetMtime(const std::string& path, time_t when) {
  struct utimbuf u = {when, when};
  ASSERT_EQ(utime(path.c_str(), &u), 0) << path;
}

// Returns -1 when stat fails, which tells a missing file from an empty one, whose size is 0.
int64_t SizeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// The current day in local time, in the form entries store: the year counts from 1900 (1994 is 94)
// and the month from 1, hence the + 1 on tm_mon only. The uint8_t year can hold dates up to 2155.
PackedDate Today() {
  time_t now = time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  return PackedDate{uint8_t(t.tm_year), uint8_t(t.tm_mon + 1), uint8_t(t.tm_mday)};
}

void ExpectDate(const Record& e, PackedDate d) {
  EXPECT_EQ(e.entry().date(), d);
}

// The date of a run that began on `before`: that day, or the next one when
// the run went past midnight.
void ExpectDateOfTheRun(const Record& e, PackedDate before) {
  // The clock is read again here, after the run, so `before` must have been taken with Today()
  // ahead of it. A run from 23:59 to 00:01 may store either day, and both pass.
  const PackedDate after = Today();
  EXPECT_TRUE(e.entry().date() == before || e.entry().date() == after)
      << "neither the day the run began nor the day it ended";
}

// Reads a chain of description blocks through the program's own directory code, inside the test
// process. An empty vector comes back when the file can't be opened as well as when there is no
// list, so a caller that expects lines fails in both cases. The list is freed and the file closed
// here, because the result holds copies of the lines.
std::vector<std::string> LongDescription(const std::string& descFile, int32_t first) {
  ResetAllUnits();
  RecordFile f;
  InitRecordFile(f);
  SetRecordFilePath(f, descFile);
  std::vector<std::string> lines;
  if (!OpenRecordFile(f)) return lines;
  TextLineList* list = ReadDescriptionChain(f, first);
  // GetLine counts from 1, so the loop runs up to and including count. The test of `list` in the
  // condition covers a null result.
  for (int i = 1; list && i <= list->count; ++i) lines.push_back(GetLine(list, i));
  if (list) DisposeLineList(list);
  CloseRecordFile(f);
  return lines;
}

class Commands : public Installation {};

TEST_F(Commands, AddWithFileDatesFillsEveryFieldAndPrintsTheProgress) {
  // The old date has to be set before the run, because /F makes the entry take its date from the
  // file. 1994 also makes this entry older than the others, which the check of the date list below
  // relies on.
  SetMtime(FilesPath("GAMES") + "GAME1.ZIP", LocalTime(1994, 3, 15));
  // The description is one argument with a blank in it, and it is taken as text without any quotes
  // of its own. A one-word text would need them, as the password test shows.
  auto r = Fw({"GAMES", "A", "*.*", "/F", "Sample file"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(StripRedraws(r.out),
            "Please wait" + DirLine("GAMES") + Redraw(3) + "\r\n     3 File(s) Added\r\n");
  FileImage img(EntryFile("GAMES"));
  int32_t at = img.find("GAME1.ZIP");
  ASSERT_NE(at, 0);
  Record e = img.record(at);
  ExpectDate(e, {94, 3, 15});
  EXPECT_EQ(e.description(), "Sample file");
  // Sizes are stored in whole blocks of 128 bytes, with the rest dropped: a file of 1000 bytes
  // counts as 7, not 8.
  EXPECT_EQ(e.entry().blocks(), SizeOf(FilesPath("GAMES") + "GAME1.ZIP") / 128);
  EXPECT_EQ(e.entry().uploader(), 1);
  EXPECT_EQ(e.entry().downloads(), 0);
  EXPECT_EQ(e.entry().longDescription(), 0);
  EXPECT_EQ(e.entry().offline(), 0);
  EXPECT_EQ(e.entry().ownPath(), 0);
  EXPECT_FALSE(e.entry().hasPassword());
  // The bytes from 71 to 131 must all be zero in a new entry. They are checked one at a time, with
  // the offset in the message, so leftover data in the record shows exactly where it lies.
  for (int k = 71; k < 132; ++k) EXPECT_EQ(e.b[size_t(k)], 0) << k;
  CheckReport rep = Check("GAMES", true);
  EXPECT_TRUE(rep.ok()) << Problems(rep);
  // Three files were added, so the name tree and the date list must each reach three nodes. An
  // entry linked into only one of them would make the two counts differ.
  EXPECT_EQ(rep.treeNodes, 3);
  EXPECT_EQ(rep.listNodes, 3);
  // The oldest file (1994) is last in the date list.
  EXPECT_EQ(img.treeHeader().listHead() == at, false);

  // A second run adds nothing and changes no byte; the index is now fresh.
  auto again = Fw({"GAMES", "A", "*.*", "/F", "\"Other\""});
  EXPECT_EQ(StripRedraws(again.out), DirLine("GAMES") + Redraw(0) + "\r\n     0 File(s) Added\r\n");
  // The whole file is compared, not just the count: a second A must leave an existing entry alone,
  // even though it was given another description.
  EXPECT_EQ(FileImage(EntryFile("GAMES")).bytes, img.bytes);
}

TEST_F(Commands, AddOfAMissingFileMarksItOfflineWithTodaysDate) {
  // Taken before the run starts, as ExpectDateOfTheRun needs it.
  const PackedDate day = Today();
  // The quoted text arrives as two arguments, as a shell may split it, and must be joined again
  // with one blank. /F has no file to take a date from here, so the entry gets the current day
  // instead.
  auto r = Fw({"UTILS", "A", "NOSUCH.ZIP", "/F", "\"Not", "here\""});
  EXPECT_EQ(r.exitCode, 0);
  FileImage img(EntryFile("UTILS"));
  Record e = img.record(img.find("NOSUCH.ZIP"));
  EXPECT_EQ(e.entry().offline(), 1);
  EXPECT_EQ(e.entry().blocks(), 0);
  ExpectDateOfTheRun(e, day);
  EXPECT_EQ(e.description(), "Not here");
}

TEST_F(Commands, KillReleasesTheLongDescriptionBlocks) {
  // Mixes CR LF and bare LF line ends and has an empty line in the middle. The chain must give
  // back three lines: the empty one is kept, and the final line end adds no fourth.
  WriteFileBytes(root + "/long.txt", "first line\r\n\r\nthird line\n");
  // One /X text goes to both entries, but each gets a chain of its own. That is why killing
  // GAME1.ZIP may release chain1 while chain2 stays in use.
  ASSERT_EQ(Fw({"GAMES", "A", "GAME1.ZIP", "GAME2.ZIP", "/Xlong.txt"}).exitCode, 0);
  FileImage before(EntryFile("GAMES"));
  // The number of the first block is noted before the kill. Once the entry is gone, nothing in the
  // entry file leads to it any more. Zero means no long description.
  int32_t chain1 = before.record(before.find("GAME1.ZIP")).entry().longDescription();
  int32_t chain2 = before.record(before.find("GAME2.ZIP")).entry().longDescription();
  ASSERT_NE(chain1, 0);
  ASSERT_NE(chain2, 0);
  EXPECT_EQ(LongDescription(DescFile("GAMES"), chain1),
            (std::vector<std::string>{"first line", "", "third line"}));

  auto r = Fw({"GAMES", "K", "GAME1.ZIP"});
  EXPECT_EQ(StripRedraws(r.out), DirLine("GAMES") + Redraw(1) + "\r\n     1 File(s) Deleted\r\n");
  FileImage after(EntryFile("GAMES"));
  EXPECT_EQ(after.find("GAME1.ZIP"), 0);
  FileImage desc(DescFile("GAMES"));
  EXPECT_EQ(desc.record(chain1).status(), 255);  // released
  EXPECT_EQ(desc.record(chain2).status(), 1);    // the other entry's chain stays
  EXPECT_EQ(desc.fileHeader().firstFree(), chain1);             // at the head of the free chain
  CheckReport rep = Check("GAMES", true);
  EXPECT_TRUE(rep.ok()) << Problems(rep);
  // Killing it again finds nothing.
  EXPECT_EQ(StripRedraws(Fw({"GAMES", "K", "GAME1.ZIP"}).out),
            DirLine("GAMES") + Redraw(0) + "\r\n     0 File(s) Deleted\r\n");
}

TEST_F(Commands, UpdateWithDosDateMovesTheEntryAndKeepsItsRecordAndDescription) {
  // Two different file dates fix the starting order: GAME2.ZIP from 1995 stands before GAME1.ZIP
  // from 1994. Without this GAME1.ZIP might already be at the head, and the check after the update
  // would prove nothing.
  SetMtime(FilesPath("GAMES") + "GAME1.ZIP", LocalTime(1994, 3, 15));
  SetMtime(FilesPath("GAMES") + "GAME2.ZIP", LocalTime(1995, 6, 1));
  WriteFileBytes(root + "/long.txt", "kept\n");
  ASSERT_EQ(Fw({"GAMES", "A", "GAME1.ZIP", "/F", "/Xlong.txt", "\"one\""}).exitCode, 0);
  ASSERT_EQ(Fw({"GAMES", "A", "GAME2.ZIP", "/F", "\"two\""}).exitCode, 0);
  FileImage before(EntryFile("GAMES"));
  int32_t r1 = before.find("GAME1.ZIP");
  EXPECT_EQ(before.treeHeader().listHead(), before.find("GAME2.ZIP"));  // newest first

  const PackedDate day = Today();
  // /D gives the entry the current day, not the file's date of 1994, so the entry must move from
  // behind GAME2.ZIP to the head of the date list.
  auto r = Fw({"GAMES", "U", "GAME1.ZIP", "/D"});
  EXPECT_EQ(StripRedraws(r.out), DirLine("GAMES") + Redraw(1) + "\r\n     1 File(s) Updated\r\n");
  FileImage after(EntryFile("GAMES"));
  // The entry is linked in at a new place but stays in the same record, so its number is still r1
  // and its description and long description go with it.
  EXPECT_EQ(after.find("GAME1.ZIP"), r1);
  EXPECT_EQ(after.treeHeader().listHead(), r1);
  Record e = after.record(r1);
  ExpectDateOfTheRun(e, day);
  EXPECT_EQ(e.description(), "one");
  EXPECT_EQ(LongDescription(DescFile("GAMES"), e.entry().longDescription()),
            (std::vector<std::string>{"kept"}));
  CheckReport rep = Check("GAMES", true);
  EXPECT_TRUE(rep.ok()) << Problems(rep);
}

TEST_F(Commands, UpdateKeepingTheDateChangesOnlyWhatItMust) {
  // NEW.ZIP isn't on disk yet, so it is added as offline with 0 blocks. This gives the update
  // below something to change.
  ASSERT_EQ(Fw({"UTILS", "A", "UTIL1.ZIP", "NEW.ZIP", "old text"}).exitCode, 0);
  FileImage before(EntryFile("UTILS"));
  int32_t r = before.find("NEW.ZIP");
  Record old = before.record(r);
  // The file turns up later; /O names a user by alias.
  WriteFileBytes(FilesPath("UTILS") + "NEW.ZIP", std::string(1000, 'x'));
  auto out = Fw({"UTILS", "U", "NEW.ZIP", "/OSPARKY"});
  EXPECT_EQ(out.exitCode, 0);
  Record now = FileImage(EntryFile("UTILS")).record(r);
  // 1000 / 128 is 7.8, and the part block is dropped.
  EXPECT_EQ(now.entry().blocks(), 7);
  EXPECT_EQ(now.entry().offline(), 1);  // an offline mark is never cleared
  EXPECT_EQ(now.entry().uploader(), 3);  // MARY BROWN, behind the alias
  EXPECT_EQ(now.description(), "old text");
  // Only the eight bytes from kBlocks on may differ; the new block count and uploader both lie
  // there. All other bytes must match the old record, the date included, since no /D or /F was
  // given.
  for (size_t k = 0; k < now.b.size(); ++k) {
    if (k >= size_t(E::kBlocks) && k < size_t(E::kBlocks + 8)) continue;
    EXPECT_EQ(now.b[k], old.b[k]) << "byte " << k;
  }
}

TEST_F(Commands, UpdateWithAnEmptyDescriptionFileRemovesLongDescriptions) {
  WriteFileBytes(root + "/long.txt", "a line\n");
  // A description file that is empty is an order to remove the text, unlike an update without /X,
  // which keeps it.
  WriteFileBytes(root + "/empty.txt", "");
  ASSERT_EQ(Fw({"UTILS", "A", "*.*", "/Xlong.txt"}).exitCode, 0);
  FileImage added(EntryFile("UTILS"));
  // Read before the update, because the entry's own field is 0 afterwards and the released block
  // could no longer be found from it.
  int32_t chain = added.record(added.find("UTIL1.ZIP")).entry().longDescription();
  ASSERT_NE(chain, 0);
  auto r = Fw({"UTILS", "U", "*.*", "/Xempty.txt"});
  EXPECT_EQ(StripRedraws(r.out), DirLine("UTILS") + Redraw(2) + "\r\n     2 File(s) Updated\r\n");
  FileImage img(EntryFile("UTILS"));
  EXPECT_EQ(img.record(img.find("UTIL1.ZIP")).entry().longDescription(), 0);
  EXPECT_EQ(img.record(img.find("README.TXT")).entry().longDescription(), 0);
  EXPECT_EQ(FileImage(DescFile("UTILS")).record(chain).status(), 255);
}

TEST_F(Commands, PasswordsAreCaseBlindAndAnEmptyTextRemovesThem) {
  ASSERT_EQ(Fw({"GAMES", "A", "GAME1.ZIP"}).exitCode, 0);
  FileImage img(EntryFile("GAMES"));
  int32_t r = img.find("GAME1.ZIP");
  // A one-word text needs its quotes passed through the shell.
  for (const char* pw : {"\"abc\"", "\"ABC\"", " abc\t"}) {
    auto out = Fw({"GAMES", "P", "GAME1.ZIP", pw});
    // Each spelling must count as an update of one file and leave the same hash, so letter case
    // doesn't matter, nor do the blank and the tab around the third one.
    EXPECT_EQ(StripRedraws(out.out), DirLine("GAMES") + Redraw(1) + "\r\n     1 File(s) Updated\r\n");
    Record e = FileImage(EntryFile("GAMES")).record(r);
    EXPECT_EQ(e.entry().passwordHash()[0], 0xC6) << pw;
    EXPECT_EQ(e.entry().passwordHash()[1], 0);
    EXPECT_EQ(e.entry().passwordHash()[2], 0);
  }
  // P without any text takes the password away again; the first hash byte then reads 0.
  ASSERT_EQ(Fw({"GAMES", "P", "GAME1.ZIP"}).exitCode, 0);
  Record e = FileImage(EntryFile("GAMES")).record(r);
  EXPECT_EQ(e.entry().passwordHash()[0], 0);
}

TEST_F(Commands, DownloadCountsAddUp) {
  ASSERT_EQ(Fw({"GAMES", "A", "GAME1.ZIP"}).exitCode, 0);
  Fw({"GAMES", "D", "GAME1.ZIP"});
  // The area, the command letter and the file name are all given in lower case. The run must meet
  // the same entry, so the count goes from 1 to 2, and the area is still printed in upper case.
  auto r = Fw({"games", "d", "game1.zip"});
  EXPECT_EQ(StripRedraws(r.out), DirLine("GAMES") + Redraw(1) + "\r\n     1 File(s) Updated\r\n");
  FileImage img(EntryFile("GAMES"));
  EXPECT_EQ(img.record(img.find("GAME1.ZIP")).entry().downloads(), 2);
  // Not found: not counted.
  EXPECT_EQ(StripRedraws(Fw({"GAMES", "D", "NONE.ZIP"}).out),
            DirLine("GAMES") + Redraw(0) + "\r\n     0 File(s) Updated\r\n");
}

// Names without wildcards are found through the name tree: each entry is
// still met once and in record order (a kill's free chain shows the order),
// and a name longer than the field matches no entry cut to the field.
TEST_F(Commands, NamedFilesAreMetOnceInRecordOrder) {
  ASSERT_EQ(Fw({"GAMES", "A", "GAME1.ZIP", "GAME2.ZIP", "GAME3.ZIP", "ABCDEFGH.ZIP", "Some text"}).exitCode, 0);
  // Both files are saved so that the second kill can start from exactly the same bytes as the
  // first. Restoring only one would leave entries and description blocks out of step.
  const std::string vt2 = ReadFileBytes(EntryFile("GAMES"));
  const std::string edf = ReadFileBytes(DescFile("GAMES"));
  auto inOrder = Fw({"GAMES", "K", "GAME1.ZIP", "GAME3.ZIP"});
  EXPECT_EQ(StripRedraws(inOrder.out), DirLine("GAMES") + Redraw(2) + "\r\n     2 File(s) Deleted\r\n");
  const std::string killed = ReadFileBytes(EntryFile("GAMES"));
  WriteFileBytes(EntryFile("GAMES"), vt2);
  WriteFileBytes(DescFile("GAMES"), edf);
  // Names in the opposite order and one of them twice: the count must be 2, not 3. The file must
  // also end up byte for byte as after the first kill, since the order of release shows in the
  // free chain.
  auto reversed = Fw({"GAMES", "K", "GAME3.ZIP", "GAME1.ZIP", "GAME3.ZIP"});
  EXPECT_EQ(StripRedraws(reversed.out), DirLine("GAMES") + Redraw(2) + "\r\n     2 File(s) Deleted\r\n");
  EXPECT_EQ(Hex(ReadFileBytes(EntryFile("GAMES"))), Hex(killed));

  // ABCDEFGH.ZIPX is one character longer than the stored ABCDEFGH.ZIP. If it were cut before the
  // comparison it would match, and two updates would be counted instead of one.
  auto longer = Fw({"GAMES", "D", "GAME2.ZIP", "ABCDEFGH.ZIPX"});
  EXPECT_EQ(StripRedraws(longer.out), DirLine("GAMES") + Redraw(1) + "\r\n     1 File(s) Updated\r\n");
  FileImage img(EntryFile("GAMES"));
  EXPECT_EQ(img.record(img.find("GAME2.ZIP")).entry().downloads(), 1);
  EXPECT_EQ(img.record(img.find("ABCDEFGH.ZIP")).entry().downloads(), 0);
}

TEST_F(Commands, DirNameSelectsAreasByPattern) {
  struct Case {
    std::string dirName;
    std::vector<std::string> areas;
  } cases[] = {
      {"*", {"GAMES", "UPLOADS", "UTILS"}},
      {"u*", {"UPLOADS", "UTILS"}},
      {"GAME?", {"GAMES"}},
      {"NONE", {}},
  };
  for (const Case& c : cases) {
    // X.ZIP is in none of the areas, so every area that the pattern selects prints its line with a
    // count of 0 and nothing is changed. The total comes once, after the last area.
    auto r = Fw({c.dirName, "D", "X.ZIP"});
    // "Please wait" comes only with the first run here, while the index is not yet fresh. The "*"
    // case must therefore stay at the top of the table.
    std::string expect = c.dirName == "*" ? "Please wait" : "";
    for (const std::string& a : c.areas) expect += DirLine(a) + Redraw(0);
    expect += "\r\n     0 File(s) Updated\r\n";
    EXPECT_EQ(StripRedraws(r.out), expect) << c.dirName;
  }
}

TEST_F(Commands, MessagesAndEarlyEnds) {
  auto bad = Fw({"GAMES", "Q", "X"});
  EXPECT_EQ(bad.exitCode, 0);
  EXPECT_NE(bad.out.find("            B  Balance Directory\r\n\r\nIncorrect command letter given.\r\n"),
            std::string::npos);
  // The comma makes the name illegal. The run ends with the message alone, and the count of 0
  // below shows that no part of the name was added.
  auto illegal = Fw({"GAMES", "A", "A,B.ZIP"});
  EXPECT_EQ(illegal.exitCode, 0);
  EXPECT_EQ(illegal.out, "Illegal filename(s) specified.\r\n");
  EXPECT_EQ(FileImage(EntryFile("GAMES")).count(), 0);
  auto user = Fw({"GAMES", "A", "GAME1.ZIP", "/Ojohn_smyth"});
  // Only the first line is compared, because the run goes on under the logged-in user and prints
  // more. The underscore in the option stands for a blank, and the name is shown in upper case.
  EXPECT_EQ(user.out.substr(0, user.out.find('\n') + 1),
            "Username JOHN SMYTH not found. Using currently logged-in username.\r\n");
  // With B no file names are needed.
  EXPECT_EQ(Fw({"NONE", "B"}).out, "\r\n     0 Directories Balanced\r\n");
}

TEST_F(Commands, FileNamesBeyondThe85thCharacterAreNotUsed) {
  std::vector<std::string> args = {"GAMES", "A"};
  // Each name has 12 characters and takes 13 with the blank after it. Six names fill 78 of the 85,
  // which leaves 7 for the seventh: ABCDEFG, a name that looks whole but isn't.
  for (int i = 0; i < 20; ++i) args.push_back("ABCDEF" + std::string(1, char('A' + i)) + "0.ZIP");
  auto r = Fw(args);
  // The seventh name is cut by the 85 characters: it is left out, not
  // added as a phantom ABCDEFG, and the note names it and the 13 after it.
  EXPECT_EQ(StripRedraws(r.out),
            "Please wait" + DirLine("GAMES") + Redraw(6) + "\r\n     6 File(s) Added\r\n");
  // The note goes to standard error, so the output that callers read keeps its usual form.
  EXPECT_EQ(r.err, "fileward: file name ABCDEFG0.ZIP is cut by the 85 characters of names a command reads, so "
                   "it is left out; the 13 name(s) after it are not used either; give them in another run\n");
  FileImage img(EntryFile("GAMES"));
  EXPECT_NE(img.find("ABCDEFF0.ZIP"), 0);
  EXPECT_EQ(img.find("ABCDEFG"), 0);
  EXPECT_EQ(img.find("ABCDEFG0.ZIP"), 0);
  // With this variable set, names left out show in the exit code. Without it such a run still ends
  // with 0, as the next test expects.
  EXPECT_EQ(Fw(args, {"FILEWARD_SKIP_EXIT=1"}).exitCode, 98);
}

// The case: 21 names LONGNM10.ZIP to LONGNM30.ZIP on one K leave
// LONGNM1 alone, an entry of that name included.
TEST_F(Commands, ACutNameSelectsNoEntry) {
  // The entry bears exactly the name that the cut produces. Again six names take 78 characters,
  // and LONGNM16.ZIP, the seventh, keeps only LONGNM1.
  ASSERT_EQ(Fw({"GAMES", "A", "LONGNM1", "\"short\""}).exitCode, 0);
  std::vector<std::string> args = {"GAMES", "K"};
  for (int i = 10; i <= 30; ++i) args.push_back("LONGNM" + std::to_string(i) + ".ZIP");
  auto r = Fw(args);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(FileImage(EntryFile("GAMES")).find("LONGNM1"), 0);
  EXPECT_NE(r.err.find("file name LONGNM16.ZIP is cut by the 85 characters"), std::string::npos) << r.err;
}

TEST_F(Commands, PromptsOnATerminal) {
  std::vector<std::string> env = {"VTBBS=", "FILEWARD_TEST_TICK_MS=1"};
  // Each pair is a prompt to wait for and the answer to type. The empty answer at the third long
  // line ends the text and isn't stored, so two lines are expected.
  auto add = RunOnPty(FilewardBinary(), {"GAMES", "A", "GAME1.ZIP", "/P"}, env, root,
                      {{"> ", "Typed short"}, {"  1> ", "long one"}, {"  2> ", "long two"},
                       {"  3> ", ""}});
  EXPECT_EQ(add.exitCode, 0);
  EXPECT_NE(add.screen.find("Enter short description for GAME1.ZIP:"), std::string::npos);
  EXPECT_NE(add.screen.find("Enter long description for GAME1.ZIP:"), std::string::npos);
  FileImage img(EntryFile("GAMES"));
  Record e = img.record(img.find("GAME1.ZIP"));
  EXPECT_EQ(e.description(), "Typed short");
  EXPECT_EQ(LongDescription(DescFile("GAMES"), e.entry().longDescription()),
            (std::vector<std::string>{"long one", "long two"}));

  // Update with /P: an empty short answer keeps the description, an empty
  // first long line removes the long description.
  int32_t oldChain = e.entry().longDescription();
  auto upd = RunOnPty(FilewardBinary(), {"GAMES", "U", "GAME1.ZIP", "/P"}, env, root,
                      {{"> ", ""}, {"  1> ", ""}});
  EXPECT_EQ(upd.exitCode, 0);
  // img is still the image read after the add. Its record number stays valid because an update
  // doesn't move the entry to another record.
  Record u = FileImage(EntryFile("GAMES")).record(img.find("GAME1.ZIP"));
  EXPECT_EQ(u.description(), "Typed short");
  EXPECT_EQ(u.entry().longDescription(), 0);
  EXPECT_EQ(FileImage(DescFile("GAMES")).record(oldChain).status(), 255);

  auto pw = RunOnPty(FilewardBinary(), {"GAMES", "P", "GAME1.ZIP", "/P"}, env, root,
                     {{"> ", "abc"}});
  EXPECT_EQ(pw.exitCode, 0);
  // The size is asserted first, since the next line reads element 0.
  ASSERT_EQ(pw.echoAtAnswer.size(), 1u);
  EXPECT_FALSE(pw.echoAtAnswer[0]);  // the password is not shown
  EXPECT_EQ(pw.screen.find("abc"), std::string::npos);
  Record p = FileImage(EntryFile("GAMES")).record(img.find("GAME1.ZIP"));
  EXPECT_EQ(p.entry().passwordHash()[0], 0xC6);

  // Ctrl-C at the password prompt ends the run (no lock is held there) and
  // gives the terminal its echo back; the entry keeps its password.
  std::string before = FileImage(EntryFile("GAMES")).bytes;
  auto stop = RunOnPty(FilewardBinary(), {"GAMES", "P", "GAME1.ZIP", "/P"}, env, root,
                       {{"> ", "\x03"}});
  // 130 is 128 plus 2, the number of SIGINT, the usual shell code for a run ended by Ctrl-C.
  EXPECT_EQ(stop.exitCode, 130);
  EXPECT_TRUE(stop.echoAtEnd);
  EXPECT_EQ(FileImage(EntryFile("GAMES")).bytes, before);
}


// With no terminal the prompts read standard input. When it ends at a
// prompt, the run stops there: the file at hand is left as it was (an
// answer never given is not an empty answer), files answered before keep
// their change, and the exit code tells.
TEST_F(Commands, PromptsStopTheRunWhenTheInputEnds) {
  WriteFileBytes(FilesPath("GAMES") + "GAME3.ZIP", "third");
  WriteFileBytes(root + "/long.txt", "Long line one\r\nLong line two\r\n");
  ASSERT_EQ(Fw({"GAMES", "A", "*.*", "/Xlong.txt", "Given"}).exitCode, 0);
  // Both files are put back before each case, so the cases don't build on one another and
  // `changed` always counts against the same start.
  const std::string entries = ReadFileBytes(EntryFile("GAMES")), blocks = ReadFileBytes(DescFile("GAMES"));
  const FileImage start(EntryFile("GAMES"));
  const std::string stopped = "\r\nInput ended at a prompt; run stopped.\r\n";
  // One finished file needs all its answers: "Typed", "Typed long" and the empty line that ends
  // the long text. With those the input runs out at the second file and 1 entry has changed.
  // Without the closing empty line the first file isn't finished either, and the number is 0.
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* input;  // nullptr: /dev/null
    int changed;        // entries changed before the stop
  } cases[] = {
      {"update, no input", {"GAMES", "U", "*.*", "/P"}, nullptr, 0},
      {"update, empty pipe", {"GAMES", "U", "*.*", "/P"}, "", 0},
      {"update, answers for the first file", {"GAMES", "U", "*.*", "/P"}, "Typed\nTyped long\n\n", 1},
      {"update, input ends inside the long description", {"GAMES", "U", "*.*", "/P"}, "Typed\nTyped long", 0},
      {"password, no input", {"GAMES", "P", "*.*", "/P"}, nullptr, 0},
      {"password, one answer", {"GAMES", "P", "*.*", "/P"}, "secret\r\n", 1},
      {"add, no input", {"GAMES", "A", "NEW.ZIP", "/P"}, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(EntryFile("GAMES"), entries);
    WriteFileBytes(DescFile("GAMES"), blocks);
    const std::string input = c.input ? c.input : "";
    // An empty string gives the run a pipe that ends at once, while nullptr gives it /dev/null.
    // Both must be treated as ended input.
    RunResult r = Fw(c.args, {}, c.input ? &input : nullptr);
    EXPECT_EQ(r.exitCode, 99) << r.out;
    // Guards the subtraction below: with shorter output the unsigned difference would wrap round
    // and substr would throw.
    ASSERT_GE(r.out.size(), stopped.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - stopped.size()), stopped) << r.out;
    EXPECT_EQ(r.out.find(" File(s) "), std::string::npos) << r.out;
    const FileImage now(EntryFile("GAMES"));
    // Both images must have the same number of records before they are compared in pairs. It also
    // shows that the stopped A added no entry.
    ASSERT_EQ(now.count(), start.count());
    int changed = 0;
    for (int32_t k = 1; k <= now.count(); ++k) {
      const Record a = start.record(k), b = now.record(k);
      if (a.b == b.b) continue;
      ++changed;
      if (c.args[1] == "U") {
        EXPECT_EQ(b.description(), "Typed");
        EXPECT_EQ(LongDescription(DescFile("GAMES"), b.entry().longDescription()),
                  std::vector<std::string>{"Typed long"});
      } else {
        EXPECT_EQ(b.entry().passwordHash(), PasswordHash("SECRET"));
      }
    }
    EXPECT_EQ(changed, c.changed);
    // Whole files are compared here, so a description block taken for a text that was never
    // finished would show as well, even with no entry pointing to it.
    if (c.changed == 0) {
      EXPECT_EQ(ReadFileBytes(EntryFile("GAMES")), entries);
      EXPECT_EQ(ReadFileBytes(DescFile("GAMES")), blocks);
    }
  }
}

}  // namespace
}  // namespace fw::test
