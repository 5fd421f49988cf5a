// The web index of 'fwadmin files' as a browser shows it: headless Chromium
// loads the pages, runs their script and gives back the rendered DOM and a
// screenshot. Without the browser these tests fail with the install hint.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/html_support.h"

namespace fw::test {
namespace {

// FILEWARD_CHROMIUM, else the first of the usual names on PATH.
std::string FindChromium() {
  // The value is taken as given, with no test that it can be run, so a wrong path shows up only
  // when the browser is started. An empty value counts as not set.
  if (const char* given = std::getenv("FILEWARD_CHROMIUM"); given && *given) return given;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  // The names are the outer loop: a chromium-headless-shell in the last folder of PATH wins over a
  // chromium in the first.
  for (const char* name : {"chromium-headless-shell", "chromium", "chromium-browser"}) {
    size_t start = 0;
    // With "/usr/bin:/bin" (13 characters) start goes 0, 9, 14. The <= also lets a PATH that ends
    // in a colon reach its empty last part, which the test below skips.
    while (start <= dirs.size()) {
      size_t end = dirs.find(':', start);
      if (end == std::string::npos) end = dirs.size();
      const std::string candidate = dirs.substr(start, end - start) + "/" + name;
      // An empty part of PATH would give "/chromium", a program in the root folder, so it is
      // passed over.
      if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
      start = end + 1;
    }
  }
  return "";
}

// Each test gets its own installation with hostile descriptions and the web pages made from it.
// The pages are a snapshot: a change to the entries after SetUp does not reach them.
class FilesInBrowser : public Installation {
 protected:
  void SetUp() override {
    chromium = FindChromium();
    ASSERT_FALSE(chromium.empty())
        << "no headless Chromium found (chromium-headless-shell or chromium on PATH, or "
           "FILEWARD_CHROMIUM): run tools/install-deps.sh";
    admin::InstallOptions o;
    o.sampleEntries = true;
    Make(o);
    // If this markup were live, the image would fail to load and its handler would change the page
    // title. The tests look at the title for that reason.
    WriteFileBytes(root + "/long.txt", "The first long line\n<img src=x onerror=\"document.title='pwned'\">\n");
    // The inner quotes are part of the argument that the program receives; the stored description
    // is the text between them.
    ASSERT_EQ(Fw({"GAMES", "U", "GAME1.ZIP", "/Xlong.txt", "\"<script>alert(1)</script>\""}).exitCode, 0);
    ASSERT_EQ(Fw({"GAMES", "U", "GAME2.ZIP", "\"<script>document.title='pwned'</script>\""}).exitCode, 0);
    web = dir.path() + "/web";
    RunResult r = RunProgram(FwadminBinary(), {"files", "--format", "html", "--output", web}, {"VTBBS="}, root);
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  std::vector<std::string> Flags() {
    std::vector<std::string> f = {"--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                                  "--disable-background-networking", "--disable-component-update",
                                  "--disable-sync", "--user-data-dir=" + profile.path()};
    // Chromium does not start as root with its sandbox on.
    if (geteuid() == 0) f.push_back("--no-sandbox");
    return f;
  }
  // The address goes last, after the common flags and those of the call.
  RunResult Browse(std::vector<std::string> extra, const std::string& url) {
    std::vector<std::string> args = Flags();
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(url);
    return RunProgram(chromium, args, {}, dir.path(), nullptr, 90);
  }
  std::string DumpDom(const std::string& url) {
    RunResult r = Browse({"--dump-dom"}, url);
    // EXPECT, because ASSERT cannot be used in a function that returns a value; callers check the
    // parsed page instead.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
  }
  std::string Url(const std::string& page, const std::string& query = "") {
    return "file://" + web + "/" + page + query;
  }
  std::string chromium, web;
  // A profile folder of its own keeps the runs apart from the user's browser settings and from a
  // browser that is already open.
  TempDir profile;
};

TEST_F(FilesInBrowser, RowsDetailsAndNoScriptFromTheData) {
  // The DOM is dumped after the page's script has run, so the hidden attributes counted here are
  // the ones a reader would see in effect.
  HtmlDoc games(DumpDom(Url("games.html")));
  ASSERT_TRUE(games.ok());
  EXPECT_EQ(games.Count("//tr[@class='entry' and not(@hidden)]"), 3);
  // A title that still begins with the area name shows that neither planted handler nor planted
  // script ran.
  EXPECT_EQ(games.Text("//title").rfind("GAMES", 0), 0u) << games.Text("//title");
  EXPECT_EQ(games.Count("//img"), 0);
  EXPECT_EQ(games.Count("//script"), 1);
  EXPECT_EQ(games.Text("//tr[@class='entry'][1]//span[@class='short']"), "<script>alert(1)</script>");
  EXPECT_EQ(games.Text("//tr[@class='entry'][2]//span[@class='short']"), "<script>document.title='pwned'</script>");
  EXPECT_EQ(games.Text("//tr[@class='entry'][1]//details/pre"),
            "The first long line\n<img src=x onerror=\"document.title='pwned'\">");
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
  // The second query has its words in the other order than the text "The first long line", and %20
  // must be decoded to a blank before they are matched.
  const Case cases[] = {
      {"games.html", "?q=game2", 1, "GAME2.ZIP"},
      {"games.html", "?q=LONG%20first", 1, "GAME1.ZIP"},  // words of the long description, any case
      {"games.html", "?q=nothing-like-it", 0, ""},
      {"index.html", "?q=readme", 3, "README.TXT"},  // the newest files; areas hold no readme
  };
  for (const Case& c : cases) {
    HtmlDoc page(DumpDom(Url(c.page, c.query)));
    ASSERT_TRUE(page.ok());
    EXPECT_EQ(page.Count("//tr[@class='entry' and not(@hidden)]"), c.shown) << c.query;
    if (!c.first.empty()) {
      EXPECT_EQ(page.Text("//tr[@class='entry' and not(@hidden)][1]/td[1]"), c.first) << c.query;
    }
  }
}

TEST_F(FilesInBrowser, ScreenshotOfAnAreaPage) {
  const std::string folder = BinaryDir() + "/test-artefacts";
  std::filesystem::create_directories(folder);
  const std::string shot = folder + "/files-area-page.png", blank = folder + "/files-blank-page.png";
  // Without this, a picture from an earlier run could pass for the new one.
  std::filesystem::remove(shot);
  WriteFileBytes(dir.path() + "/blank.html", "<!DOCTYPE html><html><body></body></html>");
  // Both pages are taken with the same window size, or their file sizes could not be compared
  // below.
  for (const auto& [png, url] : {std::pair{shot, Url("games.html")},
                                 std::pair{blank, "file://" + dir.path() + "/blank.html"}}) {
    RunResult r = Browse({"--screenshot=" + png, "--window-size=1000,700", "--hide-scrollbars"}, url);
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  const std::string bytes = ReadFileBytes(shot), empty = ReadFileBytes(blank);
  ASSERT_GT(bytes.size(), 8u);
  EXPECT_EQ(bytes.substr(0, 8), "\x89PNG\r\n\x1a\n");
  // A page with text compresses far worse than one colour.
  EXPECT_GT(bytes.size(), 4 * empty.size()) << "the screenshot " << shot << " looks blank";
}

}  // namespace
}  // namespace fw::test
