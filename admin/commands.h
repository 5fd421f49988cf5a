// fwadmin's commands, one source file each. Each runs on the arguments
// after its name and returns the exit code: 0 done and nothing wrong, 1 done
// and problems found, 2 not done (bad arguments, no installation, a file
// that cannot be read).
#pragma once

#include <string>
#include <vector>

namespace fw::admin {

constexpr int kExitOk = 0;        // done, nothing wrong
constexpr int kExitProblems = 1;  // done, problems found
constexpr int kExitFailed = 2;    // could not be done: bad arguments, no installation, unreadable file

// init: a sample installation in DIR.
int InitCommand(const std::vector<std::string>& args);
// list: the entries of the matching areas (reads only).
int ListCommand(const std::vector<std::string>& args);
// check: the data files, the directories and their descriptions (reads only).
int CheckCommand(const std::vector<std::string>& args);
// import: entries for new files, described from the uploads or from lists.
int ImportCommand(const std::vector<std::string>& args);
// export: an area's descriptions as a list or as JSON (reads only).
int ExportCommand(const std::vector<std::string>& args);
// dupes: files listed in more than one entry (reads only).
int DupesCommand(const std::vector<std::string>& args);
// The file list of the matching areas as text, ZIP, JSON or a web site; read-only.
int FilesCommand(const std::vector<std::string>& args);
// sync: the entries of the matching areas brought in step with their
// files folders (sizes, offline marks, missing and orphan files).
int SyncCommand(const std::vector<std::string>& args);
// relocate: the stored paths of a copied installation, pointed inside its home.
int RelocateCommand(const std::vector<std::string>& args);
// move: entries with their files from one area to another.
int MoveCommand(const std::vector<std::string>& args);
// purge: the entries that meet every given condition removed.
int PurgeCommand(const std::vector<std::string>& args);

}  // namespace fw::admin
