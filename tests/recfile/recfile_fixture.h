// Shared pieces of the record engine tests: a fixture with a fresh folder
// and a record file, a DOS wrapper that logs and scripts transfers and lock
// calls, and a small test record with a tree key and a list stamp.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/coding.h"
#include "host/console.h"
#include "host/dos.h"
#include "recfile/cache.h"
#include "recfile/checker.h"
#include "recfile/recfile.h"
#include "tests/support/forwarding_dos.h"
#include "tests/recfile/test_record.h"
#include "tests/support/testutil.h"

namespace fw::test {

// Logs the transfers and lock calls on one handle and lets a test script
// their results. Standard output is captured; ticks pass at once unless
// realSleep is set.
class TestDos : public CaptureDos {
 public:
  struct Transfer {
    int64_t position;
    uint32_t count;
  };
  int watch = -1;  // handle whose calls are logged and scripted (-1: all)
  std::vector<Transfer> reads, writes;
  int lockCalls = 0, unlockCalls = 0, commits = 0, opens = 0;
  int64_t lockOffset = -1, lockLength = -1;  // region of the last lock or unlock call
  bool realSleep = false;
  int version = 0;       // DosVersion answer when not 0
  bool frozenClock = false;
  // Scripts: return a DOS code to answer with, or -1 to pass the call on.
  std::function<int(int64_t, uint32_t)> onRead, onWrite;
  std::function<int(bool)> onLock;

  bool Watched(int h) const { return watch < 0 || h == watch; }
  int Open(const std::string& p, int& h, bool ro) override {
    ++opens;
    return ForwardingDos::Open(p, h, ro);
  }
  int Read(int h, int64_t pos, void* b, uint32_t n) override {
    if (Watched(h)) {
      reads.push_back({pos, n});
      if (onRead) {
        int code = onRead(pos, n);
        if (code >= 0) return code;
      }
    }
    return ForwardingDos::Read(h, pos, b, n);
  }
  int Write(int h, int64_t pos, const void* b, uint32_t n) override {
    if (Watched(h)) {
      writes.push_back({pos, n});
      if (onWrite) {
        int code = onWrite(pos, n);
        if (code >= 0) return code;
      }
    }
    return ForwardingDos::Write(h, pos, b, n);
  }
  int LockRegion(int h, bool unlock, int64_t o, int64_t l) override {
    if (Watched(h)) {
      ++(unlock ? unlockCalls : lockCalls);
      lockOffset = o;
      lockLength = l;
      if (onLock) {
        int code = onLock(unlock);
        if (code >= 0) return code;
      }
    }
    return ForwardingDos::LockRegion(h, unlock, o, l);
  }
  int Commit(int h) override {
    if (Watched(h)) ++commits;
    return ForwardingDos::Commit(h);
  }
  int memoryReads = -1;  // ReadsFromMemory answer: 0 or 1, -1 passes the call on
  bool ReadsFromMemory(int h) override {
    return memoryReads >= 0 ? memoryReads == 1 : ForwardingDos::ReadsFromMemory(h);
  }
  int DosVersion() override { return version ? version : ForwardingDos::DosVersion(); }
  DosTime GetTime() override { return frozenClock ? DosTime{12, 0, 0, 0} : ForwardingDos::GetTime(); }
  void SleepTicks(int t) override {
    CaptureDos::SleepTicks(t);
    if (realSleep) inner_.SleepTicks(t);
  }
  void ClearLog() {
    reads.clear();
    writes.clear();
    lockCalls = unlockCalls = commits = 0;
    out.clear();
  }
};

// A fresh folder as current directory, every unit reset, the test DOS
// installed, and one record file of test records (64 bytes, a 12-byte tree
// header as extension).
class RecordFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cwd_ = std::make_unique<ScopedCwd>(dir_.path());
    ResetAllUnits();
    scoped_ = std::make_unique<ScopedDos>(dos_);
    InitRecordFile(f_);
    SetRecordFilePath(f_, Path());
  }
  void TearDown() override {
    try {
      // Leave nothing to flush into a file the test left damaged.
      ResetLockDepthForTest(f_);
      ResetCacheCapacityForTest(f_);
      CloseRecordFile(f_);
    } catch (const ProgramHalt&) {
    }
    scoped_.reset();
    ResetAllUnits();
  }

  std::string Path() const { return dir_ / "TEST.VT2"; }
  void Create(int32_t records, uint16_t recordSize = TestRecordView::kSize, int32_t extension = 12) {
    SetRecordLayout(f_, recordSize, extension);
    ASSERT_TRUE(CreateRecordFile(f_, records));
    dos_.watch = f_.file.handle;
  }
  void Reopen() {
    CloseRecordFile(f_);
    InitRecordFile(f_);
    SetRecordFilePath(f_, Path());
    ASSERT_TRUE(OpenRecordFile(f_));
    dos_.watch = f_.file.handle;
  }
  std::string Bytes() const { return ReadFileBytes(Path()); }
  void PutBytes(const std::string& b) { WriteFileBytes(Path(), b); }

  // Direct access to the bytes of record r and of the headers on disk.
  std::string RecordBytes(int32_t r) const {
    return Bytes().substr(size_t(f_.dataOffset + (r - 1) * f_.recordSize), f_.recordSize);
  }
  int32_t DiskI32(int64_t offset) const {
    std::string b = Bytes();
    return GetI32(reinterpret_cast<const uint8_t*>(b.data()) + offset);
  }
  void PokeI32(int64_t offset, int32_t v) {
    std::string b = Bytes();
    PutI32(reinterpret_cast<uint8_t*>(b.data()) + offset, v);
    PutBytes(b);
  }
  void PokeByte(int64_t offset, uint8_t v) {
    std::string b = Bytes();
    b[size_t(offset)] = char(v);
    PutBytes(b);
  }
  int64_t RecordAt(int32_t r, int field) const { return f_.dataOffset + int64_t(r - 1) * f_.recordSize + field; }

  // Expects the call to end the program with the exit code.
  template <class F>
  void ExpectHalt(F&& body, int code) {
    try {
      body();
      ADD_FAILURE() << "no halt";
    } catch (const ProgramHalt& h) {
      EXPECT_EQ(h.code, code);
    }
  }

  std::string Problems(const CheckReport& r) const {
    std::string s;
    for (const auto& p : r.problems) s += p + "\n";
    return s;
  }
  CheckReport Check(bool chainComplete = true) {
    CheckOptions o;
    o.treeCompare = KeyCompareFn;
    o.listCompare = StampCompareFn;
    o.freeChainComplete = chainComplete;
    return CheckRecordFile(f_, o);
  }

  TempDir dir_;
  std::unique_ptr<ScopedCwd> cwd_;
  TestDos dos_;
  std::unique_ptr<ScopedDos> scoped_;
  RecordFile f_;
};

}  // namespace fw::test
