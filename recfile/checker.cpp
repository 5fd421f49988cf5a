// Consistency check of a record file's tree, list and free chain.
#include "recfile/checker.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/coding.h"

namespace fw {

namespace {

constexpr int kListLinksEnd = RecordHeadView::kListLinksEnd;  // bytes a node needs
constexpr uint32_t kBulkChunk = 65536;

// Works on a copy of the whole file in memory. Each walk (tree, list, free chain) follows links
// through that copy and marks the records it reaches; CheckRecords then compares the marks with
// each record's status. One object serves one check, because Finish moves the report out, and it
// keeps references only, so the file and the options must outlive it.
class Checker {
 public:
  Checker(RecordFile& f, const CheckOptions& o) : f_(f), o_(o) {}

  // LoadHeaders comes first because it sets the record size and count that the later steps index
  // with; when it fails, the report ends there. CheckRecords comes last because it reads the marks
  // left by the walks.
  CheckReport Run() {
    if (!LoadHeaders()) return Finish();
    LoadRecords();
    if (o_.checkTree) CheckTree();
    if (o_.checkList) CheckList();
    CheckChain();
    CheckRecords();
    return Finish();
  }

 private:
  // Every problem is counted, but its text is kept only while there is room under maxProblems.
  void Problem(std::string text) {
    ++problemCount_;
    if (report_.problems.size() < o_.maxProblems) report_.problems.push_back(std::move(text));
  }

  // With maxProblems 100 and 103 problems, the report holds 100 texts and then "3 more problems".
  // Even with maxProblems 0 that last line is added, so ok() is still false for a damaged file.
  CheckReport Finish() {
    if (problemCount_ > report_.problems.size()) {
      report_.problems.push_back(std::to_string(problemCount_ - report_.problems.size()) +
                                 " more problems");
    }
    return std::move(report_);
  }

  bool LoadHeaders() {
    if (!f_.isOpen) {
      Problem("file is not open");
      return false;
    }
    const int64_t length = FileLength(f_.file);
    const bool needsTree = o_.checkTree || o_.checkList;
    const int64_t headers = needsTree ? TreeHeaderView::kFileOffset + TreeHeaderView::kSize
                                      : FileHeaderView::kSize;
    if (length < headers) {
      Problem("file of " + std::to_string(length) + " bytes is too short for its headers");
      return false;
    }
    if (f_.holdDepth > 0) {
      std::memcpy(header_, f_.header, sizeof header_);
    } else {
      ReadAt(f_.file, header_, 0, FileHeaderView::kSize);
    }
    if (needsTree) {
      if (f_.treeValid) {
        std::memcpy(tree_, f_.tree, sizeof tree_);
      } else {
        ReadAt(f_.file, tree_, TreeHeaderView::kFileOffset, TreeHeaderView::kSize);
      }
    }
    rs_ = f_.recordSize;
    // The free chain needs only the status and free link at the start of a record; the tree and
    // list walks read links further in. This test keeps those reads inside the record's own bytes,
    // and it also turns away a record size of 0.
    const int need = needsTree ? kListLinksEnd : RecordHeadView::kLinkSize;
    if (rs_ < need) {
      Problem("record size " + std::to_string(rs_) + " is too small for the record links");
      return false;
    }
    // An offset equal to the file length passes, as a file without records; a smaller one than the
    // headers would make records overlap them.
    if (f_.dataOffset < headers || f_.dataOffset > length) {
      Problem("data offset " + std::to_string(f_.dataOffset) + " does not fit a file of " +
              std::to_string(length) + " bytes");
      return false;
    }
    // A negative count becomes 0, since it would turn into a huge size in LoadRecords. With 0
    // records InFile rejects every number, so any link other than 0 is reported.
    n_ = std::max<int32_t>(RecordCount(f_), 0);
    report_.recordCount = n_;
    return true;
  }

  void LoadRecords() {
    data_.assign(static_cast<size_t>(n_) * rs_, 0);
    if (f_.cache.capacity == 0) {
      // No cached images can be newer than the disk: read in large pieces.
      const int64_t total = static_cast<int64_t>(data_.size());
      // Pieces need not end on a record boundary, because they land one after the other in data_.
      for (int64_t at = 0; at < total;) {
        const uint32_t len = static_cast<uint32_t>(std::min<int64_t>(total - at, kBulkChunk));
        ReadAt(f_.file, data_.data() + at, f_.dataOffset + at, len);
        at += len;
      }
    } else {
      // With a cache, a changed image may not have reached the disk yet, so each record is read
      // through it.
      for (int32_t r = 1; r <= n_; ++r) ReadRecord(f_, r, Rec(r));
    }
    // One element more than there are records, so that a record number is the index itself;
    // element 0 stays unused.
    inTree_.assign(static_cast<size_t>(n_) + 1, false);
    inList_.assign(static_cast<size_t>(n_) + 1, false);
    onChain_.assign(static_cast<size_t>(n_) + 1, false);
  }

  // Does not test r, so callers must have passed it through InFile or a loop over 1..n_. With
  // records of 100 bytes, record 3 starts at byte 200.
  uint8_t* Rec(int32_t r) { return data_.data() + static_cast<size_t>(r - 1) * rs_; }
  uint8_t Status(int32_t r) { return ConstRecordHeadView(Rec(r)).status(); }
  ConstRecordHeadView Head(int32_t r) { return ConstRecordHeadView(Rec(r)); }
  bool InFile(int32_t r) const { return r >= 1 && r <= n_; }
  std::string Range() const { return " (records 1.." + std::to_string(n_) + ")"; }

  // A tree link worth following: in the file and not reached before.
  bool TreeLink(const std::string& from, int32_t to) {
    if (to == 0) return false;
    if (!InFile(to)) {
      Problem(from + " " + std::to_string(to) + " is outside the file" + Range());
      return false;
    }
    if (inTree_[to]) {
      Problem(from + " " + std::to_string(to) + " leads to a record reached before (loop or shared node)");
      return false;
    }
    // Marked when the link is followed, not when the node is visited. No record can be pushed
    // twice, so the walk ends even in a looped tree.
    inTree_[to] = true;
    return true;
  }

  // In-order walk with its own stack, so a degenerate, very deep tree cannot exhaust the call
  // stack. Root 2 with left 1 and right 3 pushes 2 and 1, then visits 1, 2, 3. A bad link counts
  // as an empty branch and the rest is still walked.
  void CheckTree() {
    const int32_t root = ConstTreeHeaderView(tree_).root();
    std::vector<int32_t> stack;
    int32_t current = TreeLink("tree root", root) ? root : 0;
    int32_t previous = 0;
    while (current != 0 || !stack.empty()) {
      while (current != 0) {
        stack.push_back(current);
        const int32_t left = Head(current).left();
        current = TreeLink("record " + std::to_string(current) + ": left link", left) ? left : 0;
      }
      current = stack.back();
      stack.pop_back();
      VisitTreeNode(previous, current);
      previous = current;
      const int32_t right = Head(current).right();
      current = TreeLink("record " + std::to_string(current) + ": right link", right) ? right : 0;
    }
    // Compares with the records actually reached, so a branch cut off at a bad link can show up
    // here as well.
    const int32_t count = ConstTreeHeaderView(tree_).nodeCount();
    if (count != report_.treeNodes) {
      Problem("tree node count is " + std::to_string(count) + " but " +
              std::to_string(report_.treeNodes) + " records are in the tree");
    }
  }

  void VisitTreeNode(int32_t previous, int32_t r) {
    ++report_.treeNodes;
    if (Status(r) != RecordHeadView::kInUse) {
      Problem("tree record " + std::to_string(r) + " has status " + std::to_string(Status(r)));
    }
    if (previous == 0 || !o_.treeCompare) return;
    // The comparison gives 2 when its first record sorts after its second, which is what each node
    // must do against the one visited before it; 1 means equal keys, which the tree does not
    // allow.
    const uint8_t c = o_.treeCompare(Rec(r), Rec(previous));
    if (c == 1) {
      Problem("tree records " + std::to_string(previous) + " and " + std::to_string(r) +
              " have equal keys");
    } else if (c != 2) {
      Problem("tree record " + std::to_string(r) + " sorts before record " +
              std::to_string(previous) + " but follows it in the tree");
    }
  }

  // A next link that leaves the file or loops ends the walk, as nothing behind it can be reached;
  // a wrong prev link or status is only reported. The first node must have prev 0, and in a list
  // 4, 7 record 7 must have prev 4. Equal keys are accepted here, unlike in the tree.
  void CheckList() {
    int32_t current = ConstTreeHeaderView(tree_).listHead();
    int32_t previous = 0;
    std::string from = "list head";
    while (current != 0) {
      if (!InFile(current)) {
        Problem(from + " " + std::to_string(current) + " is outside the file" + Range());
        return;
      }
      if (inList_[current]) {
        Problem(from + " " + std::to_string(current) + " leads back into the list (loop)");
        return;
      }
      inList_[current] = true;
      ++report_.listNodes;
      const std::string name = "list record " + std::to_string(current);
      if (Status(current) != RecordHeadView::kInUse) {
        Problem(name + " has status " + std::to_string(Status(current)));
      }
      const int32_t prev = Head(current).prev();
      if (prev != previous) {
        Problem(name + ": prev link is " + std::to_string(prev) + ", expected " +
                std::to_string(previous));
      }
      // The list runs so that a later node never sorts after an earlier one.
      if (previous != 0 && o_.listCompare && o_.listCompare(Rec(current), Rec(previous)) == 2) {
        Problem(name + " sorts after record " + std::to_string(previous) + " that precedes it");
      }
      previous = current;
      from = name + ": next link";
      current = Head(current).next();
    }
  }

  // Runs even when the tree and list checks are off. A chained record with the wrong status is
  // reported, yet its link is still followed.
  void CheckChain() {
    int32_t current = ConstFileHeaderView(header_).firstFree();
    std::string from = "free chain head";
    while (current != 0) {
      if (!InFile(current)) {
        Problem(from + " " + std::to_string(current) + " is outside the file" + Range());
        return;
      }
      if (onChain_[current]) {
        Problem(from + " " + std::to_string(current) + " leads back into the chain (loop)");
        return;
      }
      onChain_[current] = true;
      ++report_.chainLength;
      if (Status(current) != RecordHeadView::kFree) {
        Problem("free chain record " + std::to_string(current) + " has status " +
                std::to_string(Status(current)));
      }
      from = "free record " + std::to_string(current) + ": next link";
      current = Head(current).freeNext();
    }
  }

  void CheckRecords() {
    for (int32_t r = 1; r <= n_; ++r) {
      const std::string name = "record " + std::to_string(r);
      // The marks of a walk that was switched off are all false, so it adds no problem here. A
      // record linked in both is named as in the tree.
      if (onChain_[r] && (inTree_[r] || inList_[r])) {
        Problem(name + " is on the free chain and linked in the " +
                (inTree_[r] ? std::string("tree") : std::string("list")));
      }
      // Any status other than free counts as in use, so markedFree and inUse add up to
      // recordCount. A free record skips the link tests below; had it been reached in the tree or
      // list, that walk has already reported its status.
      if (Status(r) == RecordHeadView::kFree) {
        ++report_.markedFree;
        if (o_.freeChainComplete && !onChain_[r]) Problem(name + " is marked free but not on the free chain");
        continue;
      }
      ++report_.inUse;
      if (!o_.inUseMustBeLinked) continue;
      if (o_.checkTree && !inTree_[r]) Problem(name + " is in use but not in the tree");
      if (o_.checkList && !inList_[r]) Problem(name + " is in use but not on the list");
    }
  }

  RecordFile& f_;
  const CheckOptions& o_;
  CheckReport report_;
  size_t problemCount_ = 0;
  uint8_t header_[FileHeaderView::kSize] = {};
  uint8_t tree_[TreeHeaderView::kSize] = {};
  int rs_ = 0;
  int32_t n_ = 0;
  std::vector<uint8_t> data_;
  std::vector<bool> inTree_, inList_, onChain_;
};

}  // namespace

CheckReport CheckRecordFile(RecordFile& f, const CheckOptions& options) {
  return Checker(f, options).Run();
}

}  // namespace fw
