// Support for the fault and damage tests: an installation with long
// descriptions and free blocks, kept as a template and restored before every
// run; snapshots of every file; runs of the binary with a fault rule; and the
// checks that every run must pass.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <map>
#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "directory/descstore.h"
#include "tests/e2e/e2e_support.h"

namespace fw::test {

// Every file of a folder tree: path relative to the root -> bytes.
using TreeFiles = std::map<std::string, std::string>;

inline TreeFiles SnapshotTree(const std::string& root) {
  TreeFiles files;
  namespace fs = std::filesystem;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    files[fs::relative(e.path(), root).string()] = ReadFileBytes(e.path().string());
  }
  return files;
}

// Paths added, removed or changed between two snapshots.
inline std::set<std::string> DifferingFiles(const TreeFiles& a, const TreeFiles& b) {
  std::set<std::string> d;
  for (const auto& [p, bytes] : a) {
    auto it = b.find(p);
    if (it == b.end() || it->second != bytes) d.insert(p);
  }
  for (const auto& [p, bytes] : b)
    if (!a.count(p)) d.insert(p);
  return d;
}

// Replaces `to` by a copy of `from`, keeping every file's modification time
// (the area index is used or rebuilt by comparing time stamps).
inline void CopyTreeKeepingTimes(const std::string& from, const std::string& to) {
  namespace fs = std::filesystem;
  fs::remove_all(to);
  fs::copy(from, to, fs::copy_options::recursive);
  for (const auto& e : fs::recursive_directory_iterator(from)) {
    if (!e.is_regular_file()) continue;
    struct stat st;
    ASSERT_EQ(stat(e.path().c_str(), &st), 0);
    struct timespec ts[2] = {st.st_atim, st.st_mtim};
    std::string target = to + "/" + fs::relative(e.path(), from).string();
    ASSERT_EQ(utimensat(AT_FDCWD, target.c_str(), ts, 0), 0) << target;
  }
}

inline void SetModifiedSecondsAgo(const std::string& path, int seconds) {
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
  struct utimbuf u = {st.st_atime, time(nullptr) - seconds};
  ASSERT_EQ(utime(path.c_str(), &u), 0) << path;
}

// Consistency of the long descriptions: every live entry's chain lies in the
// description file, ends, holds no free block and shares no block that is
// not counted as shared; the free chain ends and holds only free blocks.
inline std::vector<std::string> DescriptionProblems(const std::string& entryFile,
                                                    const std::string& descFile) {
  std::vector<std::string> problems;
  FileImage e(entryFile), d(descFile);
  const int32_t m = d.count();
  std::vector<int> owners(size_t(std::max(m, 0)) + 1, 0);
  std::vector<bool> onFreeChain(owners.size(), false);
  int32_t f = d.bytes.size() >= 12 ? d.fileHeader().firstFree() : 0;
  for (int32_t steps = 0; f != 0; ++steps) {
    if (f < 1 || f > m || steps > m || onFreeChain[size_t(f)]) {
      problems.push_back("description free chain broken at " + std::to_string(f));
      break;
    }
    onFreeChain[size_t(f)] = true;
    Record blk = d.record(f);
    if (blk.status() != RecordHeadView::kFree)
      problems.push_back("block " + std::to_string(f) + " on the free chain is in use");
    f = blk.head().freeNext();
  }
  for (int32_t r = 1; r <= e.count(); ++r) {
    Record entry = e.record(r);
    if (entry.status() != RecordHeadView::kInUse) continue;
    int32_t b = entry.entry().longDescription();
    std::set<int32_t> seen;
    while (b != 0) {
      const std::string at = entry.name() + " block " + std::to_string(b);
      if (b < 1 || b > m) {
        problems.push_back(at + " outside the description file");
        break;
      }
      if (!seen.insert(b).second) {
        problems.push_back(at + " closes a loop");
        break;
      }
      Record blk = d.record(b);
      if (blk.status() == RecordHeadView::kFree || onFreeChain[size_t(b)])
        problems.push_back(at + " is free");
      if (++owners[size_t(b)] > 1 && blk.status() < owners[size_t(b)])
        problems.push_back(at + " shared beyond its count");
      b = blk.block().nextBlock();
    }
  }
  return problems;
}

// An output without the counter redraws that depend on the clock. A redraw
// is k backspaces and k characters; of a run of redraws of one field only
// the last is kept.
inline std::string Settled(const std::string& out) {
  std::string s;
  size_t i = 0;
  auto backspaces = [&](size_t at) {
    size_t k = 0;
    while (at + k < out.size() && out[at + k] == '\b') ++k;
    return k;
  };
  while (i < out.size()) {
    const size_t k = backspaces(i);
    if (k == 0) {
      s += out[i++];
      continue;
    }
    const size_t end = std::min(out.size(), i + 2 * k);
    if (k >= 5 && end < out.size() && backspaces(end) == k) {
      i = end;  // drawn over by the next redraw
      continue;
    }
    s.append(out, i, end - i);
    i = end;
  }
  return s;
}

inline std::string Lines(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& x : v) s += x + "\n";
  return s;
}

inline std::string Joined(const std::set<std::string>& v) {
  std::string s;
  for (const std::string& x : v) s += x + "\n";
  return s;
}

// What ExitReport prints for a final status.
inline std::string ExitReportText(int code) {
  if (code == 0) return "";
  std::string s = "I/O Error Code = " + std::to_string(code) + "\r\n";
  if (code == 4)
    s += "This error may be due to lack of file handles. Increase the FILES= statement\r\n"
         "in your CONFIG.SYS file, reboot your system and try again.\r\n\r\n";
  if (code == 100)
    s += "This error usually indicates that a data file is corrupt. If the error occured\r\n"
         "on a message subboard or file area, use the CONFIG program to repair the area.\r\n"
         "If it occured on the User or Alias file, run User/Balance. If you cannot\r\n"
         "resolve the problem, try restoring the affected files from your last backup.\r\n\r\n";
  return s;
}

struct ErrorLine {
  std::string kind;  // READ, WRITE, LOCK, UNLOCK; empty when none
  int code = 0;
  std::string path;
};

// The engine error lines of an output, in order.
inline std::vector<ErrorLine> ErrorLines(const std::string& out) {
  std::vector<ErrorLine> lines;
  const std::string mark = " Error ", onFile = " on file ";
  for (size_t at = out.find(mark); at != std::string::npos; at = out.find(mark, at + 1)) {
    ErrorLine e;
    for (const char* kind : {"UNLOCK", "LOCK", "READ", "WRITE"}) {
      const size_t n = std::strlen(kind);
      if (at >= n && out.compare(at - n, n, kind) == 0) {
        e.kind = kind;
        break;
      }
    }
    if (e.kind.empty()) continue;
    size_t p = at + mark.size(), q = p;
    if (q < out.size() && out[q] == '-') ++q;
    while (q < out.size() && std::isdigit(static_cast<unsigned char>(out[q]))) ++q;
    if (q == p || out.compare(q, onFile.size(), onFile) != 0) continue;
    e.code = std::stoi(out.substr(p, q - p));
    const size_t from = q + onFile.size(), eol = out.find("\r\n", from);
    if (eol == std::string::npos) continue;
    e.path = out.substr(from, eol - from);
    lines.push_back(e);
  }
  return lines;
}

inline ErrorLine FirstErrorLine(const std::string& out) {
  std::vector<ErrorLine> all = ErrorLines(out);
  return all.empty() ? ErrorLine{} : all.front();
}

inline bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// One command of a run, with the words after DirName.
struct CommandCase {
  const char* name;
  std::vector<std::string> args;
};

// The six commands on the area GAMES; desc.txt is the /X file.
inline const std::vector<CommandCase>& AllCommands() {
  static const std::vector<CommandCase> c = {
      {"Add", {"GAMES", "A", "NEWONE.ZIP", "/Xdesc.txt", "/OSPARKY", "\"fresh\""}},
      {"Kill", {"GAMES", "K", "GAME1.ZIP", "/OSPARKY"}},
      {"Update", {"GAMES", "U", "*.*", "/D", "/Xdesc.txt", "/OSPARKY", "\"newer\""}},
      {"Password", {"GAMES", "P", "*.*", "\"secret\""}},
      {"Download", {"GAMES", "D", "*.*"}},
      {"Balance", {"GAMES", "B"}},
  };
  return c;
}

// An installation whose area GAMES holds entries with long descriptions of
// several blocks and a description file with free blocks; it is kept as a
// template and restored before every run.
class PreparedInstallation : public Installation {
 protected:
  static constexpr int kRunSeconds = 20;

  void SetUp() override {
    admin::InstallOptions o;
    o.sampleEntries = true;
    o.overwrite = true;
    Make(o);
    std::string text;
    for (int i = 1; i <= 14; ++i)
      text += "Line " + std::to_string(i) + " of the long description, with some words\r\n";
    WriteFileBytes(root + "/desc.txt", text);
    ASSERT_EQ(Fw({"GAMES", "U", "*.*", "/Xdesc.txt"}).exitCode, 0);
    ASSERT_EQ(Fw({"GAMES", "A", "EXTRA1.ZIP", "EXTRA2.ZIP", "/Xdesc.txt", "\"extra\""}).exitCode, 0);
    ASSERT_EQ(Fw({"GAMES", "K", "EXTRA1.ZIP"}).exitCode, 0);
    ExpectSound("prepared");
    SaveTemplate();
  }

  std::string TemplateDir() const { return dir.path() + "/template"; }
  void SaveTemplate() {
    CopyTreeKeepingTimes(root, TemplateDir());
    base = SnapshotTree(root);
  }
  void Restore() { CopyTreeKeepingTimes(TemplateDir(), root); }

  // A run of the binary with a fault rule (may be empty), bounded in time.
  RunResult FwFault(const std::vector<std::string>& args, const std::string& rule,
                    const std::string& log = "") {
    std::vector<std::string> env = {"VTBBS=", "FILEWARD_TEST_TICK_MS=1",
                                    "FILEWARD_TEST_FAULTS=" + rule,
                                    "FILEWARD_TEST_FAULT_LOG=" + log};
    return RunProgram(FilewardBinary(), args, env, root, nullptr, kRunSeconds);
  }

  // Tree, list and free chain of GAMES.VT2, and its long descriptions.
  std::string Unsound(bool freeChainComplete) {
    std::string s = Problems(Check("GAMES", freeChainComplete));
    s += Lines(DescriptionProblems(EntryFile("GAMES"), DescFile("GAMES")));
    return s;
  }
  void ExpectSound(const std::string& when, bool freeChainComplete = false) {
    EXPECT_EQ(Unsound(freeChainComplete), "") << when;
  }

  // Live entry names of GAMES.VT2.
  std::set<std::string> EntryNames() {
    std::set<std::string> names;
    FileImage img(EntryFile("GAMES"));
    for (int32_t r = 1; r <= img.count(); ++r)
      if (img.record(r).status() == RecordHeadView::kInUse) names.insert(img.record(r).name());
    return names;
  }

  // Relative paths of files in the installation.
  std::string Rel(const std::string& abs) const { return abs.substr(root.size() + 1); }

  TreeFiles base;
};

}  // namespace fw::test
