// A directory of records written straight into a fresh entry file and a
// description file, for the balancing tests: standard output is captured
// and the clock is stopped, so only the redraws that end each loop show.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/coding.h"
#include "bbsdata/arealist.h"
#include "directory/descstore.h"
#include "directory/dirfile.h"
#include "directory/textlines.h"
#include "host/console.h"
#include "host/dos.h"
#include "recfile/cache.h"
#include "recfile/recfile.h"
#include "recfile/tree.h"
#include "tests/support/forwarding_dos.h"
#include "tests/support/testutil.h"

namespace fw::test {

using Record = std::array<uint8_t, 256>;

struct Day {
  int year = 1995, month = 5, day = 1;
};

inline Record MakeEntry(std::string_view name, Day date) {
  Record e{};
  const FileEntryView view(e.data());
  view.setName(name);
  view.setDate(PackedDate{uint8_t(date.year - 1900), uint8_t(date.month), uint8_t(date.day)});
  return e;
}

inline Record FreeRecord() {
  Record e{};
  RecordHeadView(e.data()).setStatus(RecordHeadView::kFree);
  return e;
}

// Captures standard output with the clock at noon for good; logs every
// region lock call.
class StoppedClockDos : public CaptureDos {
 public:
  DosTime GetTime() override { return DosTime{12, 0, 0, 0}; }
  int LockRegion(int h, bool unlock, int64_t o, int64_t l) override {
    locks.push_back(LockCall{h, unlock, out.size()});
    return inner_.LockRegion(h, unlock, o, l);
  }
  struct LockCall {
    int handle;
    bool unlock;
    size_t outputSoFar;  // bytes of standard output before the call
  };
  std::vector<LockCall> locks;
};

class BalanceFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = HostConfig();
    ResetAllUnits();
    cwd_.emplace(tmp_.path());
    NewDirectory("AREA");
  }

  void TearDown() override {
    CloseDirectory();
    HostConfig() = saved_;
    cwd_.reset();
    ResetAllUnits();
  }

  // A fresh, empty pair of files, opened as the directory.
  void NewDirectory(const std::string& name) {
    CloseDirectory();
    RecordFile f;
    InitRecordFile(f);
    SetRecordFilePath(f, name + ".VT2");
    SetRecordLayout(f, FileEntryView::kSize, DirectoryHeaderView::kSize);
    ASSERT_TRUE(CreateRecordFile(f, 0));
    CloseRecordFile(f);
    OpenExisting(name);
  }

  // Opens the directory's files as they are (the description file is
  // created when missing).
  void OpenExisting(const std::string& name) {
    ASSERT_TRUE(OpenDirectory("", name, true));
    ASSERT_TRUE(Dir().descriptions.isOpen);
    dos_.out.clear();
  }

  static RecordFile& Entries() { return Dir().entries; }
  static RecordFile& Blocks() { return Dir().descriptions; }

  static void Put(RecordNumber r, const Record& rec) { WriteRecord(Entries(), r, rec.data()); }
  static Record Get(RecordNumber r) {
    Record rec{};
    ReadRecord(Entries(), r, rec.data());
    return rec;
  }
  static Record GetBlock(RecordNumber r) {
    Record rec{};
    ReadRecord(Blocks(), r, rec.data());
    return rec;
  }
  static void PutBlock(RecordNumber r, const Record& rec) { WriteRecord(Blocks(), r, rec.data()); }
  static ConstFileEntryView Entry(const Record& rec) { return ConstFileEntryView(rec.data()); }
  static ConstDescriptionBlockView Block(const Record& rec) { return ConstDescriptionBlockView(rec.data()); }
  static std::string NameOf(RecordNumber r) {
    Record e = Get(r);
    return ConstFileEntryView(e.data()).name();
  }

  static int32_t WriteDescription(const std::vector<std::string>& lines) {
    TextLineList* list = NewLineList();
    for (const std::string& line : lines) AddLine(list, line);
    int32_t first = WriteLongDescription(list);
    DisposeLineList(list);
    return first;
  }
  static std::vector<std::string> ReadDescription(int32_t first) {
    std::vector<std::string> lines;
    TextLineList* list = ReadLongDescription(first);
    if (list == nullptr) return lines;
    for (int i = 1; i <= list->count; ++i) lines.push_back(GetLine(list, i));
    DisposeLineList(list);
    return lines;
  }

  // The tree below r as name[left|right], leaves as the bare name; walks
  // at most the file's record count of levels.
  static std::string TreeShape(RecordNumber r, int depth = 0) {
    if (r == 0) return "";
    if (r < 0 || r > RecordCount(Entries()) || depth > RecordCount(Entries())) return "!";
    Record e = Get(r);
    std::string name = ConstFileEntryView(e.data()).name();
    int32_t left = Entry(e).left(), right = Entry(e).right();
    if (left == 0 && right == 0) return name;
    return name + "[" + TreeShape(left, depth + 1) + "|" + TreeShape(right, depth + 1) + "]";
  }

  // The list from its head, with prev links checked on the way.
  static std::vector<RecordNumber> ListRecords() {
    std::vector<RecordNumber> out;
    RecordNumber previous = 0;
    int32_t n = RecordCount(Entries());
    for (RecordNumber r = TreeListHead(Entries()); r != 0 && int32_t(out.size()) <= n;) {
      if (r < 0 || r > n) {
        ADD_FAILURE() << "list link " << r << " out of range";
        break;
      }
      Record e = Get(r);
      EXPECT_EQ(Entry(e).prev(), previous) << "prev of " << r;
      out.push_back(r);
      previous = r;
      r = Entry(e).next();
    }
    return out;
  }

  static std::vector<RecordNumber> FreeChain(RecordFile& f) {
    std::vector<RecordNumber> out;
    ReadHeader(f);
    int32_t n = RecordCount(f);
    for (RecordNumber r = HeaderFirstFree(f); r != 0 && int32_t(out.size()) <= n;) {
      if (r < 0 || r > n) {
        ADD_FAILURE() << "free link " << r << " out of range in " << f.path();
        break;
      }
      out.push_back(r);
      uint8_t link[RecordHeadView::kLinkSize];
      ReadLink(f, link, r);
      r = ConstRecordHeadView(link).freeNext();
    }
    return out;
  }

  static std::vector<RecordNumber> MarkedFree(RecordFile& f) {
    std::vector<RecordNumber> out;
    for (RecordNumber r = 1; r <= RecordCount(f); ++r) {
      uint8_t link[RecordHeadView::kLinkSize];
      ReadLink(f, link, r);
      if (ConstRecordHeadView(link).status() == RecordHeadView::kFree) out.push_back(r);
    }
    return out;
  }

  std::string Output() {
    FlushOut();
    return dos_.out;
  }

  StoppedClockDos dos_;
  ScopedDos scoped_{dos_};
  TempDir tmp_;
  std::optional<ScopedCwd> cwd_;
  HostSettings saved_;
};

}  // namespace fw::test
