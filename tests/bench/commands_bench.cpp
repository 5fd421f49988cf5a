// The file commands measured end to end: the real fileward binary on
// installations made by fwadmin init, beside a reference file base kept in
// SQLite (a table keyed by name with a date index, one transaction per file,
// WAL, synchronous=NORMAL) doing the same work in the same run.
//
//   fw_cmdbench --bin DIR [--sizes 1000,5000,16000] [--old-sizes 16000]
//               [--large] [--repeat 5] [--no-strace] [--work DIR]
//
// For every row it prints FileWard's median time, the reference's, their
// ratio, the system calls per file (strace -c), the peak RSS of the run and
// the longest hold of a region lock (strace of the lock calls, timestamps).
// --large adds the areas of 64,000 entries. At the end one line per goal
// sets the figure beside its reference and its bound.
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
  std::vector<int> sizes{1000, 5000, 16000};
  std::vector<int> oldSizes{16000};
  int repeat = 5;
  bool strace = true;
  std::string work;
  // B beside its floor, as fw_bench measured them (tools/bench.sh).
  double balanceMs = 0, floorMs = 0, balanceLockMs = 0;
};

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::vector<int> ParseSizes(const std::string& s) {
  std::vector<int> out;
  std::stringstream in(s);
  std::string item;
  while (std::getline(in, item, ',')) {
    if (!item.empty()) out.push_back(std::stoi(item));
  }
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

RunResult Run(const std::vector<std::string>& argv, const std::string& dir);

// A copy that keeps the files' dates (A /F and U /F read them).
void CopyTree(const std::string& from, const std::string& to) {
  fs::remove_all(to);
  Run({"/bin/cp", "-a", from, to}, "/");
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

long CountSyscalls(const std::string& traceFile) {
  std::ifstream in(traceFile);
  std::string line;
  long total = -1;
  while (std::getline(in, line)) {
    if (line.find("total") != std::string::npos) {
      std::stringstream s(line);
      std::vector<std::string> words;
      std::string w;
      while (s >> w) words.push_back(w);
      // % time, seconds, usecs/call, calls, [errors,] total
      if (words.size() >= 5) total = std::stol(words[3]);
    }
  }
  return total;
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

sqlite3* OpenBase(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) std::exit(1);
  Exec(db, "PRAGMA journal_mode=WAL");
  Exec(db, "PRAGMA synchronous=NORMAL");
  return db;
}

// Lists the folder, looks at every file and inserts one row per file, each
// in its own transaction: what A does.
double ReferenceAdd(const std::string& dbPath, const std::string& folder, bool fileDates) {
  fs::remove(dbPath);
  fs::remove(dbPath + "-wal");
  fs::remove(dbPath + "-shm");
  const double start = Now();
  sqlite3* db = OpenBase(dbPath);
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
double ReferenceOneRow(const std::string& dbPath, const std::string& sql) {
  const double start = Now();
  sqlite3* db = OpenBase(dbPath);
  Exec(db, "BEGIN");
  Exec(db, sql.c_str());
  Exec(db, "COMMIT");
  sqlite3_close(db);
  return Now() - start;
}

// Reads every row, looks at every file and brings the rows whose file
// changed in step, one transaction per changed row: what fwadmin sync does.
double ReferenceSync(const std::string& dbPath, const std::string& folder) {
  const double start = Now();
  sqlite3* db = OpenBase(dbPath);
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

// ---- Rows ------------------------------------------------------------------------------

struct Row {
  std::string work;
  int size = 0;
  double fileward = 0;
  double reference = 0;
  double perFileSyscalls = -1;
  long rssKiB = 0;
  double lockHold = -1;
};

// Every row printed, for the goal lines at the end.
std::vector<Row>& Printed() {
  static std::vector<Row> rows;
  return rows;
}

const Row* Find(const std::string& work, int size) {
  for (const Row& r : Printed()) {
    if (r.work == work && r.size == size) return &r;
  }
  return nullptr;
}

void PrintHeader() {
  std::printf("%-22s %7s %11s %11s %7s %10s %9s %10s\n", "Work", "Entries", "FileWard s",
              "SQLite s", "Ratio", "Sys/file", "RSS MiB", "Lock ms");
}

void Print(const Row& r) {
  char sys[32] = "-", lock[32] = "-";
  if (r.perFileSyscalls >= 0) std::snprintf(sys, sizeof sys, "%.1f", r.perFileSyscalls);
  if (r.lockHold >= 0) std::snprintf(lock, sizeof lock, "%.2f", r.lockHold * 1000);
  char ref[32] = "-", ratio[32] = "-";
  if (r.reference > 0) {
    std::snprintf(ref, sizeof ref, "%.4f", r.reference);
    std::snprintf(ratio, sizeof ratio, "%.2f", r.fileward / r.reference);
  }
  std::printf("%-22s %7d %11.4f %11s %7s %10s %9.1f %10s\n", r.work.c_str(), r.size, r.fileward, ref, ratio,
              sys, r.rssKiB / 1024.0, lock);
  std::fflush(stdout);
  Printed().push_back(r);
}

// One goal line: the figure, its reference, the ratio against the bound.
void Goal(const char* goal, const std::string& what, double ours, double reference, double bound) {
  if (ours <= 0 || reference <= 0) {
    std::printf("%-3s %-44s %12s\n", goal, what.c_str(), "not measured");
    return;
  }
  const double ratio = ours / reference;
  std::printf("%-3s %-44s %10.4f %10.4f %7.2f  <= %.2f  %s\n", goal, what.c_str(), ours, reference, ratio, bound,
              ratio <= bound ? "met" : "NOT met");
}

void PrintGoals(const Options& o) {
  std::printf("\n%-3s %-44s %10s %10s %7s  %s\n", "#", "Goal", "ours", "reference", "ratio", "bound");
  for (int n : {5000, 16000}) {
    if (const Row* a = Find("A, today's date", n)) {
      Goal("1", "A of " + std::to_string(n) + " s / SQLite", a->fileward, a->reference, 0.5);
    }
  }
  // Cost per file flat: the largest area's against the smallest's.
  const int small = *std::min_element(o.sizes.begin(), o.sizes.end());
  const int large = *std::max_element(o.sizes.begin(), o.sizes.end());
  const Row* a0 = Find("A, today's date", small);
  const Row* a1 = Find("A, today's date", large);
  if (a0 && a1 && large > small) {
    Goal("1", "A per file ms at " + std::to_string(large) + " / at " + std::to_string(small),
         a1->fileward * 1000 / large, a0->fileward * 1000 / small, 1.25);
  }
  for (int n : {16000, 64000}) {
    for (const char* work : {"D of one file", "K of one file", "U of one file", "P of one file", "U /F of one file"}) {
      const Row* r = Find(work, n);
      if (!r) continue;
      const bool slash = std::string(work) == "U /F of one file";
      Goal("2", std::string(work) + " at " + std::to_string(n) + " s / SQLite", r->fileward, r->reference,
           slash ? 1.5 : 1.0);
    }
  }
  if (o.balanceMs > 0) {
    Goal("3", "B of 16379 ms / read-sort-write floor", o.balanceMs, o.floorMs, 2.5);
    Goal("3", "B longest hold of the entry file ms / 5 ms", o.balanceLockMs, 5.0, 1.0);
  }
  for (int n : o.oldSizes) {
    const Row* old = Find("A /F, old dates", n);
    const Row* today = Find("A, old files, today", n);
    if (old && today) Goal("4", "A /F of " + std::to_string(n) + " s / A with today's date", old->fileward,
                           today->fileward, 1.5);
  }
  // Longest lock hold and peak RSS over fileward's file commands (A, D, K,
  // U, P) of the largest area; fwadmin's listing reads beside them.
  double longest = -1, toolLongest = -1;
  long rss = 0, toolRss = 0;
  for (const Row& r : Printed()) {
    if (r.size != large || r.work.rfind("B ", 0) == 0) continue;
    const bool tool = r.work.rfind("sync", 0) == 0;
    (tool ? toolLongest : longest) = std::max(tool ? toolLongest : longest, r.lockHold);
    (tool ? toolRss : rss) = std::max(tool ? toolRss : rss, r.rssKiB);
  }
  const std::string at = " at " + std::to_string(large);
  if (longest >= 0) Goal("5", "file commands' longest lock hold ms" + at + " / 5 ms", longest * 1000, 5.0, 1.0);
  if (rss > 0) Goal("5", "file commands' peak RSS MiB" + at + " / 16 MiB", rss / 1024.0, 16.0, 1.0);
  if (toolLongest >= 0)
    std::printf("    %-44s %10.4f\n", ("fwadmin sync's longest lock hold ms" + at).c_str(), toolLongest * 1000);
  if (toolRss > 0) std::printf("    %-44s %10.4f\n", ("fwadmin sync's peak RSS MiB" + at).c_str(), toolRss / 1024.0);
}

// Times `args` on fresh copies of `pristine` (copied outside the timing),
// then, with strace, counts its system calls and its longest lock hold.
void Measure(const Options& o, Row& row, const std::string& pristine, const std::vector<std::string>& args,
             int files, int repeat, const std::string& program = "fileward") {
  const std::string scratch = RunDir(o);
  std::vector<double> times;
  std::vector<std::string> argv = {o.bin + "/" + program};
  argv.insert(argv.end(), args.begin(), args.end());
  for (int i = 0; i < repeat; ++i) {
    CopyTree(pristine, scratch);
    sync();  // the copy's write-back does not run into the timed run
    RunResult r = Run(argv, scratch);
    if (r.status != 0 && !(program == "fwadmin" && r.status == 1))
      std::fprintf(stderr, "%s: exit code %d\n", row.work.c_str(), r.status);
    if (i == 0 && !Completed(scratch, args)) std::fprintf(stderr, "%s: not done\n", row.work.c_str());
    times.push_back(r.seconds);
    row.rssKiB = std::max(row.rssKiB, r.maxRssKiB);
  }
  row.fileward = Median(times);
  if (!o.strace) return;
  const std::string trace = o.work + "/trace.txt";
  CopyTree(pristine, scratch);
  std::vector<std::string> counted = {"/usr/bin/strace", "-f", "-c", "-o", trace};
  counted.insert(counted.end(), argv.begin(), argv.end());
  Run(counted, scratch);
  const long calls = CountSyscalls(trace);
  if (calls >= 0) row.perFileSyscalls = double(calls) / std::max(files, 1);
  CopyTree(pristine, scratch);
  std::vector<std::string> timed = {"/usr/bin/strace", "-f", "--seccomp-bpf", "-ttt", "-e",
                                    "trace=fcntl", "-o", trace};
  timed.insert(timed.end(), argv.begin(), argv.end());
  Run(timed, scratch);
  row.lockHold = LongestLockHold(trace);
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
    else if (a == "--repeat") o.repeat = std::max(1, std::stoi(value()));
    else if (a == "--no-strace") o.strace = false;
    else if (a == "--work") o.work = value();
    else if (a == "--large") {
      o.sizes.push_back(64000);
    } else if (a == "--balance") {
      // B_ms,floor_ms,longest_lock_ms from fw_bench
      const std::string v = value();
      if (std::sscanf(v.c_str(), "%lf,%lf,%lf", &o.balanceMs, &o.floorMs, &o.balanceLockMs) != 3) o.balanceMs = 0;
    }
    else {
      std::fprintf(stderr, "usage: fw_cmdbench --bin DIR [--sizes N,..] [--old-sizes N,..] "
                           "[--large] [--repeat N] [--no-strace] [--work DIR] [--balance B,FLOOR,LOCK]\n");
      return 2;
    }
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
  const std::string db = o.work + "/files.db";

  PrintHeader();
  for (int n : o.sizes) {
    // A: n new files dated today.
    const std::string fresh = MakeInstallation(o, o.work + "/fresh", n, false);
    Row add{"A, today's date", n};
    const int bigRepeat = n >= 10000 ? std::max(1, o.repeat / 2) : o.repeat;
    Measure(o, add, fresh, {"UPLOADS", "A", "*.ZIP", "Bench file"}, n, bigRepeat);
    std::vector<double> ref;
    for (int i = 0; i < bigRepeat; ++i) ref.push_back(ReferenceAdd(db, fresh + "/files/UPLOADS", false));
    add.reference = Median(ref);
    Print(add);

    // The area with n entries, for the one-file commands.
    const std::string full = o.work + "/full";
    CopyTree(fresh, RunDir(o));
    Run({o.bin + "/fileward", "UPLOADS", "A", "*.ZIP", "Bench file"}, RunDir(o));
    CopyTree(RunDir(o), full);
    ReferenceAdd(db, fresh + "/files/UPLOADS", false);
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
    for (const auto& one : ones) {
      Row row{one.work, n};
      Measure(o, row, full, one.args, 1, o.repeat + 2);
      std::vector<double> refs;
      for (int i = 0; i < o.repeat + 2; ++i) {
        // K deletes the row: each run starts from the same base.
        fs::copy_file(db, db + ".keep", fs::copy_options::overwrite_existing);
        refs.push_back(ReferenceOneRow(db, one.sql));
        fs::copy_file(db + ".keep", db, fs::copy_options::overwrite_existing);
        fs::remove(db + "-wal");
        fs::remove(db + "-shm");
      }
      row.reference = Median(refs);
      Print(row);
    }
    // B: its time beside the floor is fw_bench's row; here its lock hold,
    // system calls and memory on the same area.
    Row balance{"B (see fw_bench)", n};
    Measure(o, balance, full, {"UPLOADS", "B"}, 1, o.repeat);
    Print(balance);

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
      const bool dry = mode == 0;
      Row row{dry ? "sync --dry-run" : mode == 1 ? "sync (10% changed)" : "sync --remove-missing", n};
      std::vector<std::string> args = {"sync", "UPLOADS"};
      if (dry) args.push_back("--dry-run");
      if (mode == 2) args.push_back("--remove-missing");
      Measure(o, row, drifted, args, n, bigRepeat, "fwadmin");
      if (mode == 1) {
        std::vector<double> refs;
        for (int i = 0; i < bigRepeat; ++i) {
          fs::copy_file(db, db + ".keep", fs::copy_options::overwrite_existing);
          refs.push_back(ReferenceSync(db, drifted + "/files/UPLOADS"));
          fs::copy_file(db + ".keep", db, fs::copy_options::overwrite_existing);
          fs::remove(db + "-wal");
          fs::remove(db + "-shm");
        }
        row.reference = Median(refs);
      }
      Print(row);
    }
  }
  for (int n : o.oldSizes) {
    // A /F: n new files with random old dates.
    const std::string old = MakeInstallation(o, o.work + "/old", n, true);
    Row add{"A /F, old dates", n};
    const int repeat = n >= 10000 ? 1 : o.repeat;
    Measure(o, add, old, {"UPLOADS", "A", "/F", "*.ZIP", "Bench file"}, n, repeat);
    std::vector<double> ref;
    for (int i = 0; i < repeat; ++i) ref.push_back(ReferenceAdd(db, old + "/files/UPLOADS", true));
    add.reference = Median(ref);
    Print(add);
    // The same files added with today's date: A /F's reference.
    Row today{"A, old files, today", n};
    Measure(o, today, old, {"UPLOADS", "A", "*.ZIP", "Bench file"}, n, repeat);
    std::vector<double> refToday;
    for (int i = 0; i < repeat; ++i) refToday.push_back(ReferenceAdd(db, old + "/files/UPLOADS", false));
    today.reference = Median(refToday);
    Print(today);
  }
  PrintGoals(o);
  if (ownWork) fs::remove_all(o.work);
  return 0;
}
