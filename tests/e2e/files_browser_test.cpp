// The web index of 'fwadmin files' as a browser shows it: headless Chromium
// loads the pages, runs their script and gives back the rendered DOM and a
// screenshot. Without the browser these tests fail with the install hint.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/html_support.h"

namespace fw::test {
namespace {

// FILEWARD_CHROMIUM, else the first of the usual names on PATH.
std::string FindChromium() {
  // An empty FILEWARD_CHROMIUM counts as unset and the search goes on to PATH. A value that is set
  // is returned unchecked, so a wrong path passes SetUp's test and shows only when the browser is
  // run.
  if (const char* given = std::getenv("FILEWARD_CHROMIUM"); given && *given) return given;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  // The name decides before the folder: with PATH=/a:/b, a chromium-headless-shell in /b is taken
  // before a chromium in /a.
  for (const char* name : {"chromium-headless-shell", "chromium", "chromium-browser"}) {
    size_t start = 0;
    // With "/a:" the second pass starts at 3, the end of the string; find gives npos, end becomes
    // 3 as well, and start = 4 ends the loop.
    while (start <= dirs.size()) {
      size_t end = dirs.find(':', start);
      if (end == std::string::npos) end = dirs.size();
      const std::string candidate = dirs.substr(start, end - start) + "/" + name;
      // The test end > start drops empty PATH elements, which would otherwise make a candidate
      // directly under the root folder, such as "/chromium".
      if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
      start = end + 1;
    }
  }
  return "";
}

// Gives each test an installation with known texts and download counts, a site made from it, and a
// browser profile of its own. The site is a snapshot: an entry changed after SetUp does not appear
// in the pages until 'fwadmin files' is run again.
class FilesInBrowser : public Installation {
 protected:
  // The order matters: the entries are updated and the downloads counted before the site is
  // generated, because the expected rows, sort orders and charts come from these steps. A fatal
  // failure here keeps the test body from running.
  void SetUp() override {
    chromium = FindChromium();
    ASSERT_FALSE(chromium.empty())
        << "no headless Chromium found (chromium-headless-shell or chromium on PATH, or "
           "FILEWARD_CHROMIUM): run tools/install-deps.sh";
    admin::InstallOptions o;
    o.sampleEntries = true;
    Make(o);
    // The markup would change the page title if it ever ran, and the title is what the tests read
    // back. The unbroken run of 150 letters is there to push the layout wide, which
    // NoPageIsWiderThanAPhone measures.
    WriteFileBytes(root + "/long.txt", "The first long line\n<img src=x onerror=\"document.title='pwned'\">\n"
                                       "https://example.org/" + std::string(150, 'w') + "\n");
    ASSERT_EQ(Fw({"GAMES", "U", "GAME1.ZIP", "/Xlong.txt", "\"<script>alert(1)</script>\""}).exitCode, 0);
    ASSERT_EQ(Fw({"GAMES", "U", "GAME2.ZIP", "\"<script>document.title='pwned'</script>\""}).exitCode, 0);
    // Downloads: GAME2.ZIP twice, README.TXT once; box art on UTIL1.ZIP.
    for (const char* name : {"GAME2.ZIP", "GAME2.ZIP", "README.TXT"}) ASSERT_EQ(Fw({"GAMES", "D", name}).exitCode, 0);
    // Code page 437 box drawing: the sides and the bottom edge. The text between the sides is 2 +
    // 11 + 2 = 15 columns, so the edges need 15 line characters to close the box.
    WriteFileBytes(root + "/art.txt", "\xba  UTILITY ONE  \xba\n\xc8" + std::string(15, '\xcd') + "\xbc\n");
    // The short description is the top edge of the same box; its 15 line characters must match the
    // width of the lines in art.txt.
    ASSERT_EQ(Fw({"UTILS", "U", "UTIL1.ZIP", "/Xart.txt", "\"\xc9" + std::string(15, '\xcd') + "\xbb\""}).exitCode, 0);
    web = dir.path() + "/web";
    RunResult r = RunProgram(FwadminBinary(), {"files", "--format", "html", "--output", web}, {"VTBBS="}, root);
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  std::vector<std::string> Flags() {
    // The profile folder is a temporary one, so a run neither reads nor changes the profile of the
    // user who runs the tests.
    std::vector<std::string> f = {"--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                                  "--disable-background-networking", "--disable-component-update",
                                  "--disable-sync", "--user-data-dir=" + profile.path()};
    // Chromium refuses to start as root while its sandbox is on.
    if (geteuid() == 0) f.push_back("--no-sandbox");
    return f;
  }
  // Puts the common flags first, then the caller's, and the address last. The exit code is left
  // for the caller to check.
  RunResult Browse(std::vector<std::string> extra, const std::string& url) {
    std::vector<std::string> args = Flags();
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(url);
    return RunProgram(chromium, args, {}, dir.path(), nullptr, 90);
  }
  // Returns the document as it stands after the page's script has run, not the bytes of the file,
  // so rows hidden or moved by the script are seen that way. It uses EXPECT because a fatal
  // assertion cannot be used in a function that returns a value; after a failed run the caller
  // gets whatever was printed.
  std::string DumpDom(const std::string& url) {
    RunResult r = Browse({"--dump-dom"}, url);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
  }
  // The query is appended as it is, so callers write it with its question mark and already
  // percent-encoded, as in "?q=LONG%20first".
  std::string Url(const std::string& page, const std::string& query = "") {
    return "file://" + web + "/" + page + query;
  }
  // A copy of a page without its security policy and with `script` run
  // after the page's own: the file:// address of the copy.
  std::string Instrumented(const std::string& page, const std::string& script) {
    std::string html = ReadFileBytes(web + "/" + page);
    // The added script has no nonce, so the policy is taken out before it goes in. The pattern
    // runs to the first '>', which means the policy text itself must not hold that character.
    html = std::regex_replace(html, std::regex("<meta http-equiv=\"Content-Security-Policy\"[^>]*>"), "");
    // 7 is the length of "</body>". The last such tag is the one replaced; a page without it makes
    // replace throw, which fails the test instead of measuring an unchanged page.
    html.replace(html.rfind("</body>"), 7, "<script>" + script + "</script></body>");
    // The copy lies beside the original so that relative links still lead to the same files.
    // TidyAcceptsEveryPage skips pages by this prefix, so the two must stay the same.
    const std::string copy = "measure-" + page;
    WriteFileBytes(web + "/" + copy, html);
    return Url(copy);
  }
  // The expected page name of an area: GAMES gives games.html. The cast is needed because tolower
  // is undefined for negative char values.
  std::string AreaPage(const std::string& area) {
    std::string p = area;
    for (char& c : p) c = char(std::tolower(static_cast<unsigned char>(c)));
    return p + ".html";
  }
  std::string chromium, web;
  TempDir profile;
};

TEST_F(FilesInBrowser, RowsDetailsAndNoScriptFromTheData) {
  HtmlDoc games(DumpDom(Url("games.html")));
  ASSERT_TRUE(games.ok());
  // The page's filter marks rows with the hidden attribute instead of removing them, so visible
  // rows are those without it. With no query the three sample entries stay visible.
  EXPECT_EQ(games.Count("//tr[@class='entry' and not(@hidden)]"), 3);
  EXPECT_EQ(games.Text("//title").rfind("GAMES", 0), 0u) << games.Text("//title");
  // The long description of GAME1.ZIP contains an img tag; a count of zero shows that it arrived
  // as text and made no element.
  EXPECT_EQ(games.Count("//img"), 0);
  EXPECT_EQ(games.Count("//script"), 1);
  EXPECT_EQ(games.Text("//tr[@class='entry'][1]//span[@class='short']"), "<script>alert(1)</script>");
  EXPECT_EQ(games.Text("//tr[@class='entry'][2]//span[@class='short']"), "<script>document.title='pwned'</script>");
  // The text read back is the stored one, markup and line breaks included, without the final line
  // feed of long.txt.
  EXPECT_EQ(games.Text("//tr[@class='entry'][1]//details/pre"),
            "The first long line\n<img src=x onerror=\"document.title='pwned'\">\nhttps://example.org/" +
                std::string(150, 'w'));
  EXPECT_EQ(games.Text("//output[@id='shown']"), "");

  HtmlDoc index(DumpDom(Url("index.html")));
  EXPECT_EQ(index.Count("//table[@class='areas']//tr[@class='entry' and not(@hidden)]"), 3);
  EXPECT_EQ(index.Text("//title").rfind("Files of ", 0), 0u);
}

TEST_F(FilesInBrowser, QueryInTheAddressFiltersOnLoad) {
  struct Case {
    std::string page, query;
    int shown;
    std::string first;  // the first row left
  };
  // In the second query the words are in the other order than in the stored "The first long line",
  // so the words are matched one by one, not as a phrase.
  const Case cases[] = {
      {"games.html", "?q=game2", 1, "GAME2.ZIP"},
      {"games.html", "?q=LONG%20first", 1, "GAME1.ZIP"},  // words of the long description, any case
      {"games.html", "?q=nothing-like-it", 0, ""},
  };
  for (const Case& c : cases) {
    HtmlDoc page(DumpDom(Url(c.page, c.query)));
    ASSERT_TRUE(page.ok());
    EXPECT_EQ(page.Count("//tr[@class='entry' and not(@hidden)]"), c.shown) << c.query;
    // The query without a match leaves no first row to compare.
    if (!c.first.empty()) {
      EXPECT_EQ(page.Text("//tr[@class='entry' and not(@hidden)][1]/td[1]"), c.first) << c.query;
    }
  }
}

TEST_F(FilesInBrowser, ScreenshotOfAnAreaPage) {
  // The pictures go to the build folder, not to the test's temporary one, so they can still be
  // looked at after the run.
  const std::string folder = BinaryDir() + "/test-artefacts";
  std::filesystem::create_directories(folder);
  const std::string shot = folder + "/files-area-page.png", blank = folder + "/files-blank-page.png";
  // Without this a picture from an earlier run could satisfy the checks although the browser wrote
  // nothing.
  std::filesystem::remove(shot);
  WriteFileBytes(dir.path() + "/blank.html", "<!DOCTYPE html><html><body></body></html>");
  for (const auto& [png, url] : {std::pair{shot, Url("games.html")},
                                 std::pair{blank, "file://" + dir.path() + "/blank.html"}}) {
    RunResult r = Browse({"--screenshot=" + png, "--window-size=1000,700", "--hide-scrollbars"}, url);
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  // Both pictures have the same window size, so the blank one serves as the measure: if it takes
  // 3,000 bytes, the area page must take more than 12,000.
  const std::string bytes = ReadFileBytes(shot), empty = ReadFileBytes(blank);
  ASSERT_GT(bytes.size(), 8u);
  EXPECT_EQ(bytes.substr(0, 8), "\x89PNG\r\n\x1a\n");
  // A page with text compresses far worse than one colour.
  EXPECT_GT(bytes.size(), 4 * empty.size()) << "the screenshot " << shot << " looks blank";
}

TEST_F(FilesInBrowser, TheIndexSearchesEveryEntryOfEveryArea) {
  struct Case {
    std::string query;
    std::vector<std::pair<std::string, std::string>> hits;  // name, area
    std::string shown;
  };
  // The total of 7 is 3 entries in GAMES and 2 each in UPLOADS and UTILS. The hits are expected in
  // the order of the areas, and the box art of UTIL1.ZIP is found by the words inside the frame.
  const Case cases[] = {
      {"?q=readme", {{"README.TXT", "GAMES"}, {"README.TXT", "UPLOADS"}, {"README.TXT", "UTILS"}}, "3 of 7 files found"},
      {"?q=FIRST%20long", {{"GAME1.ZIP", "GAMES"}}, "1 of 7 files found"},  // long descriptions, any case
      {"?q=utility%20one", {{"UTIL1.ZIP", "UTILS"}}, "1 of 7 files found"},
      {"?q=nothing-like-it", {}, "0 of 7 files found"},
  };
  for (const Case& c : cases) {
    HtmlDoc page(DumpDom(Url("index.html", c.query)));
    ASSERT_TRUE(page.ok());
    EXPECT_EQ(page.Count("//tr[@class='hit']"), int(c.hits.size())) << c.query;
    for (size_t i = 0; i < c.hits.size(); ++i) {
      const std::string row = "//tr[@class='hit'][" + std::to_string(i + 1) + "]";
      EXPECT_EQ(page.Text(row + "/td[1]"), c.hits[i].first) << c.query;
      EXPECT_EQ(page.Text(row + "/td[2]"), c.hits[i].second) << c.query;
      // A hit leads to its area's page already filtered to the file, for example
      // "games.html?q=README.TXT".
      EXPECT_EQ(page.Attribute(row + "/td[1]/a", "href"),
                AreaPage(c.hits[i].second) + "?q=" + c.hits[i].first) << c.query;
    }
    EXPECT_EQ(page.Text("//output[@id='shown']"), c.shown) << c.query;
    EXPECT_EQ(page.Attribute("//section[@id='newest']", "hidden"), "") << c.query;  // the newest files give way
  }
  HtmlDoc plain(DumpDom(Url("index.html")));
  // The attribute reads "" when it is present without a value, as after a search, and "(none)"
  // when it is absent, so the section is visible here.
  EXPECT_EQ(plain.Attribute("//section[@id='newest']", "hidden"), "(none)");
  EXPECT_EQ(plain.Attribute("//link[@rel='alternate'][@type='application/atom+xml']", "href"), "feed.xml");
  EXPECT_EQ(plain.Count("//script"), 1);  // nothing loaded before a search
}

TEST_F(FilesInBrowser, AreaPagesSortFromTheAddress) {
  struct Case {
    std::string sort;
    std::vector<std::string> names;
  };
  // The downloads order follows from SetUp: GAME2.ZIP twice, README.TXT once, GAME1.ZIP never.
  // Dates run newest first, and an unknown key leaves the rows in name order.
  const Case cases[] = {
      {"name", {"GAME1.ZIP", "GAME2.ZIP", "README.TXT"}},
      {"date", {"GAME2.ZIP", "GAME1.ZIP", "README.TXT"}},
      {"size", {"README.TXT", "GAME1.ZIP", "GAME2.ZIP"}},  // smallest first, ties in name order
      {"downloads", {"GAME2.ZIP", "README.TXT", "GAME1.ZIP"}},
      {"nonsense", {"GAME1.ZIP", "GAME2.ZIP", "README.TXT"}},
  };
  for (const Case& c : cases) {
    // The filter "." matches every row, as each file name has a dot; it makes the page apply a
    // sort and a filter from one address.
    HtmlDoc page(DumpDom(Url("games.html", "?sort=" + c.sort + "&q=.")));
    ASSERT_TRUE(page.ok());
    std::vector<std::string> names;
    for (int i = 1; i <= 3; ++i)
      names.push_back(page.Text("//tbody/tr[@class='entry' and not(@hidden)][" + std::to_string(i) + "]/td[1]"));
    EXPECT_EQ(names, c.names) << c.sort;
    // An unknown key has no header that could be marked as the current one.
    if (c.sort != "nonsense") {
      EXPECT_EQ(page.Attribute("//a[@class='sort'][@aria-current]", "data-sort"), c.sort);
    }
  }
  // The headers are links doing the same; a click sorts in place.
  HtmlDoc page(DumpDom(Url("games.html")));
  for (const char* key : {"name", "size", "date", "downloads"})
    EXPECT_EQ(page.Attribute(std::string("//th/a[@data-sort='") + key + "']", "href"), std::string("?sort=") + key);
  // The script clicks the header and then writes the first cell of each row, in document order,
  // into the title, where the dump gives it back as one string.
  HtmlDoc clicked(DumpDom(Instrumented("games.html",
                                       "document.querySelector('a[data-sort=downloads]').click();"
                                       "document.title = Array.prototype.map.call(document.querySelectorAll("
                                       "'tr.entry'), function (r) { return r.cells[0].textContent; }).join(',');")));
  EXPECT_EQ(clicked.Text("//title"), "GAME2.ZIP,README.TXT,GAME1.ZIP");
}

TEST_F(FilesInBrowser, StatsPageDrawsItsChartsInline) {
  HtmlDoc stats(DumpDom(Url("stats.html")));
  ASSERT_TRUE(stats.ok());
  // The elements are matched by local name, so the test does not depend on whether the parser puts
  // them in the SVG namespace.
  EXPECT_EQ(stats.Count("//*[local-name()='svg']"), 3);
  for (const char* id : {"uploads", "downloads", "top"}) {
    const std::string svg = std::string("//*[local-name()='svg'][@id='") + id + "']";
    EXPECT_EQ(stats.Attribute(svg, "role"), "img") << id;
    EXPECT_NE(stats.Text(svg + "/*[local-name()='title']"), "(none)") << id;
  }
  EXPECT_EQ(stats.Count("//*[local-name()='svg'][@id='uploads']/*[local-name()='rect']"), 12);
  EXPECT_EQ(stats.Count("//*[local-name()='svg'][@id='downloads']/*[local-name()='rect']"), 3);
  EXPECT_EQ(stats.Count("//*[local-name()='svg'][@id='top']/*[local-name()='rect']"), 2);  // the downloaded ones
  EXPECT_EQ(stats.Text("//*[local-name()='svg'][@id='top']/*[local-name()='text'][1]"), "GAME2.ZIP (GAMES)");
  EXPECT_EQ(stats.Text("//*[local-name()='svg'][@id='top']/*[local-name()='text'][2]"), "2");
  EXPECT_EQ(stats.Count("//img | //*[@href and local-name()='image'] | //script"), 0);
  // The two downloads of GAME2.ZIP and the one of README.TXT made in SetUp.
  EXPECT_EQ(stats.Text("//tr[@class='total']/td[4]"), "3");  // downloads in all
}

// The page's layout measured in the browser: a copy of the page with its
// security policy taken out and a script that writes the document's scroll
// width and the window's width into the title.
TEST_F(FilesInBrowser, NoPageIsWiderThanAPhone) {
  // The games page holds the 150-letter word and the utils page the box art, the contents most
  // likely to force a page wider than the window.
  for (const char* name : {"index.html", "games.html", "utils.html", "stats.html"}) {
    const std::string copy =
        Instrumented(name, "document.title = document.documentElement.scrollWidth + ' ' + window.innerWidth;");
    RunResult r = Browse({"--dump-dom", "--window-size=390,800", "--hide-scrollbars"}, copy);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    HtmlDoc page(r.out);
    // The first number is the width the content needs, the second the window's. A page 150 pixels
    // too wide would give "540 390".
    EXPECT_EQ(page.Text("//title"), "390 390") << name;
  }
}

TEST_F(FilesInBrowser, ScreenshotsOfEveryPageKindInTheLightAndTheDarkStyle) {
  const std::string folder = BinaryDir() + "/test-artefacts";
  std::filesystem::create_directories(folder);
  for (const char* kind : {"index", "games", "stats"}) {
    std::string shots[2];
    for (int dark = 0; dark < 2; ++dark) {
      shots[dark] = folder + "/files-" + kind + (dark ? "-dark" : "-light") + ".png";
      // Removed first, so that the checks below cannot read a picture left by an earlier run.
      std::filesystem::remove(shots[dark]);
      std::vector<std::string> flags = {"--screenshot=" + shots[dark], "--window-size=1000,800", "--hide-scrollbars"};
      if (dark) {
        flags.push_back("--force-dark-mode");
        flags.push_back("--blink-settings=preferredColorScheme=0");
      }
      RunResult r = Browse(flags, Url(std::string(kind) + ".html"));
      ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    const std::string light = ReadFileBytes(shots[0]), dark = ReadFileBytes(shots[1]);
    ASSERT_GT(dark.size(), 8u);
    EXPECT_EQ(dark.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_GT(dark.size(), 10000u) << shots[1] << " looks blank";
    // Equal bytes would mean that the two extra flags changed nothing in the rendered page.
    EXPECT_NE(light, dark) << kind << ": the dark style did not apply";
  }
}

// tidy (when installed) accepts every page: no error, no warning but its
// not knowing the script's nonce attribute (a global attribute of HTML
// that this tidy predates).
TEST_F(FilesInBrowser, TidyAcceptsEveryPage) {
  std::string tidy;
  for (const char* p : {"/usr/bin/tidy", "/usr/local/bin/tidy"})
    if (tidy.empty() && access(p, X_OK) == 0) tidy = p;
  // Unlike a missing browser, a missing tidy skips the test instead of failing it.
  if (tidy.empty()) GTEST_SKIP() << "tidy is not installed";
  for (const auto& e : std::filesystem::directory_iterator(web)) {
    // The folder also holds the feed and the search scripts, which are not HTML.
    if (e.path().extension() != ".html" || e.path().filename().string().rfind("measure-", 0) == 0) continue;
    RunResult r = RunProgram(tidy, {"-q", "-e", "--gnu-emacs", "no", e.path().string()}, {}, web);
    std::string left;
    std::istringstream lines(r.err);
    // Keeps each message line except those about the nonce, so that a failure prints just the
    // unexpected ones.
    for (std::string line; std::getline(lines, line);)
      if (line.find("proprietary attribute \"nonce\"") == std::string::npos) left += line + "\n";
    EXPECT_EQ(left, "") << e.path();
    // tidy exits with 0 for no findings, 1 for warnings and 2 for errors; the tolerated nonce
    // warning already makes it 1.
    EXPECT_LE(r.exitCode, 1) << e.path();
    HtmlDoc page(ReadFileBytes(e.path().string()));
    EXPECT_EQ(page.Attribute("/html", "lang"), "en");
    EXPECT_EQ(page.Count("//img[not(@alt)]"), 0);
    // A page without a search field has no label to compare; where there is one, the label must
    // point at the field's id.
    if (page.Count("//input") > 0) {
      EXPECT_EQ(page.Attribute("//label", "for"), page.Attribute("//input", "id"));
    }
  }
}

}  // namespace
}  // namespace fw::test
