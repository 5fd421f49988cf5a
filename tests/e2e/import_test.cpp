// fwadmin import, export and dupes through the binary, on installations
// made by the builder: entries as `fileward A` and `U` make them, with
// descriptions from the archives and lists, a preview that writes nothing,
// the JSON report, the export that import reads back, and duplicates.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>
#include <utime.h>

#include <ctime>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>

#include "admin/archive.h"
#include "directory/descstore.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/pty.h"

namespace fw::test {
namespace {

using E = FileEntryView;
using Lines = std::vector<std::string>;
using nlohmann::json;

// Runs the fwadmin binary on a scratch installation and checks three things: its output, its exit
// code and the bytes it leaves on disk. A typical test puts files into an area's folder, runs a
// command through Admin, then reads the directory back with Entry and Long. Those reopen the files
// on each call, so they show what the last command wrote. Where import must agree with another
// tool, a second installation is filled by that tool and the two are compared.
Lines LongLines(const std::string& descFile, int32_t first) {
  Lines lines;
  // An entry without long text holds 0 as its first chain record.
  if (first == 0) return lines;
  ResetAllUnits();
  RecordFile f;
  InitRecordFile(f);
  SetRecordFilePath(f, descFile);
  // A file that can't be opened gives the same empty result as an entry without long text, so a
  // test that expects no lines can't tell the two apart.
  if (!OpenRecordFile(f)) return lines;
  if (TextLineList* list = ReadDescriptionChain(f, first)) {
    // The list counts from 1, so the last line is at count itself. Each line is copied out before
    // the list is disposed of.
    for (int i = 1; i <= list->count; ++i) lines.push_back(GetLine(list, i));
    DisposeLineList(list);
  }
  CloseRecordFile(f);
  return lines;
}


std::string Zip(const std::vector<std::pair<std::string, std::string>>& members) {
  return admin::MakeArchive("zip", members);
}

// Shared steps of the tests. Put only writes the file into the area's folder; it makes no entry,
// so an entry found later comes from a command the test ran or from the installation's own setup.
class Import : public Installation {
 protected:
  RunResult Admin(const std::vector<std::string>& args) {
    return RunProgram(FwadminBinary(), args, {"VTBBS=", "FILEWARD_TEST_TICK_MS=1"}, root);
  }
  void Put(const std::string& area, const std::string& name, const std::string& bytes) {
    WriteFileBytes(FilesPath(area) + name, bytes);
  }
  // A missing name fails the test but does not stop it. The caller gets a zeroed record of the
  // full 256 bytes, so chained calls such as description() still have bytes to read.
  Record Entry(const std::string& area, const std::string& name) {
    FileImage img(EntryFile(area));
    int32_t r = img.find(name);
    EXPECT_NE(r, 0) << name;
    return r ? img.record(r) : Record{std::vector<uint8_t>(256, 0)};
  }
  // The entry stores only the number of its first description record; the text itself is followed
  // from there in the area's description file.
  Lines Long(const std::string& area, const std::string& name) {
    return LongLines(DescFile(area), Entry(area, name).entry().longDescription());
  }
};

// A description with the oddities of real ones: blanks around the title, an empty line inside,
// shade characters in the DOS code page, empty lines at the end, then the end-of-file byte 0x1A
// and a 128-byte trailer (7 + 121). What should remain is the trimmed title and three long lines,
// the inner empty one included.
const std::string kSpaceDiz =
    "  Space Blaster 2000  \r\n"
    "A shoot-em-up for DOS\r\n"
    "\r\n"
    "\xB0\xB1\xB2 VGA \xB2\xB1\xB0\r\n"
    "\r\n\r\n\x1A" +
    std::string("SAUCE00") + std::string(121, ' ');

TEST_F(Import, DescriptionsFromTheArchivesAndTheList) {
  Put("UPLOADS", "SPACE.ZIP", Zip({{"GAME.EXE", "MZ"}, {"FILE_ID.DIZ", kSpaceDiz}}));
  Put("UPLOADS", "LOWER.ZIP", Zip({{"file_id.diz", "lower case member\nline two\n"}}));
  // Neither member sits at the top of the archive under the plain name, so neither may be used and
  // the list's line for NESTED.ZIP has to win.
  Put("UPLOADS", "NESTED.ZIP", Zip({{"DOCS/FILE_ID.DIZ", "nested"}, {"../FILE_ID.DIZ", "escape"}}));
  // The colour sequences have to be taken out, leaving "Colour art".
  Put("UPLOADS", "ANSI.ZIP", Zip({{"FILE_ID.ANS", "\x1B[1;33mColour\x1B[0m art\r\n"}}));
  // The second README.TXT line begins with blanks and a bar, which continues the entry above it
  // and becomes long text. SPACE.ZIP is listed too, to show that the archive's own description
  // goes before the list.
  Put("UPLOADS", "FILES.BBS",
      "-- Uploads --\r\n"
      "README.TXT   From the list\r\n"
      "             | second line\r\n"
      "NESTED.ZIP   Listed nested archive\r\n"
      "SPACE.ZIP    The archive's own description wins\r\n");
  auto r = Admin({"import", "UPLOADS"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;

  Record space = Entry("UPLOADS", "SPACE.ZIP");
  EXPECT_EQ(space.description(), "Space Blaster 2000");
  EXPECT_EQ(Long("UPLOADS", "SPACE.ZIP"), (Lines{"A shoot-em-up for DOS", "", "\xB0\xB1\xB2 VGA \xB2\xB1\xB0"}));
  // Size is kept in whole blocks of 128 bytes, rounded down: a file of 300 bytes counts as 2.
  EXPECT_EQ(space.entry().blocks(), int32_t(ReadFileBytes(FilesPath("UPLOADS") + "SPACE.ZIP").size() / 128));
  // Without --uploader the entry belongs to user 1.
  EXPECT_EQ(space.entry().uploader(), 1);
  EXPECT_EQ(space.entry().offline(), 0);
  EXPECT_EQ(Entry("UPLOADS", "LOWER.ZIP").description(), "lower case member");
  EXPECT_EQ(Long("UPLOADS", "LOWER.ZIP"), Lines{"line two"});
  EXPECT_EQ(Entry("UPLOADS", "NESTED.ZIP").description(), "Listed nested archive");
  EXPECT_EQ(Entry("UPLOADS", "ANSI.ZIP").description(), "Colour art");
  EXPECT_EQ(Entry("UPLOADS", "README.TXT").description(), "From the list");
  EXPECT_EQ(Long("UPLOADS", "README.TXT"), Lines{"second line"});
  // NEWTOOL.ZIP is no archive and has no line in the list.
  EXPECT_EQ(Entry("UPLOADS", "NEWTOOL.ZIP").description(), "");
  EXPECT_EQ(Entry("UPLOADS", "NEWTOOL.ZIP").entry().longDescription(), 0);
  // The list itself gets no entry.
  EXPECT_EQ(FileImage(EntryFile("UPLOADS")).find("FILES.BBS"), 0);
  // The count after the title takes in the empty line: two lines of text and one empty one make
  // +3.
  EXPECT_NE(r.out.find("  SPACE.ZIP    added        FILE_ID.DIZ     Space Blaster 2000 (+3 lines)\n"),
            std::string::npos)
      << r.out;
  // The four archives put here, plus README.TXT and NEWTOOL.ZIP, which the installation already
  // had in the folder.
  EXPECT_NE(r.out.find("     6 File(s) Added\n"), std::string::npos) << r.out;
  CheckReport rep = Check("UPLOADS", true);
  EXPECT_TRUE(rep.ok()) << Problems(rep);
  EXPECT_EQ(r.out.find("Importing:"), std::string::npos);  // not on a terminal

  // A second run finds every file entered.
  auto again = Admin({"import", "UPLOADS", "*.ZIP"});
  // The pattern leaves README.TXT out, so five of the six entries are met again.
  EXPECT_NE(again.out.find("     0 File(s) Added\n     5 File(s) Skipped\n"), std::string::npos)
      << again.out;
}

// The folder's FILES.BBS is searched before its DESCRIPT.ION.
TEST_F(Import, FilesBbsBeforeDescriptIon) {
  Put("GAMES", "FILES.BBS", "GAME1.ZIP  From FILES.BBS\r\n");
  // GAME1.ZIP is in both lists with different text, which shows the list that was used. The other
  // lines cover the format: names in lower case, program data after byte 0x04 that must be cut
  // off, and a name in quotes.
  Put("GAMES", "DESCRIPT.ION",
      "game1.zip From DESCRIPT.ION\r\ngame2.zip Second game\x04\x01\x02\r\n\"readme.txt\" Read me\r\n");
  auto r = Admin({"import", "GAMES"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(Entry("GAMES", "GAME1.ZIP").description(), "From FILES.BBS");
  EXPECT_EQ(Entry("GAMES", "GAME2.ZIP").description(), "Second game");
  EXPECT_EQ(Entry("GAMES", "README.TXT").description(), "Read me");
  EXPECT_NE(r.out.find("  GAME2.ZIP    added        DESCRIPT.ION    Second game\n"), std::string::npos)
      << r.out;
  FileImage img(EntryFile("GAMES"));
  EXPECT_EQ(img.find("FILES.BBS"), 0);
  EXPECT_EQ(img.find("DESCRIPT.ION"), 0);
}

// The entry import makes is the entry `fileward A` makes: same fields,
// same description chain, byte for byte.
TEST_F(Import, EntriesAreThoseOfTheAddCommand) {
  TempDir other;
  std::string error;
  admin::InstallOptions options;
  ASSERT_TRUE(admin::BuildInstallation(other.path() + "/bbs", options, error)) << error;
  const std::string otherRoot = admin::InstallationRoot(other.path() + "/bbs");
  const std::string otherFiles = admin::AreaFilesPath(other.path() + "/bbs", "GAMES");

  const std::string zip = Zip({{"FILE_ID.DIZ", "Blaster\r\nline one\r\nline two\r\n"}});
  // Both copies get the same fixed file time, as the entry's date is taken from it. Months count
  // from 0 and years from 1900, so this is noon on 15 March 1994. With tm_isdst at -1, mktime
  // works out summer time for itself.
  struct tm t = {};
  t.tm_year = 94;
  t.tm_mon = 2;
  t.tm_mday = 15;
  t.tm_hour = 12;
  t.tm_isdst = -1;
  const time_t when = mktime(&t);
  for (const std::string& dir : {FilesPath("GAMES"), otherFiles}) {
    WriteFileBytes(dir + "BLAST.ZIP", zip);
    struct utimbuf u = {when, when};
    ASSERT_EQ(utime((dir + "BLAST.ZIP").c_str(), &u), 0);
  }
  // The add command gets as a text file the lines that import has to find for itself in
  // FILE_ID.DIZ after the first one.
  WriteFileBytes(otherRoot + "/long.txt", "line one\r\nline two\r\n");
  const std::vector<std::string> env = {"VTBBS=", "FILEWARD_TEST_TICK_MS=1"};
  auto a = RunProgram(FilewardBinary(),
                      {"GAMES", "A", "BLAST.ZIP", "/F", "/OJOHN_SMITH", "/Xlong.txt", "\"Blaster\""},
                      env, otherRoot);
  ASSERT_EQ(a.exitCode, 0) << a.out;
  a = RunProgram(FilewardBinary(), {"GAMES", "A", "GAME1.ZIP", "/F", "/OJOHN_SMITH", "\"Fallback\""},
                 env, otherRoot);
  ASSERT_EQ(a.exitCode, 0) << a.out;
  // BLAST.ZIP from its FILE_ID.DIZ; GAME1.ZIP, no archive, from the fallback text.
  for (const std::string name : {"BLAST.ZIP", "GAME1.ZIP"}) {
    auto b = Admin({"import", "--date=file", "--uploader", "john_smith", "--description", "Fallback",
                    "GAMES", name});
    ASSERT_EQ(b.exitCode, 0) << b.out << b.err;
  }
  const std::string mine = ReadFileBytes(EntryFile("GAMES")),
                    theirs = ReadFileBytes(admin::AreaDirectoryPath(other.path() + "/bbs", "GAMES") + "GAMES.VT2");
  // The record file header and every record; the directory header between
  // them names each installation's own files folder.
  const size_t records = size_t(FileImage(EntryFile("GAMES")).dataOffset);
  // Equal sizes come first, so that a surplus record shows as a plain size difference and not as a
  // long hex dump.
  ASSERT_EQ(mine.size(), theirs.size());
  EXPECT_EQ(Hex(mine.substr(0, 12)), Hex(theirs.substr(0, 12)));
  EXPECT_EQ(Hex(mine.substr(records)), Hex(theirs.substr(records)));
  EXPECT_EQ(Hex(ReadFileBytes(DescFile("GAMES"))),
            Hex(ReadFileBytes(admin::AreaDirectoryPath(other.path() + "/bbs", "GAMES") + "GAMES.EDF")));
  // Names given to --uploader are matched without regard to case or underscore: john_smith here
  // and JOHN_SMITH above must both lead to user 2.
  EXPECT_EQ(Entry("GAMES", "BLAST.ZIP").entry().uploader(), 2);
  EXPECT_EQ(Entry("GAMES", "GAME1.ZIP").description(), "Fallback");
}
TEST_F(Import, DryRunChangesNoByte) {
  // Entries are needed here, or --update would have nothing to preview.
  Make({1, true, true});
  Put("GAMES", "GAME1.ZIP", Zip({{"FILE_ID.DIZ", "New text\r\nmore\r\n"}}));
  Put("GAMES", "NEW.ZIP", Zip({{"FILE_ID.DIZ", "Brand new\r\n"}}));
  // Taken after the files are put in place. As times are part of it, a file rewritten with the
  // same bytes would show too.
  const auto before = SnapshotWithTimes(root);
  // The first list names its type because bare braces give the compiler nothing to deduce it from.
  // export and dupes are here too, since they should only read; dupes returns 0 only because it
  // finds no equal contents.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"import", "--dry-run", "GAMES"},
        {"import", "--dry-run", "--update", "--date=today", "GAMES"},
        {"import", "--dry-run", "--update", "--json", "GAMES"},
        {"export", "GAMES"},
        {"dupes", "--by", "sha1"}}) {
    auto r = Admin(args);
    EXPECT_EQ(r.exitCode, 0) << args[1] << r.out << r.err;
  }
  EXPECT_EQ(SnapshotWithTimes(root), before);

  auto r = Admin({"import", "--dry-run", "--update", "GAMES"});
  EXPECT_NE(r.out.find("  GAME1.ZIP    would update FILE_ID.DIZ     New text (+1 lines)\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  NEW.ZIP      would add    FILE_ID.DIZ     Brand new\n"), std::string::npos)
      << r.out;
  // Three entries count as updates although only GAME1.ZIP got new bytes: --update takes in
  // existing entries whether or not their file changed.
  EXPECT_NE(r.out.find("     1 File(s) Would Be Added\n     3 File(s) Would Be Updated\n"),
            std::string::npos)
      << r.out;
}

// The record number is noted first and compared after the update. A delete followed by an add
// could give the same text at another number, and that would not be an update in place.
TEST_F(Import, UpdateRefreshesDescriptionAndSizeInPlace) {
  Make({1, true, true});
  FileImage before(EntryFile("GAMES"));
  const int32_t at = before.find("GAME1.ZIP");
  const Record old = before.record(at);
  const std::string zip = Zip({{"FILE_ID.DIZ", "Game one, version 2\r\nnew long line\r\n"},
                               {"GAME.EXE", std::string(5000, 'x')}});
  Put("GAMES", "GAME1.ZIP", zip);

  // Without --update an entry is left alone even though its archive has changed, and the directory
  // file stays the same to the byte.
  auto plain = Admin({"import", "GAMES"});
  EXPECT_NE(plain.out.find("  GAME1.ZIP    skipped      (has an entry)\n"), std::string::npos) << plain.out;
  EXPECT_EQ(FileImage(EntryFile("GAMES")).bytes, before.bytes);

  auto r = Admin({"import", "--update", "GAMES", "GAME1.ZIP"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  FileImage after(EntryFile("GAMES"));
  EXPECT_EQ(after.find("GAME1.ZIP"), at);
  Record e = after.record(at);
  EXPECT_EQ(e.description(), "Game one, version 2");
  // The block count must follow the new archive, which shows that the update refreshes more than
  // the text.
  EXPECT_EQ(e.entry().blocks(), int32_t(zip.size() / 128));
  EXPECT_EQ(Long("GAMES", "GAME1.ZIP"), Lines{"new long line"});
  // The date is kept without --date.
  EXPECT_TRUE(e.entry().date() == old.entry().date());
  EXPECT_NE(r.out.find("     0 File(s) Added\n     1 File(s) Updated\n"), std::string::npos) << r.out;
  CheckReport rep = Check("GAMES", true);
  EXPECT_TRUE(rep.ok()) << Problems(rep);
}

// An update from a source of its own replaces the whole description, long
// lines included (a one-line member leaves none); the --description
// fallback sets the short description only and keeps the long one.
TEST_F(Import, AnUpdateByTheFallbackTextKeepsTheLongDescription) {
  // One row for each way an update can get its text: no archive at all, an archive with a one-line
  // description, and a readable archive without a description member. Only the middle one has a
  // source of its own, so only there do the long lines go.
  struct Case {
    const char* name;
    std::string bytes;  // the file's new bytes
    const char* shortText;
    Lines longLines;
  } cases[] = {
      {"PLAIN.TXT", "no archive, no list", "Fallback", {"kept line one", "kept line two"}},
      {"ONELINE.ZIP", Zip({{"FILE_ID.DIZ", "Only a short one\r\n"}}), "Only a short one", {}},
      {"NODIZ.ZIP", Zip({{"GAME.EXE", "MZ"}}), "Fallback", {"kept line one", "kept line two"}},
  };
  WriteFileBytes(root + "/long.txt", "kept line one\r\nkept line two\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Put("GAMES", c.name, "first bytes");
    ASSERT_EQ(Fw({"GAMES", "A", c.name, "/Xlong.txt", "\"Before\""}).exitCode, 0);
    // Checks that there is long text to lose; without it the "kept" rows would prove nothing.
    ASSERT_EQ(Long("GAMES", c.name), (Lines{"kept line one", "kept line two"}));
    Put("GAMES", c.name, c.bytes);
    // The first pass merely repeats --update, so the date is kept; the second sets it from the
    // file. The second pass also works on an entry already updated once, which must come out the
    // same.
    for (const std::string date : {"--update", "--date=file"}) {  // the date kept, then changed
      auto r = Admin({"import", "--update", date, "--description", "Fallback", "GAMES", c.name});
      ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
      EXPECT_EQ(Entry("GAMES", c.name).description(), c.shortText) << date;
      EXPECT_EQ(Long("GAMES", c.name), c.longLines) << date;
    }
  }
  CheckReport rep = Check("GAMES", true);
  EXPECT_TRUE(rep.ok()) << Problems(rep);
}

TEST_F(Import, BadInputGetsAClearLineAndTheFileNoDescription) {
  const std::string good = Zip({{"FILE_ID.DIZ", std::string(3000, 'd')}, {"X.EXE", std::string(9000, 'x')}});
  // A ZIP member header is 30 bytes long and the name FILE_ID.DIZ takes 11 more. Cut at 40, the
  // archive ends one byte short of the first name and has no central directory.
  Put("UPLOADS", "TRUNC.ZIP", good.substr(0, 40));
  // 10 << 20 is 10,485,760 blanks, 160 times the 64 KiB limit, so the member has to be refused for
  // its size.
  Put("UPLOADS", "BOMB.ZIP", Zip({{"FILE_ID.DIZ", std::string(10 << 20, ' ')}}));
  Put("UPLOADS", "EMPTY.ZIP", Zip({{"FILE_ID.DIZ", "\r\n  \r\n"}}));
  // The first line is a good one on purpose: control bytes further down make the whole list
  // unusable, so README.TXT must not get "ok" from it.
  Put("UPLOADS", "FILES.BBS", "README.TXT ok\r\n\x01\x02\x03\x00 binary\r\n");
  auto r = Admin({"import", "--json", "--description", "Fallback text", "UPLOADS"});
  // Damaged archives are notes on single files. The files are still entered, so the run counts as
  // a success.
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // With exceptions off, bad JSON gives a discarded value, and the assertion below can show the
  // output.
  json doc = json::parse(r.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << r.out;
  std::map<std::string, json> files;
  // Keyed by name, so that the checks don't depend on the order of the report.
  for (const json& f : doc["files"]) files[f["name"].get<std::string>()] = f;
  const struct {
    const char* name;
    const char* note;
  } cases[] = {
      {"TRUNC.ZIP", "damaged"},
      {"BOMB.ZIP", "FILE_ID.DIZ is larger than 64 KiB"},
      {"EMPTY.ZIP", "FILE_ID.DIZ is empty"},
  };
  for (const auto& c : cases) {
    const json& f = files[c.name];
    EXPECT_EQ(f["action"], "added") << c.name;
    EXPECT_EQ(f["source"], "--description") << c.name;
    // A file without a note gives an empty string here, so the check fails with a message instead
    // of throwing.
    EXPECT_NE(f.value("note", "").find(c.note), std::string::npos) << c.name << ": " << f.dump();
    EXPECT_EQ(Entry("UPLOADS", c.name).description(), "Fallback text") << c.name;
    EXPECT_EQ(Entry("UPLOADS", c.name).entry().longDescription(), 0) << c.name;
  }
  EXPECT_EQ(files["README.TXT"]["source"], "--description");
  EXPECT_EQ(files["FILES.BBS"]["action"], "skipped");
  // The three bad archives, README.TXT and NEWTOOL.ZIP; the list itself is reported as skipped.
  EXPECT_EQ(doc["added"], 5);
  // The unusable list and the index rebuild's "Please wait" are the run's
  // warnings, in the document and on standard error.
  std::vector<std::string> warnings;
  for (const json& w : doc["warnings"]) {
    EXPECT_EQ(w["area"], "UPLOADS");
    warnings.push_back(w["text"].get<std::string>());
  }
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "Please wait", "FILES.BBS: holds binary bytes, not a description list, not used"}));
  EXPECT_EQ(doc["errors"], json::array());
  EXPECT_NE(r.err.find("fwadmin: FILES.BBS: holds binary bytes"), std::string::npos) << r.err;
}

// Covers requests that can't be carried out: no files folder, no matching area, no pattern, and
// option values or file patterns that aren't accepted. They all end with code 2, apart from the 1
// that stands for findings.
TEST_F(Import, MissingAreaOrFilesFolderIsNotDoneWithExitCode2) {
  const std::string before = ReadFileBytes(EntryFile("UTILS"));
  ASSERT_EQ(system(("rm -rf '" + FilesPath("UTILS") + "'").c_str()), 0);
  // The preview must fail just as the real run does, or it would promise an import that can't
  // happen.
  for (bool dry : {false, true}) {
    std::vector<std::string> args = {"import", "UTILS"};
    if (dry) args.push_back("--dry-run");
    auto r = Admin(args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("fwadmin: import: the files folder "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" of area UTILS does not exist\n"), std::string::npos) << r.err;
  }
  EXPECT_EQ(ReadFileBytes(EntryFile("UTILS")), before);
  auto none = Admin({"import", "NOSUCH"});
  EXPECT_EQ(none.exitCode, 2);
  EXPECT_EQ(none.err, "fwadmin: no file area matches 'NOSUCH' (the areas are GAMES, UPLOADS, UTILS)\n");
  auto usage = Admin({"import"});
  EXPECT_EQ(usage.exitCode, 2);
  EXPECT_EQ(usage.err, "fwadmin: import: missing AREA-PATTERN\nfwadmin: try 'fwadmin import --help'\n");
  EXPECT_EQ(Admin({"import", "--date=yesterday", "UTILS"}).exitCode, 2);
  EXPECT_EQ(Admin({"import", "UTILS", "../*.ZIP"}).exitCode, 2);
  EXPECT_EQ(Admin({"export", "--format", "csv", "UTILS"}).exitCode, 2);
  EXPECT_EQ(Admin({"dupes", "--by", "md5"}).exitCode, 2);
}

// A damaged directory file is named, left as it is, and nothing is done.
TEST_F(Import, ADamagedDirectoryFileIsNamedAndLeftAlone) {
  std::string bytes = ReadFileBytes(EntryFile("GAMES"));
  // The record size is a 16-bit number with its low byte first, so 256 is stored as 0, 1. Both
  // bytes are set: with the high byte left at 1 the size would read as 263.
  bytes[2] = 7;  // record size 7
  bytes[3] = 0;
  WriteFileBytes(EntryFile("GAMES"), bytes);
  Put("GAMES", "NEW.ZIP", Zip({{"FILE_ID.DIZ", "New"}}));
  for (const std::vector<std::string>& args : {std::vector<std::string>{"import", "GAMES"},
                                               {"import", "--json", "GAMES"},
                                               {"import", "--dry-run", "GAMES"},
                                               {"export", "GAMES"},
                                               {"dupes", "GAMES"}}) {
    auto r = Admin(args);
    // dupes goes on with the other areas: a finding, not a failure.
    EXPECT_EQ(r.exitCode, args[0] == "dupes" ? 1 : 2) << args[1];
    // The new file isn't even listed, so the run has stopped before it looked at the folder.
    EXPECT_EQ(r.out.find("NEW.ZIP"), std::string::npos) << args[1] << r.out;
    EXPECT_NE(r.err.find("GAMES.VT2 header: record size 7, not 256"), std::string::npos)
        << args[1] << r.err;
  }
  // The damage is still there afterwards: none of the commands repairs the header on its own.
  EXPECT_EQ(ReadFileBytes(EntryFile("GAMES")), bytes);
}

// What export writes, import reads back to the same descriptions.
TEST_F(Import, ExportThenImportGivesTheSameDescriptions) {
  Put("UPLOADS", "SPACE.ZIP", Zip({{"FILE_ID.DIZ", kSpaceDiz}}));
  // Long lines that begin with blanks, a bar or a plus, and an empty one between others. In a list
  // such beginnings could be taken for continuation marks, so export has to write them in a way
  // that import can undo.
  Put("UPLOADS", "INDENT.ZIP",
      Zip({{"FILE_ID.DIZ", "Indented\r\n   three blanks\r\n| a bar\r\n+ a plus\r\n\r\nend\r\n"}}));
  Put("UPLOADS", "FILES.BBS", "README.TXT   Read me\r\nNEWTOOL.ZIP  A tool\r\n");
  ASSERT_EQ(Admin({"import", "UPLOADS"}).exitCode, 0);
  auto bbs = Admin({"export", "UPLOADS"});
  auto ion = Admin({"export", "--format=descript.ion", "UPLOADS"});
  auto js = Admin({"export", "--format", "json", "UPLOADS"});
  ASSERT_EQ(bbs.exitCode, 0);
  EXPECT_NE(bbs.out.find("SPACE.ZIP    Space Blaster 2000\r\n             | A shoot-em-up for DOS\r\n"),
            std::string::npos)
      << bbs.out;

  for (const auto& [format, text] : {std::pair<std::string, std::string>{"FILES.BBS", bbs.out},
                                     {"DESCRIPT.ION", ion.out}}) {
    // A new installation for each format, so that entries from the first pass can't stand in for
    // those of the second.
    TempDir other;
    std::string error;
    ASSERT_TRUE(admin::BuildInstallation(other.path() + "/bbs", {}, error)) << error;
    const std::string otherRoot = admin::InstallationRoot(other.path() + "/bbs");
    const std::string files = admin::AreaFilesPath(other.path() + "/bbs", "UPLOADS");
    // These two files hold no archive, so their descriptions can come only from the exported list.
    for (const std::string n : {"SPACE.ZIP", "INDENT.ZIP"}) WriteFileBytes(files + n, "not an archive");
    WriteFileBytes(otherRoot + "/" + format, text);
    auto r = RunProgram(FwadminBinary(), {"import", "--list", otherRoot + "/" + format, "UPLOADS"},
                        {"VTBBS="}, otherRoot);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    FileImage img(admin::AreaDirectoryPath(other.path() + "/bbs", "UPLOADS") + "UPLOADS.VT2");
    const std::string desc = admin::AreaDirectoryPath(other.path() + "/bbs", "UPLOADS") + "UPLOADS.EDF";
    for (const std::string n : {"SPACE.ZIP", "INDENT.ZIP", "README.TXT", "NEWTOOL.ZIP"}) {
      ASSERT_NE(img.find(n), 0) << format << " " << n;
      Record e = img.record(img.find(n));
      EXPECT_EQ(e.description(), Entry("UPLOADS", n).description()) << format << " " << n;
      // The DESCRIPT.ION pass checks the short descriptions only; the long lines are compared for
      // FILES.BBS.
      if (format == "FILES.BBS") {
        EXPECT_EQ(LongLines(desc, e.entry().longDescription()), Long("UPLOADS", n)) << n;
      }
    }
  }

  json doc = json::parse(js.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << js.out;
  ASSERT_EQ(doc["areas"].size(), 1u);
  const json& area = doc["areas"][0];
  EXPECT_EQ(area["name"], "UPLOADS");
  ASSERT_EQ(area["entries"].size(), 4u);
  const json& first = area["entries"][0];  // name order: INDENT.ZIP first
  EXPECT_EQ(first["name"], "INDENT.ZIP");
  EXPECT_EQ(first["longDescription"],
            json::array({"   three blanks", "| a bar", "+ a plus", "", "end"}));
  EXPECT_EQ(area["entries"][3]["longDescription"][2], "\u2591\u2592\u2593 VGA \u2593\u2592\u2591");
  // Every area the pattern matches: in a list, each after its own line.
  auto many = Admin({"export", "U*"});
  EXPECT_EQ(many.exitCode, 0) << many.err;
  // rfind with position 0 matches only at the very start, so nothing may come before the first
  // area's line.
  EXPECT_EQ(many.out.rfind("==> UPLOADS <==\nINDENT.ZIP   Indented\r\n", 0), 0u) << many.out;
  EXPECT_NE(many.out.find("==> UTILS <==\n"), std::string::npos) << many.out;
  auto both = Admin({"export", "--json", "U*"});
  ASSERT_EQ(both.exitCode, 0) << both.err;
  EXPECT_EQ(json::parse(both.out)["areas"].size(), 2u);
}

TEST_F(Import, DupesByNameAndByContent) {
  Make({1, true, true});
  // The same bytes under two names, and two files of one size that differ.
  Put("GAMES", "SAME1.ZIP", std::string(1000, 's'));
  Put("UTILS", "SAME2.ZIP", std::string(1000, 's'));
  Put("UTILS", "OTHER.ZIP", std::string(999, 's') + "t");
  ASSERT_EQ(RunProgram(FilewardBinary(), {"GAMES", "A", "SAME1.ZIP"}, {"VTBBS="}, root).exitCode, 0);
  ASSERT_EQ(RunProgram(FilewardBinary(), {"UTILS", "A", "SAME2.ZIP", "OTHER.ZIP"}, {"VTBBS="}, root).exitCode, 0);

  // Duplicates found are problems found: exit code 1.
  auto byName = Admin({"dupes", "--json"});
  ASSERT_EQ(byName.exitCode, 1) << byName.out;
  json doc = json::parse(byName.out);
  ASSERT_EQ(doc["groups"].size(), 1u) << byName.out;
  // The key keeps all its fields whatever the comparison; those that played no part are null.
  EXPECT_EQ(doc["groups"][0]["key"],
            json({{"by", "name"}, {"name", "README.TXT"}, {"fileBytes", nullptr}, {"checksum", nullptr}}));
  EXPECT_EQ(doc["groups"][0]["entries"].size(), 3u);

  // By size the three files of 1000 bytes fall together. By checksum OTHER.ZIP drops out and one
  // pair is left.
  const struct {
    const char* by;
    size_t groups;
    size_t firstSize;
  } cases[] = {{"size", 2, 3}, {"crc32", 1, 2}, {"sha1", 1, 2}};
  for (const auto& c : cases) {
    auto r = Admin({"dupes", "--by", c.by, "--json"});
    ASSERT_EQ(r.exitCode, 1) << r.out;
    json d = json::parse(r.out);
    ASSERT_EQ(d["groups"].size(), c.groups) << c.by << r.out;
    EXPECT_EQ(d["groups"][0]["entries"].size(), c.firstSize) << c.by << r.out;
    EXPECT_EQ(d["groups"][0]["key"]["by"], c.by);
  }
  auto sha = Admin({"dupes", "--by", "sha1"});
  EXPECT_NE(sha.out.find("size 1000, sha1 "), std::string::npos) << sha.out;
  EXPECT_NE(sha.out.find("  GAMES SAME1.ZIP\n  UTILS SAME2.ZIP\n"), std::string::npos) << sha.out;
  // One area alone has no duplicates by name.
  auto one = Admin({"dupes", "--json", "GAMES"});
  // No duplicates found means exit code 0, the counterpart of the 1 above.
  EXPECT_EQ(one.exitCode, 0);
  EXPECT_EQ(json::parse(one.out)["groups"].size(), 0u);
}

// The checksums of a file read in several pieces (more than 64 KiB) are
// the standard ones. The expected values were computed apart from this
// program, with Python's zlib.crc32 and hashlib.sha1 over the same bytes:
//   b = bytes(((i * 7) + (i // 251)) & 0xFF for i in range(200003))
TEST_F(Import, DupesChecksumsOfALargeFileAreTheStandardOnes) {
  // 200003 is 3 * 65536 + 3395, so reading in 64 KiB pieces ends with a short one.
  std::string big(200003, '\0');
  // i * 7 alone repeats after 256 bytes, which would make all full 64 KiB pieces alike. The i /
  // 251 term shifts the pattern: byte 256 is 1 where byte 0 is 0. A piece read twice or left out
  // then changes the checksum.
  for (size_t i = 0; i < big.size(); ++i) big[i] = char((i * 7 + i / 251) & 0xFF);
  Put("GAMES", "BIG1.ZIP", big);
  Put("UTILS", "BIG2.ZIP", big);
  ASSERT_EQ(RunProgram(FilewardBinary(), {"GAMES", "A", "BIG1.ZIP"}, {"VTBBS="}, root).exitCode, 0);
  ASSERT_EQ(RunProgram(FilewardBinary(), {"UTILS", "A", "BIG2.ZIP"}, {"VTBBS="}, root).exitCode, 0);
  const struct {
    const char* by;
    const char* key;
  } cases[] = {
      {"crc32", "ed4bb11e"},
      {"sha1", "13f54d31e4b8fbd06904f7be81cb8f3e4d0bf739"},
  };
  for (const auto& c : cases) {
    auto r = Admin({"dupes", "--by", c.by, "--json"});
    ASSERT_EQ(r.exitCode, 1) << r.out;
    json d = json::parse(r.out);
    ASSERT_EQ(d["groups"].size(), 1u) << r.out;
    EXPECT_EQ(d["groups"][0]["key"]["checksum"], c.key) << r.out;
    EXPECT_EQ(d["groups"][0]["key"]["fileBytes"], 200003) << r.out;
    EXPECT_EQ(d["groups"][0]["entries"].size(), 2u) << r.out;
  }
}

// Names are added middle first: a folder of names in sorted order must not
// turn the unbalanced name tree into a chain that every search walks.
TEST_F(Import, SortedNamesLeaveAShallowNameTree) {
  // The numbers 1000 to 1126 all have four digits, so sorting by text gives the same order as
  // counting.
  for (int i = 0; i < 127; ++i) Put("UTILS", "S" + std::to_string(1000 + i) + ".TXT", "text");
  ASSERT_EQ(Admin({"import", "UTILS", "S*.TXT"}).exitCode, 0);
  FileImage img(EntryFile("UTILS"));
  // A std::function, because the lambda has to call itself by name.
  std::function<int(int32_t)> height = [&](int32_t r) -> int {
    // Record numbers start at 1. A link of 0 or past the last record ends the branch and adds no
    // height.
    if (r < 1 || r > img.count()) return 0;
    Record e = img.record(r);
    return 1 + std::max(height(e.head().left()), height(e.head().right()));
  };
  EXPECT_EQ(img.treeHeader().nodeCount(), 127);
  // A binary tree of height 7 holds at most 2^7 - 1 = 127 names, so it must be completely full.
  // Added in sorted order, the same names would give a height of 127.
  EXPECT_EQ(height(img.treeHeader().root()), 7);  // as balanced as 127 names can be
}

// Runs on a pseudo-terminal, because progress is shown only there. The 100 archives put here and
// the two files already in the UTILS folder make the total of 102.
TEST_F(Import, ALongImportShowsItsProgressOnATerminal) {
  for (int i = 0; i < 100; ++i) Put("UTILS", "P" + std::to_string(1000 + i) + ".ZIP", Zip({{"FILE_ID.DIZ", "p"}}));
  PtyResult r = RunOnPty(FwadminBinary(), {"import", "UTILS"}, {"VTBBS="}, root, {});
  EXPECT_EQ(r.exitCode, 0) << r.screen;
  const std::string shown = "Importing: 1 of 102";
  // Carriage returns on both sides and no line feed: the counter is redrawn on one line.
  EXPECT_NE(r.screen.find("\r" + shown + "\r"), std::string::npos) << r.screen;
  // The last line drawn is taken away again before the report.
  std::smatch m;
  // Looks for the last counter, a run of blanks over it and then the first row of the report, with
  // nothing else between them.
  ASSERT_TRUE(std::regex_search(r.screen, m, std::regex("\r(Importing: [0-9]+ of 102)\r( +)\r  P1000\\.ZIP ")))
      << r.screen;
  // The blanks must be as many as the characters drawn. "Importing: 102 of 102" needs 21; fewer
  // would leave its tail on the screen.
  EXPECT_EQ(m[1].length(), m[2].length());
}

}  // namespace
}  // namespace fw::test

namespace fw::test {
namespace {

// A node holding the directory's lock the whole time: the engine gives up
// after its retries, and the report says so instead of counting the file.
TEST_F(Import, ALockHeldByANodeIsReportedNotCounted) {
  Make({2, true, true});
  Put("GAMES", "NEW.ZIP", Zip({{"FILE_ID.DIZ", "New"}}));
  Put("GAMES", "GAME1.ZIP", Zip({{"FILE_ID.DIZ", "Changed"}}));
  const std::string before = ReadFileBytes(EntryFile("GAMES"));
  // Opened for writing as well, since a write lock needs a descriptor that can write.
  int fd = open(EntryFile("GAMES").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  // Zeroed first, because this kind of lock requires l_pid to be 0.
  struct flock lk = {};
  lk.l_type = F_WRLCK;
  lk.l_whence = SEEK_SET;
  lk.l_start = 0;
  // The lock covers bytes 0 to 11, the record file header.
  lk.l_len = 12;
  // The lock belongs to this open descriptor, not to the process, so it lasts until the close
  // below even if the file is opened and closed elsewhere in the test.
  ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &lk), 0);
  // One new file and one with an entry, so that both the add and the update meet the lock.
  auto r = Admin({"import", "--update", "--json", "GAMES", "NEW.ZIP", "GAME1.ZIP"});
  // Closing releases the lock, so it must wait until the command has ended.
  close(fd);
  // Files left out are problems found: exit code 1.
  ASSERT_EQ(r.exitCode, 1) << r.out << r.err;
  json doc = json::parse(r.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << r.out;
  std::map<std::string, json> files;
  for (const json& f : doc["files"]) files[f["name"].get<std::string>()] = f;
  EXPECT_EQ(files["NEW.ZIP"]["action"], "skipped");
  EXPECT_EQ(files["NEW.ZIP"]["reason"], "not added: the directory stayed locked");
  EXPECT_EQ(files["GAME1.ZIP"]["action"], "skipped");
  EXPECT_EQ(files["GAME1.ZIP"]["reason"], "not updated: the directory stayed locked");
  // The engine's LOCK lines go to standard error, one per refused file.
  EXPECT_NE(r.err.find("fwadmin: LOCK Error 33 on file "), std::string::npos) << r.err;
  EXPECT_EQ(doc["added"], 0);
  EXPECT_EQ(doc["updated"], 0);
  // The same number as in the LOCK line on standard error, so the JSON alone tells what stopped
  // the run.
  EXPECT_EQ(doc["ioStatus"], 33);
  EXPECT_EQ(ReadFileBytes(EntryFile("GAMES")), before);
}

}  // namespace
}  // namespace fw::test
