// Writing the files of a published list or web site: nothing written
// follows a link or reuses a file it did not create, a file appears under
// its name only when complete, and a folder of pages is replaced all at
// once. Also the exact size of a file of a files folder, links leading out
// of the folder left out.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace fw {

// The size of the regular file `name` of the files folder `dosFolder`
// (that spelling, upper or lower case). A symbolic link counts only when
// it leads to a regular file inside the folder. False when there is none.
bool ExactFileSize(const std::string& dosFolder, const std::string& name, int64_t& size);

// True when `hostPath` is a regular file (not through a link).
bool IsPlainFile(const std::string& hostPath);

// Writes `bytes` to `path` through a new temporary file of the same
// folder (created exclusively, never through a link), then renames it over
// `path`. An existing regular `path` keeps its mode (and owner, where the
// caller may set it). Left-behind temporaries of this naming that are our
// own regular files are removed first. False with `why` on failure; the
// old `path` is then as it was and no temporary is left.
bool WriteFileReplacing(const std::string& path, const std::string& bytes, std::string& why);

// Writes the pages (file name, bytes) into the folder `dir` (made when
// missing): every page to a fresh temporary folder inside `dir` first,
// then each renamed into place, the last one last. A page whose name is
// taken by anything but a regular file, or any failure while writing,
// leaves every old page as it was. Left-behind temporary folders of our
// own are removed first. False with `why` on failure.
bool WriteFolderReplacing(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& pages,
                          std::string& why);

}  // namespace fw
