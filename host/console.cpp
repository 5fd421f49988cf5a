// Console output, the exit chain, halts and signal handling.
#include "host/console.h"

#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <new>
#include <set>
#include <utility>
#include <vector>

#include "host/dos.h"

namespace fw {
namespace {

struct ConsoleState {
  std::vector<std::pair<std::string, ExitStep>> chain;
  int locksHeld = 0;
  bool outputFailing = false;
  bool keepGoingWithoutOutput = false;
  std::string programName = "fileward";
  std::set<std::string> warned;  // keys of the ErrLineOnce lines written
  bool linesToStderr = false;
};
ConsoleState& State() {
  static ConsoleState s;
  return s;
}

extern "C" void OnSignal(int sig) {
  volatile int& flag = PendingSignalFlag();
  if (flag == 0) flag = sig;
}

void StandardCharWriter(char c) {
  if (c == '\r') {
    Out("\r\n");
  } else {
    Out(std::string_view(&c, 1));
  }
}
void StandardTextWriter(std::string_view s) { Out(s); }

}  // namespace

CharHook WriteCharHook = StandardCharWriter;
TextHook WriteTextHook = StandardTextWriter;

void WriteNewLine() { WriteCharHook('\r'); }

std::string FormatNumber(int64_t value, int width) {
  std::string s = std::to_string(value);
  if (width > 0 && s.size() < size_t(width)) s.insert(0, size_t(width) - s.size(), ' ');
  return s;
}

void WriteNumber(int32_t value, int16_t width) {
  std::string s = FormatNumber(value, width);
  if (s.size() > 12) s.resize(12);
  WriteTextHook(s);
}

namespace {

// A failed write or flush of standard output: the checked-output error
// (a halt with the code), or, where the work must not depend on its
// output, one note on standard error and no more output.
void OutputFailed(int rc) {
  ConsoleState& st = State();
  const bool first = !st.outputFailing;
  st.outputFailing = true;
  if (!st.keepGoingWithoutOutput) throw ProgramHalt{rc};
  if (first)
    ErrLine("standard output cannot be written (DOS error " + std::to_string(rc) +
            "); the command goes on without it and ends as it would have");
}

}  // namespace

void Out(std::string_view text) {
  if (State().outputFailing && State().keepGoingWithoutOutput) return;
  DosServices& dos = Dos();
  int rc = dos.StdoutWrite(text.data(), text.size());
  if (rc == 0 && dos.StdoutIsTerminal()) rc = dos.StdoutFlush();
  // No "Runtime error" line can be written to a failing output any more.
  if (rc != 0) OutputFailed(rc);
}

void SetOutputLossTolerated(bool on) { State().keepGoingWithoutOutput = on; }
bool OutputLost() { return State().outputFailing; }

void OutLine(std::string_view text) {
  if (State().linesToStderr) {
    if (!text.empty()) ErrLine(text);
    return;
  }
  Out(text);
  Out("\r\n");
}

void OutNewLine() {
  if (!State().linesToStderr) Out("\r\n");
}

void SetLinesToStderr(bool on) { State().linesToStderr = on; }

void SetProgramName(std::string_view name) { State().programName = std::string(name); }
const std::string& ProgramName() { return State().programName; }

void ErrLine(std::string_view text) {
  std::string line = State().programName + ": ";
  line += text;
  line += '\n';
  // Whatever standard output holds comes first on a shared terminal.
  if (Dos().StdoutIsTerminal()) Dos().StdoutFlush();
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(2, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += size_t(n);
  }
}

void ErrLineOnce(const std::string& key, std::string_view text) {
  if (State().warned.insert(key).second) ErrLine(text);
}

void FlushOut() {
  if (State().outputFailing && State().keepGoingWithoutOutput) return;
  int rc = Dos().StdoutFlush();
  if (rc != 0) OutputFailed(rc);
}

void RegisterExitStep(const std::string& name, ExitStep step) {
  State().chain.emplace_back(name, std::move(step));
}

size_t ExitChainLength() { return State().chain.size(); }

int RunExitChain(int exitCode) {
  ConsoleState& st = State();
  while (!st.chain.empty()) {
    ExitStep step = std::move(st.chain.back().second);
    st.chain.pop_back();
    try {
      step();
    } catch (const ProgramHalt& h) {
      exitCode = h.code;
    } catch (const std::bad_alloc&) {
      exitCode = kRuntimeHeapOverflow;
    }
  }
  return exitCode;
}

void Halt(int code) { throw ProgramHalt{code}; }

void RuntimeError(int code) {
  if (!State().outputFailing) {
    try {
      OutLine("Runtime error " + std::to_string(code));
    } catch (const ProgramHalt&) {
      // Standard output itself failed; the exit code still tells.
    }
  }
  throw ProgramHalt{code};
}

void InstallSignalHandlers() {
  struct sigaction sa = {};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGPIPE, &sa, nullptr);
  // A write beyond a file-size limit then fails like a full disk (a short
  // write, reported with its file) instead of killing the process unseen.
  sigaction(SIGXFSZ, &sa, nullptr);
  struct sigaction on = {};
  on.sa_handler = OnSignal;
  sigemptyset(&on.sa_mask);
  // No restart: a blocking console read returns, so that an interrupt at a
  // prompt takes effect; every other call retries on EINTR.
  on.sa_flags = 0;
  sigaction(SIGINT, &on, nullptr);
  sigaction(SIGTERM, &on, nullptr);
  sigaction(SIGHUP, &on, nullptr);
}

void NoteLockTaken() { ++State().locksHeld; }
void NoteLockReleased() {
  ConsoleState& st = State();
  if (st.locksHeld > 0) --st.locksHeld;
}
int LocksHeld() { return State().locksHeld; }
void RaisePendingSignalForTest(int sig) { PendingSignalFlag() = sig; }

void CheckInterrupt() {
  int sig = PendingSignalFlag();
  if (sig != 0 && State().locksHeld == 0) {
    PendingSignalFlag() = 0;
    Halt(128 + sig);
  }
}

void StartConsole() {
  WriteCharHook = StandardCharWriter;
  WriteTextHook = StandardTextWriter;
}

void ResetConsole() {
  ConsoleState& st = State();
  st.chain.clear();
  st.locksHeld = 0;
  st.outputFailing = false;
  st.keepGoingWithoutOutput = false;
  st.programName = "fileward";
  st.warned.clear();
  st.linesToStderr = false;
  PendingSignalFlag() = 0;
  StartConsole();
}

int RunProgram(const std::function<void()>& body) {
  int code = 0;
  try {
    body();
  } catch (const ProgramHalt& h) {
    code = h.code;
  } catch (const std::bad_alloc&) {
    try {
      OutLine("Runtime error " + std::to_string(kRuntimeHeapOverflow));
    } catch (const ProgramHalt&) {
    }
    code = kRuntimeHeapOverflow;
  }
  code = RunExitChain(code);
  RestoreTerminal();
  ConsoleState& st = State();
  if (st.keepGoingWithoutOutput) {
    if (!st.outputFailing) {
      const int rc = Dos().StdoutFlush();
      if (rc != 0) {
        try {
          OutputFailed(rc);
        } catch (const ProgramHalt&) {
        }
      }
    }
  } else if (Dos().StdoutFlush() != 0 && code == 0) {
    code = kDosWriteFault;
  }
  return code;
}

}  // namespace fw
