// fwadmin area add, rename and remove, in process on installations made by
// the builder: what each change leaves in FILEDIR.VT2, its index and the
// directory files, what each refuses (changing no byte), dry runs, stored
// path forms, and a change left half done that the next one finishes.
#include <gtest/gtest.h>

#include <filesystem>

#include "admin/area.h"
#include "admin/installation.h"
#include "bbsdata/arealist.h"
#include "directory/dirfile.h"
#include "recfile/checker.h"
#include "recfile/journal.h"
#include "recfile/tree.h"
#include "tests/bbsdata/bbs_fixture.h"

namespace fw::test {
namespace {

using admin::AreaChangeReport;
using admin::AreaRequest;
namespace fs = std::filesystem;

// Every file below `root` with its bytes and modification time, and every folder.
std::map<std::string, std::string> SnapshotWithTimes(const std::string& root) {
  // The map is ordered by path, so two snapshots compare equal however the directory walk happened
  // to run. A folder is recorded by its presence alone, without its time.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // The time stamp goes in beside the bytes so that a file written again with the same content
    // still makes the snapshots differ.
    const std::string stamp = std::to_string(e.last_write_time().time_since_epoch().count());
    out[e.path().string()] = e.is_regular_file() ? stamp + ":" + ReadFileBytes(e.path().string()) : "folder";
  }
  return out;
}

// CheckAreaName takes the name by reference and turns an accepted one into its stored form, so
// each case checks the verdict and the folded result. Eight characters pass and nine do not;
// device names are refused in either case ("com1"), yet "COM10" passes because it is no device
// name. The literal "\x8e" "B" is split since B is a hex digit and would otherwise join the
// escape.
TEST(AreaName, RulesOfADosName) {
  struct Case {
    std::string given, stored;  // stored "" = refused
  } cases[] = {
      {"games", "GAMES"}, {"A", "A"},           {"12345678", "12345678"}, {"new!#$%", "NEW!#$%"},
      {"123456789", ""},  {"", ""},             {"A.B", ""},              {"A B", ""},
      {"GAM*", ""},       {"G?", ""},           {"NUL", ""},              {"com1", ""},
      {"LPT9", ""},       {"COM10", "COM10"},   {"\x8e" "B", ""},         {"a/b", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    std::string name = c.given, why;
    EXPECT_EQ(admin::CheckAreaName(name, why), !c.stored.empty()) << why;
    if (!c.stored.empty()) {
      EXPECT_EQ(name, c.stored);
    }
  }
}

// Runs changes in process on the installation under root_ and reads the result back from the files
// themselves, so a report from ChangeArea is never the only evidence. Change and Refused run a
// request, the helpers below them look at what it left, and ExpectSound ties the area file to its
// index.
class AreaChangeTest : public BbsTest {
 protected:
  // Sets only what every operation shares; like, dir, files, force and dryRun keep their defaults
  // until a test changes them on the returned request.
  AreaRequest Request(admin::AreaOperation op, const std::string& name, const std::string& newName = "") {
    AreaRequest q;
    q.operation = op;
    q.home = root_;
    q.name = name;
    q.newName = newName;
    return q;
  }
  // For changes that must succeed. A failure is recorded with its error text but does not stop the
  // test, so the returned report may then be incomplete.
  AreaChangeReport Change(const AreaRequest& q) {
    AreaChangeReport rep;
    std::string error;
    EXPECT_TRUE(admin::ChangeArea(q, rep, error)) << error;
    ResetAllUnits();
    return rep;
  }
  // For changes that must be refused; the error text is returned for the caller to search. Every
  // call runs the request anew.
  std::string Refused(const AreaRequest& q) {
    AreaChangeReport rep;
    std::string error;
    EXPECT_FALSE(admin::ChangeArea(q, rep, error));
    ResetAllUnits();
    return error;
  }

  // Holds a record file open for one scope, so that a helper cannot leave it open for the next
  // change.
  struct Opened {
    RecordFile f;
    explicit Opened(const std::string& path) {
      InitRecordFile(f);
      SetRecordFilePath(f, path);
      // An ASSERT cannot be used here: it returns from the function, which a constructor does not
      // allow.
      EXPECT_TRUE(OpenRecordFile(f)) << path;
    }
    ~Opened() { CloseRecordFile(f); }
  };
  std::string AreaFile() const { return File("FILEDIR.VT2"); }
  std::vector<admin::Area> Areas() {
    Opened a(AreaFile());
    // The result is built before the destructor of a closes the file, so the returned areas do not
    // depend on the open file.
    return admin::ReadAreas(a.f);
  }
  // Joins the names with single blanks in the order ReadAreas gives them, so one string comparison
  // checks both which areas exist and their order. A board without areas gives "".
  std::string Names() {
    std::string s;
    for (const admin::Area& a : Areas()) s += (s.empty() ? "" : " ") + a.name;
    return s;
  }
  // Returns the raw bytes of one record by number, whether or not the record is in use; the remove
  // test reads a freed record this way.
  std::string Record(RecordNumber r) {
    Opened a(AreaFile());
    uint8_t rec[AreaRecordView::kSize];
    ReadRecord(a.f, r, rec);
    return std::string(reinterpret_cast<char*>(rec), sizeof rec);
  }
  // The area file is sound and its index, rebuilt at once, names every area.
  void ExpectSound() {
    Opened a(AreaFile());
    CheckOptions o;
    o.treeCompare = AreaCompare;
    o.checkList = false;
    const CheckReport report = CheckRecordFile(a.f, o);
    // Each problem becomes a failure of its own, so a broken file shows all of them in one run.
    for (const std::string& p : report.problems) ADD_FAILURE() << p;
    const std::vector<admin::Area> areas = admin::ReadAreas(a.f);
    const std::string index = ReadFileBytes(File("FILEDIR.SQX"));
    // The index holds 16 bytes for each area, 48 for three areas. The size is asserted because the
    // loop cuts entries out by position; the assertion leaves only this helper, and the calling
    // test goes on.
    ASSERT_EQ(index.size(), areas.size() * 16);
    // Entry i must belong to area i, so the index has to be in the same order as ReadAreas. Only
    // the first 11 bytes of an entry are compared, with those built from the record number and
    // name; the last 5 are left out.
    for (size_t i = 0; i < areas.size(); ++i)
      EXPECT_EQ(index.substr(i * 16, 11), IndexEntry(uint16_t(areas[i].record), areas[i].name).substr(0, 11));
    // This is the intent file that a change keeps while it is under way. If it were still here,
    // the next area command would take the change for unfinished.
    EXPECT_FALSE(FileExists(File("FILEDIR.FWI")));
    // The index must be written after the area file, as one older than the file it describes would
    // not count as fresh.
    EXPECT_GE(Modified(File("FILEDIR.SQX")), Modified(AreaFile()));
  }
};

TEST_F(AreaChangeTest, AddOnABoardWithoutAreasIsUsableAtOnce) {
  Build({.noAreas = true});
  EXPECT_EQ(Names(), "");
  EXPECT_FALSE(fs::exists(root_ + "/areas"));
  const AreaChangeReport rep = Change(Request(admin::kAreaAdd, "uploads"));
  EXPECT_EQ(rep.name, "UPLOADS");
  EXPECT_EQ(rep.record, 1);
  EXPECT_EQ(rep.likeArea, "");
  const std::string dir = root_ + "/areas/UPLOADS/", files = root_ + "/files/UPLOADS/";
  EXPECT_EQ(rep.directoryPath, dir);
  EXPECT_EQ(rep.filesPath, files);
  EXPECT_EQ(Names(), "UPLOADS");
  ExpectSound();
  // The record: name and path, every other byte zero (no area to copy from).
  const std::string record = Record(1);
  EXPECT_EQ(ConstAreaRecordView(reinterpret_cast<const uint8_t*>(record.data())).path(), dir);
  // Name and path take up the first 87 bytes of the 160. The remaining 73 are what an add copies
  // from another area, and here there is none.
  EXPECT_EQ(record.substr(87), std::string(160 - 87, '\0'));
  // An empty directory pair laid out as the builder lays one out.
  const std::string vt2 = ReadFileBytes(dir + "UPLOADS.VT2"), edf = ReadFileBytes(dir + "UPLOADS.EDF");
  // 12 bytes of file header and one directory header of 256 make 268, which is also the whole
  // length of a file without entries. The .EDF below follows the same sum with a header of 128: 12
  // + 128 = 140.
  ASSERT_EQ(vt2.size(), 268u);
  EXPECT_EQ(vt2.substr(0, 12), U16(10) + U16(256) + I32(268) + I32(0));
  EXPECT_EQ(ConstDirectoryHeaderView(reinterpret_cast<const uint8_t*>(vt2.data()) + 12).filesPath(), files);
  EXPECT_EQ(edf, U16(10) + U16(256) + I32(140) + I32(0) + std::string(128, '\0'));
  EXPECT_TRUE(fs::is_directory(files));
  // The .VT2 is first made under the name .VT$; once the add is done, that name must be gone.
  EXPECT_FALSE(fs::exists(dir + "UPLOADS.VT$"));

  // fileward's own path: the list finds it and its directory opens.
  ScopedCwd here(root_);
  dos_.ClearNotes();
  LoadAll();
  ASSERT_TRUE(OpenAreaList(kFileDirectories));
  const uint8_t* area = FindArea("UPLOADS", kFileDirectories);
  // Asserted rather than expected, because the next line reads the record through this pointer.
  ASSERT_NE(area, nullptr);
  ASSERT_TRUE(OpenDirectory(ConstAreaRecordView(area).path(), ConstAreaRecordView(area).name(), true));
  EXPECT_EQ(FilesPath(), files);
  EXPECT_EQ(dos_.out.find("Please wait"), std::string::npos);  // the index was fresh
}

TEST_F(AreaChangeTest, AddCopiesTheBbsBytesOfTheRecord) {
  Build();
  std::vector<admin::Area> areas = Areas();  // GAMES, UPLOADS, UTILS
  ASSERT_EQ(areas.size(), 3u);
  // Bytes of the BBS in GAMES and UTILS (attribute at 108, flags at 110).
  std::string games, utils;
  // Each byte holds its own offset in GAMES and 255 minus the offset in UTILS: byte 108 is 108 in
  // one and 147 in the other. The two patterns agree at no offset, since that would need 127.5, so
  // a copied record shows which area it came from.
  for (int i = 87; i < 160; ++i) {
    games += char(i);
    utils += char(255 - i);
  }
  const int32_t dataOffset = 12 + 128;
  // Record numbers start at 1 and records are 160 bytes long, so byte 87 of record 1 lies at 140 +
  // 0 + 87 = 227 and that of record 3 at 140 + 320 + 87 = 547.
  PatchBytes(AreaFile(), dataOffset + (areas[0].record - 1) * 160 + 87, games);
  PatchBytes(AreaFile(), dataOffset + (areas[2].record - 1) * 160 + 87, utils);

  AreaRequest like = Request(admin::kAreaAdd, "NEW");
  like.like = "utils";
  const AreaChangeReport a = Change(like);
  EXPECT_EQ(a.likeArea, "UTILS");
  EXPECT_EQ(Record(a.record).substr(87), utils);
  // No area to copy from is named here, so the add chooses one itself. NEW with the bytes of UTILS
  // exists by now, but GAMES still comes first by name.
  const AreaChangeReport b = Change(Request(admin::kAreaAdd, "OTHER"));
  EXPECT_EQ(b.likeArea, "GAMES");  // the first in name order
  EXPECT_EQ(Record(b.record).substr(87), games);
  EXPECT_EQ(Names(), "GAMES NEW OTHER UPLOADS UTILS");
  // The directory header starts with the record's attribute and flags, so
  // opening the directory keeps the index entry as it is.
  const std::string vt2 = ReadFileBytes(root_ + "/areas/OTHER/OTHER.VT2");
  // The directory header begins after the 12 bytes of file header.
  const ConstDirectoryHeaderView h(reinterpret_cast<const uint8_t*>(vt2.data()) + 12);
  EXPECT_EQ(h.attribute(), uint8_t(108));
  // The flags are four bytes, lowest first. Bytes 110 to 113 of GAMES hold their own offsets,
  // which gives 0x71706F6E.
  EXPECT_EQ(h.flags(), uint32_t(110 | 111 << 8 | 112 << 16 | 113u << 24));
  ExpectSound();
}

// One folder is prepared with an obstacle for each kind of refusal, and the requests then run one
// after another on it. That only works because a refusal leaves no trace; a request that changed
// something would also spoil the cases after it.
TEST_F(AreaChangeTest, RefusalsChangeNoByte) {
  Build({.sampleEntries = true});
  fs::create_directories(root_ + "/elsewhere");
  WriteFileBytes(root_ + "/elsewhere/NEW.VT2", "someone's file");
  // Only one file of the pair is present under the new name. That must be enough to refuse the
  // rename to PLAY.
  WriteFileBytes(root_ + "/areas/GAMES/PLAY.EDF", "left over");
  struct Case {
    const char* what;
    AreaRequest q;
    const char* says;
  };
  auto q = [&](admin::AreaOperation op, const std::string& a, const std::string& b = "") {
    return Request(op, a, b);
  };
  AreaRequest taken = q(admin::kAreaAdd, "games");
  AreaRequest existingFile = q(admin::kAreaAdd, "NEW");
  // dir names the folder that takes the directory files itself, with no folder of the area's name
  // added below it, so NEW.VT2 there is in the way.
  existingFile.dir = root_ + "/elsewhere";
  AreaRequest longPath = q(admin::kAreaAdd, "NEW");
  // The last folder name alone uses up all 60 characters, so the path is too long wherever root_
  // lies.
  longPath.files = root_ + "/" + std::string(60, 'x');
  AreaRequest noLike = q(admin::kAreaAdd, "NEW");
  noLike.like = "NOSUCH";
  const Case cases[] = {
      {"add of a name in use", taken, "an area named GAMES exists already"},
      {"add over a file", existingFile, "NEW.VT2 exists already"},
      {"add with a long path", longPath, "at most 60 fit"},
      {"add like no area", noLike, "no area named 'NOSUCH' to copy from"},
      {"rename of no area", q(admin::kAreaRename, "NOSUCH", "X"), "no area named 'NOSUCH'"},
      {"rename onto an area", q(admin::kAreaRename, "GAMES", "utils"), "an area named UTILS exists already"},
      {"rename onto a file", q(admin::kAreaRename, "GAMES", "PLAY"), "PLAY.EDF exists already"},
      {"rename to no name", q(admin::kAreaRename, "GAMES", "A.B"), "cannot be an area name"},
      {"remove of no area", q(admin::kAreaRemove, "NOSUCH"), "no area named 'NOSUCH'"},
      {"remove with entries", q(admin::kAreaRemove, "games"), "GAMES still holds 3 entries"},
  };
  // Taken after the obstacles are in place, so that they count as part of the unchanged state.
  const auto before = Snapshot(root_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The text after << is evaluated only if the check fails, so the request normally runs once
    // for each case.
    EXPECT_NE(Refused(c.q).find(c.says), std::string::npos) << Refused(c.q);
    EXPECT_EQ(Snapshot(root_), before);
  }
  // A balance journal left behind by a killed run.
  WriteFileBytes(JournalPath(root_ + "/areas/GAMES/GAMES.VT2"), "FWJ1");
  const auto withJournal = Snapshot(root_);
  // With a journal beside GAMES.VT2 the entry file may be half changed, so the rename is refused
  // and names the command that completes it. The journal must stay for that command, which the
  // snapshot below confirms.
  EXPECT_NE(Refused(q(admin::kAreaRename, "GAMES", "NEWNAME")).find("'fwadmin sync GAMES' finishes it"),
            std::string::npos);
  EXPECT_EQ(Snapshot(root_), withJournal);
}

TEST_F(AreaChangeTest, DryRunsChangeNoByteAndSayWhatWouldChange) {
  Build({.sampleEntries = true});
  // Times are compared here as well: a dry run may not even write a file back unchanged.
  const auto before = SnapshotWithTimes(root_);
  AreaRequest add = Request(admin::kAreaAdd, "new");
  add.dryRun = true;
  AreaChangeReport a = Change(add);
  // The report lists the .EDF before the .VT2. An add also makes them in that order, as the
  // half-done add further down shows.
  EXPECT_EQ(a.made, (std::vector<std::string>{root_ + "/areas/NEW/NEW.EDF", root_ + "/areas/NEW/NEW.VT2"}));
  EXPECT_EQ(a.madeFolders, (std::vector<std::string>{root_ + "/areas/NEW/", root_ + "/files/NEW/"}));
  AreaRequest rename = Request(admin::kAreaRename, "games", "play");
  rename.dryRun = true;
  AreaChangeReport r = Change(rename);
  EXPECT_EQ(r.moved.size(), 2u);
  // A rename changes the names of the files only; the folder stays areas/GAMES, and so does the
  // path stored in the record.
  EXPECT_EQ(r.moved[0], std::make_pair(root_ + "/areas/GAMES/GAMES.VT2", root_ + "/areas/GAMES/PLAY.VT2"));
  AreaRequest remove = Request(admin::kAreaRemove, "utils");
  remove.dryRun = true;
  // UTILS holds entries, and without force the removal would be refused before there was anything
  // to report.
  remove.force = true;
  AreaChangeReport m = Change(remove);
  EXPECT_EQ(m.entries, 2);
  // rfind from position 0 is a test for a prefix. What follows "UTILS-" is left open, as the test
  // cannot know it beforehand.
  EXPECT_EQ(m.aside.rfind(root_ + "/removed/UTILS-", 0), 0u);
  EXPECT_EQ(SnapshotWithTimes(root_), before);
}

TEST_F(AreaChangeTest, RenameKeepsEntriesAndDescriptionsByteForByte) {
  Build({.sampleEntries = true});
  const std::string dir = root_ + "/areas/GAMES/";
  const std::string vt2 = ReadFileBytes(dir + "GAMES.VT2"), edf = ReadFileBytes(dir + "GAMES.EDF");
  // GAMES is first by name before the change and PLAY is first after it, so index 0 means the same
  // area in both reads.
  const RecordNumber games = Areas()[0].record;
  const AreaChangeReport rep = Change(Request(admin::kAreaRename, "Games", "play"));
  EXPECT_EQ(rep.record, games);
  EXPECT_EQ(Names(), "PLAY UPLOADS UTILS");
  EXPECT_EQ(ReadFileBytes(dir + "PLAY.VT2"), vt2);
  EXPECT_EQ(ReadFileBytes(dir + "PLAY.EDF"), edf);
  EXPECT_FALSE(FileExists(dir + "GAMES.VT2"));
  EXPECT_FALSE(FileExists(dir + "GAMES.EDF"));
  EXPECT_EQ(Areas()[0].record, games);
  ExpectSound();
  // From here the renamed area is opened by the board's own route, which shows that the index, the
  // record and the file names agree.
  ScopedCwd here(root_);
  LoadAll();
  ASSERT_TRUE(OpenAreaList(kFileDirectories));
  const uint8_t* area = FindArea("PLAY", kFileDirectories);
  ASSERT_NE(area, nullptr);
  const ConstAreaRecordView view(area);
  ASSERT_TRUE(OpenDirectory(view.path(), view.name(), true));
  uint8_t entry[FileEntryView::kSize];
  EXPECT_NE(FindEntry("GAME1.ZIP", entry), 0);
}

TEST_F(AreaChangeTest, RemoveMovesTheDirectoryAsideAndNeverGivesItsRecordAway) {
  Build({.sampleEntries = true});
  const std::string dir = root_ + "/areas/UTILS/";
  const std::string vt2 = ReadFileBytes(dir + "UTILS.VT2"), edf = ReadFileBytes(dir + "UTILS.EDF");
  const auto files = Snapshot(root_ + "/files");
  // UTILS is the last of the three areas by name. Its record number is kept because the area can
  // no longer be looked up by name after the removal.
  const RecordNumber utils = Areas()[2].record;
  AreaRequest q = Request(admin::kAreaRemove, "utils");
  q.force = true;
  const AreaChangeReport rep = Change(q);
  EXPECT_EQ(rep.entries, 2);
  EXPECT_EQ(Names(), "GAMES UPLOADS");
  EXPECT_EQ(ReadFileBytes(rep.aside + "UTILS.VT2"), vt2);
  EXPECT_EQ(ReadFileBytes(rep.aside + "UTILS.EDF"), edf);
  EXPECT_FALSE(FileExists(dir + "UTILS.VT2"));
  EXPECT_EQ(Snapshot(root_ + "/files"), files);  // the files stay
  // The record is free, keeps its name and path, and is on no free chain.
  const std::string record = Record(utils);
  const ConstAreaRecordView view(reinterpret_cast<const uint8_t*>(record.data()));
  // A first byte of 255 marks the record as free; the name and path behind it are left alone.
  EXPECT_EQ(uint8_t(record[0]), 255);
  EXPECT_EQ(view.name(), "UTILS");
  EXPECT_EQ(view.path(), dir);
  ExpectSound();
  // Three adds follow, the last under the removed name itself, and none may be given the old
  // record. Adding UTILS again also shows that its former folder holds no file in the way.
  for (const char* name : {"NEW1", "NEW2", "UTILS"}) {
    const AreaChangeReport added = Change(Request(admin::kAreaAdd, name));
    EXPECT_NE(added.record, utils) << name;
  }
  ExpectSound();
  EXPECT_EQ(Names(), "GAMES NEW1 NEW2 UPLOADS UTILS");
}

// Where the folder of removed areas lies on another file system (a rename
// into it fails), the directory files are copied, synced and deleted; a
// copy cut short by a failure is made again whole by the next command.
TEST_F(AreaChangeTest, AMoveAsideAcrossFileSystemsCopiesTheFiles) {
  struct OtherDevice : ForwardingDos {
    explicit OtherDevice(DosServices& inner) : ForwardingDos(inner) {}
    bool failWrites = false;
    // Only a move from outside into /removed/ fails. A rename inside that folder still works,
    // since the finished copy has to change from its .part name to its final one.
    int Rename(const std::string& a, const std::string& b) override {
      const bool into = b.find("/removed/") != std::string::npos && a.find("/removed/") == std::string::npos;
      return into ? 17 : ForwardingDos::Rename(a, b);  // "not the same device"
    }
    int part = -1;  // the handle of the copy being made
    // Remembers the handle of the .part file so that Write can fail for the copy alone, while
    // writes to all other files go through.
    int CreateNew(const std::string& p, int& h) override {
      const int rc = ForwardingDos::CreateNew(p, h);
      if (rc == kDosOk && EndsWith(p, ".part")) part = h;
      return rc;
    }
    int Write(int h, int64_t pos, const void* b, uint32_t n) override {
      return failWrites && h == part ? kDosWriteFault : ForwardingDos::Write(h, pos, b, n);
    }
  } other(dos_);
  Build({.sampleEntries = true});
  const std::string dir = root_ + "/areas/GAMES/";
  const std::string vt2 = ReadFileBytes(dir + "GAMES.VT2"), edf = ReadFileBytes(dir + "GAMES.EDF");
  AreaRequest q = Request(admin::kAreaRemove, "GAMES");
  q.force = true;
  // Put in place only after the build and the first reads, and taken out again before other goes
  // out of scope.
  SetDos(&other);
  other.failWrites = true;  // the copy of GAMES.VT2 fails
  AreaChangeReport rep;
  std::string error;
  EXPECT_FALSE(admin::ChangeArea(q, rep, error));
  EXPECT_NE(error.find("cannot move " + dir + "GAMES.VT2"), std::string::npos) << error;
  ResetAllUnits();
  EXPECT_EQ(ReadFileBytes(dir + "GAMES.VT2"), vt2);  // the original stays until the copy is whole
  // The area is still listed, as its record is given up only after its files have been moved.
  EXPECT_EQ(Names(), "GAMES UPLOADS UTILS");
  other.failWrites = false;
  // The same request now completes the intent left by the first try. The area is gone by then, and
  // the command reports the finished change instead of saying that there is no such area.
  const AreaChangeReport done = Change(q);
  SetDos(&dos_);
  EXPECT_EQ(done.finished, "area remove GAMES");
  EXPECT_EQ(Names(), "UPLOADS UTILS");
  EXPECT_EQ(ReadFileBytes(done.aside + "GAMES.VT2"), vt2);
  EXPECT_EQ(ReadFileBytes(done.aside + "GAMES.EDF"), edf);
  EXPECT_FALSE(FileExists(dir + "GAMES.VT2"));
  EXPECT_FALSE(FileExists(done.aside + "GAMES.VT2.part"));
  ExpectSound();
}

// A change that failed midway leaves its intent; the next area command
// finishes it first, and the same command run again reports it done.
TEST_F(AreaChangeTest, AChangeLeftHalfDoneIsFinishedByTheNextOne) {
  Build();
  // Refusing this one file stops the add between two steps: the .EDF has been made, but there is
  // no .VT2 yet and no area record.
  dos_.refuseCreate = "NEW.VT$";
  AreaChangeReport rep;
  std::string error;
  EXPECT_FALSE(admin::ChangeArea(Request(admin::kAreaAdd, "NEW"), rep, error));
  EXPECT_NE(error.find("the next area command finishes the change"), std::string::npos) << error;
  ResetAllUnits();
  dos_.refuseCreate.clear();
  EXPECT_TRUE(FileExists(File("FILEDIR.FWI")));
  EXPECT_TRUE(FileExists(root_ + "/areas/NEW/NEW.EDF"));
  EXPECT_EQ(Names(), "GAMES UPLOADS UTILS");

  AreaRequest dry = Request(admin::kAreaRename, "GAMES", "PLAY");
  // A dry run names the change that is waiting but must not finish it, so the intent file is still
  // there afterwards.
  dry.dryRun = true;
  EXPECT_EQ(Change(dry).finished, "area add NEW");
  EXPECT_TRUE(FileExists(File("FILEDIR.FWI")));

  // The pending add is completed first and the rename follows in the same command, so both show in
  // the names.
  const AreaChangeReport renamed = Change(Request(admin::kAreaRename, "GAMES", "PLAY"));
  EXPECT_EQ(renamed.finished, "area add NEW");
  EXPECT_EQ(Names(), "NEW PLAY UPLOADS UTILS");
  ExpectSound();

  // The same command again after a failure: done, not refused.
  dos_.refuseCreate = "OTHER.VT$";
  EXPECT_FALSE(admin::ChangeArea(Request(admin::kAreaAdd, "OTHER"), rep, error));
  ResetAllUnits();
  dos_.refuseCreate.clear();
  // Finishing the intent creates OTHER, after which a plain add would find the name in use. The
  // command has to see that the finished change was the one asked for.
  const AreaChangeReport again = Change(Request(admin::kAreaAdd, "OTHER"));
  EXPECT_EQ(again.finished, "area add OTHER");
  EXPECT_EQ(again.name, "OTHER");
  EXPECT_EQ(Names(), "NEW OTHER PLAY UPLOADS UTILS");
  ExpectSound();
}

// An installation whose data path is a DOS drive path stores the new
// area's paths in that form too.
TEST_F(AreaChangeTest, StoredPathsTakeTheInstallationsForm) {
  Build({.noAreas = true});
  ScopedEnv drive("VTBBS_DRIVE_C", temp_.path().c_str());
  std::string config = ReadFileBytes(File("CONFIG.VT2"));
  // The view writes into the bytes of config directly, so the string can be written back as it is.
  ConfigView(reinterpret_cast<uint8_t*>(config.data())).setDataPath("C:\\BBS\\");
  WriteFileBytes(File("CONFIG.VT2"), config);
  AreaRequest q = Request(admin::kAreaAdd, "GAMES");
  // Given as a host path. It lies below the drive's folder and can therefore be stored as a DOS
  // path, with its lower case kept and a closing backslash added.
  q.files = root_ + "/pub/games";
  const AreaChangeReport rep = Change(q);
  EXPECT_EQ(rep.directoryPath, "C:\\BBS\\areas\\GAMES\\");
  EXPECT_EQ(rep.filesPath, "C:\\BBS\\pub\\games\\");
  EXPECT_TRUE(FileExists(root_ + "/areas/GAMES/GAMES.VT2"));
  EXPECT_TRUE(fs::is_directory(root_ + "/pub/games"));
  AreaRequest outside = Request(admin::kAreaAdd, "OTHER");
  // /tmp is not below the folder of drive C:, so it has no DOS form to store, and the add asks for
  // one instead.
  outside.dir = "/tmp";
  EXPECT_NE(Refused(outside).find("give --dir as a DOS path"), std::string::npos);
}

}  // namespace
}  // namespace fw::test
