// Moving a file between files folders so that a run killed at any moment
// leaves it whole under one of its two names (or, for a moment, under
// both), and the small intent files that say what a move was about to do.
// Nothing here follows a symbolic link or writes over a file it did not
// make.
#pragma once

#include <cstdint>
#include <string>

namespace fw {

// What lstat says of a regular file (a link is no file here).
struct PlainFile {
  int64_t size = 0;
  int64_t mtimeNs = 0;
  uint64_t device = 0, inode = 0;
};
bool LookAtPlainFile(const std::string& hostPath, PlainFile& out);

// What lstat says is at a path: nothing, a regular file, a symbolic link
// (never followed) or anything else.
enum class PathKind { kNone, kFile, kLink, kOther };
PathKind LookAtPath(const std::string& hostPath);

// The host name under which the folder holds the regular file `name`:
// that spelling, upper case, lower case, else any spelling found by a scan
// of the folder (case-blind). Empty when there is none, and for a name
// that is no plain file name ("..", one with a '/' or a NUL in it).
std::string HostNameIn(const std::string& hostFolder, const std::string& name);

// Whether two host paths name one folder (also through a link).
bool SameFolder(const std::string& a, const std::string& b);

enum class FileMoveResult { kMoved, kTaken, kFailed };
// Moves the regular file `from` to `to` (host paths), never over anything
// at `to` (kTaken). On one file system: a rename that refuses to replace
// (a hard link and the old name removed where the file system has no such
// rename). Across file systems: a copy into a hidden temporary of `to`'s
// folder, synced, renamed to its name the same way, then the original
// removed. The folders
// are synced after each step. A temporary that a killed copy left is
// removed first. `why` says what failed. With `moveLinks`, a symbolic
// link at `from` is renamed as the link it is (never followed, never
// copied: on one file system only).
FileMoveResult MoveFileNoReplace(const std::string& from, const std::string& to, std::string& why,
                                 bool moveLinks = false);

// Removes the hidden temporary that a copy to `to` killed half way left
// (only a regular file of this user).
void RemoveLeftTemporary(const std::string& to);

// Whether `to` is what MoveFileNoReplace made of `from` (used when both
// names exist after a kill): the same file, or a copy with its size and
// modification time.
bool IsMovedCopy(const std::string& from, const std::string& to);

// True when `hostPath` is a folder this process can add files to.
bool IsWritableFolder(const std::string& hostPath);

// Removes the regular file at `hostPath` and syncs its folder. True when
// it is gone (or was never there).
bool RemovePlainFile(const std::string& hostPath, std::string& why);

// An intent file: made exclusively (never through a link, never over an
// existing file), written and synced before any change it announces, and
// held under an open-file lock while its owner works, so that a second run
// that finds it knows whether its writer is still alive.
class IntentFile {
 public:
  IntentFile() = default;
  IntentFile(const IntentFile&) = delete;
  IntentFile& operator=(const IntentFile&) = delete;
  ~IntentFile();

  // Creates `hostPath` with `bytes`. False with `why` (kTaken-like: an
  // intent file of that name exists already) when it cannot.
  bool Create(const std::string& hostPath, const std::string& bytes, std::string& why);

  enum class Opened { kOk, kMissing, kBusy, kRefused };
  // Opens an existing intent file and reads it (at most `maxBytes`):
  // kBusy while another process holds it, kRefused for a link, a
  // non-regular file or a larger one.
  Opened Open(const std::string& hostPath, size_t maxBytes, std::string& bytes, std::string& why);

  // Removes the file (then syncs its folder) and lets it go.
  bool Remove(std::string& why);
  bool IsOpen() const { return fd_ >= 0; }

 private:
  void Close();
  int fd_ = -1;
  std::string path_;
};

}  // namespace fw
