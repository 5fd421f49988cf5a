// Helpers of the directory tests: a temporary area with its entry file and
// description file made by the record engine, entry records, raw record
// bytes and bounded walks of the date list and the free chain.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/coding.h"
#include "bbsdata/arealist.h"
#include "directory/descstore.h"
#include "directory/dirfile.h"
#include "directory/textlines.h"
#include "host/console.h"
#include "recfile/cache.h"
#include "recfile/recfile.h"
#include "recfile/tree.h"
#include "tests/support/testutil.h"

namespace fw::test {

// A line list owned by the test.
struct Lines {
  TextLineList* list = nullptr;
  Lines() : list(NewLineList()) {}
  explicit Lines(const std::vector<std::string>& text) : Lines() {
    for (const auto& t : text) AddLine(list, t);
  }
  explicit Lines(TextLineList* l) : list(l) {}
  ~Lines() {
    if (list) DisposeLineList(list);
  }
  Lines(const Lines&) = delete;
  Lines& operator=(const Lines&) = delete;
  std::vector<std::string> text() const {
    std::vector<std::string> out;
    if (list)
      for (int i = 1; i <= list->count; ++i) out.push_back(GetLine(list, i));
    return out;
  }
};

// Record r of a record file as it lies on disk.
inline std::string DiskRecord(RecordFile& f, RecordNumber r) {
  const std::string all = ReadFileBytes(f.path());
  const size_t at = size_t(f.dataOffset) + size_t(r - 1) * f.recordSize;
  return at + f.recordSize <= all.size() ? all.substr(at, f.recordSize) : std::string();
}

inline std::vector<uint8_t> ReadRec(RecordFile& f, RecordNumber r) {
  std::vector<uint8_t> b(f.recordSize);
  ReadRecord(f, r, b.data());
  return b;
}

// The free chain from the header, bounded by the record count (+1, so that
// a loop shows up as a repeated number).
inline std::vector<RecordNumber> FreeChain(RecordFile& f) {
  ReadHeader(f);
  std::vector<RecordNumber> out;
  const int32_t n = RecordCount(f);
  for (RecordNumber r = HeaderFirstFree(f); r >= 1 && r <= n && int32_t(out.size()) <= n;) {
    out.push_back(r);
    uint8_t link[6];
    ReadLink(f, link, r);
    r = ConstRecordHeadView(link).freeNext();
  }
  return out;
}

// Every record on the free chain is free and on it once, and the chain ends.
inline void ExpectSoundFreeChain(RecordFile& f) {
  const auto chain = FreeChain(f);
  std::vector<bool> seen(size_t(RecordCount(f)) + 1, false);
  for (RecordNumber r : chain) {
    ASSERT_FALSE(seen[size_t(r)]) << "record " << r << " twice on the free chain";
    seen[size_t(r)] = true;
    EXPECT_EQ(ReadRec(f, r)[0], 255) << r;
  }
}

// A temporary file area: area record, entry file (.VT2), and the directory
// opened through it.
class DirFixture : public ::testing::Test {
 protected:
  static constexpr const char* kArea = "TESTDIR";

  void SetUp() override {
    ResetAllUnits();
    dir_ = tmp_.path() + "/";
  }
  void TearDown() override { ResetAllUnits(); }

  std::string EntryPath() const { return dir_ + kArea + ".VT2"; }
  std::string DescPath() const { return dir_ + kArea + ".EDF"; }

  // An entry file with an empty tree and list and the given files path.
  void CreateEntryFile(const std::string& filesPath = "") {
    RecordFile f;
    InitRecordFile(f);
    SetRecordFilePath(f, EntryPath());
    SetRecordLayout(f, FileEntryView::kSize, DirectoryHeaderView::kSize);
    ASSERT_TRUE(CreateRecordFile(f, 0));
    uint8_t header[DirectoryHeaderView::kSize] = {};
    DirectoryHeaderView(header).setFilesPath(filesPath);
    // Past the tree header, which the create left zero.
    WriteAt(f.file, header + TreeHeaderView::kSize,
            DirectoryHeaderView::kFileOffset + TreeHeaderView::kSize,
            DirectoryHeaderView::kSize - TreeHeaderView::kSize);
    CloseRecordFile(f);
  }

  void OpenFresh(const std::string& filesPath = "") {
    CreateEntryFile(filesPath);
    ASSERT_TRUE(OpenDirectory(dir_, kArea, true));
  }

  static std::vector<uint8_t> Entry(const std::string& name, int year = 94, int month = 3,
                                    int day = 15) {
    std::vector<uint8_t> e(FileEntryView::kSize, 0);
    FileEntryView(e.data()).setName(name);
    FileEntryView(e.data()).setDate(PackedDate{uint8_t(year), uint8_t(month), uint8_t(day)});
    return e;
  }

  static RecordNumber Insert(const std::string& name, int year = 94, int month = 3, int day = 15) {
    auto e = Entry(name, year, month, day);
    RecordNumber r = -1;
    EXPECT_TRUE(InsertEntry(e.data(), r, true));
    return r;
  }

  // Record numbers of the date list from its head (bounded).
  static std::vector<RecordNumber> DateList() {
    RecordFile& f = Dir().entries;
    const RecordNumber head = TreeListHead(f);
    std::vector<RecordNumber> out;
    const int32_t n = RecordCount(f);
    for (RecordNumber r = head;
         r >= 1 && r <= n && int32_t(out.size()) <= n;) {
      out.push_back(r);
      r = ConstFileEntryView(ReadRec(f, r).data()).next();
    }
    return out;
  }

  TempDir tmp_;
  std::string dir_;
};

}  // namespace fw::test
