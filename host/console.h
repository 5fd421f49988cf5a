// Console output procedures, the exit chain and the program's single way out.
// Design: doc/architecture.md ("Three error styles", "Units, their state, start and reset").
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace fw {

// Thrown by Halt; caught only by RunProgram (and by tests). Nothing else
// ends the process, so the exit chain always runs.
struct ProgramHalt {
  int code;
};

// Output hooks. The defaults write to standard output; WriteCharHook turns
// CR into CR LF, WriteTextHook writes its bytes unchanged.
using CharHook = std::function<void(char)>;
using TextHook = std::function<void(std::string_view)>;
extern CharHook WriteCharHook;
extern TextHook WriteTextHook;
void WriteNewLine();
void WriteNumber(int32_t value, int16_t width);

// Plain output to standard output (checked: a failure is a runtime error).
void Out(std::string_view text);
void OutLine(std::string_view text);  // text, then CR LF
void OutNewLine();                    // CR LF
// A tool whose own output is a Linux tool's (fwadmin) sends the lines that
// the engine writes through OutLine (its error lines and exit report) to
// standard error instead, each as an ErrLine; OutNewLine then writes
// nothing.
void SetLinesToStderr(bool on);
// A program whose work must not depend on its output (fileward: a wrapper
// that retries a failed run would count a download twice) keeps going when
// standard output cannot be written (a closed pipe, a full disk): one note
// on standard error, the rest of the output is dropped, and the exit code
// is what it would have been. Off (the default): such a write halts with
// the write's code.
void SetOutputLossTolerated(bool on);
bool OutputLost();
void FlushOut();
// Standard error, written at once: warnings and errors that must stay out
// of standard output. A failing standard error is ignored. The program
// name starts every such line ("fileward: ..."); the last line end is LF.
void SetProgramName(std::string_view name);
const std::string& ProgramName();
void ErrLine(std::string_view text);  // "NAME: " + text + LF
// ErrLine, but only the first time `key` is given since the last reset.
void ErrLineOnce(const std::string& key, std::string_view text);

// Decimal, right-aligned in width columns (no padding when wider).
std::string FormatNumber(int64_t value, int width);

// Exit chain: steps run last registered first, each once.
using ExitStep = std::function<void()>;
void RegisterExitStep(const std::string& name, ExitStep step);
// Runs the whole chain; a halt inside a step ends only that step and sets
// the exit code. Returns the final exit code.
int RunExitChain(int exitCode);
size_t ExitChainLength();

// End the program with an exit code (after the exit chain).
[[noreturn]] void Halt(int code);
// "Runtime error N" and halt with N.
[[noreturn]] void RuntimeError(int code);
constexpr int kRuntimeHeapOverflow = 203;
constexpr int kRuntimeStackOverflow = 202;

// Signals: SIGINT, SIGTERM and SIGHUP are noted and acted on only where no
// file lock is held. Locks held program-wide are counted by the engine.
void InstallSignalHandlers();
void NoteLockTaken();
void NoteLockReleased();
int LocksHeld();
// Halts with 128 + signal when a signal is pending and no lock is held.
void CheckInterrupt();
void RaisePendingSignalForTest(int sig);

// Console unit start-up (sets the hooks to the standard writers) and reset
// of all console state for tests.
void StartConsole();
void ResetConsole();

// Runs `body` as the program: catches the halt, runs the exit chain,
// restores the terminal and returns the exit code.
int RunProgram(const std::function<void()>& body);

}  // namespace fw
