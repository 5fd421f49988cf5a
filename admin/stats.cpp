// The counting of the statistics: one pass over every entry shown.
#include "admin/stats.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "directory/dirfile.h"

namespace fw::admin {
namespace {

bool ParseDay(const std::string& s, std::chrono::year_month_day& out) {
  int y = 0;
  unsigned m = 0, d = 0;
  if (s.size() != 10 || std::sscanf(s.c_str(), "%4d-%2u-%2u", &y, &m, &d) != 3) return false;
  out = std::chrono::year_month_day(std::chrono::year(y), std::chrono::month(m), std::chrono::day(d));
  // Turns down dates the calendar lacks, such as 2023-02-30, though `out` has been set by then.
  return out.ok();
}

// Ties on downloads fall to the name and then the area index, so equal counts come out in the same
// order on every run.
void KeepTop(std::vector<TopFile>& top, size_t bound) {
  std::sort(top.begin(), top.end(), [](const TopFile& x, const TopFile& y) {
    if (x.downloads != y.downloads) return x.downloads > y.downloads;
    return x.name != y.name ? x.name < y.name : x.area < y.area;
  });
  if (top.size() > bound) top.resize(bound);
}

}  // namespace

std::string DaysBefore(const std::string& day, int days) {
  std::chrono::year_month_day ymd;
  if (!ParseDay(day, ymd)) return day;
  // Going through sys_days carries over month and year ends: 2024-03-05 less 7 days is 2024-02-27.
  const std::chrono::year_month_day back(std::chrono::sys_days(ymd) - std::chrono::days(days));
  char b[16];
  std::snprintf(b, sizeof b, "%04d-%02u-%02u", int(back.year()) % 10000, unsigned(back.month()), unsigned(back.day()));
  return b;
}

BoardStats ComputeStats(const FilesList& list, const std::string& today, const EntrySize& size, size_t areaTop,
                        size_t totalTop) {
  BoardStats s;
  std::chrono::year_month_day now;
  if (!ParseDay(today, now)) now = std::chrono::year_month_day(std::chrono::year(2000), std::chrono::month(1), std::chrono::day(1));
  std::chrono::year_month month(now.year(), now.month());
  // Filled from the newest month back. For 2024-03-15, months[11] is "2024-03", months[8] is
  // "2023-12" and months[0] is "2023-04".
  for (int i = 11; i >= 0; --i) {
    char b[16];
    std::snprintf(b, sizeof b, "%04d-%02u", int(month.year()) % 10000, unsigned(month.month()));
    s.months[size_t(i)] = b;
    month -= std::chrono::months(1);
  }
  // Dates are compared as text, which works because year, month and day stand in that order at
  // fixed width. For 2024-03-15 since7 is 2024-03-08, and that day itself still counts as new.
  const std::string since7 = DaysBefore(today, 7), since30 = DaysBefore(today, 30);
  std::vector<TopFile> all;
  for (size_t i = 0; i < list.areas.size(); ++i) {
    const FilesArea& a = list.areas[i];
    AreaStats as;
    for (const ListedEntry& fe : a.entries) {
      const ConstFileEntryView e(fe.bytes.data());
      const std::string date = FilesDateText(e.date());
      ++as.entries;
      // Without a size function the stored blocks count 128 bytes each, so 10 blocks give 1280.
      as.bytes += size ? size(a, fe) : int64_t(e.blocks()) * 128;
      as.downloads += e.downloads();
      as.offline += e.offline() ? 1 : 0;
      if (!date.empty() && date >= since7) ++as.new7;
      if (!date.empty() && date >= since30) ++as.new30;
      if (date.size() == 10) {
        // An entry dated outside the twelve months adds no upload but stays in the other counts.
        const auto at = std::find(s.months.begin(), s.months.end(), date.substr(0, 7));
        if (at != s.months.end()) ++s.uploads[size_t(at - s.months.begin())];
      }
      as.top.push_back(TopFile{i, e.name(), date, e.downloads()});
    }
    // Copied before the area's list is cut: with bounds of 10 and 20, one area may supply more
    // than 10 of the board's top files.
    all.insert(all.end(), as.top.begin(), as.top.end());
    KeepTop(as.top, areaTop);
    s.total.entries += as.entries;
    s.total.bytes += as.bytes;
    s.total.downloads += as.downloads;
    s.total.offline += as.offline;
    s.total.new7 += as.new7;
    s.total.new30 += as.new30;
    // Pushed for an area without entries too, so that s.areas[i] belongs to list.areas[i]; callers
    // index both with one number.
    s.areas.push_back(std::move(as));
  }
  KeepTop(all, totalTop);
  s.total.top = std::move(all);
  return s;
}

}  // namespace fw::admin
