// Small helpers shared by the tests.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

namespace fw::test {

// A fresh temporary directory, removed with its contents at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Changes the current directory for the lifetime of the object.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir);
  ~ScopedCwd();

 private:
  std::string old_;
};

// Sets (or unsets, when value is null) an environment variable for the
// lifetime of the object.
class ScopedEnv {
 public:
  ScopedEnv(const std::string& name, const char* value);
  ~ScopedEnv();

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);

struct RunResult {
  int exitCode = -1;  // 128 + signal when killed
  std::string out;    // standard output bytes
  std::string err;
};
// Runs a program with arguments, optional extra environment ("NAME=value")
// and current directory; standard input is /dev/null unless `input` is set.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& env = {}, const std::string& cwd = "",
                     const std::string* input = nullptr, int timeoutSeconds = 120);

// In a forked child: changes to cwd, adds env and runs the program; never
// returns (exit code 126/127 when that fails).
[[noreturn]] void ExecInChild(const std::string& program, const std::vector<std::string>& args,
                              const std::vector<std::string>& env, const std::string& cwd);

// Paths of the built programs.
std::string FilewardBinary();
std::string FwadminBinary();
std::string BinaryDir();

// Resets every unit of the program to its start state (for in-process tests).
void ResetAllUnits();

// The bytes of a list of byte values, and bytes shown as hex pairs.
inline std::string Bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s += static_cast<char>(b);
  return s;
}

inline std::string Hex(const std::string& s) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (!out.empty()) out += ' ';
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

}  // namespace fw::test
