// Area lists: index rebuild and reuse by time stamp, lookups by name, the
// attribute sync and the close rules.
#include <gtest/gtest.h>

#include "recfile/tree.h"
#include "tests/bbsdata/bbs_fixture.h"

namespace fw::test {
namespace {

class AreaListTest : public BbsTest {
 protected:
  std::string Index() { return ReadFileBytes(File("FILEDIR.SQX")); }

  // Replaces FILEDIR.VT2 by one holding `names` as records 1, 2, ... in
  // that order, linked into a tree by name.
  void WriteAreas(const std::vector<std::string>& names) {
    RecordFile f;
    InitRecordFile(f);
    SetRecordFilePath(f, File("FILEDIR.VT2"));
    SetRecordLayout(f, AreaRecordView::kSize, 128);
    ASSERT_TRUE(CreateRecordFile(f, 0));
    RecordNumber n = 0;
    for (const std::string& name : names) {
      uint8_t record[AreaRecordView::kSize] = {};
      AreaRecordView(record).setName(name);
      AreaRecordView(record).setPath(DataPath());
      AreaRecordView(record).setAttribute(static_cast<uint8_t>(n + 1));
      RecordNumber r = 0;
      ASSERT_TRUE(TreeInsert(f, record, AreaCompare, ++n, r));
      ASSERT_EQ(r, n);
    }
    CloseRecordFile(f);
  }
  // An index file, fresh for the area file.
  void WriteIndex(const std::string& bytes) {
    WriteFileBytes(File("FILEDIR.SQX"), bytes);
    SetModified(File("FILEDIR.VT2"), EvenPast(3));
  }
  std::vector<std::string> EntryNames() {
    std::vector<std::string> out;
    for (int32_t k = 1; k <= AreaCount(kFileDirectories); ++k) {
      AreaIndexEntry e;
      GetAreaEntry(k, kFileDirectories, e);
      out.push_back(AreaEntryName(e));
    }
    return out;
  }
  std::string FoundName(const std::string& query) {
    const uint8_t* r = FindArea(query, kFileDirectories);
    return r ? ConstAreaRecordView(r).name() : "(none)";
  }
  void Open() {
    ASSERT_TRUE(OpenAreaList(kFileDirectories));
  }
};

TEST_F(AreaListTest, FirstOpenRebuildsInNameOrderAndTheNextOneLoadsSilently) {
  Build();
  LoadAll();
  Open();
  EXPECT_EQ(dos_.out, "Please wait");
  EXPECT_EQ(AreaCount(kFileDirectories), 3);
  EXPECT_EQ(EntryNames(), (std::vector<std::string>{"GAMES", "UPLOADS", "UTILS"}));
  EXPECT_EQ(Index(), IndexEntry(2, "GAMES") + IndexEntry(1, "UPLOADS") + IndexEntry(3, "UTILS"));
  // Written under another name and moved into place whole.
  EXPECT_EQ(dos_.CreatesOf("FILEDIR.SQX"), 0);
  const std::string temp = ProcessFileName("FD", "SQ$");  // this process's own name
  EXPECT_EQ(temp.size(), 12u);
  EXPECT_EQ(dos_.renames, std::vector<std::string>{DataPath() + temp + " -> " + DataPath() +
                                                   "FILEDIR.SQX"});
  EXPECT_FALSE(FileExists(File(temp)));
  CloseAreaList(kFileDirectories);

  for (int run = 0; run < 3; ++run) {
    dos_.ClearNotes();
    Open();
    EXPECT_EQ(dos_.out, "") << run;
    EXPECT_EQ(EntryNames(), (std::vector<std::string>{"GAMES", "UPLOADS", "UTILS"}));
    CloseAreaList(kFileDirectories);
    EXPECT_TRUE(dos_.creates.empty()) << run;
  }
}

TEST_F(AreaListTest, IndexIsFreshUnlessOlderThanTheAreaFile) {
  Build();
  LoadAll();
  const time_t t = EvenPast();
  struct Case {
    const char* what;
    time_t area, index;
    bool rebuilds;
  } cases[] = {
      {"index newer", t, t + 60, false},
      {"same second", t, t, false},
      {"same two-second step", t + 1, t, false},
      {"area file touched later", t + 2, t, true},
      {"area file a day later", t + 86400, t, true},
  };
  Open();  // writes the index
  CloseAreaList(kFileDirectories);
  for (const Case& c : cases) {
    SetModified(File("FILEDIR.VT2"), c.area);
    SetModified(File("FILEDIR.SQX"), c.index);
    dos_.ClearNotes();
    Open();
    EXPECT_EQ(dos_.out, c.rebuilds ? "Please wait" : "") << c.what;
    EXPECT_EQ(AreaCount(kFileDirectories), 3) << c.what;
    CloseAreaList(kFileDirectories);
  }
}

TEST_F(AreaListTest, ClosingReStampsAnIndexThatStillDescribesTheAreaFile) {
  Build();
  LoadAll();
  Open();
  CloseAreaList(kFileDirectories);
  const time_t t = EvenPast();
  SetModified(File("FILEDIR.SQX"), t);
  SetModified(File("FILEDIR.VT2"), t);
  Open();
  EXPECT_EQ(dos_.out, "Please wait");  // from the first open only
  // The area file changes on disk while the list is open.
  SetModified(File("FILEDIR.VT2"), t + 600);
  const std::string before = Index();
  CloseAreaList(kFileDirectories);
  EXPECT_EQ(Modified(File("FILEDIR.SQX")), t + 600);
  EXPECT_EQ(Index(), before);
  dos_.ClearNotes();
  Open();
  EXPECT_EQ(dos_.out, "");
}

TEST_F(AreaListTest, EmptyTreeGivesAnEmptyIndex) {
  Build();
  WriteAreas({});
  LoadAll();
  Open();
  EXPECT_EQ(dos_.out, "Please wait");
  EXPECT_EQ(AreaCount(kFileDirectories), 0);
  EXPECT_TRUE(FileExists(File("FILEDIR.SQX")));
  EXPECT_EQ(Index(), "");
  EXPECT_EQ(FindArea("GAMES", kFileDirectories), nullptr);
  CloseAreaList(kFileDirectories);
  dos_.ClearNotes();
  Open();
  EXPECT_EQ(dos_.out, "");
}

TEST_F(AreaListTest, FindAreaTriesExactThenPrefixThenSubstring) {
  Build();
  WriteAreas({"QBCD", "ABD", "ABC", "ZED", "ABCDEF"});
  LoadAll();
  Open();
  ASSERT_EQ(EntryNames(), (std::vector<std::string>{"ABC", "ABCDEF", "ABD", "QBCD", "ZED"}));
  struct Case {
    std::string query, found;
  } cases[] = {
      {"abc", "ABC"},    // exact, case-blind for a to z
      {"ABCDEF", "ABCDEF"},
      {"AB", "ABC"},     // the first entry that starts with it
      {"ABCD", "ABCDEF"},
      {"ZE", "ZED"},
      {"BCD", "ABCDEF"},  // the first entry that contains it
      {"ED", "ZED"},
      {"", "ABC"},       // the prefix pass takes the first entry
      {"ed", "(none)"},  // the later passes are case-sensitive
      {"NOSUCH", "(none)"},
  };
  for (const Case& c : cases) EXPECT_EQ(FoundName(c.query), c.found) << c.query;
}

TEST_F(AreaListTest, PrefixPassPrefersALaterExactEntry) {
  Build();
  WriteAreas({"ABCD", "ABC", "ZZZ"});
  LoadAll();
  // An index in another order, where the binary search misses ABC.
  WriteIndex(IndexEntry(1, "ABCD") + IndexEntry(3, "ZZZ") + IndexEntry(2, "ABC"));
  Open();
  EXPECT_EQ(dos_.out, "");
  const uint8_t* r = FindArea("ABC", kFileDirectories);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(ConstAreaRecordView(r).name(), "ABC");
  EXPECT_EQ(ConstAreaRecordView(r).attribute(), 2);  // record 2 itself
}

TEST_F(AreaListTest, EntriesWithoutARecordAreNeverReturned) {
  Build();
  WriteAreas({"ABC", "ABCD"});
  LoadAll();
  WriteIndex(IndexEntry(0, "ABC") + IndexEntry(2, "ABCD"));
  Open();
  EXPECT_EQ(FoundName("ABC"), "(none)");  // the exact step takes the empty entry
  EXPECT_EQ(FoundName("AB"), "ABCD");     // the prefix pass skips it
  EXPECT_EQ(FoundName("BC"), "ABCD");
}

TEST_F(AreaListTest, RepeatedLookupIsServedFromTheCache) {
  Build();
  LoadAll();
  Open();
  const uint8_t* first = FindArea("GAMES", kFileDirectories);
  ASSERT_NE(first, nullptr);
  dos_.ClearNotes();
  EXPECT_EQ(FindArea("GAMES", kFileDirectories), first);
  EXPECT_TRUE(dos_.reads.empty());
  EXPECT_EQ(FoundName("UTILS"), "UTILS");
  EXPECT_FALSE(dos_.reads.empty());
  EXPECT_EQ(FindArea("UTILS", kSubboards), nullptr);  // another kind, not open
}

TEST_F(AreaListTest, SyncAreaEntryWritesTheIndexOnlyWhenSomethingChanged) {
  Build();
  LoadAll();
  Open();
  CloseAreaList(kFileDirectories);
  // Same attribute and flags: nothing to write at close.
  Open();
  dos_.ClearNotes();
  SyncAreaEntry("UPLOADS", 0, 0);
  CloseAreaList(kFileDirectories);
  EXPECT_TRUE(dos_.creates.empty());

  // New flags: the entry changes in memory and the file at close.
  Open();
  SyncAreaEntry("uploads", 7, 0x01020304);
  AreaIndexEntry e;
  GetAreaEntry(2, kFileDirectories, e);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(e.bytes), 16), IndexEntry(1, "UPLOADS", 7, 0x01020304));
  CloseAreaList(kFileDirectories);
  EXPECT_EQ(Index(), IndexEntry(2, "GAMES") + IndexEntry(1, "UPLOADS", 7, 0x01020304) +
                         IndexEntry(3, "UTILS"));
  dos_.ClearNotes();
  Open();
  EXPECT_EQ(dos_.out, "");  // still fresh
  SyncAreaEntry("NOSUCH", 7, 0x01020304);
  CloseAreaList(kFileDirectories);
  EXPECT_TRUE(dos_.creates.empty());
}

TEST_F(AreaListTest, TheExitStepClosesAndWritesAChangedList) {
  Build();
  LoadAll();
  const size_t steps = ExitChainLength();
  Open();
  CloseAreaList(kFileDirectories);
  Open();
  EXPECT_EQ(ExitChainLength(), steps + 1);  // registered once, at the first open
  SyncAreaEntry("GAMES", 9, 0);
  RunExitChain(0);
  EXPECT_EQ(Index().substr(0, 16), IndexEntry(2, "GAMES", 9));
}

// An index that looks fresh but disagrees with the area file is rebuilt
// like a stale one, and the rebuilt one is used from then on.
TEST_F(AreaListTest, IndexThatDisagreesWithTheAreaFileIsRebuilt) {
  Build();
  LoadAll();
  const std::string good = IndexEntry(2, "GAMES") + IndexEntry(1, "UPLOADS") + IndexEntry(3, "UTILS");
  struct Case {
    const char* what;
    std::string index;
  } cases[] = {
      {"empty", ""},
      {"cut short by whole entries", good.substr(0, 32)},
      {"cut inside an entry", good.substr(0, 40)},
      {"bytes appended", good + "xyz"},
      {"entries appended", good + IndexEntry(1, "V1") + IndexEntry(2, "V2")},
      {"a record beyond the file", IndexEntry(2, "GAMES") + IndexEntry(4, "UPLOADS") + IndexEntry(3, "UTILS")},
  };
  for (const Case& c : cases) {
    WriteIndex(c.index);
    dos_.ClearNotes();
    Open();
    EXPECT_EQ(dos_.out, "Please wait") << c.what;
    EXPECT_EQ(EntryNames(), (std::vector<std::string>{"GAMES", "UPLOADS", "UTILS"})) << c.what;
    EXPECT_EQ(FoundName("UPLOADS"), "UPLOADS") << c.what;
    CloseAreaList(kFileDirectories);
    EXPECT_EQ(Index(), good) << c.what;
    dos_.ClearNotes();
    Open();
    EXPECT_EQ(dos_.out, "") << c.what;
    CloseAreaList(kFileDirectories);
  }
}

TEST_F(AreaListTest, IndexThatCannotBeWrittenStaysInMemoryAndStale) {
  Build();
  LoadAll();
  Open();
  CloseAreaList(kFileDirectories);
  const time_t t = EvenPast();
  SetModified(File("FILEDIR.SQX"), t);
  SetModified(File("FILEDIR.VT2"), t + 10);
  ResetAllUnits();  // the next run
  LoadAll();
  dos_.refuseCreate = ".SQ$";
  dos_.ClearNotes();
  Open();
  EXPECT_EQ(dos_.out, "Please wait");
  EXPECT_EQ(FoundName("GAMES"), "GAMES");
  CloseAreaList(kFileDirectories);
  // Not re-stamped: the old file does not describe the area file.
  EXPECT_EQ(Modified(File("FILEDIR.SQX")), t);
  dos_.refuseCreate.clear();
  dos_.ClearNotes();
  Open();
  EXPECT_EQ(dos_.out, "Please wait");
}

TEST_F(AreaListTest, IndexThatCannotBeOpenedIsRebuilt) {
  Build();
  LoadAll();
  Open();
  CloseAreaList(kFileDirectories);
  dos_.refuseOpen = "FILEDIR.SQX";
  dos_.ClearNotes();
  Open();
  EXPECT_EQ(dos_.out, "Please wait");
  EXPECT_EQ(EntryNames(), (std::vector<std::string>{"GAMES", "UPLOADS", "UTILS"}));
}

TEST_F(AreaListTest, AReaderOfTheOldIndexNeverSeesAHalfWrittenOne) {
  Build();
  LoadAll();
  const std::string old = IndexEntry(2, "OLDNAME");
  WriteFileBytes(File("FILEDIR.SQX"), old);
  SetModified(File("FILEDIR.SQX"), EvenPast(5));
  int reader = -1;
  ASSERT_EQ(LinuxDos().Open(File("FILEDIR.SQX"), reader), kDosOk);
  Open();  // stale: rebuilt
  EXPECT_EQ(dos_.out, "Please wait");
  char buffer[16] = {};
  EXPECT_EQ(LinuxDos().Read(reader, 0, buffer, 16), kDosOk);
  EXPECT_EQ(std::string(buffer, 16), old);  // the old file is untouched
  LinuxDos().Close(reader);
  EXPECT_EQ(Index().size(), 48u);
}

TEST_F(AreaListTest, WithoutAnAreaFileTheListStaysClosed) {
  Build();
  LoadAll();
  std::filesystem::remove(File("FILEDIR.VT2"));
  EXPECT_FALSE(OpenAreaList(kFileDirectories));
  EXPECT_EQ(AreaCount(kFileDirectories), 0);
  EXPECT_EQ(dos_.out, "");
  EXPECT_FALSE(FileExists(File("FILEDIR.SQX")));
  EXPECT_TRUE(OpenAreaList(kSubboards));  // the sample's empty subboard list
  EXPECT_EQ(AreaCount(kSubboards), 0);
}

// The index's validity rules, as the loader and fwadmin check apply them.
TEST(AreaIndexRules, EachRuleOnItsOwn) {
  uint8_t entries[3 * AreaIndexEntryView::kSize] = {};
  for (int i = 0; i < 3; ++i) AreaIndexEntryView(entries + i * AreaIndexEntryView::kSize).setRecord(uint16_t(i + 1));
  struct Case {
    const char* what;
    int64_t size;
    int32_t treeCount, records;
    bool whole, count;
    int32_t beyond;
  };
  const Case cases[] = {
      {"sound", 48, 3, 3, true, true, 0},
      {"partial entry", 50, 3, 3, false, true, 0},
      {"fewer entries than nodes", 48, 4, 3, true, false, 0},
      {"entry 3 beyond a file of 2 records", 48, 3, 2, true, true, 3},
      {"node count compared as the 16-bit count", 0, 65536, 3, true, true, 0},
  };
  for (const Case& c : cases) {
    const AreaIndexVerdict v = JudgeAreaIndex(c.size, c.treeCount, entries, 3, c.records);
    EXPECT_EQ(v.wholeEntries, c.whole) << c.what;
    EXPECT_EQ(v.countMatches, c.count) << c.what;
    EXPECT_EQ(v.firstBeyond, c.beyond) << c.what;
    EXPECT_EQ(v.valid(), c.whole && c.count && c.beyond == 0) << c.what;
  }
}

}  // namespace
}  // namespace fw::test
