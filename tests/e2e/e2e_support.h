// End-to-end test support: an installation made by the builder, runs of the
// real binary in it, and byte-level views of its directory files.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "admin/builder.h"
#include "base/coding.h"
#include "directory/descstore.h"
#include "directory/dirfile.h"
#include "host/console.h"
#include "recfile/checker.h"
#include "tests/support/testutil.h"

namespace fw::test {

// Every file below a folder with its bytes and modification time.
inline std::map<std::string, std::string> SnapshotWithTimes(const std::string& dir) {
  // Keys are full paths, and values are the seconds, nanoseconds and bytes, such as "100.5:abc".
  // Comparing two snapshots thus shows files that were added, removed, changed or merely
  // rewritten. A folder that cannot be opened gives an empty map, and empty folders leave no
  // trace.
  std::map<std::string, std::string> all;
  DIR* d = opendir(dir.c_str());
  if (!d) return all;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    // Without this skip the recursion would enter the same folder again and climb to its parent.
    if (n == "." || n == "..") continue;
    std::string p = dir + "/" + n;
    struct stat st;
    if (stat(p.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      for (auto& [k, v] : SnapshotWithTimes(p)) all[k] = v;
    } else {
      all[p] = std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) +
               ":" + ReadFileBytes(p);
    }
  }
  closedir(d);
  return all;
}

// Removes the progress redraws that depend on the clock, keeping the last
// one of each run of redraws.
inline std::string StripRedraws(const std::string& out) {
  // The 17 backspaces go back over "Processing: " (12 characters) and the five-character number.
  // One redraw is therefore 29 + 5 = 34 bytes.
  const std::string mark = std::string(17, '\b') + "Processing: ";
  const size_t len = mark.size() + 5;
  std::string result;
  size_t i = 0;
  while (i < out.size()) {
    // A redraw cut off by the end of the output fails the length test and is copied character by
    // character.
    if (out.compare(i, mark.size(), mark) == 0 && i + len <= out.size()) {
      size_t last = i;
      // Steps forward while another redraw follows directly. last + len never exceeds the output
      // size here, so the compare cannot throw even at the very end.
      while (out.compare(last + len, mark.size(), mark) == 0 && last + 2 * len <= out.size())
        last += len;
      result += out.substr(last, len);
      i = last + len;
    } else {
      result += out[i++];
    }
  }
  return result;
}

// Builds exactly what StripRedraws keeps of a run of redraws. The width 5 has to agree with the 5
// used there.
inline std::string Redraw(int n) { return std::string(17, '\b') + "Processing: " + FormatNumber(n, 5); }

inline std::string DirLine(const std::string& area, int first = 0) {
  std::string s = "\r\nDirectory: " + area;
  // Pads the name to 11 columns, so GAMES gets six spaces. The test also keeps the unsigned
  // subtraction from wrapping round on long names.
  if (area.size() <= 10) s.append(11 - area.size(), ' ');
  return s + "Processing: " + FormatNumber(first, 5);
}

// Owns a copy of one record's bytes. The views point into that copy, so they must not be kept
// after the Record is gone.
struct Record {
  std::vector<uint8_t> b;
  // The record read through the view of its kind.
  ConstRecordHeadView head() const { return ConstRecordHeadView(b.data()); }
  ConstFileEntryView entry() const { return ConstFileEntryView(b.data()); }
  ConstDescriptionBlockView block() const { return ConstDescriptionBlockView(b.data()); }
  uint8_t status() const { return head().status(); }
  int32_t i32(int off) const { return GetI32(b.data() + off); }
  std::string name() const { return entry().name(); }
  std::string description() const { return entry().description(); }
};

// The bytes of a record file, parsed by its header.
struct FileImage {
  // Holds the file as it was at construction; later runs of the binary do not show in it.
  std::string bytes;
  uint16_t recordSize = 0;
  int32_t dataOffset = 0;
  explicit FileImage(const std::string& path) : bytes(ReadFileBytes(path)) {
    // The size test covers both header reads. A missing or shorter file keeps recordSize 0, which
    // makes count() return 0 and find() find nothing.
    if (bytes.size() >= 12) {
      recordSize = GetU16(reinterpret_cast<const uint8_t*>(bytes.data()) + 2);
      dataOffset = GetI32(reinterpret_cast<const uint8_t*>(bytes.data()) + 4);
    }
  }
  int32_t header(int off) const { return GetI32(reinterpret_cast<const uint8_t*>(bytes.data()) + off); }
  // The file header and (in files with a tree) the tree header behind it.
  ConstFileHeaderView fileHeader() const {
    return ConstFileHeaderView(reinterpret_cast<const uint8_t*>(bytes.data()));
  }
  ConstTreeHeaderView treeHeader() const {
    return ConstTreeHeaderView(reinterpret_cast<const uint8_t*>(bytes.data()) + TreeHeaderView::kFileOffset);
  }
  int32_t count() const {
    // Guards the division against a zero record size. An incomplete record at the end is not
    // counted: 130 bytes of data with records of 50 give 2.
    if (recordSize == 0 || int64_t(bytes.size()) < dataOffset) return 0;
    return int32_t((int64_t(bytes.size()) - dataOffset) / recordSize);
  }
  // Records are numbered from 1, and r must lie between 1 and count(). There is no check, so the 0
  // that find() returns for a missing name must not be passed on.
  Record record(int32_t r) const {
    Record rec;
    size_t at = size_t(dataOffset) + size_t(r - 1) * recordSize;
    rec.b.assign(bytes.begin() + long(at), bytes.begin() + long(at + recordSize));
    return rec;
  }
  // The live entry of that name (0 when none).
  int32_t find(const std::string& name) const {
    // Scans the records in order without using the name tree, so the result does not depend on the
    // index under test. Names must match exactly, including case.
    for (int32_t r = 1; r <= count(); ++r) {
      Record e = record(r);
      if (e.status() == 0 && e.name() == name) return r;
    }
    return 0;
  }
};

// Builds a new installation in a temporary folder for each test. A derived fixture can override
// SetUp and call Make with other options.
class Installation : public ::testing::Test {
 protected:
  void SetUp() override { Make({}); }
  void Make(const admin::InstallOptions& options) {
    std::string error;
    ASSERT_TRUE(admin::BuildInstallation(dir.path() + "/bbs", options, error)) << error;
    root = admin::InstallationRoot(dir.path() + "/bbs");
  }
  // Puts two fixed settings ahead of the caller's. A null input means none was given, which
  // differs from a pointer to an empty string.
  RunResult Fw(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
               const std::string* input = nullptr) {
    std::vector<std::string> e = {"VTBBS=", "FILEWARD_TEST_TICK_MS=1"};
    e.insert(e.end(), env.begin(), env.end());
    return RunProgram(FilewardBinary(), args, e, root, input);
  }
  std::string EntryFile(const std::string& area) const {
    return admin::AreaDirectoryPath(dir.path() + "/bbs", area) + area + ".VT2";
  }
  std::string DescFile(const std::string& area) const {
    return admin::AreaDirectoryPath(dir.path() + "/bbs", area) + area + ".EDF";
  }
  std::string FilesPath(const std::string& area) const {
    return admin::AreaFilesPath(dir.path() + "/bbs", area);
  }
  // Runs the engine's checker on an area's entry file.
  CheckReport Check(const std::string& area, bool freeChainComplete = false) {
    // The check runs in the test process and closes the file before returning, so the next run
    // finds it free. The open uses EXPECT because ASSERT cannot be used in a function that returns
    // a value.
    ResetAllUnits();
    RecordFile f;
    InitRecordFile(f);
    SetRecordFilePath(f, EntryFile(area));
    EXPECT_TRUE(OpenRecordFile(f));
    CheckOptions o;
    o.treeCompare = NameCompare;
    o.listCompare = DateCompare;
    o.freeChainComplete = freeChainComplete;
    CheckReport rep = CheckRecordFile(f, o);
    CloseRecordFile(f);
    return rep;
  }
  TempDir dir;
  std::string root;
};

// Puts each problem on a line of its own for use as a failure message; empty when there are none.
inline std::string Problems(const CheckReport& r) {
  std::string s;
  for (const std::string& p : r.problems) s += p + "\n";
  return s;
}

}  // namespace fw::test
