/*
 * Decides whether a new file passes by reading it as an archive and by running a scanner command
 * on it. CheckUpload takes a file through TestArchive and then the scanner, and an empty string
 * means that it passed. TestArchive picks the format from the first bytes and has ReadThrough
 * unpack the data in a limited child process, handing methods the library lacks to an outside
 * tool. The limits and the interrupted flag live in the one state behind UploadTests(); SetAside
 * reads that flag, so it must follow the CheckUpload of the same file.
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

// Library messages and member names can hold bytes from the archive, so they are cut to 100
// characters of printable ASCII before they reach a report.
std::string Printable(const char* m) {
  std::string s = m ? m : "unknown error";
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) c = '?';
  if (s.size() > 100) s.resize(100);
  return s;
}

// The length test comes first, so a short head simply does not match. memcmp with an explicit
// length lets a signature contain zero bytes.
bool Starts(const std::string& head, const char* magic, size_t n, size_t at = 0) {
  return head.size() >= at + n && std::memcmp(head.data() + at, magic, n) == 0;
}

// The bytes looked at to know a format: a tar header's first block, and
// the ISO 9660 volume descriptor's identifier, 32 KiB in.
constexpr size_t kHeadBytes = 512;
// The descriptor starts at 32768 with a type byte; its identifier follows one byte later.
constexpr int64_t kIsoMagicAt = 32769;

// A tar header: the "ustar" magic at 257 or, for an old tar, a header
// whose checksum adds up.
bool IsTar(const std::string& head) {
  if (Starts(head, "ustar", 5, 257)) return true;
  // A zero first byte means an empty name or a block of zeros, which is not taken for an old
  // header.
  if (head.size() < 512 || head[0] == 0) return false;
  int64_t stored = 0;
  bool digits = false;
  // Reads the octal checksum field: blanks and zeros before the digits are skipped, and one after
  // them ends the number. "0012345" gives 5349.
  for (size_t i = 148; i < 156; ++i) {
    const char c = head[i];
    if (c >= '0' && c <= '7') {
      stored = stored * 8 + (c - '0');
      digits = true;
    } else if (c == ' ' || c == 0) {
      if (digits) break;
    } else {
      return false;
    }
  }
  if (!digits) return false;
  // The checksum is defined with its own field counted as eight blanks, so these bytes add 8 * 32
  // = 256 whatever they hold.
  int64_t sum = 0;
  for (size_t i = 0; i < 512; ++i)
    sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(head[i]);
  return sum == stored;
}

// An lzma-alone stream: its properties byte and a dictionary size that is
// a power of two of at least 4 KiB (what the encoders write).
bool IsLzma(const std::string& head) {
  // The header is 13 bytes: properties, a four-byte dictionary size and an eight-byte length. The
  // properties byte packs three values with 9, 5 and 5 choices, so 225 and above cannot occur.
  if (head.size() < 13 || static_cast<unsigned char>(head[0]) >= 225) return false;
  uint32_t dict = 0;
  // The size is stored low byte first, so the loop runs from byte 4 down to 1. The bytes 00 00 80
  // 00 give 0x00800000, which is 8 MiB, a power of two, and pass.
  for (int i = 4; i >= 1; --i) dict = dict << 8 | static_cast<unsigned char>(head[size_t(i)]);
  return dict >= 4096 && (dict & (dict - 1)) == 0;
}

// Takes "begin 644 name": three octal digits at 6 to 8 and a blank at 9. A text line that merely
// starts with "begin " fails on the digits.
bool IsUuencoded(const std::string& head) {
  if (Starts(head, "begin-base64 ", 13)) return true;
  if (!Starts(head, "begin ", 6) || head.size() < 10) return false;
  for (size_t i = 6; i < 9; ++i)
    if (head[i] < '0' || head[i] > '7') return false;
  return head[9] == ' ';
}

bool IsArj(const std::string& head) { return Starts(head, "\x60\xEA", 2); }

// Archives and compressed streams that the test reads with the library,
// by their signature.
bool IsTestedArchive(const std::string& head, const std::string& isoMagic) {
  // Many of these signatures are only a few bytes long, so a match says which reader to try, not
  // that the file is whole. The xz literal is written in two pieces because a hex escape would
  // otherwise swallow the 7 after it.
  return Starts(head, "PK\x03\x04", 4) || Starts(head, "PK\x05\x06", 4) ||
         Starts(head, "7z\xBC\xAF\x27\x1C", 6) || Starts(head, "Rar!\x1A\x07", 6) ||
         Starts(head, "MSCF", 4) ||
         (head.size() >= 7 && head[2] == '-' && head[3] == 'l' && head[6] == '-') ||
         IsTar(head) || Starts(head, "070707", 6) || Starts(head, "070701", 6) ||
         Starts(head, "070702", 6) || isoMagic == "CD001" ||
         // The streams around them: gzip, bzip2, xz, lzip, zstd, compress,
         // lzma and uuencoded.
         Starts(head, "\x1F\x8B", 2) ||
         (Starts(head, "BZh", 3) && head.size() > 3 && head[3] >= '1' && head[3] <= '9') ||
         Starts(head, "\xFD" "7zXZ\x00", 6) || Starts(head, "LZIP", 4) ||
         Starts(head, "\x28\xB5\x2F\xFD", 4) || Starts(head, "\x1F\x9D", 2) || IsLzma(head) ||
         IsUuencoded(head);
}

// Whole GiB are shown as such, the rest in MiB rounded down: 4 GiB gives "4 GiB", 1.5 GiB gives
// "1536 MiB".
std::string DataBound(int64_t bytes) {
  if (bytes >= (int64_t(1) << 30) && bytes % (int64_t(1) << 30) == 0)
    return std::to_string(bytes >> 30) + " GiB";
  return std::to_string(bytes >> 20) + " MiB";
}

// The child's answer for a ZIP or LHA member in a method the library
// lacks (Shrink, Reduce, Implode; old LHA methods): the tool import reads
// those with tests the archive instead.
constexpr const char* kOtherMethod = "method the library lacks: ";

// The full read, in the child: "ok", or why it failed.
std::string ReadThrough(Source& src) {
  // The formats and the built-in decompressors of import's reader: no
  // external program is ever started for an upload.
  struct archive* a = NewArchiveReader(src);
  // Stays "ok" until the first failure; the outer loop compares against it to stop after the inner
  // one has broken off.
  std::string result = "ok";
  if (archive_read_open1(a) != ARCHIVE_OK) {
    result = "not a readable archive: " + Printable(archive_error_string(a));
    archive_read_free(a);
    return result;
  }
  int64_t members = 0, bytes = 0;
  // Static keeps 64 KiB off the stack. The data is thrown away: only its length and the library's
  // errors matter.
  static char block[65536];
  for (;;) {
    struct archive_entry* e = nullptr;
    const int rc = archive_read_next_header(a, &e);
    if (rc == ARCHIVE_EOF) break;
    // A warning on a header lets the reading go on; the failed and fatal codes lie below
    // ARCHIVE_WARN.
    if (rc < ARCHIVE_WARN) {
      result = "damaged archive: " + Printable(archive_error_string(a));
      break;
    }
    // Members are counted before their data is read, so an archive of countless empty members is
    // stopped too.
    if (++members > UploadTests().maxMembers) {
      result = "more than " + std::to_string(UploadTests().maxMembers) + " members";
      break;
    }
    const char* name = archive_entry_pathname(e);
    for (;;) {
      const la_ssize_t n = archive_read_data(a, block, sizeof block);
      if (n == 0) break;
      // A bad checksum comes as a warning: it fails the test too.
      if (n < 0) {
        const std::string why = Printable(archive_error_string(a));
        const int format = archive_format(a) & ARCHIVE_FORMAT_BASE_MASK;
        // Encryption is asked first, so that a locked member is not reported as damaged or sent to
        // an outside tool. The search leaves out the first letter to match "Unsupported" and
        // "unsupported" alike.
        if (archive_entry_is_encrypted(e))
          result = std::string("encrypted member ") + Printable(name);
        else if (why.find("nsupported") != std::string::npos &&
                 (format == ARCHIVE_FORMAT_ZIP || format == ARCHIVE_FORMAT_LHA))
          result = kOtherMethod + why;  // for the outside tool import reads it with
        else
          result = std::string("damaged member ") + Printable(name) + ": " + why;
        break;
      }
      // The count is of unpacked bytes and runs across all members, so many small members reach
      // the bound just as one huge member does.
      if (n > 0 && (bytes += n) > UploadTests().maxBytes) {
        result = "more than " + DataBound(UploadTests().maxBytes) + " of data";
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
  // Only a dot in the last path part counts, so A.ZIP\README has no extension. The last extension
  // decides: X.TAR.GZ is judged by GZ.
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || path.find_first_of("/\\", dot) != std::string::npos) return false;
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = char(std::toupper(static_cast<unsigned char>(c)));
  for (const char* e : {"ZIP", "7Z", "RAR", "LZH", "LHA", "CAB", "ARJ", "TAR", "TGZ", "GZ", "TBZ",
                        "TBZ2", "TB2", "BZ2", "TXZ", "XZ", "LZMA", "TLZ", "LZ", "TZST", "ZST",
                        "TAZ", "Z", "CPIO", "ISO", "UUE"})
    if (ext == e) return true;
  return false;
}

}  // namespace

// Quoted and bare pieces that touch form one argument: a'b c'd gives "ab cd". A backslash is an
// ordinary character, and one kind of quote can hold the other.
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
      // Set at the opening quote, so that '' still yields an empty argument.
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
  // An empty first word is refused because it names the program; empty words after it are kept.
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

UploadTestState& UploadTests() {
  // One state for the process. ResetUploadTests assigns to it in place, so references taken
  // earlier stay valid and see the new values.
  static UploadTestState state;
  return state;
}

void ResetUploadTests() { UploadTests() = UploadTestState{}; }

namespace {

constexpr const char* kInterrupted = "the import was interrupted";

// Why a caged read did not finish.
std::string CageTrouble(const CageRun& run, int seconds) {
  // The order picks the most telling cause when several flags are set: a time or output limit is
  // named before the signal that may have ended the child.
  if (!run.started) return "no child process";
  if (run.interrupted) return kInterrupted;
  if (run.timedOut || run.cpuLimit) return "took longer than " + std::to_string(seconds) + " s";
  if (run.overCap) return "its answer was too long";
  if (run.signal != 0)
    return "the reader stopped on signal " + std::to_string(run.signal) +
           (run.signal == SIGSEGV || run.signal == SIGABRT ? " (out of memory or damaged data)" : "");
  return "the reader ended without an answer";
}

// Tests with the tool import reads the archive with, in its own process
// group under the same bounds of time and memory: `command` is the tool
// and its arguments, the archive's path follows.
std::string TestWithTool(const std::vector<std::string>& command, const std::string& dosPath,
                         const std::string& kind) {
  UploadTestState& st = UploadTests();
  std::string host = HostPathOf(dosPath);
  if (host.empty()) return "the file's folder cannot be found";
  // A leading dash would make the tool read the file name as an option.
  if (host[0] == '-') host = "./" + host;
  std::vector<std::string> argv = command;
  argv.push_back(host);
  const ToolRun run = RunTool(argv, 64 * 1024, st.seconds, kCageLimitsMemory ? st.memory : 0);
  // An interruption is noted in the shared state, not just in the text, since SetAside must tell
  // it from a failed test.
  if (run.interrupted) {
    st.interrupted = true;
    return kInterrupted;
  }
  const std::string tool = command[0];
  if (!run.started) return kind + ", and " + tool + " (needed to test it) is not installed";
  if (run.timedOut) return "the archive test failed: took longer than " + std::to_string(st.seconds) + " s";
  // Uses command[1] in the message, so `command` must hold at least the tool and one argument.
  if (run.exitCode != 0)
    return "damaged archive: " + tool + " " + command[1] + " ended with code " + std::to_string(run.exitCode);
  return "";
}

}  // namespace

std::string TestArchive(const std::string& dosPath) {
  UploadTestState& st = UploadTests();
  Source src;
  if (Dos().Open(dosPath, src.handle, true) != kDosOk) return "the file cannot be read";
  bool ok = Dos().FileSize(src.handle, src.size) == kDosOk;
  // Shorter files give a shorter head: 100 bytes for a file of 100. The signature tests check the
  // length themselves.
  std::string head(size_t(std::max<int64_t>(0, std::min<int64_t>(int64_t(kHeadBytes), src.size))), '\0');
  std::string isoMagic;
  if (ok && !head.empty()) ok = Dos().Read(src.handle, 0, head.data(), uint32_t(head.size())) == kDosOk;
  // The file must hold 32774 bytes for all five characters of the identifier to be there.
  if (ok && src.size >= kIsoMagicAt + 5) {
    isoMagic.resize(5);
    ok = Dos().Read(src.handle, kIsoMagicAt, isoMagic.data(), 5) == kDosOk;
  }
  if (!ok) {
    Dos().Close(src.handle);
    return "the file cannot be read";
  }
  std::string result;
  if (IsTestedArchive(head, isoMagic)) {
    CageLimits limits;
    limits.memoryBytes = st.memory;
    limits.cpuSeconds = st.seconds;
    limits.wallSeconds = st.seconds;
    limits.outputCap = 64 * 1024;
    // ReadThrough runs in the child on the handle opened here, and its returned text comes back as
    // run.output. The handle therefore stays open until the end of this method.
    const CageRun run = RunCaged(limits, [&] { return ReadThrough(src); });
    if (run.interrupted) st.interrupted = true;
    if (!run.finished) {
      result = run.interrupted ? kInterrupted : "the archive test failed: " + CageTrouble(run, st.seconds);
    } else if (run.output.rfind(kOtherMethod, 0) == 0 && Starts(head, "PK", 2)) {
      // The marker prefix is given for ZIP and LHA alone, so the "PK" at the start is enough to
      // choose between unzip and lha.
      result = TestWithTool({"unzip", "-tqq"}, dosPath, "a ZIP in a method only unzip reads");
    } else if (run.output.rfind(kOtherMethod, 0) == 0) {
      result = TestWithTool({"lha", "tq"}, dosPath, "an LHA archive in a method only lha reads");
    } else if (run.output != "ok") {
      result = run.output.empty() ? "the archive test gave no answer" : run.output;
    }
  } else if (IsArj(head)) {
    // The library does not read ARJ; import reads it with arj.
    result = TestWithTool({"arj", "t", "-y"}, dosPath, "an ARJ archive");
  } else if (NamedAsArchive(dosPath)) {
    // Reached when no signature matched: a text renamed to X.ZIP fails here, while README.TXT
    // passes as no archive.
    result = "named as an archive, but it is not one that can be read";
  }
  Dos().Close(src.handle);
  return result;
}

std::string CheckUpload(const UploadChecks& checks, const std::string& dosPath) {
  // Cleared for each file, so that a signal during an earlier check does not keep this one from
  // being set aside.
  UploadTests().interrupted = false;
  if (checks.test) {
    std::string why = TestArchive(dosPath);
    if (!why.empty()) return why;
  }
  if (!checks.scanner.empty()) {
    std::vector<std::string> argv = checks.scanner;
    std::string host = HostPathOf(dosPath);
    if (host.empty()) return "the file's folder cannot be found";
    if (host[0] == '-') host = "./" + host;
    argv.push_back(host);
    ToolRun run = RunTool(argv, 64 * 1024, checks.scanSeconds);
    if (run.interrupted) {
      UploadTests().interrupted = true;
      return kInterrupted;
    }
    if (!run.started) return "scanner failed: " + checks.scanner[0] + " could not be run";
    if (run.timedOut) return "scanner failed: no answer within " + std::to_string(checks.scanSeconds) + " s";
    // Code 0 passes, 1 means a find, and any other code is a failed scan, which keeps the file out
    // as well.
    if (run.exitCode == 1) return "infected (the scanner found something)";
    if (run.exitCode != 0) return "scanner failed: it ended with code " + std::to_string(run.exitCode);
  }
  return "";
}

std::string SetAside(const UploadChecks& checks, const std::string& dosPath) {
  if (checks.badDir.empty() || UploadTests().interrupted) return "";
  std::string why;
  const std::string host = HostPathOf(dosPath);
  if (host.empty() || !MoveIntoFolder(host, checks.badDir, why)) return "not moved: " + why;
  return "moved to " + checks.badDir;
}

Option ScanOption(const char* command, UploadChecks& checks, const char* help) {
  // The handler keeps `checks` by reference and `command` as a pointer, so both must outlive the
  // returned option.
  return {"scan", 0, Arg::kValue, " 'CMD ARG...'", help, [command, &checks](const OptionUse& u) {
            std::string error;
            if (u.missing || !SplitScanCommand(u.value, checks.scanner, error))
              return Refuse(command, u.missing ? "option '--scan' needs a command" : error);
            return Took::kYes;
          }};
}

Option ScanSecondsOption(const char* command, UploadChecks& checks) {
  return {"scan-seconds", 0, Arg::kValue, " N", "the scanner's time limit per file (default 300)",
          [command, &checks](const OptionUse& u) {
            const std::string& v = u.value;
            // The length and digit tests run before std::stoi, so it cannot throw on a bad or huge
            // value; "00000" is refused by the test for zero.
            if (u.missing || v.empty() || v.size() > 5 || v.find_first_not_of("0123456789") != std::string::npos ||
                std::stoi(v) == 0)
              return Refuse(command, "option '--scan-seconds' needs a number of seconds (1 to 99999)");
            checks.scanSeconds = std::stoi(v);
            return Took::kYes;
          }};
}

}  // namespace fw::admin
