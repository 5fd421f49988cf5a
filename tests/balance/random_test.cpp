// Random directories, balanced and then checked against what the balance
// must leave: a tree built exactly as the balancer builds it, a date list,
// free chains that equal the records marked free, and long descriptions
// that read back as written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <set>

#include "tests/support/seed.h"
#include "balance/balancer.h"
#include "balance/rebuild.h"
#include "recfile/checker.h"
#include "recfile/tree.h"
#include "tests/balance/balance_fixture.h"

namespace fw::test {
namespace {

using E = FileEntryLayout;
using B = DescriptionBlockLayout;
using H = RecordHeadLayout;

// The tree that inserting the middle of every range before its halves
// gives for names in sorted order, equal names refused.
class ExpectedTree {
 public:
  explicit ExpectedTree(const std::vector<std::string>& sorted) {
    Build(sorted, 1, int32_t(sorted.size()));
  }
  std::string Shape() const { return nodes_.empty() ? "" : Shape(0); }
  int32_t Count() const { return int32_t(nodes_.size()); }

 private:
  struct Node {
    std::string name;
    int left = -1, right = -1;
  };
  void Build(const std::vector<std::string>& sorted, int32_t lo, int32_t hi) {
    if (lo > hi) return;
    int32_t mid = (lo + hi) / 2;
    Insert(sorted[size_t(mid - 1)]);
    Build(sorted, lo, mid - 1);
    Build(sorted, mid + 1, hi);
  }
  void Insert(const std::string& name) {
    if (nodes_.empty()) {
      nodes_.push_back({name});
      return;
    }
    int at = 0;
    for (;;) {
      if (name == nodes_[size_t(at)].name) return;
      int& next = name < nodes_[size_t(at)].name ? nodes_[size_t(at)].left : nodes_[size_t(at)].right;
      if (next < 0) {
        next = int(nodes_.size());
        nodes_.push_back({name});
        return;
      }
      at = next;
    }
  }
  std::string Shape(int i) const {
    const Node& n = nodes_[size_t(i)];
    if (n.left < 0 && n.right < 0) return n.name;
    return n.name + "[" + (n.left < 0 ? "" : Shape(n.left)) + "|" +
           (n.right < 0 ? "" : Shape(n.right)) + "]";
  }
  std::vector<Node> nodes_;
};

class RandomBalanceTest : public BalanceFixture {
 protected:
  std::mt19937 rng;
  uint32_t Pick(uint32_t n) { return rng() % n; }
  bool Chance(int percent) { return int(Pick(100)) < percent; }

  std::string UsableName() {
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-!#$";
    std::string base, ext;
    for (uint32_t i = 0, n = 1 + Pick(8); i < n; ++i) base += kChars[Pick(sizeof kChars - 1)];
    for (uint32_t i = 0, n = Pick(4); i < n; ++i) ext += kChars[Pick(sizeof kChars - 1)];
    std::string name = ext.empty() && Chance(50) ? base : base + "." + ext;
    if (Chance(5)) name = " " + name;  // trimmed for the test only
    return name;
  }

  std::string UnusableName() {
    std::string name = UsableName();
    switch (Pick(7)) {
      case 0:
        return "readme.txt";
      case 1:
        return name.substr(0, 8) + "*";
      case 2:
        return "A?" + name.substr(0, 6);
      case 3:
        return Chance(50) ? "" : "   ";
      case 4:
        return "AB CD";
      case 5:
        return "ABCDEFGHI.ZI";
      default:
        return "A,B";
    }
  }

  std::vector<std::string> RandomLines() {
    std::vector<std::string> lines;
    for (uint32_t l = 0, n = 1 + Pick(6); l < n; ++l) {
      std::string s;
      for (uint32_t i = 0, len = Pick(150); i < len; ++i) s += char(32 + Pick(95));
      if (s == "0") s = "00";
      lines.push_back(s);
    }
    return lines;
  }

  std::vector<RecordNumber> Chain(RecordNumber first) {
    std::vector<RecordNumber> out;
    for (RecordNumber b = first; b >= 1 && b <= RecordCount(Blocks()) && out.size() < 1000;) {
      out.push_back(b);
      b = Block(GetBlock(b)).nextBlock();
    }
    return out;
  }

  void RunOne(int round);
};

void RandomBalanceTest::RunOne(int round) {
  NewDirectory("R" + std::to_string(round));
  const int32_t n = 8 + int32_t(Pick(round % 5 == 0 ? 400 : 120));
  std::vector<std::string> pool;  // names to repeat
  std::map<RecordNumber, std::vector<std::string>> text;  // what each live entry must read
  std::set<RecordNumber> survivors;
  std::vector<std::string> survivorNames;

  for (RecordNumber r = 1; r <= n; ++r) {
    if (Chance(15)) {
      Record f = FreeRecord();
      for (size_t i = 1; i < f.size(); ++i) f[i] = uint8_t(rng());
      RecordHeadView(f.data()).setStatus(RecordHeadView::kFree);
      Put(r, f);
      continue;
    }
    bool usable = !Chance(12);
    std::string name;
    if (!usable) {
      name = UnusableName();
    } else if (!pool.empty() && Chance(15)) {
      name = pool[Pick(uint32_t(pool.size()))];
    } else {
      name = UsableName();
      pool.push_back(name);
    }
    Record e = MakeEntry(name, Day{1988 + int(Pick(43)), 1 + int(Pick(12)), 1 + int(Pick(28))});
    for (int off = H::kLeft; off < E::kName; ++off) e[size_t(off)] = uint8_t(rng());  // old links
    if (Chance(50)) {
      std::vector<std::string> lines = RandomLines();
      FileEntryView(e.data()).setLongDescription(WriteDescription(lines));
      if (usable) text[r] = lines;
    }
    Put(r, e);
    if (usable) {
      survivors.insert(r);
      survivorNames.push_back(name.substr(0, FileEntryView::kNameCap));
    }
  }
  // Some descriptions written and given back, so the description file has
  // free blocks between used ones.
  for (int i = 0; i < 5; ++i) FreeLongDescription(WriteDescription(RandomLines()));

  // Damage: broken and looping links, blocks marked free inside live chains.
  const int32_t m = RecordCount(Blocks());
  for (auto it = text.begin(); it != text.end();) {
    Record e = Get(it->first);
    std::vector<RecordNumber> chain = Chain(Entry(e).longDescription());
    uint32_t kind = Pick(12);
    if (kind == 0) {
      FileEntryView(e.data()).setLongDescription(Chance(50) ? m + 1 + int32_t(Pick(100)) : -1);
      Put(it->first, e);
      it->second.clear();
    } else if (kind <= 3 && !chain.empty()) {
      Record last = GetBlock(chain.back());
      int32_t to = kind == 1 ? m + 1 + int32_t(Pick(9)) : kind == 2 ? -int32_t(Pick(9) + 1)
                                                                  : chain[Pick(uint32_t(chain.size()))];
      DescriptionBlockView(last.data()).setNextBlock(to);
      PutBlock(chain.back(), last);
    } else if (kind == 4 && !chain.empty()) {
      RecordNumber b = chain[Pick(uint32_t(chain.size()))];
      Record blk = GetBlock(b);
      DescriptionBlockView(blk.data()).setRefCount(DescriptionBlockView::kFreeBlock);
      PutBlock(b, blk);
    }
    ++it;
  }

  // The slot cache holds every record; four fifths of them or a little more,
  // so that hits never promote and a fetch may evict the record fetched just
  // before; or half or only a few of them, with promotion.
  const int32_t perSlot = E::kSize + 2;
  switch (round % 4) {
    case 1:
      HostConfig().totalFreeMemory = kBalanceHeapReserve + 2 * n + (4 * n + 4) / 5 * perSlot;
      break;
    case 2:
      HostConfig().totalFreeMemory = kBalanceHeapReserve + 2 * n + 6 * perSlot;
      break;
    case 3:
      HostConfig().totalFreeMemory = kBalanceHeapReserve + 2 * n + (n / 2 + 6) * perSlot;
      break;
    default:
      break;
  }
  BalanceDirectory();
  HostConfig() = saved_;
  ASSERT_NE(Output().find(" Records Free"), std::string::npos) << Output();

  // The tree, exactly as built from the names in order.
  std::vector<std::string> sorted = survivorNames;
  std::sort(sorted.begin(), sorted.end());
  ExpectedTree expected(sorted);
  EXPECT_EQ(TreeShape(TreeRoot(Entries())), expected.Shape());
  EXPECT_EQ(TreeCount(Entries()), expected.Count());

  // The list: every survivor once, newest first.
  std::vector<RecordNumber> list = ListRecords();
  EXPECT_EQ(std::set<RecordNumber>(list.begin(), list.end()), survivors);
  EXPECT_EQ(list.size(), survivors.size());
  auto ordinal = [&](RecordNumber r) {
    const PackedDate d = Entry(Get(r)).date();
    return d.year * 400 + d.month * 32 + d.day;
  };
  for (size_t i = 1; i < list.size(); ++i) {
    EXPECT_GE(ordinal(list[i - 1]), ordinal(list[i])) << "list position " << i;
  }

  // Free records are exactly those not surviving, and both chains hold
  // exactly the records marked free.
  for (RecordNumber r = 1; r <= n; ++r) {
    EXPECT_EQ(Entry(Get(r)).isFree(), survivors.count(r) == 0) << "record " << r;
  }
  EXPECT_EQ(FreeChain(Entries()), MarkedFree(Entries()));
  EXPECT_EQ(FreeChain(Blocks()), MarkedFree(Blocks()));

  for (const auto& [r, lines] : text) {
    int32_t link = Entry(Get(r)).longDescription();
    if (lines.empty()) {
      EXPECT_EQ(link, 0) << "record " << r;
    }
    EXPECT_EQ(ReadDescription(link), lines) << "record " << r;
    for (RecordNumber b : Chain(link)) EXPECT_NE(Block(GetBlock(b)).refCount(), DescriptionBlockView::kFreeBlock);
  }

  CheckOptions options;
  options.treeCompare = NameCompare;
  options.listCompare = DateCompare;
  options.freeChainComplete = true;
  options.inUseMustBeLinked = false;  // an equal name stays out of the tree
  CheckReport report = CheckRecordFile(Entries(), options);
  for (const std::string& p : report.problems) ADD_FAILURE() << p;
}

TEST_F(RandomBalanceTest, RandomDirectories) {
  const uint32_t seed = TestSeed();
  rng.seed(seed);
  for (int round = 0; round < 32 && !HasFailure(); ++round) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed << " round " << round);
    RunOne(round);
  }
}

}  // namespace
}  // namespace fw::test
