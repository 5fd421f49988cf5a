/*
 * Records the changes a program run makes to the files below one folder, then rebuilds the states
 * a power loss could leave. RecordingDos passes file calls on to an inner service and logs those
 * that succeed; Begin must come before the run, as it takes the starting snapshot and numbers the
 * files. The log names a file by that number, so a rename does not part it from its writes.
 * PendingOps finds the operations no later commit covers, and BuildCrashState replays the log
 * without those a plan loses. The plan functions choose where to cut and what to lose.
 */
#include "tests/support/powerloss_sim.h"

#include <algorithm>
#include <filesystem>

#include "tests/support/testutil.h"

namespace fw::test::powerloss {

namespace fs = std::filesystem;

RecordingDos::RecordingDos(std::string root, std::vector<std::string> skip, DosServices& inner)
    : ForwardingDos(inner), root_(std::move(root)), skip_(std::move(skip)) {
  while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
  // Trailing slashes go because Tracked appends exactly one before it compares.
  for (std::string& s : skip_) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
  }
}

bool RecordingDos::Tracked(const std::string& full) const {
  // Comparing with the slash keeps neighbours apart: for a root "/t/a", "/t/a/x" is tracked and
  // "/t/ab/x" is not.
  if (full.compare(0, root_.size() + 1, root_ + "/") != 0) return false;
  for (const std::string& s : skip_) {
    if (full.compare(0, s.size() + 1, s + "/") == 0) return false;
  }
  return true;
}

// All state is dropped, so one recorder can serve several runs. Handles opened before this call
// are forgotten, and writes through them are not logged.
void RecordingDos::Begin() {
  log_ = RunLog{};
  names_.clear();
  handles_.clear();
  inodePath_.clear();
  touched_.clear();
  out_.clear();
  for (const auto& e : fs::recursive_directory_iterator(root_)) {
    if (!e.is_regular_file() || !Tracked(e.path().string())) continue;
    log_.initial[e.path().string()] = ReadFileBytes(e.path().string());
  }
  for (const auto& [path, bytes] : log_.initial) {
    // A file's number is its index in inodePath_ and, for the starting files, in initialPaths too;
    // BuildCrashState relies on that match. Renames later change inodePath_, while initialPaths
    // keeps the starting names.
    names_[path] = int(inodePath_.size());
    inodePath_.push_back(path);
    log_.initialPaths.push_back(path);
  }
}

int RecordingDos::InodeOf(const std::string& full) {
  auto it = names_.find(full);
  if (it != names_.end()) return it->second;
  return -1;
}

int RecordingDos::Open(const std::string& p, int& h, bool ro) {
  const int code = inner_.Open(p, h, ro);
  if (code == 0) {
    const std::string full = inner_.FullPath(p);
    // A tracked file whose name has no number is stored as -1, and the write, truncate and commit
    // calls then leave it out of the log.
    if (Tracked(full)) handles_[h] = InodeOf(full);
  }
  return code;
}

int RecordingDos::Create(const std::string& p, int& h) {
  const int code = inner_.Create(p, h);
  if (code == 0) NoteCreated(p, h);
  return code;
}

int RecordingDos::CreateNew(const std::string& p, int& h) {
  const int code = inner_.CreateNew(p, h);
  if (code == 0) NoteCreated(p, h);
  return code;
}

int RecordingDos::OpenOwn(const std::string& p, int& h, bool ro) {
  const int code = inner_.OpenOwn(p, h, ro);
  if (code == 0) {
    const std::string full = inner_.FullPath(p);
    if (Tracked(full)) handles_[h] = InodeOf(full);
  }
  return code;
}

// Runs after the inner call has succeeded, so whether the file is new is judged from names_, not
// from the disk. A name created again after a delete gets a fresh number, which keeps the old
// file's writes apart from the new one's.
void RecordingDos::NoteCreated(const std::string& p, int h) {
  const std::string full = inner_.FullPath(p);
  if (!Tracked(full)) return;
  touched_.insert(full);
  int inode = InodeOf(full);
  if (inode >= 0) {
    // An existing file is cut to nothing.
    log_.ops.push_back({OpKind::kTruncate, inode, full, "", 0, ""});
  } else {
    inode = int(inodePath_.size());
    inodePath_.push_back(full);
    names_[full] = inode;
    log_.ops.push_back({OpKind::kCreate, inode, full, "", 0, ""});
  }
  handles_[h] = inode;
}

int RecordingDos::Close(int h) {
  // Handle numbers are reused, and opening an untracked file sets no entry. A stale one would log
  // that file's writes against this file.
  handles_.erase(h);
  return inner_.Close(h);
}

int RecordingDos::Write(int h, int64_t pos, const void* b, uint32_t n) {
  const int code = inner_.Write(h, pos, b, n);
  auto it = handles_.find(h);
  if (code == 0 && it != handles_.end() && it->second >= 0) {
    touched_.insert(inodePath_[size_t(it->second)]);
    // The bytes are copied, as the caller may reuse its buffer before a crash state is built.
    log_.ops.push_back({OpKind::kWrite, it->second, "", "", pos, std::string(static_cast<const char*>(b), n)});
  }
  return code;
}

int RecordingDos::Truncate(int h, int64_t s) {
  const int code = inner_.Truncate(h, s);
  auto it = handles_.find(h);
  if (code == 0 && it != handles_.end() && it->second >= 0) {
    touched_.insert(inodePath_[size_t(it->second)]);
    // The position field carries the new length here, which Apply reads back.
    log_.ops.push_back({OpKind::kTruncate, it->second, "", "", s, ""});
  }
  return code;
}

int RecordingDos::Delete(const std::string& p) {
  const std::string full = inner_.FullPath(p);
  const int code = inner_.Delete(p);
  if (code == 0 && Tracked(full)) {
    touched_.insert(full);
    // The number must be looked up before the name is erased, or it would be logged as -1.
    const int inode = InodeOf(full);
    names_.erase(full);
    log_.ops.push_back({OpKind::kDelete, inode, full, "", 0, ""});
  }
  return code;
}

int RecordingDos::Rename(const std::string& a, const std::string& b) {
  const std::string from = inner_.FullPath(a);
  const int code = inner_.Rename(a, b);
  if (code != 0) return code;
  const std::string to = inner_.FullPath(b);
  // One tracked side is enough for the log. If the target existed, its name now leads to the moved
  // file's number, and the overwritten file keeps its own number without a name.
  if (!Tracked(from) && !Tracked(to)) return code;
  touched_.insert(from);
  touched_.insert(to);
  const int inode = InodeOf(from);
  names_.erase(from);
  if (inode >= 0) {
    names_[to] = inode;
    inodePath_[size_t(inode)] = to;
  }
  log_.ops.push_back({OpKind::kRename, inode, from, to, 0, ""});
  return code;
}

int RecordingDos::Commit(int h) {
  const int code = inner_.Commit(h);
  auto it = handles_.find(h);
  if (code == 0 && it != handles_.end() && it->second >= 0) {
    // The test's hook can hide a commit: the program still sees success, but the log lacks it, so
    // the writes before it stay pending.
    if (dropCommit && dropCommit(inodePath_[size_t(it->second)])) return code;
    log_.ops.push_back({OpKind::kCommit, it->second, "", "", 0, ""});
  }
  return code;
}

int RecordingDos::StdoutWrite(const void* d, size_t n) {
  out_.append(static_cast<const char*>(d), n);
  // Output goes into the same sequence as the file changes, so OutputBefore can tell what had been
  // printed by the time of a crash. It is not passed to the inner service.
  log_.ops.push_back({OpKind::kOutput, -1, "", "", 0, std::string(static_cast<const char*>(d), n)});
  return 0;
}

namespace {

std::string Folder(const std::string& path) {
  const size_t cut = path.rfind('/');
  return cut == std::string::npos ? "" : path.substr(0, cut);
}

bool ChangesFiles(OpKind k) { return k != OpKind::kCommit && k != OpKind::kOutput; }

// The bounds are offsets in the file, not in the operation's bytes, and they apply to writes
// alone. A write of 100 bytes at 500, kept from 512 to 600, copies its bytes 12 to 99 to offset
// 512.
void Apply(std::string& bytes, const Op& op, int64_t from, int64_t to) {
  if (op.kind == OpKind::kTruncate) {
    bytes.resize(size_t(std::max<int64_t>(op.position, 0)), '\0');
    return;
  }
  const int64_t begin = std::max(from, op.position);
  const int64_t end = std::min(to, op.position + int64_t(op.bytes.size()));
  if (end <= begin) return;
  // If the kept part starts beyond the present end, the gap reads as zeros.
  if (int64_t(bytes.size()) < end) bytes.resize(size_t(end), '\0');
  std::copy(op.bytes.begin() + (begin - op.position), op.bytes.begin() + (end - op.position),
            bytes.begin() + begin);
}

}  // namespace

// Marks the operations in the prefix that a crash may still lose. A commit covers all earlier
// writes, truncations, creation and renames of its file, and earlier deletes in that file's
// folder. For write, commit, write on one file the answer is false, false, true.
std::vector<bool> PendingOps(const RunLog& log, size_t prefix) {
  prefix = std::min(prefix, log.ops.size());
  std::vector<bool> pending(prefix, false);
  std::set<int> committed;             // inodes committed later in the prefix
  std::set<std::string> folderSynced;  // folders with a file committed later
  std::map<int, std::string> lastPath;
  // Paths of inodes as they go, for the folder of a later commit.
  std::vector<std::string> pathAt(prefix);
  {
    // Commits are logged without a path, so a forward pass works out the name each file has at
    // each step. A create or rename counts before its own entry is taken, so a commit after a move
    // counts for the new folder.
    std::map<int, std::string> path;
    for (size_t i = 0; i < log.initialPaths.size(); ++i) path[int(i)] = log.initialPaths[i];
    for (size_t i = 0; i < prefix; ++i) {
      const Op& op = log.ops[i];
      if (op.kind == OpKind::kCreate) path[op.inode] = op.path;
      if (op.kind == OpKind::kRename && op.inode >= 0) path[op.inode] = op.to;
      pathAt[i] = op.inode >= 0 && path.count(op.inode) ? path[op.inode] : op.path;
    }
  }
  // Walking backwards means the two sets hold just the commits that come after the operation at
  // hand.
  for (size_t j = prefix; j-- > 0;) {
    const Op& op = log.ops[j];
    switch (op.kind) {
      case OpKind::kCommit:
        committed.insert(op.inode);
        folderSynced.insert(Folder(pathAt[j]));
        break;
      case OpKind::kWrite:
      case OpKind::kTruncate:
      case OpKind::kCreate:
        pending[j] = !committed.count(op.inode);
        break;
      case OpKind::kRename:
        // A rename of a file without a number cannot be matched to a commit, so it stays pending.
        pending[j] = op.inode < 0 || !committed.count(op.inode);
        break;
      case OpKind::kDelete:
        pending[j] = !folderSynced.count(Folder(op.path));
        break;
      case OpKind::kOutput:
        break;
    }
  }
  return pending;
}

Files BuildCrashState(const RunLog& log, const CrashPlan& plan) {
  const size_t prefix = std::min(plan.prefix, log.ops.size());
  const std::vector<bool> pending = PendingOps(log, prefix);
  // Loss flags count for pending operations only, and those beyond the end of the list survive.
  // InOrderPlans can therefore leave the list empty.
  auto survives = [&](size_t i) { return !pending[i] || i >= plan.lost.size() || !plan.lost[i]; };

  std::vector<std::string> content;
  std::map<std::string, int> names;
  for (size_t i = 0; i < log.initialPaths.size(); ++i) {
    content.push_back(log.initial.at(log.initialPaths[i]));
    names[log.initialPaths[i]] = int(i);
  }
  auto grow = [&](int inode) {
    // Files created during the run have no starting contents. Their writes are replayed even if
    // the create was lost, but then no name leads to them and they stay out of the result.
    if (inode >= 0 && size_t(inode) >= content.size()) content.resize(size_t(inode) + 1);
  };
  // Names: the surviving folder changes in their order.
  for (size_t i = 0; i < prefix; ++i) {
    const Op& op = log.ops[i];
    if (!survives(i)) continue;
    if (op.kind == OpKind::kCreate) {
      grow(op.inode);
      names[op.path] = op.inode;
    } else if (op.kind == OpKind::kRename) {
      auto it = names.find(op.path);
      // The name must still lead to this file. If the create of a temporary file was lost, its
      // rename does nothing and the target keeps its old contents.
      if (it != names.end() && it->second == op.inode) {
        names.erase(it);
        names[op.to] = op.inode;
      }
    } else if (op.kind == OpKind::kDelete) {
      auto it = names.find(op.path);
      // If an earlier rename onto this name was lost, the name still leads to the older file,
      // which this delete did not concern.
      if (it != names.end() && it->second == op.inode) names.erase(it);
    }
  }
  // Contents: durable changes in order, then the surviving pending ones of
  // each file in order or newest first.
  std::vector<size_t> late;
  for (size_t i = 0; i < prefix; ++i) {
    const Op& op = log.ops[i];
    if (op.kind != OpKind::kWrite && op.kind != OpKind::kTruncate) continue;
    grow(op.inode);
    if (!pending[i]) {
      // Applying durable changes first does not reorder a file's own changes: its last commit
      // stands between all its durable ones and all its pending ones.
      Apply(content[size_t(op.inode)], op, INT64_MIN, INT64_MAX);
    } else if (survives(i)) {
      late.push_back(i);
    }
  }
  // Reversed, the older of two overlapping writes lands last and its bytes win.
  if (plan.newestFirst) std::reverse(late.begin(), late.end());
  for (size_t i : late) {
    const Op& op = log.ops[i];
    if (int(i) == plan.tornOp) {
      Apply(content[size_t(op.inode)], op, plan.keepFrom, plan.keepTo);
    } else {
      Apply(content[size_t(op.inode)], op, INT64_MIN, INT64_MAX);
    }
  }
  Files out;
  // A file whose create survived while its writes were lost comes out empty.
  for (const auto& [path, inode] : names) out[path] = inode >= 0 && size_t(inode) < content.size() ? content[size_t(inode)] : "";
  return out;
}

std::string OutputBefore(const RunLog& log, size_t prefix) {
  std::string s;
  for (size_t i = 0; i < prefix && i < log.ops.size(); ++i) {
    if (log.ops[i].kind == OpKind::kOutput) s += log.ops[i].bytes;
  }
  return s;
}

namespace {

constexpr int64_t kSector = 512;

// The sector bounds strictly inside a write.
std::vector<int64_t> Bounds(const Op& op) {
  // Starts at the first multiple of 512 after the position. A write of 600 bytes at 1000 gives
  // 1024 and 1536; one that fills exactly one sector gives none and cannot be torn.
  std::vector<int64_t> b;
  const int64_t end = op.position + int64_t(op.bytes.size());
  for (int64_t s = (op.position / kSector + 1) * kSector; s < end; s += kSector) b.push_back(s);
  return b;
}

std::vector<CrashPlan> Thin(std::vector<CrashPlan> all, size_t limit) {
  if (limit == 0 || all.size() <= limit) return all;
  std::vector<CrashPlan> out;
  out.reserve(limit);
  // Picks evenly spaced plans: of 10 with a limit of 4, those at 0, 2, 5 and 7. As there are more
  // plans than the limit, no index repeats and no plan is moved twice. A limit of 0 keeps all.
  for (size_t k = 0; k < limit; ++k) out.push_back(std::move(all[k * all.size() / limit]));
  return out;
}

}  // namespace

std::vector<CrashPlan> InOrderPlans(const RunLog& log) {
  std::vector<CrashPlan> plans;
  for (size_t p = 0; p <= log.ops.size(); ++p) {
    // A cut after a commit or output leaves the same files as the cut before it. The cut at 0
    // gives the starting state.
    if (p > 0 && !ChangesFiles(log.ops[p - 1].kind)) continue;
    CrashPlan s;
    s.prefix = p;
    s.family = "in order";
    plans.push_back(std::move(s));
  }
  return plans;
}

std::vector<CrashPlan> SystematicPlans(const RunLog& log, size_t limit) {
  std::vector<CrashPlan> plans;
  for (size_t p = 0; p <= log.ops.size(); ++p) {
    // Commits count as cuts here, unlike in InOrderPlans, since they change what can be lost.
    if (p > 0 && !ChangesFiles(log.ops[p - 1].kind) && log.ops[p - 1].kind != OpKind::kCommit) continue;
    const std::vector<bool> pending = PendingOps(log, p);
    std::vector<size_t> open;
    size_t writes = 0;
    for (size_t i = 0; i < p; ++i) {
      if (pending[i]) open.push_back(i);
      writes += pending[i] && log.ops[i].kind == OpKind::kWrite;
    }
    CrashPlan base;
    base.prefix = p;
    base.lost.assign(p, false);
    base.family = "in order";
    plans.push_back(base);
    // With nothing pending only one state is possible. This also covers the empty prefix, for
    // which the look at the last operation below would reach before the log.
    if (open.empty()) continue;
    CrashPlan none = base;
    none.family = "synced only";
    for (size_t i : open) none.lost[i] = true;
    plans.push_back(none);
    // With a single pending operation, losing it is already the "synced only" plan.
    if (open.size() > 1) {
      for (size_t i : open) {
        CrashPlan one = base;
        one.family = "one lost";
        one.lost[i] = true;
        plans.push_back(one);
      }
    }
    if (writes > 1) {
      CrashPlan rev = base;
      rev.family = "newest first";
      rev.newestFirst = true;
      plans.push_back(rev);
    }
    const Op& last = log.ops[p - 1];
    if (last.kind == OpKind::kWrite && pending[p - 1]) {
      const int64_t end = last.position + int64_t(last.bytes.size());
      for (int64_t b : Bounds(last)) {
        // Either side of the bound may be what reached the disk. A write of 1024 bytes at 0 gives
        // two plans, keeping 0 to 512 or 512 to 1024.
        for (bool head : {true, false}) {
          CrashPlan torn = base;
          torn.family = "torn";
          torn.tornOp = int(p - 1);
          torn.keepFrom = head ? last.position : b;
          torn.keepTo = head ? b : end;
          plans.push_back(torn);
        }
      }
    }
  }
  return Thin(std::move(plans), limit);
}

std::vector<CrashPlan> SampledPlans(const RunLog& log, size_t count, uint32_t seed) {
  // All choices come from the seed, so a failing sample can be made again from the same log, count
  // and seed with the same standard library.
  std::mt19937 rng(seed);
  std::vector<CrashPlan> plans;
  for (size_t k = 0; k < count; ++k) {
    CrashPlan s;
    s.prefix = std::uniform_int_distribution<size_t>(0, log.ops.size())(rng);
    s.family = "sampled";
    const std::vector<bool> pending = PendingOps(log, s.prefix);
    s.lost.assign(s.prefix, false);
    std::vector<size_t> writes;
    for (size_t i = 0; i < s.prefix; ++i) {
      if (!pending[i]) continue;
      s.lost[i] = rng() & 1;
      // Only a surviving write that crosses a sector bound can be torn, so the list of bounds
      // drawn from below is not empty and the remainder is defined.
      if (!s.lost[i] && log.ops[i].kind == OpKind::kWrite && !Bounds(log.ops[i]).empty()) writes.push_back(i);
    }
    s.newestFirst = rng() & 1;
    if (!writes.empty() && (rng() & 1)) {
      const size_t i = writes[rng() % writes.size()];
      const Op& op = log.ops[i];
      const std::vector<int64_t> b = Bounds(op);
      const int64_t at = b[rng() % b.size()];
      const bool head = rng() & 1;
      s.tornOp = int(i);
      s.keepFrom = head ? op.position : at;
      s.keepTo = head ? at : op.position + int64_t(op.bytes.size());
    }
    plans.push_back(std::move(s));
  }
  return plans;
}

}  // namespace fw::test::powerloss
