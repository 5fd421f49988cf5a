// Running a piece of this program in a child process with limits on its
// memory, its processor time and its wall-clock time: input that could hold
// the run or its memory (a hostile archive) is read there, and only the
// bytes the child hands back over a pipe reach the program.
// Design: doc/architecture.md ("Why the DOS-era parts exist": the cage).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace fw {

// The address-space limit is left out in a build with the address or
// thread sanitizer, whose shadow memory alone is larger.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kCageLimitsMemory = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kCageLimitsMemory = false;
#else
constexpr bool kCageLimitsMemory = true;
#endif
#else
constexpr bool kCageLimitsMemory = true;
#endif

struct CageLimits {
  int64_t memoryBytes = 256LL << 20;  // address space of the child
  int cpuSeconds = 10;
  int wallSeconds = 10;
  size_t outputCap = 1 << 20;  // bytes of its answer read at most
};

struct CageRun {
  bool started = false;    // false: no child could be made
  bool finished = false;   // the child returned its answer and ended by itself
  bool timedOut = false;   // stopped at the wall-clock limit
  bool cpuLimit = false;   // ended by the processor-time limit
  bool overCap = false;    // its answer was longer than the cap
  bool interrupted = false;  // a signal came for this program meanwhile
  int signal = 0;          // the signal that ended the child, if one did
  std::string output;
};

// Runs `body` in a forked child under `limits`; what it returns is the
// answer. The child never returns into the program: it ends with _exit, so
// no buffered output and no exit step of the parent runs twice.
CageRun RunCaged(const CageLimits& limits, const std::function<std::string()>& body);

}  // namespace fw
