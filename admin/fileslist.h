// The file list that `fwadmin files` gives as text, ZIP, JSON or a static
// web site: the matching areas with the entries to show.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "admin/installation.h"
#include "base/dates.h"
#include "directory/areareader.h"

namespace fw::admin {

// What the list is made of: the areas in area-number order, each with its
// entries (the area reader's) in the order they are shown.
struct FilesArea {
  Area area;
  bool read = false;
  std::string note;       // why the area could not be read
  std::string filesPath;  // the directory header's files path
  std::vector<ListedEntry> entries;
  int64_t bytes = 0;  // total size of the entries
};

struct FilesList {
  std::string board;       // the home folder's name, as a file name (host text)
  std::string made;        // YYYY-MM-DD
  std::string since;       // YYYY-MM-DD, or "" for every date
  bool byDate = false;     // newest first instead of name order
  std::vector<FilesArea> areas;
  int64_t files = 0, bytes = 0;
};

// A stored date as YYYY-MM-DD, "" for none.
std::string FilesDateText(PackedDate d);
// 1234567 as "1,234,567".
std::string GroupedNumber(int64_t n);

}  // namespace fw::admin
