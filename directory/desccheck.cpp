// Checks of the long-description chains against the entries that use them.
#include "directory/desccheck.h"

#include <algorithm>

#include "directory/descstore.h"
#include "directory/dirfile.h"

namespace fw {

namespace {

using B = DescriptionBlockView;

std::string Range(int32_t m) { return " (records 1.." + std::to_string(m) + ")"; }

}  // namespace

std::string LengthBeyondText(const std::string& what, uint8_t stored, size_t cap) {
  return what + "'s length byte is " + std::to_string(stored) + ", beyond its " + std::to_string(cap) +
         " characters";
}

ChainReport CheckDescriptionChains(const std::string& entryFile, const std::string& descFile,
                                   const std::vector<std::vector<uint8_t>>& entries,
                                   const std::vector<uint8_t>& blocks, int32_t m) {
  ChainReport rep;
  // Block numbers start at 1: block 1 lies at byte 0, block 3 at byte 512. The caller must have
  // checked that b is in 1..m.
  auto block = [&](int32_t b) { return ConstDescriptionBlockView(blocks.data() + size_t(b - 1) * B::kSize); };
  // Indexed by block number, slot 0 unused. reach counts the entries whose chains pass through a
  // block; walkOf names the last entry that did, so nothing needs clearing between entries.
  std::vector<int32_t> reach(size_t(m) + 1, 0), walkOf(size_t(m) + 1, 0);
  std::vector<RecordNumber> firstUser(size_t(m) + 1, 0), secondUser(size_t(m) + 1, 0);
  for (size_t i = 0; i < entries.size(); ++i) {
    const ConstFileEntryView e(entries[i].data());
    const RecordNumber r = RecordNumber(i + 1);
    if (e.isFree()) continue;
    int32_t b = e.longDescription();
    if (b == 0) continue;
    if (b < 0 || b > m) {
      rep.problems.push_back({entryFile, r, "long description link " + std::to_string(b) +
                                                " is outside " + descFile + Range(m)});
      rep.balanceRepairs = true;
      continue;
    }
    while (b != 0) {
      walkOf[size_t(b)] = r;
      if (reach[size_t(b)]++ == 0) firstUser[size_t(b)] = r;
      else if (secondUser[size_t(b)] == 0) secondUser[size_t(b)] = r;
      const ConstDescriptionBlockView blk = block(b);
      // reach is 1 only on the first visit, so a shared block's bad length is reported once.
      if (reach[size_t(b)] == 1 && blk.storedTextLength() > B::kTextCap)
        rep.problems.push_back({descFile, b, LengthBeyondText("the text", blk.storedTextLength(), B::kTextCap)});
      if (blk.refCount() == B::kFreeBlock) {
        rep.problems.push_back({descFile, b, "is marked free, but entry " + std::to_string(r) + " (" +
                                                 e.name() + ") uses it"});
        rep.balanceRepairs = true;
      }
      const int32_t next = blk.nextBlock();
      // Checked before next is used as an index. The blocks behind a broken link stay unvisited
      // and, unless another entry reaches them, show up as leaked below.
      if (next < 0 || next > m) {
        rep.problems.push_back({descFile, b, "next block link " + std::to_string(next) +
                                                 " is outside the file" + Range(m)});
        rep.balanceRepairs = true;
        break;
      }
      // With links 4, 7, 4 in entry 2, the walk stops at block 7 because walkOf[4] is already 2. A
      // stamp left by an earlier entry means sharing, not a loop. Without this stop the walk would
      // never end, and reach would count one entry twice.
      if (next != 0 && walkOf[size_t(next)] == r) {
        rep.problems.push_back({descFile, b, "next block link " + std::to_string(next) +
                                                 " leads back into the chain of entry " +
                                                 std::to_string(r) + " (loop)"});
        rep.balanceRepairs = true;
        break;
      }
      b = next;
    }
  }
  for (int32_t b = 1; b <= m; ++b) {
    const uint8_t count = block(b).refCount();
    if (count == B::kFreeBlock) continue;
    ++rep.blocksInUse;
    // Leaked blocks go into their own list and are not counted as problems.
    if (reach[size_t(b)] == 0) {
      // A use count of 0 is taken as 1, so a single user passes and two are reported. Three users
      // with a count of 3 pass too, and a count higher than the users found is not reported.
      rep.leaked.push_back(b);
    } else if (reach[size_t(b)] > std::max<int32_t>(count, 1)) {
      rep.problems.push_back({descFile, b,
                              "is used by " + std::to_string(reach[size_t(b)]) + " entries (" +
                                  std::to_string(firstUser[size_t(b)]) + " and " +
                                  std::to_string(secondUser[size_t(b)]) +
                                  (reach[size_t(b)] > 2 ? " and more" : "") + " of " + entryFile +
                                  "), but its use count is " + std::to_string(count)});
    }
  }
  return rep;
}

}  // namespace fw
