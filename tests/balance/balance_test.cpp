#include <gtest/gtest.h>

#include <ostream>

#include "balance/balancer.h"
#include "balance/rebuild.h"
#include "recfile/tree.h"
#include "tests/balance/balance_fixture.h"

namespace fw::test {
namespace {

using E = FileEntryView;
using B = DescriptionBlockView;
using H = RecordHeadView;

// ---- The validity test ----------------------------------------------------------

struct NameCase {
  const char* name;
  bool removed;
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << '"' << c.name << '"'; }

class EntryNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(EntryNameTest, UnusableNamesAreRemoved) {
  Record e = MakeEntry(GetParam().name, Day{});
  EXPECT_EQ(EntryMustBeRemoved(e.data()), GetParam().removed) << '"' << GetParam().name << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Names, EntryNameTest,
    ::testing::Values(NameCase{"README.TXT", false}, NameCase{"  GAME.ZIP \t", false},
                      NameCase{"\tVERYLONGNAME", false}, NameCase{".ZIP", false},
                      NameCase{"A.B.C", false}, NameCase{"readme.txt", true},
                      NameCase{"README.TXt", true}, NameCase{"", true}, NameCase{" \t ", true},
                      NameCase{"A*.ZIP", true}, NameCase{"A?.ZIP", true},
                      NameCase{"TWO NAMES", true}, NameCase{"ABCDEFGHI.ZI", true},
                      NameCase{"AB.CDEF", true}, NameCase{"A,B.ZIP", true},
                      NameCase{"C:GAME.ZIP", true}, NameCase{"GAME[1].ZIP", true}));

// The stored length byte counts, not the capped read of the field: a name
// stored longer than 12 characters is removed even when its first 12 bytes
// would make a usable name.
class StoredNameLengthTest : public BalanceFixture, public ::testing::WithParamInterface<int> {};

TEST_P(StoredNameLengthTest, NamesStoredLongerThanTwelveAreRemoved) {
  const int length = GetParam();
  Record e = MakeEntry("ABCDEFGH.ZIP", Day{});
  e[FileEntryLayout::kName] = uint8_t(length);  // a damaged length byte
  EXPECT_EQ(EntryMustBeRemoved(e.data()), length > 12);

  // In a balance the entry is freed and chained; the others stay.
  const char* names[] = {"A.ZIP", "B.ZIP", "C.ZIP", "D.ZIP", "E.ZIP", "F.ZIP"};
  for (RecordNumber r = 1; r <= 6; ++r) Put(r, MakeEntry(names[r - 1], Day{}));
  Put(7, e);
  BalanceDirectory();
  EXPECT_EQ(ConstRecordHeadView(Get(7).data()).isFree(), length > 12);
  EXPECT_EQ(TreeCount(Entries()), length > 12 ? 6 : 7);
  EXPECT_EQ(FreeChain(Entries()), length > 12 ? std::vector<RecordNumber>{7} : std::vector<RecordNumber>{});
}

INSTANTIATE_TEST_SUITE_P(Lengths, StoredNameLengthTest, ::testing::Values(12, 13, 40, 255));

// ---- Tree and list ---------------------------------------------------------------

// Records as "NAME@day" (of May 1995), "-" for a free record; the tree as
// name[left|right]; the list from its head as "NAME@day ...".
struct RebuildCase {
  const char* what;
  std::vector<std::string> records;
  std::string tree;
  std::string list;
  int32_t nodes;
  int64_t totalFreeMemory = 0;  // 0: as configured
};
void PrintTo(const RebuildCase& c, std::ostream* os) { *os << c.what; }

class RebuildTest : public BalanceFixture, public ::testing::WithParamInterface<RebuildCase> {
 protected:
  std::string ListText() {
    std::string out;
    for (RecordNumber r : ListRecords()) {
      Record e = Get(r);
      if (!out.empty()) out += ' ';
      out += NameOf(r) + "@" + std::to_string(Entry(e).date().day);
    }
    return out;
  }
};

TEST_P(RebuildTest, BalancedTreeAndDateList) {
  const RebuildCase& k = GetParam();
  RecordNumber r = 0;
  std::vector<RecordNumber> removed;
  for (const std::string& spec : k.records) {
    ++r;
    if (spec == "-") {
      Put(r, FreeRecord());
      continue;
    }
    size_t at = spec.find('@');
    Record e = MakeEntry(spec.substr(0, at), Day{1995, 5, std::stoi(spec.substr(at + 1))});
    // Old links that point anywhere: the rebuild must not follow them.
    RecordHeadView(e.data()).setLeft(999);
    RecordHeadView(e.data()).setNext(r);
    Put(r, e);
    if (EntryMustBeRemoved(e.data())) removed.push_back(r);
  }

  if (k.totalFreeMemory != 0) HostConfig().totalFreeMemory = k.totalFreeMemory;
  ASSERT_FALSE(BalanceRecordFile(Entries(), NameCompare, DateCompare, EntryMustBeRemoved));
  HostConfig() = saved_;
  EXPECT_EQ(TreeShape(TreeRoot(Entries())), k.tree);
  EXPECT_EQ(TreeCount(Entries()), k.nodes);
  EXPECT_EQ(ListText(), k.list);
  for (RecordNumber x : removed) EXPECT_TRUE(Entry(Get(x)).isFree()) << "record " << x;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RebuildTest,
    ::testing::Values(
        RebuildCase{"six", {"B@1", "F@2", "A@3", "E@4", "C@5", "D@6"},
                    "C[A[|B]|E[D|F]]", "D@6 C@5 E@4 A@3 F@2 B@1", 6},
        RebuildCase{"three among free records", {"-", "B@1", "-", "A@3", "-", "C@2"},
                    "B[A|C]", "A@3 C@2 B@1", 3},
        RebuildCase{"seven", {"G@7", "F@6", "E@5", "D@4", "C@3", "B@2", "A@1"},
                    "D[B[A|C]|F[E|G]]", "G@7 F@6 E@5 D@4 C@3 B@2 A@1", 7},
        RebuildCase{"unusable name left out", {"b@1", "F@2", "A@3", "E@4", "C@5", "D@6"},
                    "D[A[|C]|E[|F]]", "D@6 C@5 E@4 A@3 F@2", 5},
        // The second A is refused by the tree but listed by its own date.
        RebuildCase{"equal names", {"A@1", "A@5", "B@3", "C@2", "D@4", "E@6"},
                    "B[A|D[C|E]]", "E@6 A@5 D@4 B@3 C@2 A@1", 5},
        // Eight slots for nine records, no promotion: during the sort the
        // fetch of the pivot record evicts the record fetched just before.
        RebuildCase{"cache short of one record",
                    {"E@1", "G@2", "A@3", "I@4", "D@5", "H@6", "C@7", "B@8", "F@9"},
                    "E[B[A|C[|D]]|G[F|H[|I]]]",
                    "F@9 B@8 C@7 H@6 D@5 I@4 A@3 G@2 E@1",
                    9,
                    kBalanceHeapReserve + 2 * 9 + 8 * 258},
        RebuildCase{"every entry unusable", {"a@1", "-", "b*@1", "-", "@1", "-"}, "", "", 0}),
    [](const auto& info) {
      std::string n = info.param.what;
      for (char& ch : n)
        if (ch == ' ') ch = '_';
      return n;
    });

// ---- Files that are not balanced -------------------------------------------------

struct RefusedCase {
  const char* what;
  int32_t records;
  int64_t largestFreeBlock;  // 0: as configured
  int64_t totalFreeMemory;   // 0: as configured
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.what; }

class RefusedTest : public BalanceFixture, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedTest, InsufficientMemoryAndNothingChanges) {
  const RefusedCase& k = GetParam();
  for (RecordNumber r = 1; r <= k.records; ++r) {
    Record e = MakeEntry(r % 3 == 0 ? "lower.case" : "N" + std::to_string(r), Day{});
    if (r % 4 == 0) RecordHeadView(e.data()).setStatus(H::kFree);
    Put(r, e);
  }
  int32_t first = WriteDescription({"SOME TEXT"});
  if (k.records > 0) {
    Record e = Get(1);
    FileEntryView(e.data()).setLongDescription(first + 1000);  // a broken link stays broken
    Put(1, e);
  }
  CloseDirectory();
  const std::string entriesBefore = ReadFileBytes(tmp_ / "AREA.VT2");
  const std::string blocksBefore = ReadFileBytes(tmp_ / "AREA.EDF");
  OpenExisting("AREA");

  if (k.largestFreeBlock != 0) HostConfig().largestFreeBlock = k.largestFreeBlock;
  if (k.totalFreeMemory != 0) HostConfig().totalFreeMemory = k.totalFreeMemory;
  BalanceDirectory();
  EXPECT_EQ(Output(), "\r\nDirectory File Contains " + std::to_string(k.records) +
                          " Records\r\n\r\n"
                          "Insufficient Memory or file too large for balancing\r\n\r\n");
  CloseDirectory();
  EXPECT_TRUE(ReadFileBytes(tmp_ / "AREA.VT2") == entriesBefore);
  EXPECT_TRUE(ReadFileBytes(tmp_ / "AREA.EDF") == blocksBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedTest,
    ::testing::Values(RefusedCase{"empty", 0, 0, 0}, RefusedCase{"five records", 5, 0, 0},
                      RefusedCase{"one record too many", 16380, 0, 0},
                      RefusedCase{"no block for the items", 10, 39, 0},
                      RefusedCase{"no block for a record", 10, 255, 0},
                      RefusedCase{"five slots", 10, 0, 4096 + 20 + 5 * 258 + 257}),
    [](const auto& info) {
      std::string n = info.param.what;
      for (char& ch : n)
        if (ch == ' ') ch = '_';
      return n;
    });

// The largest file is balanced with every record held in memory: each
// record is read once, although the live entries at its start would have
// been evicted by the end of loading if not every record fitted.
TEST_F(BalanceFixture, LargestFileIsBalancedWithoutEviction) {
  for (RecordNumber r = 1; r <= kMaxBalanceRecords; ++r) {
    Put(r, r <= 40 || r % 1000 == 0 ? MakeEntry("F" + std::to_string(r), Day{1990, 1, 1})
                                    : FreeRecord());
  }
  ASSERT_FALSE(BalanceRecordFile(Entries(), NameCompare, DateCompare, EntryMustBeRemoved));
  EXPECT_EQ(Rebuild().loads, kMaxBalanceRecords);
  EXPECT_EQ(TreeCount(Entries()), 40 + kMaxBalanceRecords / 1000);
  EXPECT_EQ(ListRecords().size(), size_t(40 + kMaxBalanceRecords / 1000));
}

// ---- Description links -------------------------------------------------------------

// Entry 1 owns a chain of three blocks, 1 -> 2 -> 3; the damage is done to
// one field, and the fields are as listed after the balance.
enum class Damage { kEntryLink, kFreeEntryLink, kEntryName, kBlockNext, kBlockFreed };
enum class Text { kWhole, kNone, kUnchecked };

struct MendCase {
  const char* what;
  Damage damage;
  int block;  // 1..3 for block damage
  int32_t value;
  int32_t entryLink;
  std::array<int32_t, 3> next;
  std::array<uint8_t, 3> refCount;
  Text text;
};
void PrintTo(const MendCase& c, std::ostream* os) { *os << c.what; }

class MendTest : public BalanceFixture, public ::testing::WithParamInterface<MendCase> {};

// Three lines of 200 characters that pack to themselves: 603 bytes of
// stream, three blocks.
std::vector<std::string> ThreeBlockText() {
  std::vector<std::string> lines;
  for (int l = 0; l < 3; ++l) {
    std::string s;
    for (int i = 0; i < 200; ++i) s += "QWXZVJKY0123456789"[(i + l) % 18];
    lines.push_back(s);
  }
  return lines;
}

TEST_P(MendTest, LinksAreMended) {
  const MendCase& k = GetParam();
  const std::vector<std::string> text = ThreeBlockText();
  const char* names[] = {"ONE", "TWO", "THREE", "FOUR", "FIVE", "SIX"};
  for (RecordNumber r = 1; r <= 6; ++r) Put(r, MakeEntry(names[r - 1], Day{1995, 5, int(r)}));
  Record e = Get(1);
  ASSERT_EQ(WriteDescription(text), 1);
  ASSERT_EQ(Block(GetBlock(1)).nextBlock(), 2);
  ASSERT_EQ(Block(GetBlock(2)).nextBlock(), 3);
  ASSERT_EQ(Block(GetBlock(3)).nextBlock(), 0);
  const int32_t m = RecordCount(Blocks());
  FileEntryView(e.data()).setLongDescription(1);

  Record blk = GetBlock(k.block);
  switch (k.damage) {
    case Damage::kEntryLink:
      FileEntryView(e.data()).setLongDescription(k.value == 0 ? m + 1 : k.value);
      break;
    case Damage::kFreeEntryLink:
      RecordHeadView(e.data()).setStatus(H::kFree);
      FileEntryView(e.data()).setLongDescription(k.value);
      break;
    case Damage::kEntryName:
      FileEntryView(e.data()).setName("one");
      break;
    case Damage::kBlockNext:
      DescriptionBlockView(blk.data()).setNextBlock(k.value == 0 ? m + 1 : k.value);
      PutBlock(k.block, blk);
      break;
    case Damage::kBlockFreed:
      DescriptionBlockView(blk.data()).setRefCount(DescriptionBlockView::kFreeBlock);
      PutBlock(k.block, blk);
      break;
  }
  Put(1, e);

  BalanceDirectory();
  EXPECT_EQ(Entry(Get(1)).longDescription(), k.entryLink);
  for (int b = 1; b <= 3; ++b) {
    EXPECT_EQ(Block(GetBlock(b)).nextBlock(), k.next[b - 1]) << "block " << b;
    EXPECT_EQ(Block(GetBlock(b)).refCount(), k.refCount[b - 1]) << "block " << b;
  }
  const std::vector<std::string> after = ReadDescription(Entry(Get(1)).longDescription());
  if (k.text == Text::kWhole) {
    EXPECT_EQ(after, text);
  } else if (k.text == Text::kNone) {
    EXPECT_TRUE(after.empty());
  }
  EXPECT_EQ(FreeChain(Blocks()), MarkedFree(Blocks()));
  EXPECT_EQ(FreeChain(Entries()), MarkedFree(Entries()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MendTest,
    ::testing::Values(
        MendCase{"block link above M", Damage::kBlockNext, 3, 0, 1, {2, 3, 0}, {1, 1, 1},
                 Text::kWhole},
        MendCase{"entry link above M", Damage::kEntryLink, 1, 0, 0, {2, 3, 0}, {1, 1, 1},
                 Text::kNone},
        MendCase{"entry link negative", Damage::kEntryLink, 1, -7, 0, {2, 3, 0}, {1, 1, 1},
                 Text::kNone},
        MendCase{"free entry not examined", Damage::kFreeEntryLink, 1, -7, -7, {2, 3, 0},
                 {1, 1, 1}, Text::kUnchecked},
        MendCase{"unusable entry keeps its blocks", Damage::kEntryName, 1, 0, 1, {2, 3, 0},
                 {1, 1, 1}, Text::kUnchecked},
        MendCase{"block link negative ends the chain", Damage::kBlockNext, 2, -5, 1, {2, 0, 0},
                 {1, 1, 1}, Text::kUnchecked},
        MendCase{"block marked free is taken back", Damage::kBlockFreed, 2, 0, 1, {2, 3, 0},
                 {1, 0, 1}, Text::kWhole},
        MendCase{"chain leads back to its start", Damage::kBlockNext, 3, 1, 1, {2, 3, 0},
                 {1, 1, 1}, Text::kWhole},
        MendCase{"block leads to itself", Damage::kBlockNext, 2, 2, 1, {2, 0, 0}, {1, 1, 1},
                 Text::kUnchecked}),
    [](const auto& info) {
      std::string n = info.param.what;
      for (char& ch : n)
        if (ch == ' ') ch = '_';
      return n;
    });

}  // namespace
}  // namespace fw::test

namespace fw::test {
namespace {

// ---- The console and the locks ----------------------------------------------------

class BalanceDirectoryTest : public BalanceFixture {
 protected:
  // Eight records: five usable entries, one with a lower-case name, two
  // free; two one-block descriptions.
  void MakeSmallDirectory() {
    const char* names[] = {"GAME.ZIP", nullptr,   "readme.txt", "ALPHA.ARC",
                           "ZED.LZH",  "MID.ZIP", "BETA.ZIP",   nullptr};
    for (RecordNumber r = 1; r <= 8; ++r) {
      Put(r, names[r - 1] ? MakeEntry(names[r - 1], Day{1995, 5, int(r)}) : FreeRecord());
    }
    for (RecordNumber r : {1, 3}) {
      Record e = Get(r);
      FileEntryView(e.data()).setLongDescription(WriteDescription({"A LINE"}));
      Put(r, e);
    }
    ASSERT_EQ(RecordCount(Blocks()), 16);
  }
};

TEST_F(BalanceDirectoryTest, ConsoleOutputOfOneBalance) {
  MakeSmallDirectory();
  BalanceDirectory();
  const std::string bs5(5, '\b'), bs6(6, '\b');
  const std::string expected =
      "\r\n"
      "Directory File Contains 8 Records\r\n"
      "\r\n"
      "Loading Records:      " + bs5 + "    5\r\n"
      "Sorting...\r\n"
      "Rebuilding Tree:      " + bs5 + "    5\r\n"
      "Sorting...\r\n"
      "Rebuilding List:      " + bs5 + "    5\r\n"
      "\r\n"
      "Rebuilding Free List:       " + bs6 + "     1\r\n"
      "     3 Records Free\r\n"
      "\r\n"
      "Checking Descriptions:       " + bs6 + "     8\r\n"
      "Rebuilding Free List:       " + bs6 + "     1\r\n"
      "    14 Records Free\r\n"
      "\r\n"
      "\r\n";
  EXPECT_TRUE(Output() == expected) << "got:\n" << ::testing::PrintToString(Output());
  // The lower-case entry is free and chained; its block stays in use.
  EXPECT_EQ(FreeChain(Entries()), (std::vector<RecordNumber>{2, 3, 8}));
  EXPECT_EQ(GetBlock(Entry(Get(3)).longDescription())[0], 1);
  EXPECT_EQ(FreeChain(Blocks()), MarkedFree(Blocks()));
}

// The entry file is locked once, before its count is printed, and stays
// locked to the end of its free-list rebuild. Afterwards each entry with a
// long description is checked under the entry file's lock, and a block
// mend locks the description file inside it: entry file first, never the
// other way round.
TEST_F(BalanceDirectoryTest, EntryFileLockedForTheWholeRebuild) {
  MakeSmallDirectory();
  Record e = Get(4);
  FileEntryView(e.data()).setLongDescription(99);  // mended under its own lock
  Put(4, e);
  Record blk = GetBlock(1);
  blk[0] = RecordHeadView::kFree;  // mended under the description file's lock
  PutBlock(1, blk);
  MultinodeLocking() = true;
  dos_.locks.clear();
  BalanceDirectory();
  MultinodeLocking() = false;
  const std::string out = Output();

  const int entries = Entries().file.handle;
  const auto& locks = dos_.locks;
  ASSERT_GE(locks.size(), 2u);
  EXPECT_EQ(locks[0].handle, entries);
  EXPECT_FALSE(locks[0].unlock);
  EXPECT_EQ(locks[0].outputSoFar, 2u);  // only the line end before the count
  EXPECT_EQ(locks[1].handle, entries);
  EXPECT_TRUE(locks[1].unlock);
  const size_t freeLine = out.find(" Records Free");
  ASSERT_NE(freeLine, std::string::npos);
  EXPECT_GT(locks[1].outputSoFar, freeLine);
  EXPECT_LT(locks[1].outputSoFar, out.find("Checking Descriptions"));

  std::vector<int> held;
  int entryLocks = 0, blockLocks = 0, nestedBlockLocks = 0;
  for (size_t i = 2; i < locks.size(); ++i) {
    if (!locks[i].unlock) {
      if (locks[i].handle == entries) {
        EXPECT_TRUE(held.empty()) << "entry file locked inside another lock at call " << i;
        ++entryLocks;
      } else {
        ++blockLocks;
        nestedBlockLocks += !held.empty();
      }
      held.push_back(locks[i].handle);
    } else {
      ASSERT_FALSE(held.empty()) << "call " << i;
      EXPECT_EQ(held.back(), locks[i].handle) << "call " << i;
      held.pop_back();
    }
  }
  EXPECT_TRUE(held.empty());
  // One per entry in use that has a long description (1 and 4; entry 3
  // was freed): an entry without one has nothing to mend; and one around
  // the look for leaked blocks with the free-list rebuild.
  EXPECT_EQ(entryLocks, 3);
  EXPECT_EQ(nestedBlockLocks, 2);   // the block mend inside its entry's lock, the rebuild inside the last
  EXPECT_EQ(blockLocks, 2);
  EXPECT_EQ(Entry(Get(4)).longDescription(), 0);
  EXPECT_EQ(GetBlock(1)[0], 0);
}

}  // namespace
}  // namespace fw::test
