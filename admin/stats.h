// Statistics of a file list: per area and in total the entries, bytes,
// downloads, offline entries, the new ones of the last 7 and 30 days and
// the most downloaded files; for the board the uploads of each of the last
// 12 months. Pure counting over a FilesList; the web site's stats page and
// any command that shows statistics take them from here.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "admin/fileslist.h"

namespace fw::admin {

struct TopFile {
  size_t area = 0;  // index into FilesList::areas
  std::string name;  // as stored (code page 437)
  std::string date;  // YYYY-MM-DD or ""
  int64_t downloads = 0;
};

struct AreaStats {
  int64_t entries = 0, bytes = 0, downloads = 0, offline = 0, new7 = 0, new30 = 0;
  std::vector<TopFile> top;  // most downloaded first, then by name
};

struct BoardStats {
  std::vector<AreaStats> areas;  // one per FilesList area (empty for an unread one)
  AreaStats total;                // its `top` across every area
  std::array<std::string, 12> months;  // "YYYY-MM", oldest first, the last is today's
  std::array<int64_t, 12> uploads{};   // entries dated in each of those months
};

// The size shown for an entry (the stored block size when not given).
using EntrySize = std::function<int64_t(const FilesArea&, const ListedEntry&)>;

// `today` is YYYY-MM-DD; `areaTop` and `totalTop` bound the lists of the
// most downloaded files.
BoardStats ComputeStats(const FilesList& list, const std::string& today, const EntrySize& size = nullptr,
                        size_t areaTop = 10, size_t totalTop = 20);

// YYYY-MM-DD `days` days before `day` (`day` itself when it is no date).
std::string DaysBefore(const std::string& day, int days);

}  // namespace fw::admin
