// Operator input: description file, uploader name, console prompts and the
// password hash.
#include "commands/input.h"

#include "base/text.h"
#include "bbsdata/config.h"
#include "bbsdata/users.h"
#include "directory/dirfile.h"
#include "host/console.h"
#include "host/dos.h"

namespace fw {
namespace {

// Incremental line splitter: LF, CR LF or a lone CR end a line, character
// 26 ends the text. Characters beyond 255 in a line are dropped.
struct LineSplitter {
  TextLineList* list = nullptr;
  std::string line;
  bool pendingCr = false;  // a CR ended the last line; skip one LF
  bool inLine = false;     // characters (or nothing yet) of an open line
  bool ended = false;      // character 26 seen

  bool Full() const { return list->count >= kMaxLines; }
  void EndLine() {
    AddLine(list, line);
    line.clear();
    inLine = false;
  }
  // Feeds bytes; returns false when no more input is wanted.
  bool Feed(const char* data, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      if (ended || Full()) return false;
      char c = data[i];
      if (pendingCr) {
        pendingCr = false;
        if (c == '\n') continue;
      }
      if (c == 26) {
        ended = true;
        return false;
      }
      if (c == '\n') {
        EndLine();
      } else if (c == '\r') {
        EndLine();
        pendingCr = true;
      } else {
        inLine = true;
        if (line.size() < size_t(kMaxLineLength)) line += c;
      }
    }
    return !(ended || Full());
  }
  void Finish() {
    if (inLine && !Full()) EndLine();
  }
};

// One answer at a prompt. No lock is held while the operator types, so an
// interrupt is taken here; the end of the input stops the run as well.
// `pending` is a list being filled by the prompt, given back when the run
// stops.
std::string ReadAnswer(size_t capacity, bool echo, TextLineList** pending = nullptr) {
  std::string line;
  const bool answered = Dos().ConsoleReadLine(capacity, echo, line);
  const bool stopping = !answered || (PendingSignalFlag() != 0 && LocksHeld() == 0);
  if (stopping && pending && *pending) DisposeLineList(*pending);
  CheckInterrupt();
  if (!answered) {
    OutNewLine();
    OutLine("Input ended at a prompt; run stopped.");
    Halt(kExitInputEnded);
  }
  return line;
}

}  // namespace

bool ReadDescriptionFile(const std::string& name) {
  int handle = 0;
  bool own = false;
  if (!name.empty()) {
    if (Dos().Open(name, handle, true) != kDosOk) return false;
    own = true;
  }
  CommandOptions& run = Options();
  if (run.description.lines) DisposeLineList(run.description.lines);
  run.description.lines = NewLineList();
  LineSplitter s;
  s.list = run.description.lines;
  char buf[4096];
  // The file is read up to a bound: 1000 lines of 255 characters are far
  // less, but one endless line would otherwise be read to its end.
  constexpr size_t kReadCap = 16u << 20;
  for (size_t total = 0; total < kReadCap;) {
    uint32_t got = 0;
    int rc = Dos().ReadStream(handle, buf, sizeof buf, got);
    if (rc != kDosOk) {
      if (own) Dos().Close(handle);
      RuntimeError(rc);
    }
    if (got == 0) break;
    total += got;
    if (!s.Feed(buf, got)) break;
  }
  s.Finish();
  if (own) Dos().Close(handle);
  return true;
}

bool SetUploader(const std::string& rawName) {
  std::string name = rawName;
  StrUpper(name);
  StrTrim(name);
  for (char& c : name)
    if (c == '_') c = ' ';
  RecordNumber r = FindUser(name);
  if (r != 0) {
    Options().uploader = r;
    return true;
  }
  OutLine("Username " + name + " not found. Using currently logged-in username.");
  Options().uploader = CurrentUser();
  return false;
}

void PromptDescription(DescriptionInput& copy, const uint8_t* entry) {
  std::string name = EntryName(entry);
  OutNewLine();
  OutLine("Enter short description for " + name + ":");
  Out("> ");
  copy.text = ReadAnswer(kDescriptionCap, true);
  OutNewLine();
  OutLine("Enter long description for " + name + ":");
  copy.lines = NewLineList();
  for (int i = 1;; ++i) {
    Out(FormatNumber(i, 3) + "> ");
    std::string line = ReadAnswer(kMaxLineLength, true, &copy.lines);
    if (line.empty()) break;
    AddLine(copy.lines, line);
  }
}

void PromptPassword(DescriptionInput& copy, uint8_t* entryCopy) {
  OutNewLine();
  OutLine("Enter password for " + EntryName(entryCopy) + ":");
  Out("> ");
  copy.text = ReadAnswer(kDescriptionCap, false);
  StrUpper(copy.text);
  StrTrim(copy.text);
  std::array<uint8_t, 3> h = PasswordHash(copy.text);
  FileEntryView(entryCopy).setPasswordHash(h);
}

std::array<uint8_t, 3> PasswordHash(const std::string& text) {
  std::array<uint8_t, 3> out = {0, 0, 0};
  size_t k = 0;
  size_t n = text.size() < 85 ? text.size() : 85;
  for (size_t i = 0; i < n; ++i) {
    out[k] = static_cast<uint8_t>(out[k] + static_cast<uint8_t>(text[i]));
    if (out[k] % 2 == 0) k = (k + 1) % 3;
  }
  return out;
}

}  // namespace fw
