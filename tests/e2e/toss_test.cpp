// fwadmin toss through the binary on installations made by the builder:
// TICs and their files taken into their areas (added, updated and
// replaced, Replaces, the map, FILE_ID.DIZ when the TIC has no
// description), the refusals that send a TIC to the bad folder, a dry run
// that changes no byte, the JSON document, and a journal left behind by a
// killed run finished by the next one.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "admin/archive.h"
#include "base/checksum.h"
#include "tests/e2e/e2e_support.h"

namespace fw::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Gives the CRC as eight upper-case hex digits with leading zeros, so a CRC of 0x1A2B becomes
// 00001A2B. Hatch puts this text on the Crc line, and tests that write their own TIC use it when
// the CRC has to be right.
std::string CrcHex(const std::string& bytes) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X",
                unsigned(Crc32(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())));
  return text;
}

// Fixture for tests that feed an inbound folder and run the real program on it. Hatch writes the
// input, Admin runs the toss, and Entry, HasEntry and Json read back what the run left or printed.
class Toss : public Installation {
 protected:
  void SetUp() override {
    Installation::SetUp();
    // The trailing slash is part of the value: tests join file names straight onto it.
    inbound = dir.path() + "/inbound/";
    fs::create_directories(inbound);
  }
  // Takes the arguments by value so that the subcommand can be put in front: Admin({inbound}) runs
  // "toss" followed by the folder. VTBBS is passed empty, so a value in the tester's own
  // environment does not choose the installation.
  RunResult Admin(std::vector<std::string> args) {
    args.insert(args.begin(), "toss");
    return RunProgram(FwadminBinary(), args, {"VTBBS=", "FILEWARD_TEST_TICK_MS=1"}, root);
  }
  // A file in INBOUND and its TIC; `extra` lines go after the usual ones.
  void Hatch(const std::string& tic, const std::string& area, const std::string& file, const std::string& bytes,
             const std::string& extra = "Desc Hatched file\r\n", bool withCrcAndSize = true) {
    WriteFileBytes(inbound + file, bytes);
    std::string text = "Area " + area + "\r\nFile " + file + "\r\n" + extra;
    // Both lines are worked out from the bytes just written, so they agree with the file. A test
    // that needs a wrong or absent value passes false and puts its own Crc or Size into `extra`.
    if (withCrcAndSize) text += "Crc " + CrcHex(bytes) + "\r\nSize " + std::to_string(bytes.size()) + "\r\n";
    text += "Origin 1:2/3\r\nFrom 1:2/3\r\nPath 1:2/3 1700000000\r\nSeenby 1:2/4\r\n";
    WriteFileBytes(inbound + tic, text);
  }
  // Reads the entry file afresh on each call, so it sees what the last run wrote. A find result of
  // 0 means no entry; the test is then marked failed and a zeroed 256-byte record is returned, so
  // the caller goes on without reading a record that does not exist.
  Record Entry(const std::string& area, const std::string& name) {
    FileImage img(EntryFile(area));
    const int32_t r = img.find(name);
    EXPECT_NE(r, 0) << name << " has no entry in " << area;
    return r ? img.record(r) : Record{std::vector<uint8_t>(256, 0)};
  }
  bool HasEntry(const std::string& area, const std::string& name) { return FileImage(EntryFile(area)).find(name) != 0; }
  json Json(const RunResult& r) {
    // With exceptions turned off, bad JSON comes back as a discarded value. The test then fails
    // with the program's output and error text shown, instead of ending in a parse exception.
    json doc = json::parse(r.out, nullptr, false);
    EXPECT_FALSE(doc.is_discarded()) << r.out << r.err;
    return doc;
  }
  std::string inbound;
};

TEST_F(Toss, TakesEachFileIntoItsAreaWithItsDescriptionAndRemovesTheTic) {
  // The area is given in lower case on purpose, and the next TIC has a lower-case file name: both
  // must still be recognised.
  Hatch("A0000001.TIC", "games", "NEWGAME.ZIP", "game bytes",
        "Desc A game whose description is far longer than forty characters\r\nLDesc First long line\r\n"
        "LDesc   second\r\n");
  const std::string diz = admin::MakeArchive("zip", {{"FILE_ID.DIZ", "Tool from the archive\r\nits second line\r\n"}});
  // The empty `extra` leaves the TIC without a Desc line, so the description can only come from
  // FILE_ID.DIZ inside the archive.
  Hatch("a0000002.tic", "UTILS", "tool.zip", diz, "");
  const RunResult r = Admin({inbound});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  // Each file in its files folder, each TIC gone, nothing left in INBOUND.
  EXPECT_EQ(ReadFileBytes(FilesPath("GAMES") + "NEWGAME.ZIP"), "game bytes");
  // The stored name may keep the TIC's case or be turned to upper case; either is accepted. The
  // entry is looked up below as TOOL.ZIP.
  EXPECT_TRUE(FileExists(FilesPath("UTILS") + "tool.zip") || FileExists(FilesPath("UTILS") + "TOOL.ZIP"));
  for (const auto& e : fs::directory_iterator(inbound)) ADD_FAILURE() << "left in INBOUND: " << e.path();
  const Record game = Entry("GAMES", "NEWGAME.ZIP");
  // Exactly 40 characters: "A game whose description is far longer " is 39 and the "t" of "than"
  // is the last that fits.
  EXPECT_EQ(game.description(), "A game whose description is far longer t");
  EXPECT_NE(r.out.find("Desc cut to 40 characters"), std::string::npos) << r.out;
  EXPECT_NE(game.entry().longDescription(), 0);
  EXPECT_EQ(Entry("UTILS", "TOOL.ZIP").description(), "Tool from the archive");
  const RunResult check = RunProgram(FwadminBinary(), {"check"}, {"VTBBS="}, root);
  EXPECT_EQ(check.exitCode, 0) << check.out;
  const RunResult list = RunProgram(FwadminBinary(), {"list", "GAMES", "--long"}, {"VTBBS="}, root);
  // Leading blanks of a long line are kept. "LDesc" is followed by three spaces: one separates the
  // keyword, two belong to the text, and the listing puts its own space after the bar, which gives
  // three again.
  EXPECT_NE(list.out.find("|   second"), std::string::npos) << list.out;
}

TEST_F(Toss, ReplacesTheOlderVersionAndWhatReplacesNames) {
  // The older version, and two files that the new one replaces.
  Hatch("A1.TIC", "GAMES", "GAME.ZIP", "version one");
  Hatch("A2.TIC", "GAMES", "GAME-V1.ZIP", "old one");
  Hatch("A3.TIC", "GAMES", "GAME-V2.ZIP", "old two");
  Hatch("A4.TIC", "GAMES", "KEEP.ZIP", "kept");
  // The first run must succeed and leave the old entries in place; otherwise their absence after
  // the second run would prove nothing.
  ASSERT_EQ(Admin({inbound}).exitCode, 0);
  ASSERT_TRUE(HasEntry("GAMES", "GAME-V1.ZIP"));
  // The pattern is in lower case and its ? stands for one character, so it matches GAME-V1.ZIP and
  // GAME-V2.ZIP but not KEEP.ZIP. GAME.ZIP itself is replaced because the new file has the same
  // name.
  Hatch("B1.TIC", "GAMES", "GAME.ZIP", "version two, longer", "Desc Version two\r\nReplaces game-v?.zip\r\n");
  const RunResult r = Admin({inbound, "--json"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(ReadFileBytes(FilesPath("GAMES") + "GAME.ZIP"), "version two, longer");
  EXPECT_EQ(Entry("GAMES", "GAME.ZIP").description(), "Version two");
  EXPECT_FALSE(HasEntry("GAMES", "GAME-V1.ZIP"));
  EXPECT_FALSE(HasEntry("GAMES", "GAME-V2.ZIP"));
  EXPECT_FALSE(FileExists(FilesPath("GAMES") + "GAME-V1.ZIP"));
  EXPECT_FALSE(FileExists(FilesPath("GAMES") + "GAME-V2.ZIP"));
  EXPECT_TRUE(HasEntry("GAMES", "KEEP.ZIP"));
  const json doc = Json(r);
  // Stops here unless there is exactly one TIC, since the checks below index element 0.
  ASSERT_EQ(doc["tics"].size(), 1u);
  EXPECT_EQ(doc["tics"][0]["action"], "tossed");
  // "updated" and not "added", because GAME.ZIP already had an entry from the first run.
  EXPECT_EQ(doc["tics"][0]["entry"], "updated");
  EXPECT_EQ(doc["tics"][0]["replaced"], json({"GAME-V1.ZIP", "GAME-V2.ZIP"}));
  EXPECT_EQ(doc["tossed"], 1);
}

TEST_F(Toss, MapsTagsThroughTheMapFileAndCaseBlindNames) {
  // One map covers the forms the reader must accept: a # comment line, a ; comment after the area,
  // a blank line, and both CRLF and LF line ends. Tags and areas differ in case from the TICs and
  // the installation.
  WriteFileBytes(dir.path() + "/areas.map", "# tag area\r\nNET_GAMES  games ; the net's games\r\n\r\nnet_utils UTILS\n");
  Hatch("A1.TIC", "net_games", "ONE.ZIP", "1");
  Hatch("A2.TIC", "NET_UTILS", "TWO.ZIP", "2");
  // This tag is not in the map, so it must be matched to the area by its own name.
  Hatch("A3.TIC", "Uploads", "THREE.ZIP", "3");
  const RunResult r = Admin({inbound, "--map", dir.path() + "/areas.map"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(HasEntry("GAMES", "ONE.ZIP"));
  EXPECT_TRUE(HasEntry("UTILS", "TWO.ZIP"));
  EXPECT_TRUE(HasEntry("UPLOADS", "THREE.ZIP"));
  // A tag without an area is an error in the map itself. The run ends with 2, not the 1 used for
  // refused TICs, names the line, and leaves the waiting TIC where it was.
  WriteFileBytes(dir.path() + "/bad.map", "ONLYONEWORD\n");
  Hatch("A4.TIC", "GAMES", "FOUR.ZIP", "4");
  const RunResult bad = Admin({inbound, "--map", dir.path() + "/bad.map"});
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_NE(bad.err.find("line 1"), std::string::npos) << bad.err;
  EXPECT_TRUE(FileExists(inbound + "A4.TIC"));
}

TEST_F(Toss, RefusedTicsGoWithTheirFilesToTheBadFolderAndNothingIsAdded) {
  Hatch("CRC.TIC", "GAMES", "BADCRC.ZIP", "bytes", "Desc x\r\nCrc DEADBEEF\r\n", false);
  // "bytes" is 5 long, so Size 6 is wrong while the CRC is right: only the size can cause the
  // refusal.
  Hatch("SIZE.TIC", "GAMES", "BADSIZE.ZIP", "bytes", "Desc x\r\nSize 6\r\nCrc " + CrcHex("bytes") + "\r\n", false);
  Hatch("AREA.TIC", "NOSUCH", "NOAREA.ZIP", "bytes");
  WriteFileBytes(inbound + "MISSING.TIC", "Area GAMES\r\nFile GONE.ZIP\r\nCrc 00000000\r\n");
  WriteFileBytes(inbound + "PATH.TIC", "Area GAMES\r\nFile ../../CONFIG.VT2\r\nCrc 00000000\r\n");
  WriteFileBytes(inbound + "LONG.TIC", "Area GAMES\r\nFile a-very-long-name.zip\r\nCrc 00000000\r\n");
  // The file is really there, so the refusal comes from its name and not from a missing file.
  WriteFileBytes(inbound + "a-very-long-name.zip", "x");
  WriteFileBytes(inbound + "SELF.TIC", "Area GAMES\r\nFile LONG.TIC\r\nCrc 00000000\r\n");
  const struct {
    const char* tic;
    const char* file;  // "" when only the TIC goes
    const char* reason;
  } cases[] = {
      {"CRC.TIC", "BADCRC.ZIP", "bad CRC"},
      {"SIZE.TIC", "BADSIZE.ZIP", "wrong size"},
      {"AREA.TIC", "NOAREA.ZIP", "unknown area NOSUCH"},
      {"MISSING.TIC", "", "is not in INBOUND"},
      {"PATH.TIC", "", "has a folder part"},
      {"LONG.TIC", "", "not an 8.3 name"},
      {"SELF.TIC", "", "names a TIC or the toss journal"},
  };
  // Taken before the run, so that any entry or file that a refused TIC leaves behind shows up as a
  // difference.
  const std::string entries = ReadFileBytes(EntryFile("GAMES"));
  const auto files = SnapshotWithTimes(FilesPath("GAMES"));
  const RunResult r = Admin({inbound, "--json"});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_TRUE(ReadFileBytes(EntryFile("GAMES")) == entries) << "an entry was added";
  EXPECT_TRUE(SnapshotWithTimes(FilesPath("GAMES")) == files) << "a file of the files folder changed";
  const json doc = Json(r);
  EXPECT_EQ(doc["bad"], 7);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tic);
    EXPECT_TRUE(FileExists(inbound + "bad/" + c.tic));
    EXPECT_FALSE(FileExists(inbound + c.tic));
    if (*c.file) {
      EXPECT_TRUE(FileExists(inbound + "bad/" + c.file));
      EXPECT_FALSE(FileExists(inbound + c.file));
    }
    bool found = false;
    // Searches by TIC name, so the test does not depend on the order in which the program reports
    // them.
    for (const json& t : doc["tics"])
      if (t["tic"] == c.tic) {
        found = true;
        EXPECT_EQ(t["action"], "bad");
        EXPECT_NE(t["reason"].get<std::string>().find(c.reason), std::string::npos) << t.dump();
      }
    EXPECT_TRUE(found);
  }
  // A file that is a link is never followed: it goes to the bad folder as
  // the link it is, and nothing of its target reaches the files folder.
  WriteFileBytes(dir.path() + "/secret", "secret");
  ASSERT_EQ(symlink((dir.path() + "/secret").c_str(), (inbound + "LINK.ZIP").c_str()), 0);
  // The CRC is that of the link's target. Were the link followed, the check would pass, so the
  // refusal has to come from the file being a link.
  WriteFileBytes(inbound + "LINK.TIC", "Area GAMES\r\nFile LINK.ZIP\r\nCrc " + CrcHex("secret") + "\r\n");
  const RunResult link = Admin({inbound});
  EXPECT_EQ(link.exitCode, 1) << link.out;
  EXPECT_NE(link.out.find("not a plain file"), std::string::npos) << link.out;
  EXPECT_FALSE(HasEntry("GAMES", "LINK.ZIP"));
  EXPECT_FALSE(FileExists(FilesPath("GAMES") + "LINK.ZIP"));
  EXPECT_EQ(ReadFileBytes(dir.path() + "/secret"), "secret");
  struct stat st;
  // lstat looks at the link itself; stat would follow it and report the plain file behind it.
  EXPECT_EQ(lstat((inbound + "bad/LINK.ZIP").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  // A name in the folder that a TIC names but cannot be an entry stays.
  EXPECT_TRUE(FileExists(inbound + "a-very-long-name.zip"));
  // The same names again: the bad folder keeps both.
  Hatch("CRC.TIC", "GAMES", "BADCRC.ZIP", "again", "Crc 0\r\n", false);
  const RunResult again = Admin({inbound, "--bad-dir", dir.path() + "/rejected"});
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_TRUE(FileExists(dir.path() + "/rejected/CRC.TIC"));
  EXPECT_TRUE(FileExists(dir.path() + "/rejected/BADCRC.ZIP"));
  // A name the bad folder has is never written over: the newcomer is NAME.1.
  Hatch("CRC.TIC", "GAMES", "BADCRC.ZIP", "third", "Crc 0\r\n", false);
  // Read before the third run, so the comparison shows that the earlier file kept its bytes.
  const std::string kept = ReadFileBytes(dir.path() + "/rejected/BADCRC.ZIP");
  EXPECT_EQ(Admin({inbound, "--bad-dir", dir.path() + "/rejected"}).exitCode, 1);
  EXPECT_EQ(ReadFileBytes(dir.path() + "/rejected/BADCRC.ZIP"), kept);
  EXPECT_EQ(ReadFileBytes(dir.path() + "/rejected/BADCRC.ZIP.1"), "third");
  EXPECT_TRUE(FileExists(dir.path() + "/rejected/CRC.TIC.1"));
}

TEST_F(Toss, DryRunChangesNoByteAndSaysWhatWouldBeDone) {
  Hatch("A1.TIC", "GAMES", "NEW.ZIP", "new");
  // One good and one bad TIC, so the dry run has to report both outcomes and still return 1, as a
  // real run with a refused TIC does.
  Hatch("A2.TIC", "GAMES", "BAD.ZIP", "bad", "Crc 1\r\n", false);
  const auto before = SnapshotWithTimes(dir.path());
  const RunResult r = Admin({inbound, "--dry-run"});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_TRUE(SnapshotWithTimes(dir.path()) == before) << "the dry run changed a file";
  // Both names are padded to 12 characters, the longest 8.3 name, plus a space.
  EXPECT_NE(r.out.find("A1.TIC       NEW.ZIP      would toss into GAMES (would add)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("would be bad: bad CRC"), std::string::npos) << r.out;
}

TEST_F(Toss, UploadChecksRefuseADamagedArchive) {
  std::string data;
  for (int i = 0; i < 20000; ++i) data += char('a' + (i * 7919) % 26);
  std::string zip = admin::MakeArchive("zip", {{"FILE_ID.DIZ", "x\r\n"}, {"DATA.BIN", data}});
  // Inverting all the bits guarantees that each of the 16 bytes changes. It is done before Hatch,
  // so the TIC's Crc and Size match the damaged archive and only --test can find the fault.
  for (size_t i = zip.size() / 2; i < zip.size() / 2 + 16; ++i) zip[i] = char(~zip[i]);  // damaged data
  Hatch("A1.TIC", "GAMES", "CUT.ZIP", zip);
  const RunResult r = Admin({inbound, "--test"});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_FALSE(HasEntry("GAMES", "CUT.ZIP"));
  EXPECT_TRUE(FileExists(inbound + "bad/CUT.ZIP"));
}

TEST_F(Toss, AJournalLeftBehindIsFinishedFirst) {
  // A run killed after its journal and the move: the file is in the files
  // folder, the TIC still in INBOUND, no entry yet.
  Hatch("A1.TIC", "GAMES", "HALF.ZIP", "half", "Desc Half done\r\n");
  fs::rename(inbound + "HALF.ZIP", FilesPath("GAMES") + "HALF.ZIP");
  WriteFileBytes(inbound + "FWTOSS.FWJ",
                 "fwadmin toss journal 1\ntic A1.TIC\nfile HALF.ZIP\narea GAMES\ntarget HALF.ZIP\n");
  // The dry run only reports the pending toss. The journal must survive it, as the real run that
  // follows relies on it.
  const RunResult dry = Admin({inbound, "--dry-run"});
  EXPECT_NE(dry.out.find("would be finished"), std::string::npos) << dry.out;
  const RunResult r = Admin({inbound});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(Entry("GAMES", "HALF.ZIP").description(), "Half done");
  EXPECT_FALSE(FileExists(inbound + "A1.TIC"));
  EXPECT_FALSE(FileExists(inbound + "FWTOSS.FWJ"));
  // A toss that cannot be finished keeps its journal, and no other TIC is
  // begun over it.
  Hatch("A2.TIC", "GAMES", "NEXT.ZIP", "next");
  // STUCK.ZIP is never written and the journal names an area that does not exist, so this toss
  // cannot be completed. A2.TIC is valid, which leaves the waiting journal as the reason it is not
  // taken.
  WriteFileBytes(inbound + "A3.TIC", "Area GAMES\r\nFile STUCK.ZIP\r\nCrc 0\r\n");
  const std::string stuck = "fwadmin toss journal 1\ntic A3.TIC\nfile STUCK.ZIP\narea NOSUCH\ntarget STUCK.ZIP\n";
  WriteFileBytes(inbound + "FWTOSS.FWJ", stuck);
  const RunResult left = Admin({inbound});
  EXPECT_EQ(left.exitCode, 1) << left.out << left.err;
  EXPECT_NE(left.err.find("waits for the next run"), std::string::npos) << left.err;
  EXPECT_EQ(ReadFileBytes(inbound + "FWTOSS.FWJ"), stuck);
  EXPECT_TRUE(FileExists(inbound + "A2.TIC") && FileExists(inbound + "NEXT.ZIP"));
  EXPECT_FALSE(HasEntry("GAMES", "NEXT.ZIP"));
  fs::remove(inbound + "A3.TIC");
  // A journal that is not ours is left alone and stops the run.
  WriteFileBytes(inbound + "FWTOSS.FWJ", "something else\n");
  EXPECT_EQ(Admin({inbound}).exitCode, 2);
  EXPECT_EQ(ReadFileBytes(inbound + "FWTOSS.FWJ"), "something else\n");
}

TEST_F(Toss, RefusesAnInboundFolderThatIsNotThere) {
  const RunResult r = Admin({dir.path() + "/nowhere"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("cannot be read"), std::string::npos) << r.err;
}

// The user guide's worked example, run as written in a scratch folder with
// the build's programs first on PATH.
TEST(TossReadme, TheWorkedExampleRunsAsWritten) {
  const std::string readme = ReadFileBytes(std::string(FW_SOURCE_DIR) + "/doc/user-guide.md");
  const size_t mark = readme.find("<!-- toss example -->\n```sh\n");
  ASSERT_NE(mark, std::string::npos);
  // Steps past the newline that ends the "```sh" line, to the first byte of the script.
  const size_t from = readme.find('\n', readme.find("```sh", mark)) + 1;
  // The added 1 keeps the newline before the closing fence: with a start of 100 and the fence
  // match at 150, the length is 51 and the script ends with that newline.
  const std::string script = readme.substr(from, readme.find("\n```\n", from) + 1 - from);
  TempDir scratch;
  const char* path = std::getenv("PATH");
  // With -e, bash stops at the first command that fails, so a broken step in the middle of the
  // example is not hidden by a later one that succeeds.
  const RunResult r = RunProgram("/bin/bash", {"-e", "-c", script},
                                 {"PATH=" + BinaryDir() + ":" + (path ? path : "/usr/bin:/bin"), "VTBBS=",
                                  "FILEWARD_TEST_TICK_MS=1"},
                                 scratch.path());
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("DUEL0001.TIC DUEL.ZIP     tossed into GAMES (added)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Duel: a game for 2 players\n      | One keyboard, 2 hands each."), std::string::npos)
      << r.out;
  EXPECT_FALSE(FileExists(scratch.path() + "/board/inbound/DUEL0001.TIC"));
}

}  // namespace
}  // namespace fw::test
