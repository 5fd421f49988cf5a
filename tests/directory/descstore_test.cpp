/*
 * Tests how description text is stored, first line by line and then as chains of blocks. Table
 * cases pin the exact packed bytes, and a round trip then sends runs, letter groups and random
 * lines through PackLine and UnpackLine. The chain tests write line lists to a fresh record file,
 * compare the raw blocks with bytes built by hand, and read the text back. They also damage links
 * and reference counts on purpose to check where reading and releasing stop, and that a refused
 * lock leaves the file unchanged.
 */
#include "tests/support/seed.h"
#include "directory/descstore.h"

#include <gtest/gtest.h>

#include <iostream>
#include <random>

#include "host/dos.h"
#include "recfile/freechain.h"
#include "tests/directory/dir_fixture.h"
#include "tests/support/forwarding_dos.h"

namespace fw::test {
namespace {

// ---- Packing one line ------------------------------------------------------

struct PackCase {
  const char* what;
  std::string line;
  std::string packed;
  std::string unpacked;  // what reading gives back
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PackCase. A failing case then prints its label instead of a dump of its bytes.
void PrintTo(const PackCase& c, std::ostream* os) { *os << c.what; }


std::string Rep(size_t n, char c) { return std::string(n, c); }

class PackLineTest : public ::testing::TestWithParam<PackCase> {};

// Compares in hex because the packed form is full of control bytes. The second half unpacks what
// PackLine really produced, not the expected bytes.
TEST_P(PackLineTest, PacksToTheseBytesAndBack) {
  const PackCase& c = GetParam();
  std::string s = c.line;
  PackLine(s);
  EXPECT_EQ(Hex(s), Hex(c.packed)) << c.what;
  UnpackLine(s);
  EXPECT_EQ(Hex(s), Hex(c.unpacked)) << c.what;
}

// The run count 200 is stored as 0xC8, which already has the high bit that marks a folded space,
// so the space before y has to stay a byte of its own.
const std::string kHighRun = "x" + Rep(200, 'a') + " y";
// 255 bytes starting with 3. A bare leading 3 would read as a flags byte, and escaping it as a run
// of one (1, 1, 3) adds two bytes, 257 in all. The alternating high bytes contain no run that
// could win that room back.
const std::string kLongLead = "\x03" + [] {
  std::string s;
  for (int i = 0; i < 254; ++i) s += char(0x80 + (i & 1));
  return s;
}();

// A leading flags byte tells what was folded: 2 for spaces, 4 for letter groups, 6 for both. A
// folded space is the high bit on the byte after it, so "the thing" becomes 6, 0x1C for "the",
// 0x83 for a space and "th", 0x1F for "ing". A run is 1, count, byte. The count 13 is stored as 0,
// since a raw 13 would read as the CR that ends a line. A control byte such as 7 rules out letter
// groups, and a high byte rules out folded spaces.
INSTANTIATE_TEST_SUITE_P(
    Lines, PackLineTest,
    ::testing::Values(
        PackCase{"the thing", "the thing", Bytes({0x06, 0x1C, 0x83, 0x1F}), "the thing"},
        PackCase{"ten a", Rep(10, 'a'), Bytes({0x01, 0x0A, 0x61}), Rep(10, 'a')},
        PackCase{"12 dashes", Rep(12, '-'), Bytes({0x01, 0x0C, 0x2D}), Rep(12, '-')},
        PackCase{"13 dashes", Rep(13, '-'), Bytes({0x01, 0x00, 0x2D}), Rep(13, '-')},
        PackCase{"14 dashes", Rep(14, '-'), Bytes({0x01, 0x0E, 0x2D}), Rep(14, '-')},
        PackCase{"ab", "ab", "ab", "ab"},
        PackCase{"empty", "", "", ""},
        PackCase{"four equal at the end stay", "xaaaa", "xaaaa", "xaaaa"},
        PackCase{"five equal at the end", "aaaaa", Bytes({0x01, 0x05, 0x61}), "aaaaa"},
        PackCase{"trailing space not folded", "a b ", Bytes({0x02, 0x61, 0xE2, 0x20}), "a b "},
        PackCase{"two spaces", "a  b", Bytes({0x02, 0x61, 0xA0, 0x62}), "a  b"},
        PackCase{"control byte: runs and spaces only", "re\x07  aaaaab",
                 Bytes({0x02, 'r', 'e', 0x07, 0xA0, 0x01, 0x05, 'a', 'b'}), "re\x07  aaaaab"},
        PackCase{"high byte keeps its spaces", "caf\xE9 au lait",
                 "\x04" "caf\xE9 au la\x1B", "caf\xE9 au lait"},
        PackCase{"run count of 128 or more keeps the spaces", kHighRun,
                 "x" + Bytes({0x01, 0xC8}) + "a y", kHighRun},
        PackCase{"255 equal bytes come back whole", Rep(255, 'z'), Bytes({0x01, 0xFF, 'z'}),
                 Rep(255, 'z')},
        PackCase{"byte 1 is stored as a space", "a\x01" "b", Bytes({0x02, 'a', 0xE2}), "a b"},
        PackCase{"CR and LF are stored as spaces", "a\rb\nc", Bytes({0x02, 'a', 0xE2, 0xE3}),
                 "a b c"},
        PackCase{"leading control byte as a run of one", "\x03" "ab",
                 Bytes({0x01, 0x01, 0x03, 'a', 'b'}), "\x03" "ab"},
        PackCase{"leading 2 behind a flags byte", "\x02the", Bytes({0x04, 0x02, 0x1C}),
                 "\x02the"},
        PackCase{"leading 2 to 6 that cannot fit becomes a space", kLongLead,
                 " " + kLongLead.substr(1), " " + kLongLead.substr(1)},
        PackCase{"26 is kept beside letter groups", "\x1Athe", Bytes({0x04, 0x1A, 0x1C}),
                 "\x1Athe"}));

struct UnpackCase {
  const char* what;
  std::string packed;
  std::string line;
};
void PrintTo(const UnpackCase& c, std::ostream* os) { *os << c.what; }


class UnpackLineTest : public ::testing::TestWithParam<UnpackCase> {};

// Feeds UnpackLine bytes directly, including damaged or oversized input. The result must stay
// within 255 bytes whatever the codes would expand to.
TEST_P(UnpackLineTest, Unpacks) {
  std::string s = GetParam().packed;
  UnpackLine(s);
  EXPECT_EQ(Hex(s), Hex(GetParam().line)) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, UnpackLineTest,
    ::testing::Values(
        UnpackCase{"a run is cut at 255 bytes", "ab" + Bytes({0x01, 0xFF, 'c'}),
                   "ab" + Rep(253, 'c')},
        UnpackCase{"a marker too near the end stays", Bytes({'a', 0x01, 0x05}),
                   Bytes({'a', 0x01, 0x05})},
        UnpackCase{"folded spaces never grow a line past 255",
                   "\x02" + Rep(254, '\xE1'), [] {
                     // Each 0xE1 is an "a" with the space bit, so 254 of them would give 508
                     // bytes. The loop stops at 256, and the cut leaves a space as the last byte.
                     std::string s;
                     while (s.size() < 255) s += " a";
                     return s.substr(0, 255);
                   }()},
        UnpackCase{"letter codes never grow a line past 255", "\x04" + Rep(254, '\x1C'),
                   [] {
                     // 254 codes would give 762 bytes. 85 times "the" is exactly 255, so here the
                     // cut removes nothing.
                     std::string s;
                     while (s.size() < 255) s += "the";
                     return s.substr(0, 255);
                   }()},
        UnpackCase{"flags 3 reads as spaces folded", Bytes({0x03, 'a', 0xE2}), "a b"}));

// ---- The round trip over every line that can reach PackLine ---------------

// What reading gives back: the line with CR, LF and byte 1 as spaces.
std::string Mended(std::string s) {
  for (char& c : s)
    if (c == '\x01' || c == '\r' || c == '\n') c = ' ';
  return s;
}

// The ASSERTs leave only this helper, not the test that called it, so a caller that wants to stop
// at the first bad line has to ask HasFatalFailure().
void ExpectRoundTrip(const std::string& line) {
  std::string packed = line;
  PackLine(packed);
  ASSERT_LE(packed.size(), 255u) << Hex(line);
  // Lines are joined with CR in the block stream, so a CR inside a packed line would split it in
  // two when read.
  ASSERT_EQ(packed.find('\r'), std::string::npos) << Hex(line);
  std::string back = packed;
  UnpackLine(back);
  // The exception below starts at 254 because escaping the first byte costs two bytes: a line of
  // 253 still fits in 255, one of 254 would need 256. The rest of the line must match even then.
  std::string want = Mended(line);
  // The one other loss: a line of 254 or 255 bytes that starts with 2 to 6
  // and packs no shorter keeps a space in place of its first byte.
  if (back != want && want.size() >= 254 && want[0] >= 2 && want[0] <= 6) want[0] = ' ';
  ASSERT_EQ(Hex(back), Hex(want)) << "line " << Hex(line) << "\npacked " << Hex(packed);
}

// RandomLine picks from this table with the fixed range 0 to 26, so a change in the number of
// entries has to be made there too. "CR" is the two capital letters, not the control byte.
constexpr const char* kGroupTexts[] = {"th", "he", "in", "es", "re", "an", "te", "er", "or",
                                      "to", "le", "CR", "se", "ou", "at", "is", "nd", "il",
                                      "en", "co", "ed", "ti", "it", "the", "you", "and", "ing"};

TEST(PackRoundTrip, RunsOfEveryLengthAtEveryPlace) {
  // The values cover a letter, the space, bytes that look like flags when they lead a line, CR,
  // which comes back as spaces, and both ends of the high range.
  for (int c : {int('a'), int(' '), 0, 2, 3, 7, 13, 26, 0x80, 0xFF}) {
    for (size_t n = 1; n <= 255; ++n) {
      const std::string run(n, char(c));
      ExpectRoundTrip(run);
      // The limits keep the whole line within 255 bytes: 253 plus two neighbours, or 252 plus
      // "the" below.
      if (n <= 253) {
        ExpectRoundTrip("x" + run + "y");
        ExpectRoundTrip(" " + run + " ");
      }
      if (n <= 252) ExpectRoundTrip(run + "the");
    }
  }
}

TEST(PackRoundTrip, LetterGroupsAtEveryPosition) {
  // The fillers put a group among equal bytes, among single spaces, and in lines ending in a high
  // byte or a control byte, which restrict what may be folded. At the last positions the group
  // overwrites that final byte, so the restriction is gone.
  const std::string fillers[] = {std::string(40, 'x'), "x y z w v q x y z w v q x y z w v q x ",
                                 std::string(39, 'q') + "\xC4", std::string(39, 'q') + "\x07"};
  for (const char* g : kGroupTexts) {
    for (const std::string& filler : fillers) {
      for (size_t p = 0; p + std::strlen(g) <= filler.size(); ++p) {
        std::string s = filler;
        s.replace(p, std::strlen(g), g);
        ExpectRoundTrip(s);
      }
    }
  }
}

std::string RandomLine(std::mt19937& rng) {
  // Both bounds are included: pick(0, 3) gives 0, 1, 2 or 3.
  auto pick = [&](int lo, int hi) { return int(rng() % unsigned(hi - lo + 1)) + lo; };
  const size_t target = size_t(pick(0, 255));
  std::string s;
  if (pick(0, 3) == 0) s.append(size_t(pick(1, 4)), ' ');  // leading spaces
  while (s.size() < target) {
    switch (pick(0, 8)) {
      case 0:  // any bytes
        for (int k = pick(1, 8); k > 0; --k) s += char(pick(0, 255));
        break;
      case 1:  // a run, often a long one
        s.append(size_t(pick(0, 1) ? pick(4, 255) : pick(1, 6)), char(pick(0, 255)));
        break;
      case 2:
      case 3:
        s += kGroupTexts[pick(0, 26)];
        break;
      case 4:
        s.append(size_t(pick(1, 3)), ' ');
        break;
      case 5:  // plain words
        for (int k = pick(1, 8); k > 0; --k) s += char(pick('a', 'z'));
        break;
      case 6:  // control bytes
        s += char(pick(0, 31));
        break;
      case 7:  // high bytes
        s += char(pick(128, 255));
        break;
      default:  // letters that make groups with their neighbours
        // The string has ten characters, matching pick(0, 9); the space among them is one of the
        // choices.
        s += "thea inesr"[pick(0, 9)];
        break;
    }
  }
  // The pieces may overshoot the target, so this only ever shortens the line, and it can cut a
  // group or a run in the middle.
  s.resize(target);
  if (pick(0, 3) == 0 && !s.empty()) s.back() = ' ';  // trailing space
  return s;
}

TEST(PackRoundTrip, RandomLinesComeBackExactly) {
  uint32_t seed = TestSeed();
  // A failing run prints its seed through the trace below; setting FW_PACK_SEED to that number
  // overrides TestSeed() and repeats it. The value must be numeric, as std::stoul throws
  // otherwise.
  const std::string env = Dos().GetEnv("FW_PACK_SEED");
  if (!env.empty()) seed = uint32_t(std::stoul(env));
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  for (int i = 0; i < 100000; ++i) {
    ExpectRoundTrip(RandomLine(rng));
    // Stops at the first bad line instead of reporting failures for the rest of the 100000.
    if (HasFatalFailure()) return;
  }
}

// ---- Chains in a description file -----------------------------------------

class ChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetAllUnits();
    InitRecordFile(file_);
    SetRecordFilePath(file_, tmp_ / "AREA.EDF");
    SetRecordLayout(file_, DescriptionBlockView::kSize, kDescriptionExtension);
    ASSERT_TRUE(CreateRecordFile(file_, 0));
  }
  // The file is closed here, before the members, and with them the temporary directory, are
  // destroyed.
  void TearDown() override {
    CloseRecordFile(file_);
    ResetAllUnits();
  }

  // Returns the number of the first block, or 0 when nothing could be written, as the refused lock
  // test expects.
  RecordNumber Write(const std::vector<std::string>& text) {
    Lines lines(text);
    return WriteDescriptionChain(file_, lines.list);
  }
  std::vector<std::string> Read(RecordNumber first) {
    // Lines takes over the list that the read returns and disposes of it on leaving.
    Lines lines(ReadDescriptionChain(file_, first));
    return lines.text();
  }
  // Reads the block first and changes only these two fields, so its text survives.
  void SetBlock(RecordNumber r, int refCount, RecordNumber next) {
    auto b = ReadRec(file_, r);
    DescriptionBlockView(b.data()).setRefCount(uint8_t(refCount));
    DescriptionBlockView(b.data()).setNextBlock(next);
    WriteRecord(file_, r, b.data());
  }
  // Replaces the whole block, so a test can store a stream that Write would not produce, such as
  // one without a final CR.
  void SetBlockText(RecordNumber r, const std::string& text, RecordNumber next) {
    std::vector<uint8_t> b(DescriptionBlockView::kSize, 0);
    const DescriptionBlockView view(b.data());
    view.setRefCount(1);
    view.setText(text);
    view.setNextBlock(next);
    WriteRecord(file_, r, b.data());
  }
  // A free block shows 255 here, because the count shares byte 0 with the mark that
  // ExpectSoundFreeChain looks for.
  int RefCount(RecordNumber r) { return ConstDescriptionBlockView(ReadRec(file_, r).data()).refCount(); }
  RecordNumber NextOf(RecordNumber r) { return ConstDescriptionBlockView(ReadRec(file_, r).data()).nextBlock(); }
  // The expected bytes of a block, built without the view.
  static std::string Block(int refCount, const std::string& text, RecordNumber next) {
    std::string b(DescriptionBlockView::kSize, '\0');
    // Byte 0 is the reference count, byte 1 the text length, and the text starts at byte 2. The
    // replace swaps equal lengths, so the string keeps the block size.
    b[0] = char(refCount);
    b[1] = char(text.size());
    b.replace(2, text.size(), text);
    PutI32(reinterpret_cast<uint8_t*>(b.data()) + DescriptionBlockLayout::kNextBlock, next);
    return b;
  }
  // Counting digits hold no run, space or letter group, so packing leaves them alone and a test
  // can work out stream lengths exactly: Digits(249) plus its CR is 250 bytes, one full block.
  static std::string Digits(size_t n) {
    std::string s;
    while (s.size() < n) s += char('0' + s.size() % 10);
    return s;
  }

  TempDir tmp_;
  RecordFile file_;
};

TEST_F(ChainTest, OneEmptyLineIsOneBlockHoldingACr) {
  const RecordNumber first = Write({""});
  ASSERT_EQ(first, 1);
  EXPECT_EQ(Hex(DiskRecord(file_, 1)), Hex(Block(1, "\r", 0)));
  EXPECT_EQ(Read(first), std::vector<std::string>{""});
}

TEST_F(ChainTest, StreamOfExactly250BytesEndsInItsOnlyBlock) {
  const RecordNumber first = Write({Digits(249)});
  ASSERT_EQ(first, 1);
  EXPECT_EQ(Hex(DiskRecord(file_, 1)), Hex(Block(1, Digits(249) + "\r", 0)));
  // The block that the forward link named is still free, at the chain head.
  EXPECT_EQ(FreeChain(file_).front(), 2);
  EXPECT_EQ(Read(first), std::vector<std::string>{Digits(249)});
}

TEST_F(ChainTest, LineContinuesInTheNextBlock) {
  const std::vector<std::string> text = {Digits(200), Digits(100)};
  const RecordNumber first = Write(text);
  ASSERT_EQ(first, 1);
  // The stream is 201 + 101 = 302 bytes. Block 1 takes the first line, its CR and 49 digits of the
  // second; block 2 takes the other 51 digits and the last CR.
  const std::string stream = Digits(200) + "\r" + Digits(100) + "\r";
  EXPECT_EQ(Hex(DiskRecord(file_, 1)), Hex(Block(1, stream.substr(0, 250), 2)));
  EXPECT_EQ(Hex(DiskRecord(file_, 2)), Hex(Block(1, stream.substr(250), 0)));
  EXPECT_EQ(Read(first), text);
}

TEST_F(ChainTest, PackedLinesAndManyBlocksReadBackWhole) {
  std::vector<std::string> text;
  // The tail of equal signs grows from 0 to 117 bytes, so the lines mix letter groups, folded
  // spaces and runs of many lengths. None holds a byte that packing replaces, so the text must
  // come back unchanged.
  for (int i = 0; i < 40; ++i) text.push_back("the thing " + std::to_string(i) + Rep(i * 3, '='));
  text.push_back("");
  text.push_back("caf\xE9 au lait");
  const RecordNumber first = Write(text);
  ASSERT_NE(first, 0);
  EXPECT_EQ(Read(first), text);
}

TEST_F(ChainTest, SingleZeroLineAndBytesAfterTheLastCrAreLeftOut) {
  EXPECT_EQ(Read(Write({"a", std::string(1, '\0'), "b"})), (std::vector<std::string>{"a", "b"}));
  ExtendFile(file_, 1);
  const RecordNumber r = RecordCount(file_);
  SetBlockText(r, "ab\rcd", 0);
  EXPECT_EQ(Read(r), std::vector<std::string>{"ab"});
}

TEST_F(ChainTest, BadLinksEndTheChainQuietly) {
  // A link past the end of the file, a negative one and the normal end must all read the same.
  for (RecordNumber link : {999, -1, 0}) {
    const RecordNumber first = Write({"one"});
    SetBlock(first, 1, link);
    EXPECT_EQ(Read(first), std::vector<std::string>{"one"}) << link;
  }
  EXPECT_EQ(Read(0), std::vector<std::string>{});
  EXPECT_EQ(Read(RecordCount(file_) + 1), std::vector<std::string>{});
}

struct ReleaseCase {
  std::vector<int> refCounts;  // of the three blocks of the chain
  std::vector<int> after;      // -1 = free
};
void PrintTo(const ReleaseCase& c, std::ostream* os) { *os << "refCounts " << c.refCounts[0] << " " << c.refCounts[1] << " " << c.refCounts[2]; }


// ChainTest already derives from ::testing::Test, so the parameter comes through
// WithParamInterface; TestWithParam would bring in a second Test base.
class ReleaseTest : public ChainTest, public ::testing::WithParamInterface<ReleaseCase> {};

TEST_P(ReleaseTest, EachBlockLosesOneReference) {
  const RecordNumber first = Write({Digits(249), Digits(249), Digits(249)});
  ASSERT_EQ(first, 1);
  ASSERT_EQ(NextOf(1), 2);
  ASSERT_EQ(NextOf(2), 3);
  ASSERT_EQ(NextOf(3), 0);
  // Passes each block's own link back in, so only the count changes.
  for (int i = 0; i < 3; ++i) SetBlock(i + 1, GetParam().refCounts[i], NextOf(i + 1));
  ReleaseDescriptionChain(file_, first);
  std::vector<RecordNumber> freed;
  for (int i = 0; i < 3; ++i) {
    // Counts 3, 0, 2 become 2, free, 1: a count of 0 is released like a last reference, and a
    // block that stays in use does not stop the walk.
    const int want = GetParam().after[i];
    if (want < 0) {
      EXPECT_EQ(RefCount(i + 1), 255) << "block " << i + 1;
      freed.insert(freed.begin(), i + 1);  // released last = chain head
    } else {
      EXPECT_EQ(RefCount(i + 1), want) << "block " << i + 1;
    }
  }
  const auto chain = FreeChain(file_);
  // Other free blocks may lie behind these, so only the head of the chain is compared. With all
  // three released it must start 3, 2, 1.
  ASSERT_GE(chain.size(), freed.size());
  EXPECT_EQ(std::vector<RecordNumber>(chain.begin(), chain.begin() + long(freed.size())), freed);
}

INSTANTIATE_TEST_SUITE_P(Counts, ReleaseTest,
                         ::testing::Values(ReleaseCase{{1, 1, 1}, {-1, -1, -1}},
                                           ReleaseCase{{3, 0, 2}, {2, -1, 1}},
                                           ReleaseCase{{2, 2, 2}, {1, 1, 1}}));

TEST_F(ChainTest, ReleaseStopsAtAFreeBlock) {
  const RecordNumber first = Write({Digits(249), Digits(249), Digits(249)});
  ReleaseRecord(file_, 2);  // the middle block is free already
  ReleaseDescriptionChain(file_, first);
  EXPECT_EQ(RefCount(1), 255);
  EXPECT_EQ(RefCount(3), 1);  // behind the free block: left alone
  ExpectSoundFreeChain(file_);
  // Releasing a chain whose first block is free changes nothing.
  const auto before = ReadFileBytes(file_.path());
  ReleaseDescriptionChain(file_, first);
  EXPECT_EQ(ReadFileBytes(file_.path()), before);
}

TEST_F(ChainTest, ChainThatLoopsIsReadAndReleasedOnce) {
  const RecordNumber first = Write({Digits(249), "two"});
  ASSERT_EQ(NextOf(1), 2);
  SetBlock(2, 1, 1);  // back to the first block
  EXPECT_EQ(Read(first), (std::vector<std::string>{Digits(249), "two"}));
  // With counts 3 and 2, a second trip round the loop would show as 1 and 0 instead of 2 and 1.
  // The counts of 1 further down check the same loop when both blocks are freed.
  SetBlock(1, 3, 2);
  SetBlock(2, 2, 1);
  ReleaseDescriptionChain(file_, first);
  EXPECT_EQ(RefCount(1), 2);
  EXPECT_EQ(RefCount(2), 1);
  SetBlock(1, 1, 2);
  SetBlock(2, 1, 1);
  ReleaseDescriptionChain(file_, first);
  EXPECT_EQ(RefCount(1), 255);
  EXPECT_EQ(RefCount(2), 255);
  ExpectSoundFreeChain(file_);
}

// Refuses every lock but lets unlocks succeed.
class LockRefusingDos : public CaptureDos {
 public:
  int LockRegion(int, bool unlock, int64_t, int64_t) override {
    return unlock ? 0 : kDosLockViolation;
  }
};

TEST_F(ChainTest, RefusedLockWritesAndReleasesNothing) {
  // Written before the refusing DOS and multinode locking are switched on, so there is a chain
  // whose release can be refused.
  const RecordNumber first = Write({"kept"});
  const auto before = ReadFileBytes(file_.path());
  LockRefusingDos dos;
  ScopedDos scoped(dos);
  // A global switch, so it has to be off again before the test ends. Only EXPECTs stand in
  // between, because a failing ASSERT would return early and leave it on for later tests.
  MultinodeLocking() = true;
  EXPECT_EQ(Write({"new"}), 0);
  ReleaseDescriptionChain(file_, first);
  MultinodeLocking() = false;
  EXPECT_EQ(ReadFileBytes(file_.path()), before);
  EXPECT_NE(dos.out.find("LOCK Error 33 on file "), std::string::npos);
}

}  // namespace
}  // namespace fw::test
