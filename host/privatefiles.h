// Files of this program's own that outside hands must not reach: a
// private folder (mode 0700) with files created exclusively, never through
// a link, mode 0600; an interactive program (an editor) run on the
// terminal. (The move that never replaces a file is in host/filemove.h.)
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace fw {

// A new folder only this user can enter, under TMPDIR (or /tmp), named
// after `stem`. False with `why` when it cannot be made.
bool MakePrivateFolder(const std::string& stem, std::string& folder, std::string& why);

// Writes a new file `path` (O_EXCL, O_NOFOLLOW, mode 0600) with `bytes`.
bool WritePrivateFile(const std::string& path, const std::string& bytes, std::string& why);

// Reads the regular file `path` (not through a link), at most `cap` bytes.
bool ReadPrivateFile(const std::string& path, size_t cap, std::string& bytes, std::string& why);

// Removes the file `path` (when there) and then the folder (when empty).
void RemovePrivate(const std::string& path, const std::string& folder);

// Runs argv on this terminal (standard input, output and error shared) and
// waits for it. `exitCode` is its code, 128 + S when signal S ended it.
// False when it could not be started.
bool RunInteractive(const std::vector<std::string>& argv, int& exitCode);

// Makes the changes of the folder `hostFolder` (renames, removals) durable.
void SyncFolder(const std::string& hostFolder);

}  // namespace fw
