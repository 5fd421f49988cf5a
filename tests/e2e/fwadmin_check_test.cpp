// fwadmin check on damaged copies of a sample installation: every kind of
// damage it looks for is found, named by file and record, in the listing
// and in the JSON document alike, and the ones 'fileward AREA B' repairs
// are gone after it.
#include <filesystem>
#include <functional>

#include <nlohmann/json.hpp>

#include "bbsdata/config.h"
#include "directory/descstore.h"
#include "tests/e2e/e2e_support.h"

namespace fw::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Keeps one sample installation plus a pristine copy of it, so a test can damage record files byte
// by byte and start over. The helpers that look up records read the file again on each call, so
// they report what is on disk at that moment, earlier damage included. Record numbers that a test
// needs after damaging a link must therefore be fetched before it.
class FwadminCheck : public Installation {
 protected:
  void SetUp() override {
    admin::InstallOptions o;
    o.sampleEntries = true;
    Make(o);
    // Long descriptions of two blocks and more for every GAMES entry.
    std::string text;
    // Each line is 54 characters with its newline, so the text has 432. A description block holds
    // 250, so every entry needs a chain of more than one block, which the next-block and loop
    // cases depend on.
    for (int i = 1; i <= 8; ++i)
      text += "Line " + std::to_string(i) + " of a long description, 0123456789 quick zephyr\n";
    WriteFileBytes(root + "/long.txt", text);
    // The run also builds FILEDIR.SQX.
    ASSERT_EQ(Fw({"GAMES", "U", "*.*", "/Xlong.txt"}).exitCode, 0);
    // Copied only after the run above, so that every restored tree already has the long
    // descriptions and the area index. The copy must stay outside root, because Restore deletes
    // root whole.
    pristine = dir.path() + "/pristine";
    fs::copy(root, pristine, fs::copy_options::recursive);
  }

  // Deletes root first, so files that a case added or removed do not carry over into the next one.
  void Restore() {
    fs::remove_all(root);
    fs::copy(pristine, root, fs::copy_options::recursive);
  }

  RunResult Admin(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    std::vector<std::string> e = {"VTBBS="};
    e.insert(e.end(), env.begin(), env.end());
    return RunProgram(FwadminBinary(), args, e, root);
  }

  // The position of a field of record r of a record file.
  int64_t At(const std::string& path, int32_t r, int field) {
    // Record numbers start at 1, hence r - 1. In the area file, with records of 160 bytes, record
    // 3 starts 320 bytes after the data offset. Both values come from the file's own header, so
    // the position must be worked out while that header is still intact.
    FileImage f(path);
    return int64_t(f.dataOffset) + int64_t(r - 1) * f.recordSize + field;
  }
  // Overwrites bytes in place and never changes the file's length, so a case damages only the
  // field it aims at.
  void Poke(const std::string& path, int64_t pos, const std::string& bytes) {
    std::string all = ReadFileBytes(path);
    // A failed ASSERT returns from Poke only, not from the calling test. The test goes on with the
    // file unchanged and is marked as failed.
    ASSERT_LE(size_t(pos) + bytes.size(), all.size()) << path;
    all.replace(size_t(pos), bytes.size(), bytes);
    WriteFileBytes(path, all);
  }
  // Gives the four bytes of a link as PutI32 stores them, ready for Poke. Negative values such as
  // -3 are allowed, since links below the valid range are tested too.
  static std::string I32(int32_t v) {
    std::string s(4, '\0');
    PutI32(reinterpret_cast<uint8_t*>(s.data()), v);
    return s;
  }
  int32_t EntryOf(const std::string& area, const std::string& name) {
    return FileImage(EntryFile(area)).find(name);
  }
  // Follows the entry's link to the head of its chain. It works only while the entry can still be
  // found by name, so use it before poking names or links.
  int32_t FirstBlock(const std::string& area, const std::string& name) {
    return FileImage(EntryFile(area)).record(EntryOf(area, name)).entry().longDescription();
  }
  int32_t NextBlock(const std::string& area, int32_t b) {
    return FileImage(DescFile(area)).record(b).block().nextBlock();
  }

  std::string pristine;
};

// The size test comes first because the subtraction would wrap around for a text shorter than the
// ending. Problems name files with their folder, while the expectations give just the file name.
bool EndsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// The problems that one damage must give: in this file (by its end), at
// this record (0: none) and with this text in it.
struct Expected {
  std::string file;
  // 0 stands for a problem of the whole file, which the JSON document gives as a null record.
  int32_t record;
  std::string text;
};

TEST_F(FwadminCheck, FindsEveryKindOfDamageByFileAndRecord) {
  const std::string areaFile = root + "/FILEDIR.VT2";
  const std::string games = EntryFile("GAMES"), edf = DescFile("GAMES");
  const int32_t game1 = EntryOf("GAMES", "GAME1.ZIP"), game2 = EntryOf("GAMES", "GAME2.ZIP");
  const int32_t block1 = FirstBlock("GAMES", "GAME1.ZIP"), block2 = FirstBlock("GAMES", "GAME2.ZIP");
  ASSERT_GT(block1, 0);
  ASSERT_GT(NextBlock("GAMES", block1), 0) << "the chains must have two blocks or more";
  // The number of blocks in the description file. Links such as m + 9 and m + 40 are built from
  // it, so they stay out of range however many blocks the sample has.
  const int32_t m = FileImage(edf).count();
  const int32_t areaRoot = FileImage(areaFile).header(12);

  // The expected problems are worked out while this table is built, on the undamaged installation,
  // whereas the damage functions run later, each on a restored copy. The expected list need not be
  // complete: further problems caused by the same damage do not fail the case.
  struct Case {
    const char* what;
    std::function<void()> damage;
    std::vector<Expected> expected;
    bool balanceRepairs;  // 'fileward GAMES B' leaves nothing to find
  } cases[] = {
      {"area tree link out of the file",
       [&] { Poke(areaFile, At(areaFile, areaRoot, RecordHeadLayout::kLeft), I32(77)); },
       {{"FILEDIR.VT2", areaRoot, "left link 77 is outside the file"}},
       false},
      {"area file header",
       [&] { Poke(areaFile, FileHeaderLayout::kRecordSize, Bytes({100, 0})); },
       {{"FILEDIR.VT2", 0, "record size 100, not 160"}},
       false},
      {"area index out of step with the tree",
       [&] {
         std::string sqx = ReadFileBytes(root + "/FILEDIR.SQX");
         // Exchanges the first two 16-byte index records, so positions 1 and 2 each name the
         // other's area and both must be reported.
         std::swap_ranges(sqx.begin(), sqx.begin() + 16, sqx.begin() + 16);
         WriteFileBytes(root + "/FILEDIR.SQX", sqx);  // written after FILEDIR.VT2: fresh
       },
       {{"FILEDIR.SQX", 1, "but area 1 in name order is GAMES"},
        {"FILEDIR.SQX", 2, "but area 2 in name order is UPLOADS"}},
       false},
      {"entry tree link out of the file",
       [&] { Poke(games, At(games, game2, RecordHeadLayout::kRight), I32(500)); },
       {{"GAMES.VT2", game2, "right link 500 is outside the file"}},
       true},
      {"description file header",
       [&] { Poke(edf, FileHeaderLayout::kDataOffset, I32(1 << 30)); },
       {{"GAMES.EDF", 0, "data offset 1073741824 does not lie between"}},
       false},
      {"description free chain head out of the file",
       [&] { Poke(edf, FileHeaderLayout::kFirstFree, I32(m + 40)); },
       {{"GAMES.EDF", 0, "free chain head " + std::to_string(m + 40) + " is outside the file"}},
       true},
      {"entry's description link out of the file",
       [&] { Poke(games, At(games, game1, FileEntryLayout::kLongDescription), I32(m + 9)); },
       {{"GAMES.VT2", game1, "long description link " + std::to_string(m + 9) + " is outside"}},
       true},
      {"next block link out of the file",
       [&] { Poke(edf, At(edf, block1, DescriptionBlockLayout::kNextBlock), I32(-3)); },
       {{"GAMES.EDF", block1, "next block link -3 is outside the file"}},
       true},
      {"chain that leads back into itself",
       [&] { Poke(edf, At(edf, NextBlock("GAMES", block1), DescriptionBlockLayout::kNextBlock), I32(block1)); },
       {{"GAMES.EDF", NextBlock("GAMES", block1),
         "leads back into the chain of entry " + std::to_string(game1) + " (loop)"}},
       true},
      {"block in use marked free",
       [&] { Poke(edf, At(edf, block2, DescriptionBlockLayout::kRefCount), Bytes({255})); },
       {{"GAMES.EDF", block2, "is marked free, but entry " + std::to_string(game2) + " (GAME2.ZIP)"}},
       true},
      {"block marked free off the free chain",
       [&] {
         // The entry must let go of its chain first. If it still reached block1, the check would
         // report a block in use marked free, which is the case before this one. The rest of the
         // chain is merely leaked, and that is no problem.
         Poke(games, At(games, game1, FileEntryLayout::kLongDescription), I32(0));
         Poke(edf, At(edf, block1, DescriptionBlockLayout::kRefCount), Bytes({255}));
       },
       {{"GAMES.EDF", block1, "is marked free but not on the free chain"}},
       true},
      {"block shared by two entries with a use count of one",
       [&] { Poke(games, At(games, game1, FileEntryLayout::kLongDescription), I32(block2)); },
       {{"GAMES.EDF", block2, "is used by 2 entries"}},
       false},
      {"duplicate names",
       [&] {
         // Names are stored with a length byte in front, here 9 for GAME2.ZIP. GAME1.ZIP is just
         // as long, so the new name covers the old one exactly. The problem is expected at the
         // lower of the two record numbers.
         Poke(games, At(games, game1, FileEntryLayout::kName), Bytes({9}) + "GAME2.ZIP");
       },
       {{"GAMES.VT2", std::min(game1, game2), "both hold GAME2.ZIP; kill them with 'fileward GAMES K GAME2.ZIP'"}},
       false},
      {"entry text longer than its field",
       [&] { Poke(games, At(games, game1, FileEntryLayout::kDescription), Bytes({99})); },
       {{"GAMES.VT2", game1, "the description's length byte is 99, beyond its 40 characters"}},
       false},
      {"block text longer than its field",
       [&] { Poke(edf, At(edf, block1, DescriptionBlockLayout::kText), Bytes({251})); },
       {{"GAMES.EDF", block1, "the text's length byte is 251, beyond its 250 characters"}},
       false},
      {"user tree link out of the file",
       [&] {
         const std::string users = root + "/USER.VT2";
         // The link is changed in the record that the header names as the root. The expectation
         // below counts on that being record 1 in the sample.
         Poke(users, At(users, FileImage(users).header(12), RecordHeadLayout::kRight), I32(-8));
       },
       {{"USER.VT2", 1, "right link -8 is outside the file"}},
       false},
      {"configuration version too low",
       [&] { Poke(root + "/CONFIG.VT2", ConfigLayout::kConfigVersion, Bytes({150, 0})); },
       {{"CONFIG.VT2", 0, "configuration version 150 is below 200"}},
       false},
      {"node file missing",
       [&] { fs::remove(root + "/NODES.VT2"); },
       {{"NODES.VT2", 0, "is missing, here and in the home folder"}},
       false},
      {"files folder missing",
       [&] { fs::remove_all(FilesPath("GAMES")); },
       {{"GAMES.VT2", 0, "the files folder " + FilesPath("GAMES") + " is missing"}},
       false},
      {"directory file missing",
       [&] { fs::remove(games); },
       {{"GAMES.VT2", 0, "the directory file is missing"}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Restore();
    c.damage();
    RunResult text = Admin({"check"});
    // Both forms run on the same damage before anything is repaired, so their findings can be
    // compared problem by problem.
    RunResult js = Admin({"check", "--json"});
    EXPECT_EQ(text.exitCode, 1) << text.out << text.err;
    EXPECT_EQ(js.exitCode, 1);
    EXPECT_EQ(text.err, "");
    // With exceptions turned off, bad output gives a discarded value, and the ASSERT below can
    // then show the raw text.
    json doc = json::parse(js.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << js.out;
    ASSERT_TRUE(doc["problems"].is_array());
    EXPECT_EQ(doc["problemCount"].get<size_t>(), doc["problems"].size());
    for (const Expected& e : c.expected) {
      bool found = false;
      for (const json& p : doc["problems"]) {
        const int32_t record = p["record"].is_null() ? 0 : p["record"].get<int32_t>();
        const std::string t = p["text"].get<std::string>();
        if (EndsWith(p["file"].get<std::string>(), e.file) && record == e.record &&
            t.find(e.text) != std::string::npos) {
          found = true;
          // The listing shows the same problem, file and record first.
          const std::string line = p["file"].get<std::string>() +
                                   (record ? " record " + std::to_string(record) : "") + ": " + t;
          // The leading spaces and the newline make the listing's whole line match. For record 3
          // it reads "  FILE record 3: TEXT", and for a whole-file problem "  FILE: TEXT".
          EXPECT_NE(text.out.find("  " + line + "\n"), std::string::npos) << line << "\n" << text.out;
        }
      }
      EXPECT_TRUE(found) << e.file << " record " << e.record << ": " << e.text << "\n" << js.out;
    }
    // The listing must name the repair command, and running that command must then leave the area
    // without problems. The second check is limited to GAMES because the balance run is given only
    // that area.
    if (c.balanceRepairs) {
      EXPECT_NE(text.out.find("'fileward GAMES B' rebuilds"), std::string::npos) << text.out;
      ASSERT_EQ(Fw({"GAMES", "B"}).exitCode, 0);
      RunResult after = Admin({"check", "GAMES"});
      EXPECT_EQ(after.exitCode, 0) << after.out;
    }
  }
}

// Cutting GAME1.ZIP off from its chain leaves two blocks that still count as used but belong to no
// entry. The check must list them in chain order and still exit with 0.
TEST_F(FwadminCheck, LeakedBlocksAreCountedNotProblems) {
  const int32_t game1 = EntryOf("GAMES", "GAME1.ZIP");
  // Both block numbers are read before the link is set to 0, since afterwards the entry no longer
  // leads to them.
  const int32_t block1 = FirstBlock("GAMES", "GAME1.ZIP"), second = NextBlock("GAMES", block1);
  Poke(EntryFile("GAMES"), At(EntryFile("GAMES"), game1, FileEntryLayout::kLongDescription), I32(0));
  RunResult text = Admin({"check", "GAMES"});
  EXPECT_EQ(text.exitCode, 0) << text.out;
  EXPECT_NE(text.out.find("GAMES.EDF: 2 blocks in use that no entry reaches (leaked): " +
                          std::to_string(block1) + " " + std::to_string(second)),
            std::string::npos)
      << text.out;
  json doc = json::parse(Admin({"check", "--json", "GAMES"}).out);
  ASSERT_EQ(doc["areas"].size(), 1u);
  EXPECT_EQ(doc["areas"][0]["leakedBlocks"], json::array({block1, second}));
  EXPECT_EQ(doc["problemCount"], 0);
}

// The counterpart to the damage cases: an untouched installation must give exit code 0, the right
// counts and empty problem lists. The index is checked as ok first and removed only at the end,
// because the earlier expectations need it.
TEST_F(FwadminCheck, SoundInstallationGivesCountsAndNoProblems) {
  RunResult text = Admin({"check"});
  EXPECT_EQ(text.exitCode, 0) << text.out << text.err;
  EXPECT_EQ(text.err, "");
  EXPECT_NE(text.out.find(root + "/FILEDIR.VT2: ok (3 areas)\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find(root + "/FILEDIR.SQX: ok (3 entries)\n"), std::string::npos) << text.out;
  EXPECT_TRUE(EndsWith(text.out, "\nNo problems found.\n")) << text.out;
  json doc = json::parse(Admin({"check", "--json"}).out);
  EXPECT_EQ(doc["index"]["state"], "ok");
  // An ASSERT, because the lines below index into the array.
  ASSERT_EQ(doc["areas"].size(), 3u);
  for (const json& a : doc["areas"]) {
    EXPECT_TRUE(a["checked"].get<bool>());
    EXPECT_EQ(a["problems"], json::array());
    EXPECT_EQ(a["leakedBlocks"], json::array());
  }
  EXPECT_EQ(doc["areas"][0]["name"], "GAMES");
  EXPECT_EQ(doc["areas"][0]["entries"], 3);
  // Three entries with at least two blocks each must give more than three blocks, which shows that
  // whole chains are counted and not just their heads.
  EXPECT_GT(doc["areas"][0]["descriptionBlocks"].get<int>(), 3);
  // A missing index is not damage: the next run builds it.
  std::remove((root + "/FILEDIR.SQX").c_str());
  RunResult none = Admin({"check"});
  EXPECT_EQ(none.exitCode, 0);
  EXPECT_NE(none.out.find("FILEDIR.SQX: none (the next run of fileward builds it)\n"),
            std::string::npos);
}

}  // namespace
}  // namespace fw::test
