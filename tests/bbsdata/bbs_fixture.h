// Helpers of the BBS data set tests: a sample installation made by the
// builder, byte patches of its files, folder snapshots and time stamps.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <vector>
#include <string>

#include "admin/builder.h"
#include "base/coding.h"
#include "bbsdata/arealist.h"
#include "bbsdata/config.h"
#include "bbsdata/users.h"
#include "host/console.h"
#include "recfile/recfile.h"
#include "tests/support/forwarding_dos.h"
#include "tests/support/testutil.h"

namespace fw::test {

// Every regular file below `root`: relative path -> bytes.
inline std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) {
      out[std::filesystem::relative(e.path(), root).string()] = ReadFileBytes(e.path().string());
    }
  }
  return out;
}

inline void PatchBytes(const std::string& path, size_t offset, const std::string& bytes) {
  std::string all = ReadFileBytes(path);
  if (all.size() < offset + bytes.size()) all.resize(offset + bytes.size(), '\0');
  all.replace(offset, bytes.size(), bytes);
  WriteFileBytes(path, all);
}

inline std::string U16(uint16_t v) {
  uint8_t b[2];
  PutU16(b, v);
  return std::string(reinterpret_cast<char*>(b), 2);
}
inline std::string I32(int32_t v) {
  uint8_t b[4];
  PutI32(b, v);
  return std::string(reinterpret_cast<char*>(b), 4);
}

// The 16 bytes of an area index entry.
inline std::string IndexEntry(uint16_t record, const std::string& name, uint8_t attribute = 0,
                              int32_t flags = 0) {
  uint8_t e[AreaIndexEntryView::kSize] = {};
  AreaIndexEntryView(e).setRecord(record);
  AreaIndexEntryView(e).setName(name);
  AreaIndexEntryView(e).setAttribute(attribute);
  AreaIndexEntryView(e).setFlags(uint32_t(flags));
  return std::string(reinterpret_cast<char*>(e), sizeof e);
}

inline void SetModified(const std::string& path, time_t t) {
  struct utimbuf times {
    t, t
  };
  ASSERT_EQ(utime(path.c_str(), &times), 0) << path;
}
inline time_t Modified(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mtime;
}
// A local time well in the past whose seconds are even (the start of a
// two-second step of a DOS time stamp).
inline time_t EvenPast(int hoursAgo = 2) {
  time_t t = time(nullptr) - hoursAgo * 3600;
  return t - t % 2;
}

// Runs `body`; the exit code of the halt it ended with, or -1.
inline int HaltCode(const std::function<void()>& body) {
  try {
    body();
  } catch (const ProgramHalt& h) {
    return h.code;
  }
  return -1;
}

inline bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Captures standard output, notes which files are created, written, read
// and renamed, and refuses opens or creates of chosen file names.
class RecordingDos : public CaptureDos {
 public:
  struct Transfer {
    std::string path;
    uint32_t count;
  };
  std::map<int, std::string> names;  // open handle -> path
  std::vector<Transfer> writes, reads;
  std::vector<std::string> creates, renames;
  std::string refuseOpen, refuseCreate;  // file name endings; empty = none

  int Open(const std::string& p, int& h, bool ro) override {
    if (!refuseOpen.empty() && EndsWith(p, refuseOpen)) return kDosAccessDenied;
    int rc = inner_.Open(p, h, ro);
    if (rc == kDosOk) names[h] = p;
    return rc;
  }
  int Create(const std::string& p, int& h) override {
    if (!refuseCreate.empty() && EndsWith(p, refuseCreate)) return kDosAccessDenied;
    int rc = inner_.Create(p, h);
    if (rc == kDosOk) {
      names[h] = p;
      creates.push_back(p);
    }
    return rc;
  }
  int CreateNew(const std::string& p, int& h) override {
    if (!refuseCreate.empty() && EndsWith(p, refuseCreate)) return kDosAccessDenied;
    int rc = inner_.CreateNew(p, h);
    if (rc == kDosOk) {
      names[h] = p;
      creates.push_back(p);
    }
    return rc;
  }
  int Write(int h, int64_t pos, const void* b, uint32_t n) override {
    writes.push_back({names[h], n});
    return inner_.Write(h, pos, b, n);
  }
  int Read(int h, int64_t pos, void* b, uint32_t n) override {
    reads.push_back({names[h], n});
    return inner_.Read(h, pos, b, n);
  }
  int Rename(const std::string& a, const std::string& b) override {
    renames.push_back(a + " -> " + b);
    return inner_.Rename(a, b);
  }
  int WritesTo(const std::string& tail) const {
    int n = 0;
    for (const Transfer& t : writes) n += EndsWith(t.path, tail) ? 1 : 0;
    return n;
  }
  int CreatesOf(const std::string& tail) const {
    int n = 0;
    for (const std::string& c : creates) n += EndsWith(c, tail) ? 1 : 0;
    return n;
  }
  void ClearNotes() {
    out.clear();
    writes.clear();
    reads.clear();
    creates.clear();
    renames.clear();
  }
};

// A sample installation in <temp>/bbs, the units reset around each test and
// standard output captured.
class BbsTest : public ::testing::Test {
 public:
  void SetUp() override {
    ResetAllUnits();
    dos_.ClearNotes();
  }
  void TearDown() override { ResetAllUnits(); }

  // Builds the installation (standard output of the build is discarded).
  void Build(const admin::InstallOptions& options = {}) {
    std::string error;
    ASSERT_TRUE(admin::BuildInstallation(root_, options, error)) << error;
    dos_.ClearNotes();
  }
  std::string File(const std::string& name) const { return root_ + "/" + name; }
  std::string DataPath() const { return root_ + "/"; }

  // Loads configuration and node file from the installation folder.
  bool Load() {
    ScopedCwd here(root_);
    return LoadConfiguration(kLoadConfig | kLoadNodes);
  }
  // Loads the configuration and opens the user files (as the run driver does).
  void LoadAll() {
    ASSERT_TRUE(Load());
    ASSERT_TRUE(OpenUserFiles(true));
  }
  std::string ReadErrorLine(const std::string& file) const {
    return "READ Error 100 on file " + DataPath() + file + "\r\n";
  }

  TempDir temp_;
  std::string root_ = temp_.path() + "/bbs";
  ScopedEnv noVtbbs_{"VTBBS", nullptr};
  RecordingDos dos_;
  ScopedDos scoped_{dos_};
};

}  // namespace fw::test
