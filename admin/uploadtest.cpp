/*
 * Vets a new upload and says in words why it fails. CheckUpload first has TestArchive match the
 * first bytes of the file against archive signatures and, on a match, read every member in a caged
 * child process; only a file that passes goes on to the outside scanner. Between these functions
 * an empty string means a pass and other text is the reason. The scanner's arguments come from
 * SplitScanCommand, PrepareChecks proves scanner and folder usable beforehand, and SetAside moves
 * a file that failed.
 */
#include "admin/uploadtest.h"

#include "admin/archive.h"

#include <csignal>

#include <archive.h>
#include <archive_entry.h>

#include <cctype>
#include <cstring>

#include "host/dos.h"
#include "host/cage.h"
#include "host/folderfiles.h"
#include "host/spawn.h"

namespace fw::admin {
namespace {

using Source = ArchiveInput;

// The text can be null or quote bytes of the upload, such as a member name, and it ends up in
// messages. Bytes outside printable ASCII become '?', and the length is capped at 100.
std::string Printable(const char* m) {
  std::string s = m ? m : "unknown error";
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) c = '?';
  if (s.size() > 100) s.resize(100);
  return s;
}

bool Starts(const std::string& head, const char* magic, size_t n) {
  return head.size() >= n && std::memcmp(head.data(), magic, n) == 0;
}

// Archives that the test reads, by their signature.
bool IsTestedArchive(const std::string& head) {
  // "PK\x05\x06" is how a zip without members begins. LZH has no signature at offset 0: its method
  // name, such as "-lh5-", starts at offset 2, so bytes 2, 3 and 6 are tested.
  return Starts(head, "PK\x03\x04", 4) || Starts(head, "PK\x05\x06", 4) ||
         Starts(head, "7z\xBC\xAF\x27\x1C", 6) || Starts(head, "Rar!\x1A\x07", 6) ||
         Starts(head, "MSCF", 4) || Starts(head, "\x1F\x8B", 2) ||
         (head.size() >= 7 && head[2] == '-' && head[3] == 'l' && head[6] == '-');
}

// The full read, in the child: "ok", or why it failed.
std::string ReadThrough(Source& src) {
  // The formats and the built-in decompressors of import's reader: no
  // external program is ever started for an upload.
  struct archive* a = NewArchiveReader(src);
  // A pass is a word, not an empty text, so that TestArchive can tell it from a child that gave no
  // answer.
  std::string result = "ok";
  if (archive_read_open1(a) != ARCHIVE_OK) {
    result = "not a readable archive: " + Printable(archive_error_string(a));
    archive_read_free(a);
    return result;
  }
  int64_t members = 0, bytes = 0;
  static char block[65536];
  for (;;) {
    struct archive_entry* e = nullptr;
    const int rc = archive_read_next_header(a, &e);
    if (rc == ARCHIVE_EOF) break;
    // libarchive's codes fall with severity: a mere warning about a header is let through here,
    // while a failed or fatal one ends the test.
    if (rc < ARCHIVE_WARN) {
      result = "damaged archive: " + Printable(archive_error_string(a));
      break;
    }
    if (++members > kTestMaxMembers) {
      result = "more than " + std::to_string(kTestMaxMembers) + " members";
      break;
    }
    const char* name = archive_entry_pathname(e);
    for (;;) {
      const la_ssize_t n = archive_read_data(a, block, sizeof block);
      if (n == 0) break;
      // A bad checksum comes as a warning: it fails the test too.
      if (n < 0) {
        result = std::string("damaged member ") + Printable(name) + ": " + Printable(archive_error_string(a));
        break;
      }
      // The sum runs over the unpacked data of all members, so a small file that unpacks to a huge
      // one is stopped. Exactly 4 GiB still passes.
      if (n > 0 && (bytes += n) > kTestMaxBytes) {
        result = "more than " + std::to_string(kTestMaxBytes >> 30) + " GiB of data";
        break;
      }
    }
    if (result != "ok") break;
  }
  if (result == "ok" && members == 0) result = "damaged archive: no member could be read";
  archive_read_free(a);
  return result;
}

// Names that promise an archive of a kind the test reads.
bool NamedAsArchive(const std::string& path) {
  const size_t dot = path.rfind('.');
  // A separator after the last dot means that the dot belongs to a folder: "UP.ZIP/README" has no
  // extension.
  if (dot == std::string::npos || path.find_first_of("/\\", dot) != std::string::npos) return false;
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = char(std::toupper(static_cast<unsigned char>(c)));
  for (const char* e : {"ZIP", "7Z", "RAR", "LZH", "LHA", "CAB", "TGZ", "GZ"})
    if (ext == e) return true;
  return false;
}

}  // namespace

// inWord is kept apart from word so that '' still yields an empty argument. Quotes may sit inside
// a word: a'b c'd gives the one argument "ab cd". A backslash is an ordinary character. On failure
// argv may hold the words split so far.
bool SplitScanCommand(const std::string& text, std::vector<std::string>& argv, std::string& error) {
  argv.clear();
  std::string word;
  bool inWord = false;
  char quote = 0;
  for (char c : text) {
    if (quote) {
      if (c == quote) quote = 0;
      else word += c;
    } else if (c == '\'' || c == '"') {
      quote = c;
      inWord = true;
    } else if (c == ' ' || c == '\t') {
      if (inWord) argv.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (quote) {
    error = "a quote is left open in the scanner command";
    return false;
  }
  if (inWord) argv.push_back(word);
  if (argv.empty() || argv[0].empty()) {
    error = "the scanner command is empty";
    return false;
  }
  return true;
}

bool PrepareChecks(const UploadChecks& checks, const std::string& filesPath, std::string& error) {
  if (!checks.scanner.empty() && !ProgramExists(checks.scanner[0])) {
    error = "the scanner " + checks.scanner[0] + " cannot be found or run";
    return false;
  }
  if (!checks.badDir.empty()) {
    std::string why;
    if (!CanMoveInto(filesPath, checks.badDir, why)) {
      error = "--bad-dir: " + why;
      return false;
    }
  }
  return true;
}

// Why a caged read did not finish.
std::string CageTrouble(const CageRun& run, int seconds) {
  // The causes with a plain explanation are tested before the signal, which would only tell how
  // the child died.
  if (!run.started) return "no child process";
  if (run.interrupted) return "the import was interrupted";
  if (run.timedOut || run.cpuLimit) return "took longer than " + std::to_string(seconds) + " s";
  if (run.overCap) return "its answer was too long";
  if (run.signal != 0)
    return "the reader stopped on signal " + std::to_string(run.signal) +
           (run.signal == SIGSEGV || run.signal == SIGABRT ? " (out of memory or damaged data)" : "");
  return "the reader ended without an answer";
}

std::string TestArchive(const std::string& dosPath) {
  Source src;
  if (Dos().Open(dosPath, src.handle, true) != kDosOk) return "the file cannot be read";
  std::string head(16, '\0');
  bool ok = Dos().FileSize(src.handle, src.size) == kDosOk;
  // A file shorter than 16 bytes gives a shorter head, so the read stays within the file; an empty
  // file is not read at all and matches no signature.
  head.resize(size_t(std::min<int64_t>(16, src.size)));
  if (ok && !head.empty()) ok = Dos().Read(src.handle, 0, head.data(), uint32_t(head.size())) == kDosOk;
  if (!ok) {
    Dos().Close(src.handle);
    return "the file cannot be read";
  }
  std::string result;
  if (IsTestedArchive(head)) {
    CageLimits limits;
    limits.memoryBytes = kTestMemory;
    limits.cpuSeconds = kTestSeconds;
    limits.wallSeconds = kTestSeconds;
    limits.outputCap = 64 * 1024;
    // The child uses src.handle, so the file stays open until the caged run is over.
    const CageRun run = RunCaged(limits, [&] { return ReadThrough(src); });
    if (!run.finished) result = "the archive test failed: " + CageTrouble(run, kTestSeconds);
    else if (run.output != "ok") result = run.output.empty() ? "the archive test gave no answer" : run.output;
  } else if (NamedAsArchive(dosPath)) {
    // Without a signature only the name counts: README.TXT passes, but a text file called GAME.ZIP
    // fails.
    result = "named as an archive, but it is not one that can be read";
  }
  Dos().Close(src.handle);
  return result;
}

std::string CheckUpload(const UploadChecks& checks, const std::string& dosPath) {
  if (checks.test) {
    std::string why = TestArchive(dosPath);
    if (!why.empty()) return why;
  }
  if (!checks.scanner.empty()) {
    std::vector<std::string> argv = checks.scanner;
    std::string host = HostPathOf(dosPath);
    if (host.empty()) return "the file's folder cannot be found";
    // A leading '-' would make the scanner take the file name for an option.
    if (host[0] == '-') host = "./" + host;
    argv.push_back(host);
    ToolRun run = RunTool(argv, 64 * 1024, checks.scanSeconds);
    if (!run.started) return "scanner failed: " + checks.scanner[0] + " could not be run";
    if (run.timedOut) return "scanner failed: no answer within " + std::to_string(checks.scanSeconds) + " s";
    // Exit code 1 is taken as a find. Other codes than 0 mean that the scan itself failed, and the
    // file is then held back as well.
    if (run.exitCode == 1) return "infected (the scanner found something)";
    if (run.exitCode != 0) return "scanner failed: it ended with code " + std::to_string(run.exitCode);
  }
  return "";
}

std::string SetAside(const UploadChecks& checks, const std::string& dosPath) {
  if (checks.badDir.empty()) return "";
  std::string why;
  const std::string host = HostPathOf(dosPath);
  if (host.empty() || !MoveIntoFolder(host, checks.badDir, why)) return "not moved: " + why;
  return "moved to " + checks.badDir;
}

}  // namespace fw::admin
