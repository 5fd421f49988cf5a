// The tests of a new upload before fwadmin import gives it an entry: the
// archive read through to its end (every member's data, so that a bad
// checksum or a cut-off archive is found) in a child process with limits,
// and an outside scanner run on the file. A file that fails is left out,
// and moved into a folder of its own only when that is asked for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "admin/options.h"

namespace fw::admin {

// The bounds of the archive test: more data or members than this, or a
// read that takes longer, fails the archive.
constexpr int64_t kTestMaxBytes = int64_t(4) << 30;
constexpr int64_t kTestMaxMembers = 100000;
constexpr int kTestSeconds = 120;
constexpr int64_t kTestMemory = int64_t(1) << 30;
constexpr int kScanSeconds = 300;

// The bounds in force (the ones above; in-process tests lower them to
// make a bomb small) and what the last check saw. ResetUploadTests puts
// both back.
struct UploadTestState {
  int64_t maxBytes = kTestMaxBytes;
  int64_t maxMembers = kTestMaxMembers;
  int seconds = kTestSeconds;
  int64_t memory = kTestMemory;
  bool interrupted = false;  // the last CheckUpload was stopped by a signal
};
UploadTestState& UploadTests();
void ResetUploadTests();

struct UploadChecks {
  bool test = false;                  // --test
  std::vector<std::string> scanner;   // --scan, split; empty: none
  int scanSeconds = kScanSeconds;
  std::string badDir;                 // --bad-dir, a host path; empty: files stay
  bool active() const { return test || !scanner.empty(); }
};

// Splits a command line on blanks; 'single' and "double" quotes keep
// blanks in one argument. False (with `error`) for an empty command or a
// quote left open.
bool SplitScanCommand(const std::string& text, std::vector<std::string>& argv, std::string& error);

// What must hold before anything is changed: the scanner can be run, the
// bad-files folder exists and is on the files folder's file system.
bool PrepareChecks(const UploadChecks& checks, const std::string& filesPath, std::string& error);

// Reads the archive at `dosPath` through to its end. "" when it reads
// cleanly, or when it is not an archive; else why it failed. An archive is
// known by its signature (ZIP, 7z, RAR, LHA, CAB, ARJ, tar, cpio, ISO 9660,
// and the gzip, bzip2, xz, lzma, lzip, zstd, compress and uuencoded streams
// around them) or, failing that, by a name that promises one.
std::string TestArchive(const std::string& dosPath);

// The tests `checks` asks for on one file: "" when it passes, else why not.
std::string CheckUpload(const UploadChecks& checks, const std::string& dosPath);

// Moves a failed file into the bad-files folder; returns what was done.
// Nothing is moved when the check was stopped by a signal: the file did
// not fail, it was not finished.
std::string SetAside(const UploadChecks& checks, const std::string& dosPath);

// The --scan and --scan-seconds rows of a command that runs the upload
// checks (import, toss): the command's name for its usage errors, the
// scanner's help in its own words.
Option ScanOption(const char* command, UploadChecks& checks, const char* help);
Option ScanSecondsOption(const char* command, UploadChecks& checks);

}  // namespace fw::admin
