// The file commands measured end to end: the real fileward binary on
// installations made by fwadmin init, beside a reference file base kept in
// SQLite (a table keyed by name with a date index, one transaction per file,
// WAL, at synchronous=NORMAL and at synchronous=FULL) doing the same work in
// the same run.
//
//   fw_cmdbench --bin DIR [--sizes 1000,5000,16000,64000] [--old-sizes 16000]
//               [--levels normal] [--quick] [--repeat 5] [--no-strace]
//               [--work DIR] [--profile DIR]
//               [--balance B,FLOOR,FLOOR_SYNCED,LOCK,SYNCS]
//
// Every run of the programs gets FILEWARD_DURABILITY set to the level of its
// row (--levels, default the variable's own value or "normal"). For every
// row it prints FileWard's median time, both references, the ratio against
// the level's reference (FULL for "full", NORMAL otherwise), the system
// calls and syncs per file (strace -c), the peak RSS of the run and the
// longest hold of a region lock (strace of the lock calls, timestamps). At
// the end one line per goal sets the figure beside its reference and bound.
// --profile DIR also keeps callgrind profiles of A of 16,000 files and of D
// and fwadmin list in the largest area (untimed runs of their own).
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Options {
  std::string bin;
  std::vector<int> sizes{1000, 5000, 16000, 64000};
  std::vector<int> oldSizes{16000};
  std::vector<std::string> levels;
  bool quick = false;
  std::string profile;  // a folder for callgrind's profiles, when given
  int repeat = 5;
  bool strace = true;
  std::string work;
  // B beside its floor, as fw_bench measured them (tools/bench.sh).
  double balanceMs = 0, floorMs = 0, floorSyncedMs = 0, balanceLockMs = 0, balanceSyncs = -1;
};

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::vector<std::string> ParseList(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream in(s);
  std::string item;
  while (std::getline(in, item, ',')) {
    if (!item.empty()) out.push_back(item);
  }
  return out;
}

std::vector<int> ParseSizes(const std::string& s) {
  std::vector<int> out;
  for (const auto& item : ParseList(s)) out.push_back(std::stoi(item));
  return out;
}

struct RunResult {
  double seconds = 0;
  long maxRssKiB = 0;
  int status = 0;
};

// Runs argv in dir with standard output and error thrown away.
RunResult Run(const std::vector<std::string>& argv, const std::string& dir) {
  RunResult result;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const double start = Now();
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  result.seconds = Now() - start;
  result.maxRssKiB = usage.ru_maxrss;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

size_t CountEntries(const std::string& folder) {
  std::error_code ec;
  size_t n = 0;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) ++n;
  return n;
}

// The copy the run folder was last restored from; any other copy forgets it.
std::string lastRestored;

// A copy that keeps the files' dates (A /F and U /F read them).
void CopyTree(const std::string& from, const std::string& to) {
  lastRestored.clear();
  fs::remove_all(to);
  Run({"/bin/cp", "-a", from, to}, "/");
}

// Brings `to` back to `from` before a timed run. The uploads folder (up to
// 64,000 files) is only read by the commands measured, so when `to` was last
// made from the same copy and still holds as many uploads, everything but
// that folder is copied again; otherwise the whole tree.
void Restore(const std::string& from, const std::string& to) {
  const std::string uploads = "/files/UPLOADS";
  std::error_code ec;
  if (lastRestored != from || !fs::is_directory(to + uploads, ec) ||
      CountEntries(to + uploads) != CountEntries(from + uploads)) {
    CopyTree(from, to);
    lastRestored = from;
    return;
  }
  for (const auto& e : fs::directory_iterator(to)) {
    if (e.path().filename() != "files") fs::remove_all(e.path());
  }
  for (const auto& e : fs::directory_iterator(to + "/files")) {
    if (e.path().filename() != "UPLOADS") fs::remove_all(e.path());
  }
  for (const auto& e : fs::directory_iterator(from)) {
    if (e.path().filename() != "files") Run({"/bin/cp", "-a", e.path().string(), to + "/"}, "/");
  }
  for (const auto& e : fs::directory_iterator(from + "/files")) {
    if (e.path().filename() != "UPLOADS") Run({"/bin/cp", "-a", e.path().string(), to + "/files/"}, "/");
  }
}

std::string FileName(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "F%07d.ZIP", i);
  return name;
}

// The installation the commands run on: its configuration names its own
// folders, so every run happens in the same place, restored from a copy.
std::string RunDir(const Options& o) { return o.work + "/bbs"; }

// An installation of two nodes (so that every change takes the region
// lock) whose UPLOADS folder holds `files` new files, dated today or, with
// `oldDates`, on random days of 1990 to 2019; kept as `keep`.
std::string MakeInstallation(const Options& o, const std::string& keep, int files, bool oldDates) {
  const std::string dir = RunDir(o);
  fs::remove_all(dir);
  RunResult r = Run({o.bin + "/fwadmin", "init", dir, "--nodes", "2"}, o.work);
  if (r.status != 0) {
    std::fprintf(stderr, "fwadmin init failed\n");
    std::exit(1);
  }
  const std::string folder = dir + "/files/UPLOADS";
  fs::remove(folder + "/NEWTOOL.ZIP");
  std::mt19937 rng(20261224u + static_cast<unsigned>(files));
  for (int i = 1; i <= files; ++i) {
    const std::string path = folder + "/" + FileName(i);
    std::ofstream(path) << "Bench file " << i << " " << std::string(100 + rng() % 2000, 'x') << "\n";
    if (oldDates) {
      struct tm t {};
      t.tm_year = 90 + static_cast<int>(rng() % 30);
      t.tm_mon = static_cast<int>(rng() % 12);
      t.tm_mday = 1 + static_cast<int>(rng() % 28);
      t.tm_hour = 12;
      struct timespec times[2];
      times[0].tv_sec = times[1].tv_sec = mktime(&t);
      times[0].tv_nsec = times[1].tv_nsec = 0;
      utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
  }
  CopyTree(dir, keep);
  return keep;
}

// A sanity check of the first run: A leaves an entry file that grew.
bool Completed(const std::string& dir, const std::vector<std::string>& args) {
  if (args.size() < 2 || args[1] != "A") return true;
  std::error_code ec;
  return fs::file_size(dir + "/areas/UPLOADS/UPLOADS.VT2", ec) > 100000;
}

// ---- strace ----------------------------------------------------------------------

struct CallCount {
  long total = -1;
  long syncs = 0;
};

// The summary of strace -c: every call, and the syncs among them.
CallCount CountSyscalls(const std::string& traceFile) {
  static const char* const kSyncs[] = {"fsync", "fdatasync", "sync_file_range", "syncfs", "sync", "msync"};
  std::ifstream in(traceFile);
  std::string line;
  CallCount count;
  while (std::getline(in, line)) {
    std::stringstream s(line);
    std::vector<std::string> words;
    std::string w;
    while (s >> w) words.push_back(w);
    // % time, seconds, usecs/call, calls, [errors,] name
    if (words.size() < 5 || words[0].find_first_not_of("0123456789.") != std::string::npos) continue;
    const std::string& name = words.back();
    const long calls = std::stol(words[3]);
    if (name == "total") count.total = calls;
    for (const char* sync : kSyncs) {
      if (name == sync) count.syncs += calls;
    }
  }
  return count;
}

// Longest time between a lock and the unlock of the same descriptor.
double LongestLockHold(const std::string& traceFile) {
  std::ifstream in(traceFile);
  std::string line;
  std::map<std::string, double> since;
  double longest = 0;
  while (std::getline(in, line)) {
    // Open-file-description locks, or the classic ones where those are refused.
    const bool lockCall = line.find("F_OFD_SETLK") != std::string::npos || line.find("F_SETLK") != std::string::npos;
    if (!lockCall || line.find("= 0") == std::string::npos) continue;
    // Only the record files' 12-byte regions: the one-byte mark that a run
    // keeps on its redo journal for the whole run excludes no node.
    if (line.find("l_len=12") == std::string::npos) continue;
    std::stringstream s(line);
    std::string pid, stamp;
    s >> pid >> stamp;
    const size_t open = line.find("fcntl(");
    const size_t comma = line.find(',', open);
    if (open == std::string::npos || comma == std::string::npos) continue;
    const std::string key = pid + ":" + line.substr(open + 6, comma - open - 6);
    const double t = std::stod(stamp);
    if (line.find("F_WRLCK") != std::string::npos) {
      since[key] = t;
    } else if (line.find("F_UNLCK") != std::string::npos) {
      auto it = since.find(key);
      if (it != since.end()) {
        longest = std::max(longest, t - it->second);
        since.erase(it);
      }
    }
  }
  return longest;
}

// ---- Reference: the SQLite file base -------------------------------------------------

void Exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s\n", error ? error : "?");
    std::exit(1);
  }
}

// The reference's two levels: synchronous=NORMAL (in WAL mode no sync per
// transaction, the log synced at each checkpoint) and synchronous=FULL (the
// log synced at every commit).
enum class Sync { kNormal, kFull };

sqlite3* OpenBase(const std::string& path, Sync sync) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) std::exit(1);
  Exec(db, "PRAGMA journal_mode=WAL");
  Exec(db, sync == Sync::kFull ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL");
  return db;
}

// Lists the folder, looks at every file and inserts one row per file, each
// in its own transaction: what A does.
double ReferenceAdd(const std::string& dbPath, const std::string& folder, bool fileDates, Sync sync) {
  fs::remove(dbPath);
  fs::remove(dbPath + "-wal");
  fs::remove(dbPath + "-shm");
  const double start = Now();
  sqlite3* db = OpenBase(dbPath, sync);
  Exec(db,
       "CREATE TABLE IF NOT EXISTS files(name TEXT PRIMARY KEY, descr TEXT, blocks INT, "
       "uploader INT, date INT, downloads INT, password INT, longdesc INT)");
  Exec(db, "CREATE INDEX IF NOT EXISTS files_date ON files(date)");
  sqlite3_stmt* find = nullptr;
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "SELECT 1 FROM files WHERE name=?", -1, &find, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO files VALUES(?,?,?,1,?,0,0,0)", -1, &insert, nullptr);
  const long today = time(nullptr) / 86400;
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.path().extension() == ".ZIP") names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    struct stat st {};
    stat((folder + "/" + name).c_str(), &st);
    Exec(db, "BEGIN");
    sqlite3_bind_text(find, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    const bool exists = sqlite3_step(find) == SQLITE_ROW;
    sqlite3_reset(find);
    if (!exists) {
      sqlite3_bind_text(insert, 1, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 2, "Bench file", -1, SQLITE_STATIC);
      sqlite3_bind_int64(insert, 3, (st.st_size + 127) / 128);
      sqlite3_bind_int64(insert, 4, fileDates ? st.st_mtime / 86400 : today);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    Exec(db, "COMMIT");
  }
  sqlite3_finalize(find);
  sqlite3_finalize(insert);
  sqlite3_close(db);
  return Now() - start;
}

// Opens the base, changes one row in one transaction, closes it: what D, K,
// U and P do to one entry.
double ReferenceOneRow(const std::string& dbPath, const std::string& sql, Sync sync) {
  const double start = Now();
  sqlite3* db = OpenBase(dbPath, sync);
  Exec(db, "BEGIN");
  Exec(db, sql.c_str());
  Exec(db, "COMMIT");
  sqlite3_close(db);
  return Now() - start;
}

// Reads every row, looks at every file and brings the rows whose file
// changed in step, one transaction per changed row: what fwadmin sync does.
double ReferenceSync(const std::string& dbPath, const std::string& folder, Sync sync) {
  const double start = Now();
  sqlite3* db = OpenBase(dbPath, sync);
  sqlite3_stmt* all = nullptr;
  sqlite3_stmt* update = nullptr;
  sqlite3_prepare_v2(db, "SELECT name, blocks FROM files", -1, &all, nullptr);
  sqlite3_prepare_v2(db, "UPDATE files SET blocks=?, password=? WHERE name=?", -1, &update, nullptr);
  std::vector<std::pair<std::string, long>> rows;
  while (sqlite3_step(all) == SQLITE_ROW)
    rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(all, 0)), sqlite3_column_int64(all, 1));
  sqlite3_finalize(all);
  for (const auto& [name, blocks] : rows) {
    struct stat st {};
    const bool present = stat((folder + "/" + name).c_str(), &st) == 0;
    const long now = present ? (st.st_size + 127) / 128 : blocks;
    if (present && now == blocks) continue;
    Exec(db, "BEGIN");
    sqlite3_bind_int64(update, 1, now);
    sqlite3_bind_int64(update, 2, present ? 0 : 1);
    sqlite3_bind_text(update, 3, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(update);
    sqlite3_reset(update);
    Exec(db, "COMMIT");
  }
  sqlite3_finalize(update);
  sqlite3_close(db);
  return Now() - start;
}

// Files added to an area of each size for A's cost per file there.
constexpr int kMore = 1000;

// ---- Rows ------------------------------------------------------------------------------

struct Row {
  std::string work;
  int size = 0;
  std::string level;
  double fileward = 0;
  double reference = 0;      // SQLite at synchronous=NORMAL
  double referenceFull = 0;  // SQLite at synchronous=FULL
  double perFileSyscalls = -1;
  double perFileSyncs = -1;
  long rssKiB = 0;
  double lockHold = -1;
  // The reference of the row's level.
  double LevelReference() const { return level == "full" ? referenceFull : reference; }
};

// Every row printed, for the goal lines at the end.
std::vector<Row>& Printed() {
  static std::vector<Row> rows;
  return rows;
}

const Row* Find(const std::string& work, int size, const std::string& level) {
  for (const Row& r : Printed()) {
    if (r.work == work && r.size == size && r.level == level) return &r;
  }
  return nullptr;
}

void PrintHeader() {
  std::printf("%-22s %-6s %7s %11s %10s %10s %6s %9s %10s %8s %8s\n", "Work", "Level", "Entries", "FileWard s",
              "SQLite N s", "SQLite F s", "Ratio", "Sys/file", "Syncs/file", "RSS MiB", "Lock ms");
}

void Print(const Row& r) {
  char sys[32] = "-", syncs[32] = "-", lock[32] = "-";
  if (r.perFileSyscalls >= 0) std::snprintf(sys, sizeof sys, "%.1f", r.perFileSyscalls);
  if (r.perFileSyncs >= 0) std::snprintf(syncs, sizeof syncs, "%.3f", r.perFileSyncs);
  if (r.lockHold >= 0) std::snprintf(lock, sizeof lock, "%.2f", r.lockHold * 1000);
  char ref[32] = "-", refFull[32] = "-", ratio[32] = "-";
  if (r.reference > 0) std::snprintf(ref, sizeof ref, "%.4f", r.reference);
  if (r.referenceFull > 0) std::snprintf(refFull, sizeof refFull, "%.4f", r.referenceFull);
  if (r.LevelReference() > 0) std::snprintf(ratio, sizeof ratio, "%.2f", r.fileward / r.LevelReference());
  std::printf("%-22s %-6s %7d %11.4f %10s %10s %6s %9s %10s %8.1f %8s\n", r.work.c_str(), r.level.c_str(), r.size,
              r.fileward, ref, refFull, ratio, sys, syncs, r.rssKiB / 1024.0, lock);
  std::fflush(stdout);
  Printed().push_back(r);
}

// One goal line: the figure, its reference, the ratio against the bound,
// the level it ran at and what it was measured against.
void Goal(const char* goal, const std::string& level, const std::string& what, double ours, double reference,
          double bound, const std::string& against) {
  if (ours < 0 || reference <= 0) {
    std::printf("%-3s %-6s %-62s %10s\n", goal, level.c_str(), what.c_str(), "not measured");
    return;
  }
  const double ratio = ours / reference;
  std::printf("%-3s %-6s %-62s %10.4f %10.4f %7.2f  <= %.2f  %-7s  %s\n", goal, level.c_str(), what.c_str(), ours,
              reference, ratio, bound, ratio <= bound ? "met" : "NOT met", against.c_str());
}

// Commands whose rows go into goal 5.
bool IsFileCommand(const std::string& work) {
  return work.rfind("A", 0) == 0 || work.rfind("D ", 0) == 0 || work.rfind("K ", 0) == 0 ||
         work.rfind("U ", 0) == 0 || work.rfind("P ", 0) == 0;
}
bool IsReader(const std::string& work) {
  return work == "sync --dry-run" || work == "list" || work == "files";
}


void PrintGoals(const Options& o, const std::string& level) {
  const std::string refName = level == "full" ? "FULL" : "NORMAL";
  std::printf("\n%-3s %-6s %-62s %10s %10s %7s  %-8s %-7s  %s\n", "#", "Level", "Goal", "ours", "reference", "ratio",
              "bound", "", "against");
  for (int n : {5000, 16000}) {
    const Row* a = Find("A, today's date", n, level);
    Goal("1", level, "A of " + std::to_string(n) + " s", a ? a->fileward : -1, a ? a->LevelReference() : 0, 0.5,
         "SQLite " + refName);
    // The full level's bound, measured at every level for comparison.
    if (level != "full" && a)
      Goal("1", level, "A of " + std::to_string(n) + " s (the full row's reference)", a->fileward, a->referenceFull, 0.5,
           "SQLite FULL");
  }
  // Cost per file: each larger area's against the smallest's, as the cost
  // of 1,000 more files added to an area of that size and as the whole A's
  // average (which carries the run's fixed costs).
  const int small = *std::min_element(o.sizes.begin(), o.sizes.end());
  const int large = *std::max_element(o.sizes.begin(), o.sizes.end());
  const Row* m0 = Find("A of 1000 more", small, level);
  const Row* a0 = Find("A, today's date", small, level);
  for (int n : o.sizes) {
    if (n == small) continue;
    const Row* m1 = Find("A of 1000 more", n, level);
    if (m0 && m1)
      Goal("1", level, "A per file ms, 1000 more into " + std::to_string(n), m1->fileward * 1000 / kMore,
           m0->fileward * 1000 / kMore, 1.25, "into " + std::to_string(small));
    const Row* a1 = Find("A, today's date", n, level);
    if (a0 && a1)
      Goal("1", level, "A per file ms, whole A of " + std::to_string(n), a1->fileward * 1000 / n,
           a0->fileward * 1000 / small, 1.25, "A of " + std::to_string(small));
  }
  std::vector<int> oneSizes = {16000};
  if (large != 16000) oneSizes.push_back(large);
  for (int n : oneSizes) {
    for (const char* work : {"D of one file", "K of one file", "U of one file", "P of one file", "U /F of one file"}) {
      const Row* r = Find(work, n, level);
      const bool slash = std::string(work) == "U /F of one file";
      Goal("2", level, std::string(work) + " at " + std::to_string(n) + " s", r ? r->fileward : -1,
           r ? r->LevelReference() : 0, slash ? 1.5 : 1.0, "SQLite " + refName + " one-row change");
    }
  }
  if (o.balanceMs > 0) {
    char syncs[64] = "B's syncs not counted";
    if (o.balanceSyncs >= 0) std::snprintf(syncs, sizeof syncs, "B: %.0f syncs", o.balanceSyncs);
    Goal("3", level, "B of 16379 ms (" + std::string(syncs) + ")", o.balanceMs, o.floorMs, 2.5, "floor, no sync");
    Goal("3", level, "B of 16379 ms (" + std::string(syncs) + ")", o.balanceMs, o.floorSyncedMs, 2.5,
         "floor, one sync");
    Goal("3", level, "B longest hold of the entry file ms", o.balanceLockMs, 5.0, 1.0, "5 ms");
  }
  for (int n : o.oldSizes) {
    const Row* old = Find("A /F, old dates", n, level);
    const Row* today = Find("A, old files, today", n, level);
    Goal("4", level, "A /F of " + std::to_string(n) + " old dates s", old ? old->fileward : -1,
         today ? today->fileward : 0, 1.5, "A, today's date");
  }
  // Longest lock hold and peak RSS of fileward's file commands (A, D, K, U,
  // P) in the largest area; fwadmin's readers' longest hold beside them.
  double longest = -1, readerLongest = -1;
  long rss = 0, readerRss = 0;
  std::string longestWork, readerWork;
  for (const Row& r : Printed()) {
    if (r.size != large || r.level != level) continue;
    if (IsFileCommand(r.work)) {
      if (r.lockHold > longest) longest = r.lockHold, longestWork = r.work;
      rss = std::max(rss, r.rssKiB);
    } else if (IsReader(r.work)) {
      if (r.lockHold > readerLongest) readerLongest = r.lockHold, readerWork = r.work;
      readerRss = std::max(readerRss, r.rssKiB);
    }
  }
  const std::string at = " at " + std::to_string(large);
  Goal("5", level, "file commands' longest lock hold ms" + at + " (" + longestWork + ")",
       longest >= 0 ? longest * 1000 : -1, 5.0, 1.0, "5 ms");
  Goal("5", level, "file commands' peak RSS MiB" + at, rss > 0 ? rss / 1024.0 : -1, 16.0, 1.0, "16 MiB");
  Goal("5", level, "fwadmin readers' longest lock hold ms" + at + " (" + readerWork + ")",
       readerLongest >= 0 ? readerLongest * 1000 : -1, 5.0, 1.0, "5 ms");
  if (readerRss > 0) std::printf("    %-6s %-62s %10.4f\n", level.c_str(), ("fwadmin readers' peak RSS MiB" + at).c_str(),
                                 readerRss / 1024.0);
}

// Times `args` on fresh copies of `pristine` (copied outside the timing),
// each run followed by the reference at both its levels (so that both sides
// see the same moments of a shared machine), then, with strace, counts its system calls and syncs and its longest lock
// hold.
// The same work on the reference at one of its levels; its time in seconds.
using Reference = std::function<double(Sync)>;

void Measure(const Options& o, Row& row, const std::string& pristine, const std::vector<std::string>& args,
             int files, int repeat, const std::string& program = "fileward", const Reference& reference = {}) {
  const std::string scratch = RunDir(o);
  std::vector<double> times, normal, full;
  std::vector<std::string> argv = {o.bin + "/" + program};
  argv.insert(argv.end(), args.begin(), args.end());
  for (int i = 0; i < repeat; ++i) {
    Restore(pristine, scratch);
    sync();  // the copy's write-back does not run into the timed run
    RunResult r = Run(argv, scratch);
    if (r.status != 0 && !(program == "fwadmin" && r.status == 1))
      std::fprintf(stderr, "%s: exit code %d\n", row.work.c_str(), r.status);
    if (i == 0 && !Completed(scratch, args)) std::fprintf(stderr, "%s: not done\n", row.work.c_str());
    times.push_back(r.seconds);
    row.rssKiB = std::max(row.rssKiB, r.maxRssKiB);
    if (reference) {
      normal.push_back(reference(Sync::kNormal));
      full.push_back(reference(Sync::kFull));
    }
  }
  row.fileward = Median(times);
  row.reference = Median(normal);
  row.referenceFull = Median(full);
  if (!o.strace) return;
  const std::string trace = o.work + "/trace.txt";
  Restore(pristine, scratch);
  std::vector<std::string> counted = {"/usr/bin/strace", "-f", "-c", "-o", trace};
  counted.insert(counted.end(), argv.begin(), argv.end());
  Run(counted, scratch);
  const CallCount calls = CountSyscalls(trace);
  if (calls.total >= 0) {
    row.perFileSyscalls = double(calls.total) / std::max(files, 1);
    row.perFileSyncs = double(calls.syncs) / std::max(files, 1);
  }
  Restore(pristine, scratch);
  std::vector<std::string> timed = {"/usr/bin/strace", "-f", "--seccomp-bpf", "-ttt", "-e",
                                    "trace=fcntl", "-o", trace};
  timed.insert(timed.end(), argv.begin(), argv.end());
  Run(timed, scratch);
  row.lockHold = LongestLockHold(trace);
}

// One run of `args` under callgrind, its profile kept as
// PROFILE/callgrind.NAME (read with callgrind_annotate).
void Profile(const Options& o, const std::string& pristine, const std::vector<std::string>& args,
             const std::string& name, const std::string& program = "fileward") {
  if (o.profile.empty() || access("/usr/bin/valgrind", X_OK) != 0) return;
  Restore(pristine, RunDir(o));
  const std::string out = o.profile + "/callgrind." + name;
  std::vector<std::string> argv = {"/usr/bin/valgrind", "--tool=callgrind", "--callgrind-out-file=" + out,
                                   o.bin + "/" + program};
  argv.insert(argv.end(), args.begin(), args.end());
  Run(argv, RunDir(o));
  std::printf("%-22s %-6s profile in %s\n", name.c_str(), "", out.c_str());
}

// The reference at synchronous=FULL is slow (a sync per commit): measured
// for the rows whose goal names it, and for every row at the full level.
Reference Levelled(const std::string& level, bool fullGoal, Reference reference) {
  if (level == "full" || fullGoal) return reference;
  return [reference](Sync s) { return s == Sync::kFull ? 0.0 : reference(s); };
}

void RunLevel(const Options& o, const std::string& level) {
  // Every program run of this level sees it (fileward and fwadmin read it).
  setenv("FILEWARD_DURABILITY", level.c_str(), 1);
  const std::string db = o.work + "/files.db";
  for (int n : o.sizes) {
    // A: n new files dated today.
    const std::string fresh = MakeInstallation(o, o.work + "/fresh", n, false);
    Row add{"A, today's date", n, level};
    const int bigRepeat = n >= 10000 ? std::max(1, o.repeat / 2) : o.repeat;
    const int addRepeat = n >= 50000 ? 1 : bigRepeat;
    Measure(o, add, fresh, {"UPLOADS", "A", "*.ZIP", "Bench file"}, n, addRepeat, "fileward",
            Levelled(level, n == 5000 || n == 16000,
                     [&](Sync s) { return ReferenceAdd(db, fresh + "/files/UPLOADS", false, s); }));
    Print(add);
    if (n == 16000) Profile(o, fresh, {"UPLOADS", "A", "*.ZIP", "Bench file"}, "A-" + std::to_string(n) + "-" + level);

    // The area with n entries, for the one-file commands.
    const std::string full = o.work + "/full";
    CopyTree(fresh, RunDir(o));
    Run({o.bin + "/fileward", "UPLOADS", "A", "*.ZIP", "Bench file"}, RunDir(o));
    CopyTree(RunDir(o), full);
    ReferenceAdd(db, fresh + "/files/UPLOADS", false, Sync::kNormal);
    const std::string target = FileName(n / 2);
    {
      // An old date on disk, so that U /F moves the entry down the date list.
      struct timespec times[2];
      times[0].tv_sec = times[1].tv_sec = 800000000;  // 1995
      times[0].tv_nsec = times[1].tv_nsec = 0;
      utimensat(AT_FDCWD, (full + "/files/UPLOADS/" + target).c_str(), times, 0);
    }
    const std::string quoted = "'" + target + "'";
    struct OneFile {
      const char* work;
      std::vector<std::string> args;
      std::string sql;
    };
    const std::vector<OneFile> ones = {
        {"D of one file", {"UPLOADS", "D", target}, "UPDATE files SET downloads=downloads+1 WHERE name=" + quoted},
        {"K of one file", {"UPLOADS", "K", target}, "DELETE FROM files WHERE name=" + quoted},
        {"U of one file", {"UPLOADS", "U", target, "New text"},
         "UPDATE files SET descr='New text', blocks=blocks WHERE name=" + quoted},
        {"U /F of one file", {"UPLOADS", "U", "/F", target},
         "UPDATE files SET date=date-4000 WHERE name=" + quoted},
        {"P of one file", {"UPLOADS", "P", target, "\"secret\""},
         "UPDATE files SET password=12345 WHERE name=" + quoted},
    };
    const bool largest = n == *std::max_element(o.sizes.begin(), o.sizes.end());
    if (largest) {
      Profile(o, full, ones[0].args, "D-" + std::to_string(n) + "-" + level);
      Profile(o, full, {"list", "UPLOADS"}, "list-" + std::to_string(n) + "-" + level, "fwadmin");
    }
    for (const auto& one : ones) {
      Row row{one.work, n, level};
      Measure(o, row, full, one.args, 1, o.repeat + 2, "fileward", [&](Sync s) {
        // K deletes the row: each run starts from the same base.
        fs::copy_file(db, db + ".keep", fs::copy_options::overwrite_existing);
        const double t = ReferenceOneRow(db, one.sql, s);
        fs::copy_file(db + ".keep", db, fs::copy_options::overwrite_existing);
        fs::remove(db + "-wal");
        fs::remove(db + "-shm");
        return t;
      });
      Print(row);
    }
    // A's cost per file at n entries: 1,000 more files added to the area.
    {
      const std::string grown = o.work + "/grown";
      CopyTree(full, grown);
      for (int i = 1; i <= kMore; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "G%07d.ZIP", i);
        std::ofstream(grown + "/files/UPLOADS/" + name) << "More file " << i << std::string(500, 'x') << "\n";
      }
      Row more{"A of 1000 more", n, level};
      Measure(o, more, grown, {"UPLOADS", "A", "G*.ZIP", "Bench file"}, kMore, o.repeat);
      Print(more);
    }
    // B: its time beside the floor is fw_bench's row; here its lock hold,
    // system calls, syncs and memory on the same area.
    Row balance{"B (see fw_bench)", n, level};
    Measure(o, balance, full, {"UPLOADS", "B"}, 1, o.repeat);
    Print(balance);

    // fwadmin's readers of the whole area.
    for (const char* reader : {"list", "files"}) {
      Row row{reader, n, level};
      Measure(o, row, full, {reader, "UPLOADS"}, n, bigRepeat, "fwadmin");
      Print(row);
    }
    // fwadmin sync: every 10th file grew (a new size), every 50th is gone
    // (offline); the rest is in step. The dry run only reads.
    const std::string drifted = o.work + "/drifted";
    CopyTree(full, drifted);
    for (int i = 1; i <= n; ++i) {
      const std::string path = drifted + "/files/UPLOADS/" + FileName(i);
      if (i % 50 == 0) fs::remove(path);
      else if (i % 10 == 0) std::ofstream(path, std::ios::app) << std::string(1000, 'y');
    }
    for (int mode : {0, 1, 2}) {
      if (o.quick && mode != 0) continue;  // not goals; the dry run is a reader
      const bool dry = mode == 0;
      Row row{dry ? "sync --dry-run" : mode == 1 ? "sync (10% changed)" : "sync --remove-missing", n, level};
      std::vector<std::string> args = {"sync", "UPLOADS"};
      if (dry) args.push_back("--dry-run");
      if (mode == 2) args.push_back("--remove-missing");
      Reference reference;
      if (mode == 1) {
        reference = [&](Sync s) {
          fs::copy_file(db, db + ".keep", fs::copy_options::overwrite_existing);
          const double t = ReferenceSync(db, drifted + "/files/UPLOADS", s);
          fs::copy_file(db + ".keep", db, fs::copy_options::overwrite_existing);
          fs::remove(db + "-wal");
          fs::remove(db + "-shm");
          return t;
        };
      }
      Measure(o, row, drifted, args, n, bigRepeat, "fwadmin", reference ? Levelled(level, false, reference) : reference);
      Print(row);
    }
  }
  for (int n : o.oldSizes) {
    // A /F: n new files with random old dates.
    const std::string old = MakeInstallation(o, o.work + "/old", n, true);
    Row add{"A /F, old dates", n, level};
    // Three runs at least: one A /F of 16,000 is easily thrown by a busy disk.
    const int repeat = n >= 10000 ? std::min(o.repeat, 3) : o.repeat;
    Measure(o, add, old, {"UPLOADS", "A", "/F", "*.ZIP", "Bench file"}, n, repeat, "fileward",
            Levelled(level, false, [&](Sync s) { return ReferenceAdd(db, old + "/files/UPLOADS", true, s); }));
    Print(add);
    // The same files added with today's date: A /F's reference.
    Row today{"A, old files, today", n, level};
    Measure(o, today, old, {"UPLOADS", "A", "*.ZIP", "Bench file"}, n, repeat, "fileward",
            Levelled(level, false, [&](Sync s) { return ReferenceAdd(db, old + "/files/UPLOADS", false, s); }));
    Print(today);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--bin") o.bin = value();
    else if (a == "--sizes") o.sizes = ParseSizes(value());
    else if (a == "--old-sizes") o.oldSizes = ParseSizes(value());
    else if (a == "--levels") o.levels = ParseList(value());
    else if (a == "--repeat") o.repeat = std::max(1, std::stoi(value()));
    else if (a == "--no-strace") o.strace = false;
    else if (a == "--large") {
      // Kept for older command lines: the areas of 64,000 entries.
      if (std::find(o.sizes.begin(), o.sizes.end(), 64000) == o.sizes.end()) o.sizes.push_back(64000);
    }
    else if (a == "--work") o.work = value();
    else if (a == "--profile") o.profile = value();
    else if (a == "--quick") {
      // About two minutes: no area of 64,000, one run per row.
      o.quick = true;
      o.sizes = {1000, 5000, 16000};
      o.oldSizes = {16000};
      o.repeat = 1;
    } else if (a == "--balance") {
      // B_ms,floor_ms,floor_synced_ms,longest_lock_ms,B_syncs from fw_bench
      const std::string v = value();
      if (std::sscanf(v.c_str(), "%lf,%lf,%lf,%lf,%lf", &o.balanceMs, &o.floorMs, &o.floorSyncedMs,
                      &o.balanceLockMs, &o.balanceSyncs) < 4)
        o.balanceMs = 0;
    } else {
      std::fprintf(stderr, "usage: fw_cmdbench --bin DIR [--sizes N,..] [--old-sizes N,..] [--levels L,..] "
                           "[--quick] [--repeat N] [--no-strace] [--work DIR] [--profile DIR] "
                           "[--balance B,FLOOR,FLOOR_SYNCED,LOCK,SYNCS]\n");
      return 2;
    }
  }
  if (o.sizes.empty()) o.sizes = {1000};
  if (o.levels.empty()) {
    const char* level = std::getenv("FILEWARD_DURABILITY");
    o.levels = {level && *level ? level : "normal"};
  }
  if (o.bin.empty()) o.bin = fs::path(argv[0]).parent_path().string();
  o.bin = fs::absolute(o.bin).string();
  if (o.strace && access("/usr/bin/strace", X_OK) != 0) o.strace = false;
  const bool ownWork = o.work.empty();
  if (ownWork) {
    char tmpl[] = "/tmp/fw_cmdbench.XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    o.work = tmpl;
  }
  o.work = fs::absolute(o.work).string();
  fs::create_directories(o.work);
  if (!o.profile.empty()) {
    fs::create_directories(o.profile);
    o.profile = fs::absolute(o.profile).string();
  }
  if (o.quick) std::printf("Quick run: areas of up to %d entries, one run per row.\n", o.sizes.back());

  const double start = Now();
  PrintHeader();
  for (const auto& level : o.levels) RunLevel(o, level);
  for (const auto& level : o.levels) PrintGoals(o, level);
  std::printf("\nWall time of the commands' benchmark: %.0f s\n", Now() - start);
  if (ownWork) fs::remove_all(o.work);
  return 0;
}
