// Running an external tool and reading what it writes to standard output.
// The tool is started directly from its argument vector, searched on PATH:
// no shell ever sees a file name.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace fw {

struct ToolRun {
  bool started = false;   // false: the tool is not installed (or cannot run)
  int exitCode = -1;      // the tool's exit code; 128 + S when signal S ended it
  bool overCap = false;   // it wrote more than the cap (and was stopped)
  bool timedOut = false;  // it ran longer than allowed (and was stopped)
  std::string output;     // at most `cap` bytes of its standard output
};

// Runs argv[0] with the arguments argv[1..], standard input from /dev/null,
// standard error discarded, for at most `seconds`.
ToolRun RunTool(const std::vector<std::string>& argv, size_t cap, int seconds);

}  // namespace fw
