// Damaged data files: every start-up step of a run must end with its own
// message or a READ error line, never hang, crash or write where it should not.
#include <gtest/gtest.h>

#include "tests/bbsdata/bbs_fixture.h"

namespace fw::test {
namespace {

class DamagedTest : public BbsTest {
 public:
  // Patches bytes at `offset` of record r, found through the file's header.
  void PatchRecord(const std::string& file, RecordNumber r, size_t offset, const std::string& bytes) {
    const std::string all = ReadFileBytes(File(file));
    const auto* h = reinterpret_cast<const uint8_t*>(all.data());
    const size_t at = size_t(ConstFileHeaderView(h).dataOffset()) +
                      size_t(r - 1) * ConstFileHeaderView(h).recordSize();
    PatchBytes(File(file), at + offset, bytes);
  }
  void PatchHeader(const std::string& file, size_t offset, const std::string& bytes) {
    PatchBytes(File(file), offset, bytes);
  }
  void Truncate(const std::string& file, size_t size) {
    WriteFileBytes(File(file), ReadFileBytes(File(file)).substr(0, size));
  }

  // The start of a run: configuration, user files, lookups, the area list
  // walked by number with a lookup of every entry. "open failed" when the
  // data files could not be opened, otherwise "done".
  std::string Run() {
    ScopedCwd here(root_);
    if (!LoadConfiguration(kLoadConfig | kLoadNodes) || !OpenUserFiles(true)) return "open failed";
    for (const char* name : {"AAAA", "ZZZZ", "SPARKY", "SYSOP"}) FindUser(name);
    OpenAreaList(kFileDirectories);
    for (int32_t k = 1; k <= AreaCount(kFileDirectories); ++k) {
      AreaIndexEntry e;
      GetAreaEntry(k, kFileDirectories, e);
      FindArea(AreaEntryName(e), kFileDirectories);
    }
    return "done";
  }
};

TEST_F(DamagedTest, EachDamageEndsCleanly) {
  const std::string ui = "USER.VT2", al = "ALIAS.VT2", fd = "FILEDIR.VT2", sqx = "FILEDIR.SQX";
  const std::string wait = "Please wait";
  // User records: 1 SYSOP (root), 2 JOHN SMITH (left of 1), 3 MARY BROWN,
  // 4 PETER GREEN. Areas: 1 UPLOADS (root), 2 GAMES (left), 3 UTILS (right).
  struct Case {
    const char* what;
    std::function<void(DamagedTest&)> damage;
    int halt;             // -1: the run goes on
    std::string outcome;  // of Run() when it goes on
    std::string out;      // standard output; "READ:<file>" for a READ error line
  } cases[] = {
      {"config empty", [&](DamagedTest& t) { t.Truncate("CONFIG.VT2", 0); }, 1, "",
       "Configuration Error -- Your CONFIG.VT2 file appears to be corrupt.\r\n"
       "Try replacing the file from a backup.\r\n"},
      {"node file missing", [&](DamagedTest& t) { std::filesystem::remove(t.File("NODES.VT2")); },
       -1, "open failed", ""},
      {"user file empty", [&](DamagedTest& t) { t.Truncate(ui, 0); }, 2, "", "READ:" + ui},
      {"user file cut inside its header", [&](DamagedTest& t) { t.Truncate(ui, 5); }, 2, "",
       "READ:" + ui},
      {"user records too large", [&](DamagedTest& t) { t.PatchHeader(ui, 2, U16(300)); }, 2, "",
       "READ:" + ui},
      {"user records too small for a name", [&](DamagedTest& t) { t.PatchHeader(ui, 2, U16(20)); },
       2, "", "READ:" + ui},
      {"user data offset beyond the file",
       [&](DamagedTest& t) { t.PatchHeader(ui, 4, I32(1 << 20)); }, 2, "", "READ:" + ui},
      {"user tree link into a loop", [&](DamagedTest& t) { t.PatchRecord(ui, 2, 1, I32(1)); }, 2,
       "", "READ:" + ui},
      {"user tree link out of range", [&](DamagedTest& t) { t.PatchRecord(ui, 2, 1, I32(999)); },
       2, "", "READ:" + ui},
      {"user name length beyond its field",
       [&](DamagedTest& t) { t.PatchRecord(ui, 1, 17, std::string(1, char(200))); }, -1, "done",
       wait},
      {"alias records of another size", [&](DamagedTest& t) { t.PatchHeader(al, 2, U16(128)); }, 2,
       "", "READ:" + al},
      {"alias tree link into a loop", [&](DamagedTest& t) { t.PatchRecord(al, 1, 1, I32(1)); }, 2,
       "", "READ:" + al},
      {"area records of another size", [&](DamagedTest& t) { t.PatchHeader(fd, 2, U16(100)); }, 2,
       "", "READ:" + fd},
      {"area file cut to its header", [&](DamagedTest& t) { t.Truncate(fd, 12); }, 2, "",
       "READ:" + fd},
      {"area tree left link into a loop", [&](DamagedTest& t) { t.PatchRecord(fd, 2, 1, I32(1)); },
       2, "", wait + "READ:" + fd},
      {"area tree right link to itself, count above the nodes",
       [&](DamagedTest& t) {
         t.PatchRecord(fd, 3, 5, I32(3));
         t.PatchHeader(fd, 20, I32(5));
       },
       2, "", wait + "READ:" + fd},
      // The walk ends when the table is full; the loop is never followed.
      {"area tree right link to itself, count right",
       [&](DamagedTest& t) { t.PatchRecord(fd, 3, 5, I32(3)); }, -1, "done", wait},
      {"area tree link out of range", [&](DamagedTest& t) { t.PatchRecord(fd, 2, 5, I32(50)); }, 2,
       "", wait + "READ:" + fd},
      {"area tree link negative", [&](DamagedTest& t) { t.PatchRecord(fd, 2, 1, I32(-5)); }, 2, "",
       wait + "READ:" + fd},
      {"area tree count far above its nodes",
       [&](DamagedTest& t) { t.PatchHeader(fd, 20, I32(70000)); }, -1, "done", wait},
      {"area name length beyond its field",
       [&](DamagedTest& t) { t.PatchRecord(fd, 2, 17, std::string(1, char(255))); }, -1, "done",
       wait},
      // An index that disagrees with the area file is rebuilt.
      {"index file of a partial entry",
       [&](DamagedTest& t) {
         WriteFileBytes(t.File(sqx), IndexEntry(2, "GAMES") + IndexEntry(1, "UPLOADS").substr(0, 9));
         SetModified(t.File(fd), EvenPast(3));
       },
       -1, "done", wait},
      {"index entry beyond the area file",
       [&](DamagedTest& t) {
         WriteFileBytes(t.File(sqx), IndexEntry(77, "GAMES") + IndexEntry(1, "UPLOADS") + IndexEntry(3, "UTILS"));
         SetModified(t.File(fd), EvenPast(3));
       },
       -1, "done", wait},
      {"index name length beyond its field",
       [&](DamagedTest& t) {
         WriteFileBytes(t.File(sqx), IndexEntry(2, "GAMES").replace(2, 1, 1, char(200)) +
                                         IndexEntry(1, "UPLOADS") + IndexEntry(3, "UTILS"));
         SetModified(t.File(fd), EvenPast(3));
       },
       -1, "done", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetAllUnits();
    std::filesystem::remove_all(root_);
    Build();
    c.damage(*this);
    auto before = Snapshot(root_);
    dos_.ClearNotes();
    std::string outcome;
    EXPECT_EQ(HaltCode([&] { outcome = Run(); }), c.halt);
    if (c.halt == -1) {
      EXPECT_EQ(outcome, c.outcome);
    }
    std::string expected = c.out;
    size_t read = expected.find("READ:");
    if (read != std::string::npos) {
      expected = expected.substr(0, read) + ReadErrorLine(expected.substr(read + 5));
    }
    EXPECT_EQ(dos_.out, expected);
    // Only the area index may be written.
    auto after = Snapshot(root_);
    before.erase(sqx);
    after.erase(sqx);
    EXPECT_EQ(after, before);
  }
}

}  // namespace
}  // namespace fw::test
