// The text work of the web index: links, escaping and ANSI removal; the
// statistics; the pages' weight for a large board.
#include <gtest/gtest.h>

#include "admin/stats.h"
#include "admin/webindex.h"
#include "directory/dirfile.h"

namespace fw::admin {
namespace {

// The folder is a path and the name a single segment. In the folder a drive letter is dropped and
// backslashes become slashes; in the name both kinds of slash are encoded, so "X/..\Y" cannot
// climb out of its folder. The code page 437 byte 0x82 is turned into UTF-8 first, giving %C3%A9.
// A base with or without a final slash gives one slash, and an empty folder adds none.
TEST(WebIndexText, DownloadLinksArePercentEncodedPaths) {
  const struct {
    std::string base, folder, name, url;
  } cases[] = {
      {"https://b.example/dl", "/srv/bbs/files/GAMES/", "GAME1.ZIP",
       "https://b.example/dl/srv/bbs/files/GAMES/GAME1.ZIP"},
      {"https://b.example/dl/", "C:\\BBS\\FILES\\", "A B&C.ZIP",
       "https://b.example/dl/BBS/FILES/A%20B%26C.ZIP"},
      {"https://b.example/dl", "FILES", "X/..\\Y.\x82", "https://b.example/dl/FILES/X%2F..%5CY.%C3%A9"},
      {"https://b.example/", "", "\"<x>\"", "https://b.example/%22%3Cx%3E%22"},
  };
  for (const auto& c : cases) EXPECT_EQ(DownloadUrl(c.base, c.folder, c.name), c.url) << c.name;
}

// Stored text is code page 437 and may hold ANSI sequences. Whole sequences vanish, and an
// unfinished one takes the rest of the field with it. Other control bytes become visible control
// pictures, such as U+2407 for BEL. The OSC 8 link keeps its text but loses its address.
TEST(WebIndexText, StoredTextNeverBecomesMarkup) {
  const struct {
    std::string stored, html;
  } cases[] = {
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"a & \"b\" 'c'", "a &amp; &quot;b&quot; &#39;c&#39;"},
      {"\x1b[1;31mred\x1b[0m plain", "red plain"},
      {"tab\there\x07\x7f", "tab\xe2\x90\x89here\xe2\x90\x87\xe2\x90\xa1"},
      {"caf\x82 \xb0", "caf\xc3\xa9 \xe2\x96\x91"},
      {"cut \x1b[31", "cut "},   // a sequence cut off by the field's end
      {"lone \x1b", "lone "},                // so is a lone ESC
      {"\x1b]0;title\x07" "after", "after"},     // a whole OSC sequence, BEL ended
      {"\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\", "link"},  // ended by ESC backslash
      {"\x1bPq#0\x1b\\dcs", "dcs"},
      {"keep \x1b]0;cut off", "keep "},       // cut by the field's end
  };
  for (const auto& c : cases) EXPECT_EQ(HtmlText(c.stored), c.html) << c.stored;
}

// This text is UTF-8 already, so it is checked instead of converted. Each byte that fits no valid
// sequence becomes one U+FFFD, and reading goes on with the next byte: after 0xFF and 0xC3 the "("
// is kept.
TEST(WebIndexText, HostTextIsEscapedAndKeptValidUtf8) {
  const struct {
    std::string text, html;
  } cases[] = {
      {"Caf\xc3\xa9 & <Bar>", "Caf\xc3\xa9 &amp; &lt;Bar&gt;"},
      {"\xe2\x96\x91\xf0\x9f\x98\x80", "\xe2\x96\x91\xf0\x9f\x98\x80"},
      {"bad \xff\xc3(", "bad \xef\xbf\xbd\xef\xbf\xbd("},
      {"cut \xe2\x96", "cut \xef\xbf\xbd\xef\xbf\xbd"},  // one for each byte
      {"long \xc0\xaf", "long \xef\xbf\xbd\xef\xbf\xbd"},  // no overlong form
      {"bell\x07", "bell\xe2\x90\x87"},
  };
  for (const auto& c : cases) EXPECT_EQ(HtmlEscape(c.text), c.html) << c.text;
}

// A name that can serve as a file name is used in lower case. INDEX would overwrite index.html,
// and a slash or an empty name makes no usable file name, so these fall back to the record number.
TEST(WebIndexText, AreaPagesHavePlainNames) {
  const struct {
    std::string name;
    int record;
    std::string page;
  } cases[] = {
      {"GAMES", 2, "games.html"}, {"INDEX", 3, "area-3.html"}, {"A/B", 4, "area-4.html"},
      {"", 5, "area-5.html"},     {"NEW_1", 6, "new_1.html"},
  };
  for (const auto& c : cases) {
    Area a;
    a.name = c.name;
    a.record = c.record;
    EXPECT_EQ(AreaPageName(a), c.page) << c.name;
  }
}

// A colon makes a scheme only before the first slash, which is why "./a:b" passes. Leading blanks
// and embedded tabs are refused because browsers strip them when they read a URL, and "https:x"
// because it lacks the two slashes.
TEST(WebIndexText, LinkBasesAreHttpHttpsOrRelative) {
  const struct {
    std::string base;
    bool ok;
  } cases[] = {
      {"https://b.example/dl", true}, {"HTTP://b.example", true}, {"/dl/", true},  {"dl", true},
      {"./a:b", true},                {"", true},                 {"javascript:alert(1)", false},
      {" javascript:x", false},       {"data:,x", false},         {"file:///etc/", false},
      {"https:x", false},             {"http://a\tb", false},     {"\\\\host\\share", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsSafeLinkBase(c.base), c.ok) << c.base;
}

// Builds the raw bytes of one directory entry. The vector starts zeroed, so fields not set here
// are 0.
std::vector<uint8_t> Entry(const std::string& name, PackedDate date, int downloads, int blocks, bool offline = false,
                           const std::string& description = "A description of forty characters, nearly") {
  std::vector<uint8_t> bytes(FileEntryView::kSize);
  // The view only points into the vector: its setters write straight to the bytes returned below.
  const FileEntryView e(bytes.data());
  e.setName(name);
  e.setDescription(description);
  e.setDate(date);
  e.setDownloads(downloads);
  e.setBlocks(blocks);
  e.setOffline(offline ? 1 : 0);
  return bytes;
}

// The year is stored as an offset from 1900 in one byte, so 2024 becomes 124.
PackedDate Day(int y, int m, int d) { return PackedDate{uint8_t(y - 1900), uint8_t(m), uint8_t(d)}; }

TEST(WebIndexStats, CountsPerAreaAndInTotal) {
  FilesList list;
  // This date is "today" for all counts below, which keeps the test independent of the clock.
  list.made = "2024-03-10";
  FilesArea games, utils;
  games.read = utils.read = true;
  games.area.name = "GAMES";
  utils.area.name = "UTILS";
  // The dates sit on both sides of each limit. Both windows include their last day: 7 days before
  // March 10 is March 3, and 30 days before is February 9. F.ZIP has no date, so it counts as an
  // entry but in no window and no month.
  games.entries = {ListedEntry{1, Entry("A.ZIP", Day(2024, 3, 3), 5, 2), {}},      // 7 days back: new in 7
                   ListedEntry{2, Entry("B.ZIP", Day(2024, 3, 2), 9, 1, true), {}},  // 8 days: new in 30 only
                   ListedEntry{3, Entry("C.ZIP", Day(2024, 2, 9), 9, 1), {}},        // 30 days
                   ListedEntry{4, Entry("D.ZIP", Day(2024, 2, 8), 0, 1), {}},        // 31 days
                   ListedEntry{5, Entry("E.ZIP", Day(2023, 3, 31), 1, 1), {}},       // 12 months back: not counted
                   ListedEntry{6, Entry("F.ZIP", PackedDate{}, 2, 1), {}}};
  utils.entries = {ListedEntry{7, Entry("U.ZIP", Day(2023, 4, 1), 20, 4), {}}};
  // The area in the middle was not read. It still gets its place in the result, so an area's index
  // there matches its index in this list.
  list.areas = {games, FilesArea{}, utils};
  // Without a size function the bytes come from the blocks, 128 to a block. The last two numbers
  // bound the top lists: 2 for each area, 3 for the whole board.
  const BoardStats s = ComputeStats(list, list.made, nullptr, 2, 3);
  ASSERT_EQ(s.areas.size(), 3u);
  const AreaStats& g = s.areas[0];
  EXPECT_EQ(g.entries, 6);
  // The blocks add up to 2+1+1+1+1+1 = 7; the offline B.ZIP is included.
  EXPECT_EQ(g.bytes, 7 * 128);
  EXPECT_EQ(g.downloads, 26);
  EXPECT_EQ(g.offline, 1);
  EXPECT_EQ(g.new7, 1);
  EXPECT_EQ(g.new30, 3);
  ASSERT_EQ(g.top.size(), 2u);  // the most downloaded, ties by name
  EXPECT_EQ(g.top[0].name, "B.ZIP");
  EXPECT_EQ(g.top[1].name, "C.ZIP");
  EXPECT_EQ(s.areas[1].entries, 0);
  EXPECT_EQ(s.total.entries, 7);
  EXPECT_EQ(s.total.downloads, 46);
  EXPECT_EQ(s.total.bytes, 11 * 128);
  ASSERT_EQ(s.total.top.size(), 3u);
  EXPECT_EQ(s.total.top[0].name, "U.ZIP");
  // The index into the list of areas, counting the unread one.
  EXPECT_EQ(s.total.top[0].area, 2u);
  // Twelve months ending with the month of the list, oldest first. E.ZIP, from the last day of
  // March 2023, falls just outside.
  EXPECT_EQ(s.months.front(), "2023-04");
  EXPECT_EQ(s.months.back(), "2024-03");
  EXPECT_EQ(s.uploads[0], 1);   // U.ZIP
  EXPECT_EQ(s.uploads[10], 2);  // February: C and D
  EXPECT_EQ(s.uploads[11], 2);  // March: A and B
  // The sizes the pages show, when given.
  const BoardStats exact = ComputeStats(list, list.made, [](const FilesArea&, const ListedEntry&) { return int64_t(1000); });
  // Seven entries at 1000 bytes each; the block counts no longer matter.
  EXPECT_EQ(exact.total.bytes, 7000);
  // 2024 is a leap year. Text that is no date comes back unchanged.
  EXPECT_EQ(DaysBefore("2024-03-01", 1), "2024-02-29");
  EXPECT_EQ(DaysBefore("no date", 1), "no date");
}

// 64,000 entries in 16 areas: the index page stays small whatever the
// number of entries (the search data are separate scripts loaded on
// demand), and the search data cost about their texts.
TEST(WebIndexPages, PageWeightForALargeBoardIsBounded) {
  FilesList list;
  list.made = "2024-03-10";
  list.board = "Big board";
  for (int a = 0; a < 16; ++a) {
    FilesArea area;
    area.read = true;
    area.area.name = "AREA" + std::to_string(a);
    area.area.record = a + 1;
    for (int i = 0; i < 4000; ++i) {
      char name[16];
      // The name has 12 characters and fits the buffer with its end mark. Numbers run up to 63999,
      // so no two entries share a name.
      std::snprintf(name, sizeof name, "F%07d.ZIP", a * 4000 + i);
      // The day stays within 1 to 28 so that it exists in every month.
      area.entries.push_back(ListedEntry{i + 1, Entry(name, Day(2020 + i % 4, 1 + i % 12, 1 + i % 28), i % 50, 10), {}});
    }
    list.files += 4000;
    list.areas.push_back(std::move(area));
  }
  const std::vector<WebPage> pages = MakeWebIndex(list, WebOptions{});
  size_t search = 0, index = 0, feed = 0, stats = 0;
  for (const WebPage& p : pages) {
    // rfind with position 0 tests for a prefix. The sizes of all search scripts are added up,
    // while the other pages are single files.
    if (p.fileName.rfind("search-", 0) == 0) search += p.html.size();
    if (p.fileName == "index.html") index = p.html.size();
    if (p.fileName == "feed.xml") feed = p.html.size();
    if (p.fileName == "stats.html") stats = p.html.size();
  }
  // Two files for each area plus index.html, feed.xml and stats.html: 35.
  EXPECT_EQ(pages.size(), 16u * 2 + 3);
  EXPECT_LT(index, 40u * 1024) << index;
  EXPECT_LT(feed, 40u * 1024) << feed;
  EXPECT_LT(stats, 40u * 1024) << stats;
  // Name, short description, no long lines: about 70 bytes an entry.
  EXPECT_LT(search, 64000u * 75) << search;
  // Prints the measured sizes, so growth shows before a bound is reached.
  std::printf("64,000 entries: index.html %zu bytes, search data %zu bytes, feed.xml %zu, stats.html %zu\n", index,
              search, feed, stats);
}

}  // namespace
}  // namespace fw::admin
