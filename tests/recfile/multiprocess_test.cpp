// Several processes on one record file with region locking: the file lock
// keeps tree, list and free chain whole and loses nothing; a region held by
// another process makes Lock wait, and fail after its retries.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "tests/recfile/recfile_fixture.h"
#include "tests/support/lock_peer.h"

namespace fw::test {
namespace {

const std::string kWorker = FW_RECFILE_WORKER;

class MultiProcess : public RecordFileTest {
 protected:
  void SetUp() override {
    RecordFileTest::SetUp();
    Create(0);
    CloseRecordFile(f_);
    saved_ = HostConfig();
  }
  void TearDown() override {
    HostConfig() = saved_;
    RecordFileTest::TearDown();
  }
  static std::vector<std::string> TickEnv() { return {"FILEWARD_TEST_TICK_MS=2"}; }
  HostSettings saved_;
};

TEST_F(MultiProcess, ConcurrentWorkersKeepEveryInvariantAndLoseNothing) {
  constexpr int kWorkers = 4;
  constexpr int kOps = 400;
  std::vector<RunResult> results(kWorkers);
  std::vector<std::thread> threads;
  for (int id = 0; id < kWorkers; ++id) {
    threads.emplace_back([&, id] {
      results[size_t(id)] = RunProgram(
          kWorker, {"work", Path(), std::to_string(id + 1), std::to_string(kOps), std::to_string(17 + id)},
          TickEnv(), dir_.path(), nullptr, 120);
    });
  }
  for (auto& t : threads) t.join();

  // Replay the logs: every key inserted once, deleted at most once.
  std::map<int32_t, int32_t> inserted;  // key -> stamp
  std::set<int32_t> deleted;
  int lockRefusals = 0;
  for (int id = 0; id < kWorkers; ++id) {
    const RunResult& r = results[size_t(id)];
    ASSERT_EQ(r.exitCode, 0) << "worker " << id + 1 << ":\n" << r.out << r.err;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::istringstream words(line);
      std::string op;
      int32_t key = 0, stamp = 0;
      words >> op;
      if (op == "I" && words >> key >> stamp) {
        ASSERT_TRUE(inserted.emplace(key, stamp).second) << "key inserted twice: " << key;
      } else if (op == "D" && words >> key) {
        ASSERT_TRUE(deleted.insert(key).second) << "key deleted twice: " << key;
      } else if (line.rfind("LOCK Error 33 on file ", 0) == 0) {
        ++lockRefusals;  // a step skipped after the retries: allowed, nothing logged
      } else {
        ADD_FAILURE() << "worker " << id + 1 << ": " << line;
      }
    }
  }
  EXPECT_LT(lockRefusals, kWorkers * kOps / 10);
  ASSERT_GT(inserted.size(), size_t(kWorkers * kOps / 4));
  ASSERT_GT(deleted.size(), size_t(kWorkers * kOps / 10));
  std::map<int32_t, int32_t> expected;
  for (const auto& [key, stamp] : inserted) {
    if (!deleted.count(key)) expected[key] = stamp;
  }
  for (int32_t key : deleted) EXPECT_TRUE(inserted.count(key)) << "deleted but never inserted: " << key;

  ASSERT_TRUE(OpenRecordFile(f_));
  CheckReport rep = Check(true);
  EXPECT_TRUE(rep.ok()) << Problems(rep);
  EXPECT_EQ(rep.treeNodes, int32_t(expected.size()));
  EXPECT_EQ(rep.listNodes, int32_t(expected.size()));

  // The records in use are exactly the replayed survivors, with their stamps.
  std::map<int32_t, int32_t> found;
  std::vector<uint8_t> rec(f_.recordSize);
  for (RecordNumber r = 1; r <= RecordCount(f_); ++r) {
    ReadRecord(f_, r, rec.data());
    if (rec[0] == RecordHeadView::kFree) continue;
    found[GetI32(rec.data() + TestRecordView::kKey)] = GetI32(rec.data() + TestRecordView::kStamp);
  }
  EXPECT_EQ(found, expected);
}

class HeldRegion : public MultiProcess {
 protected:
  void StartHolder(bool oneNode = false) {
    std::vector<std::string> args = {"hold", Path(), Ready(), Release()};
    if (oneNode) args.push_back("one-node");
    holder_ = std::thread([this, args] {
      holderResult_ = RunProgram(kWorker, args, TickEnv(), dir_.path(), nullptr, 60);
    });
    for (int i = 0; i < 6000 && !FileExists(Ready()); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(FileExists(Ready())) << "holder did not take the lock";
  }
  void StopHolder() {
    if (!FileExists(Release())) WriteFileBytes(Release(), "");
    if (holder_.joinable()) holder_.join();
    EXPECT_EQ(holderResult_.exitCode, 0) << holderResult_.out;
  }
  void TearDown() override {
    StopHolder();
    MultiProcess::TearDown();
  }
  std::string Ready() const { return dir_ / "READY"; }
  std::string Release() const { return dir_ / "RELEASE"; }
  std::thread holder_;
  RunResult holderResult_;
};

TEST_F(HeldRegion, LockWaitsUntilTheOtherProcessReleases) {
  ASSERT_TRUE(OpenRecordFile(f_));
  MultinodeLocking() = true;
  StartHolder();
  HostConfig().tickSeconds = 0.01;
  dos_.realSleep = true;
  dos_.watch = f_.file.handle;
  int refused = 0;
  dos_.onLock = [&](bool unlock) {
    // After three refusals the holder is told to let go.
    if (!unlock && refused == 3 && !FileExists(Release())) WriteFileBytes(Release(), "");
    int code = LinuxDos().LockRegion(f_.file.handle, unlock, 0, 12);
    if (!unlock && code == kDosLockViolation) ++refused;
    return code;
  };
  dos_.ClearLog();
  EXPECT_TRUE(Lock(f_, 0));
  EXPECT_GE(refused, 3);
  EXPECT_EQ(dos_.out, "");
  Unlock(f_);
}

TEST_F(HeldRegion, LockFailsWithLockLineWhenNeverReleased) {
  ASSERT_TRUE(OpenRecordFile(f_));
  MultinodeLocking() = true;
  StartHolder();
  dos_.watch = f_.file.handle;
  dos_.ClearLog();
  EXPECT_FALSE(Lock(f_, 15));
  EXPECT_EQ(dos_.lockCalls, 46);
  EXPECT_EQ(dos_.out, "LOCK Error 33 on file " + Path() + "\r\n");
  EXPECT_EQ(LockDepth(f_), 0);
}

// The nodes of DOS emulators hold the region with locks of either kind;
// Lock waits through its retries until the node lets go.
TEST_F(MultiProcess, LockWaitsForEmulatedNodesOfEitherLockKind) {
  struct Case {
    const char* who;
    Kind kind;
    short type;
  } cases[] = {{"classic lock", Kind::Process, F_WRLCK},
               {"open-file lock", Kind::OpenFile, F_WRLCK},
               {"open-file read lock of a read-only handle", Kind::OpenFile, F_RDLCK}};
  ASSERT_TRUE(OpenRecordFile(f_));
  MultinodeLocking() = true;
  dos_.watch = f_.file.handle;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.who);
    Peer node(Path(), c.kind, c.type, 0, 12);
    ASSERT_TRUE(node.locked());
    int refused = 0;
    dos_.onLock = [&](bool unlock) {
      int code = LinuxDos().LockRegion(f_.file.handle, unlock, 0, 12);
      if (!unlock && code == kDosLockViolation && ++refused == 3) node.Release();
      return code;
    };
    dos_.ClearLog();
    EXPECT_TRUE(Lock(f_, 0));
    EXPECT_EQ(refused, 3);
    EXPECT_EQ(dos_.lockCalls, 4);
    EXPECT_EQ(dos_.out, "");
    Unlock(f_);
    dos_.onLock = nullptr;
  }
}

// One-node installations: the runs exclude each other on their own region,
// with the same retries and line, and never touch the FileHeader's region,
// which a BBS with two or more nodes locks.
TEST_F(HeldRegion, OneNodeRunsExcludeEachOtherApartFromTheHeaderRegion) {
  ASSERT_TRUE(OpenRecordFile(f_));
  MultinodeLocking() = false;
  StartHolder(true);
  dos_.watch = f_.file.handle;
  dos_.ClearLog();
  EXPECT_FALSE(Lock(f_, 0));
  EXPECT_EQ(dos_.lockCalls, 46);
  EXPECT_EQ(dos_.out, "LOCK Error 33 on file " + Path() + "\r\n");
  MultinodeLocking() = true;
  EXPECT_TRUE(Lock(f_, 0));
  Unlock(f_);
  StopHolder();
  MultinodeLocking() = false;
  EXPECT_TRUE(Lock(f_, 0));
  Unlock(f_);
}

}  // namespace
}  // namespace fw::test
