// What the upkeep of a file base needs from the host beyond the DOS
// services: every file of a folder under its own host name (the DOS search
// shows 8.3 names only), a file's host path, moving a file into another
// folder of the same file system, whether a program is installed, and a
// child process with limits for work on untrusted bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fw {

struct FolderFile {
  std::string name;  // the host name, as stored
  int64_t size = 0;
  uint32_t stamp = 0;  // packed DOS date-time
  // A symbolic link whose target is not a file of the folder itself (a
  // planted SHADOW.TXT -> /etc/shadow): left out of uploads and lists
  // unless the sysop asks for links.
  bool linkOutside = false;
};

// The regular files of the folder `dosFolder` (a DOS or host path), in name
// order, links to regular files among them (marked when they lead outside
// the folder). False when it names no folder.
bool ListFolderFiles(const std::string& dosFolder, std::vector<FolderFile>& out);

// The size of the file `name` of the folder `dosFolder` when it is there
// under that spelling, in upper or in lower case; no scan of the folder
// (the DOS search scans it for any other spelling).
bool QuickLookUp(const std::string& dosFolder, const std::string& name, int64_t& size);

// True when the file `name` of the folder `dosFolder` is a symbolic link
// whose target is not a file of that folder itself (outside it, in a
// subfolder, or nowhere). A link within the folder is a file of it.
bool LinkLeadsOutside(const std::string& dosFolder, const std::string& name);

// The file `name` of `dosFolder` as it is now (its name matched case-blind,
// as the DOS search does), not following a last link:
// true with its size when it is a regular file, or a link to one inside the
// folder (or, with `followLinks`, anywhere).
bool FileStillThere(const std::string& dosFolder, const std::string& name, bool followLinks,
                    int64_t& size);

// True when `name` is a name the DOS search shows (8.3, no characters a
// DOS name cannot hold).
bool IsDosFileName(const std::string& name);

// The host path of a DOS or host path; empty when its drive is not mapped.
std::string HostPathOf(const std::string& dosPath);

// Whether `folder` can take files moved from `fromFolder` by a rename: it
// is a folder, writable, on the same file system. `why` says what is wrong.
bool CanMoveInto(const std::string& fromFolder, const std::string& folder, std::string& why);
// Moves the file at `from` (host path) into `folder` under its own name,
// never over a file that is there. False with `why` when it cannot.
bool MoveIntoFolder(const std::string& from, const std::string& folder, std::string& why);

// True when `program` (a name searched on PATH, or a path) can be run.
bool ProgramExists(const std::string& program);

}  // namespace fw
