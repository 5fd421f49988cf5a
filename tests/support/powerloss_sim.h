// A power-loss simulator over the DOS service seam. RecordingDos forwards
// every call to the Linux host and logs each create, write, truncate,
// rename, delete and commit on files below one folder, and every write to
// standard output (which it keeps instead of printing). BuildCrashState
// turns a prefix of such a log into the files a power loss at that moment
// may leave:
//  - a write or truncate followed (within the prefix) by a commit of its
//    file survives;
//  - every other one ("pending") survives or not, as the CrashPlan says,
//    is applied in log order or newest first, and one write may be torn at
//    its 512-byte sectors;
//  - the host has no folder sync, so a create or rename is durable only
//    when a commit of that file follows it, and a delete when a commit of
//    any file of its folder follows it; until then it is pending like a
//    write.
// SystematicPlans, InOrderPlans and SampledPlans list the crash states of a
// log: systematically (every prefix, with families of fates) or sampled at
// random.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "host/dos_forwarding.h"

namespace fw::test::powerloss {

// Files by host path.
using Files = std::map<std::string, std::string>;

enum class OpKind { kCreate, kWrite, kTruncate, kRename, kDelete, kCommit, kOutput };

struct Op {
  OpKind kind = OpKind::kWrite;
  int inode = -1;
  std::string path, to;  // kCreate, kDelete: path; kRename: path -> to
  int64_t position = 0;  // kWrite: offset; kTruncate: new length
  std::string bytes;     // kWrite, kOutput
};

// What a run did: the files below the folder when it began (by path, and
// inode numbers 0.. in that order) and its log.
struct RunLog {
  Files initial;
  std::vector<std::string> initialPaths;  // inode -> path at the start
  std::vector<Op> ops;
};

class RecordingDos : public ForwardingDos {
 public:
  // Records the files below `root` (a host path); paths under `skip`
  // folders (the upload folders) are neither recorded nor snapshot.
  RecordingDos(std::string root, std::vector<std::string> skip = {}, DosServices& inner = LinuxDos());

  // Snapshots the folder and clears the log.
  void Begin();
  const RunLog& Log() const { return log_; }
  // Every path the run created, wrote, truncated, renamed or deleted.
  const std::set<std::string>& Touched() const { return touched_; }
  const std::string& Out() const { return out_; }

  // Commits of files for which this answers true still reach the disk but
  // are left out of the log: a run whose sync was dropped.
  std::function<bool(const std::string& path)> dropCommit;

  int Open(const std::string& p, int& h, bool ro) override;
  int Create(const std::string& p, int& h) override;
  int CreateNew(const std::string& p, int& h) override;
  int OpenOwn(const std::string& p, int& h, bool ro) override;
  int Close(int h) override;
  int Write(int h, int64_t pos, const void* b, uint32_t n) override;
  int Truncate(int h, int64_t s) override;
  int Delete(const std::string& p) override;
  int Rename(const std::string& a, const std::string& b) override;
  int Commit(int h) override;
  int StdoutWrite(const void* d, size_t n) override;
  int StdoutFlush() override { return 0; }
  bool StdoutIsTerminal() override { return false; }
  void SleepTicks(int) override {}

 private:
  bool Tracked(const std::string& full) const;
  void NoteCreated(const std::string& p, int h);
  int InodeOf(const std::string& full);
  std::string root_;
  std::vector<std::string> skip_;
  RunLog log_;
  std::map<std::string, int> names_;  // live path -> inode
  std::map<int, int> handles_;        // handle -> inode
  std::vector<std::string> inodePath_;
  std::set<std::string> touched_;
  std::string out_;
};

// One crash state of a log.
struct CrashPlan {
  size_t prefix = 0;          // ops [0, prefix) happened before the power went
  std::vector<bool> lost;     // by op index: a pending op that did not survive
  bool newestFirst = false;   // pending writes of a file reached it newest first
  int tornOp = -1;            // a surviving pending write of which only
  int64_t keepFrom = 0;       //   the bytes [keepFrom, keepTo) (file offsets,
  int64_t keepTo = 0;         //   sector bounds) reached the file
  std::string family;         // how the state was chosen (for reports)
};

// Whether op i of the prefix is pending (not made durable by a later commit).
std::vector<bool> PendingOps(const RunLog& log, size_t prefix);

// The files a power loss leaves for a plan.
Files BuildCrashState(const RunLog& log, const CrashPlan& plan);

// The output the run had written by then.
std::string OutputBefore(const RunLog& log, size_t prefix);

// Crash states of a log: for every prefix that ends after a change, every
// pending op surviving in order (a killed run), none, each one lost alone,
// all newest first, and the last op (when a write over a sector bound)
// torn at each bound, head or tail kept. `limit` > 0 keeps an evenly spread
// selection of at most that many.
std::vector<CrashPlan> SystematicPlans(const RunLog& log, size_t limit = 0);
// Only the killed-run states: every prefix, every op surviving in order.
std::vector<CrashPlan> InOrderPlans(const RunLog& log);
// `count` states drawn at random: a prefix, each pending op lost with
// probability 1/2, newest first or not, one pending write torn or not.
std::vector<CrashPlan> SampledPlans(const RunLog& log, size_t count, uint32_t seed);

}  // namespace fw::test::powerloss
