// Running an external tool and reading what it writes to standard output.
// The tool is started directly from its argument vector, searched on PATH:
// no shell ever sees a file name.
//
// The tool runs in a process group of its own, so that everything it
// starts can be ended with it: the group is killed when the tool ends (what
// it left in the background goes too), at the time limit, over the cap, and
// when a signal comes for this program (the tool itself may ignore every
// signal but the kill). The tool is also killed when this program dies.
// Design: doc/architecture.md ("Why the DOS-era parts exist": outside
// tools).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fw {

struct ToolRun {
  bool started = false;      // false: the tool is not installed (or cannot run)
  int exitCode = -1;         // the tool's exit code; 128 + S when signal S ended it
  bool overCap = false;      // it wrote more than the cap (and was stopped)
  bool timedOut = false;     // it ran longer than allowed (and was stopped)
  bool interrupted = false;  // a signal came for this program: the tool was stopped
                             // (or, when it had come before, not started)
  std::string output;        // at most `cap` bytes of its standard output
};

// Runs argv[0] with the arguments argv[1..], standard input from /dev/null,
// standard error discarded, for at most `seconds`; with `memoryBytes` > 0
// its address space is limited to that.
ToolRun RunTool(const std::vector<std::string>& argv, size_t cap, int seconds,
                int64_t memoryBytes = 0);

}  // namespace fw
