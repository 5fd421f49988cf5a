// The text work of the web index: links, escaping and ANSI removal.
#include <gtest/gtest.h>

#include "admin/webindex.h"

namespace fw::admin {
namespace {

// Checks the three text functions of the web index from tables of input and exact output:
// DownloadUrl for links, HtmlText for stored text and AreaPageName for page file names. Stored
// text and names are code page 437 and come out as UTF-8, so byte 0x82 becomes é, percent-encoded
// in a link.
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
  // Base and folder are joined by one slash, and a drive such as C: is dropped. Backslashes in the
  // folder become slashes, but slashes and backslashes in the name are encoded, so a name stays a
  // single path step.
  for (const auto& c : cases) EXPECT_EQ(DownloadUrl(c.base, c.folder, c.name), c.url) << c.name;
}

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
  };
  // Escape sequences vanish, while other control bytes become visible symbols: a tab turns into
  // U+2409.
  for (const auto& c : cases) EXPECT_EQ(HtmlText(c.stored), c.html) << c.stored;
}

TEST(WebIndexText, AreaPagesHavePlainNames) {
  const struct {
    std::string name;
    int record;
    std::string page;
  } cases[] = {
      {"GAMES", 2, "games.html"}, {"INDEX", 3, "area-3.html"}, {"A/B", 4, "area-4.html"},
      {"", 5, "area-5.html"},     {"NEW_1", 6, "new_1.html"},
  };
  // A name that is empty, has a character such as a slash, or would give index.html falls back to
  // the record number.
  for (const auto& c : cases) {
    Area a;
    a.name = c.name;
    a.record = c.record;
    EXPECT_EQ(AreaPageName(a), c.page) << c.name;
  }
}

}  // namespace
}  // namespace fw::admin
