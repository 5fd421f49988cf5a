// Fault injection for the test build: FILEWARD_TEST_FAULTS makes chosen
// transfers fail. Compiled to nothing outside the test build.
//
// Rules are separated by ';', each "op:pattern:skip:count:code":
//   op       read, write, lock, open (open, create and the temporary file),
//            full (a full disk, below) or kill (the process stops, below)
//   pattern  part of the file's path (case-blind), or * for every file;
//            the temporary file is "TEMPF.$$$"
//   skip     matching calls let through before the first failure
//   count    failures to inject (-1: every later call)
//   code     the DOS code returned (5, 33, 100, 101, ...); for kill, the
//            signal
//
// A "full" rule is a disk with `skip` bytes of room left for the matching
// files: writes within a file's length always succeed, a write that grows
// the files beyond the room writes the part that fits and fails with the
// code (101 for a short write). Every such write counts one failure.
//
// A "kill" rule stops the process: the matching write (or truncate), commit or delete
// after `skip` of them is not carried out; the process sends itself the
// signal given as the code instead (9 for SIGKILL), as a crash there would
// leave the files.
//
// FILEWARD_TEST_FAULT_LOG names a file to which every injected failure
// appends one line "op code path", so that a test can tell whether and
// where its rule fired.
#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/dos.h"
#include "host/dos_forwarding.h"

namespace fw {

#ifdef FILEWARD_TEST_HOOKS
namespace {

struct Rule {
  std::string op, pattern;
  long skip = 0, count = 0;
  int code = 0;
};

constexpr const char* kTempName = "TEMPF.$$$";

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

class FaultDos final : public ForwardingDos {
 public:
  FaultDos(std::vector<Rule> rules, std::string log) : rules_(std::move(rules)), log_(std::move(log)) {}
  DosServices& in = inner_;

  std::string PathOf(int handle) const {
    auto it = paths_.find(handle);
    return it == paths_.end() ? "" : Lower(it->second);
  }
  static bool Matches(const Rule& r, const std::string& lowerPath) {
    return r.pattern == "*" || lowerPath.find(r.pattern) != std::string::npos;
  }

  int Fault(const char* op, const std::string& lowerPath) {
    for (Rule& r : rules_) {
      if (r.op != op) continue;
      if (!Matches(r, lowerPath)) continue;
      if (r.skip > 0) {
        --r.skip;
        continue;
      }
      if (r.count == 0) continue;
      if (r.count > 0) --r.count;
      Note(r, lowerPath);
      return r.code;
    }
    return 0;
  }
  void Note(const Rule& r, const std::string& lowerPath) {
    if (log_.empty()) return;
    if (std::FILE* f = std::fopen(log_.c_str(), "a")) {
      std::fprintf(f, "%s %d %s\n", r.op.c_str(), r.code, lowerPath.c_str());
      std::fclose(f);
    }
  }
  int Fault(const char* op, int handle) { return Fault(op, PathOf(handle)); }

  // A "kill" rule that fires on this write, commit, delete or rename ends the
  // process before the call is made.
  void MaybeKill(const std::string& lowerPath) {
    if (int sig = Fault("kill", lowerPath)) {
      std::raise(sig);
      std::abort();
    }
  }

  // A write on a disk that may be full: returns 0 to let the whole write
  // through, or the code after writing the part that fits.
  int FullDisk(int h, int64_t pos, const void* b, uint32_t n) {
    const std::string path = PathOf(h);
    for (Rule& r : rules_) {
      if (r.op != "full" || !Matches(r, path) || r.count == 0) continue;
      int64_t size = 0;
      if (in.FileSize(h, size) != 0) return 0;
      const int64_t end = pos + int64_t{n};
      const int64_t growth = end > size ? end - std::max(size, pos) : 0;
      if (growth <= r.skip) {
        r.skip -= static_cast<long>(growth);
        return 0;
      }
      // Bytes up to the old length overwrite in place; then the room left.
      const int64_t fits = std::max<int64_t>(size, pos) - pos + r.skip;
      if (fits > 0) in.Write(h, pos, b, static_cast<uint32_t>(fits));
      r.skip = 0;
      if (r.count > 0) --r.count;
      Note(r, path);
      return r.code;
    }
    return 0;
  }

  int Open(const std::string& p, int& h, bool ro) override {
    if (int f = Fault("open", Lower(p))) {
      h = -1;
      return f;
    }
    int rc = in.Open(p, h, ro);
    if (rc == 0) paths_[h] = p;
    return rc;
  }
  int Create(const std::string& p, int& h) override {
    if (int f = Fault("open", Lower(p))) {
      h = -1;
      return f;
    }
    int rc = in.Create(p, h);
    if (rc == 0) paths_[h] = p;
    return rc;
  }
  int CreateNew(const std::string& p, int& h) override {
    if (int f = Fault("open", Lower(p))) {
      h = -1;
      return f;
    }
    int rc = in.CreateNew(p, h);
    if (rc == 0) paths_[h] = p;
    return rc;
  }
  int OpenOwn(const std::string& p, int& h, bool ro) override {
    if (int f = Fault("open", Lower(p))) {
      h = -1;
      return f;
    }
    int rc = in.OpenOwn(p, h, ro);
    if (rc == 0) paths_[h] = p;
    return rc;
  }
  int CreateTemp(int& h) override {
    if (int f = Fault("open", Lower(kTempName))) {
      h = -1;
      return f;
    }
    int rc = in.CreateTemp(h);
    if (rc == 0) paths_[h] = kTempName;
    return rc;
  }
  int Close(int h) override {
    paths_.erase(h);
    return in.Close(h);
  }
  int Read(int h, int64_t pos, void* b, uint32_t n) override {
    if (int f = Fault("read", h)) return f;
    return in.Read(h, pos, b, n);
  }
  int Write(int h, int64_t pos, const void* b, uint32_t n) override {
    MaybeKill(PathOf(h));
    if (int f = Fault("write", h)) return f;
    if (int f = FullDisk(h, pos, b, n)) return f;
    return in.Write(h, pos, b, n);
  }
  int Truncate(int h, int64_t size) override {
    MaybeKill(PathOf(h));
    if (int f = Fault("write", h)) return f;
    return in.Truncate(h, size);
  }
  int Commit(int h) override {
    MaybeKill(PathOf(h));
    return in.Commit(h);
  }
  int Delete(const std::string& p) override {
    MaybeKill(Lower(p));
    return in.Delete(p);
  }
  int Rename(const std::string& a, const std::string& b) override {
    MaybeKill(Lower(a));
    return in.Rename(a, b);
  }
  int LockRegion(int h, bool u, int64_t o, int64_t l) override {
    if (!u)
      if (int f = Fault("lock", h)) return f;
    return in.LockRegion(h, u, o, l);
  }
  int LockRegionShared(int h, bool u, int64_t o, int64_t l) override {
    if (!u)
      if (int f = Fault("lock", h)) return f;
    return in.LockRegionShared(h, u, o, l);
  }

 private:
  std::vector<Rule> rules_;
  std::string log_;
  std::map<int, std::string> paths_;
};

}  // namespace

void InstallTestFaults() {
  const char* spec = std::getenv("FILEWARD_TEST_FAULTS");
  if (!spec || !*spec) return;
  std::vector<Rule> rules;
  std::stringstream all(spec);
  std::string item;
  while (std::getline(all, item, ';')) {
    std::stringstream one(item);
    std::string f[5];
    for (int k = 0; k < 5 && std::getline(one, f[k], ':'); ++k) {
    }
    Rule r;
    r.op = Lower(f[0]);
    r.pattern = f[1] == "*" ? "*" : Lower(f[1]);
    r.skip = std::atol(f[2].c_str());
    r.count = std::atol(f[3].c_str());
    r.code = std::atoi(f[4].c_str());
    if (!r.op.empty() && r.code != 0) rules.push_back(r);
  }
  if (rules.empty()) return;
  const char* log = std::getenv("FILEWARD_TEST_FAULT_LOG");
  static FaultDos faults(rules, log ? log : "");
  SetDos(&faults);
}
#else
void InstallTestFaults() {}
#endif

}  // namespace fw
