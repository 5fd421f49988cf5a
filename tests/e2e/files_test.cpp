// fwadmin files: the text list (bytes), the ZIP, the JSON document against
// 'fwadmin list --json', the web pages read back with an HTML parser, bad
// input and unwritable output.
#include <archive.h>
#include <archive_entry.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <libxml/parser.h>
#include <libxml/xpathInternals.h>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/html_support.h"

namespace fw::test {
namespace {

// Runs 'fwadmin files' on a fresh sample installation of three areas and seven entries. The tests
// change entries with Fw or directly in the files, then compare what the program prints or writes;
// the expected sizes, dates and counts are those of the sample entries.
class FwadminFiles : public Installation {
 protected:
  void SetUp() override {
    admin::InstallOptions o;
    o.sampleEntries = true;
    Make(o);
  }
  // Each call is a new process started in the installation's root, so two runs share nothing but
  // the files on disk.
  RunResult Admin(const std::vector<std::string>& args) {
    return RunProgram(FwadminBinary(), args, {"VTBBS="}, root);
  }
  // A long description and hostile short descriptions on the GAMES entries.
  void AddHostileTexts() {
    // GAME1.ZIP gets markup in both its short and long description. GAME2.ZIP gets colour
    // sequences, a bell, a code page 437 byte (0x82, an e with acute accent) and a password.
    // README.TXT stays as it was, so the area also has a plain entry.
    WriteFileBytes(root + "/long.txt", "First long line\nSecond <b>bold</b> & \"line\"\n");
    ASSERT_EQ(Fw({"GAMES", "U", "GAME1.ZIP", "/Xlong.txt", "\"<script>alert(1)</script>\""}).exitCode, 0);
    ASSERT_EQ(Fw({"GAMES", "U", "GAME2.ZIP", "\"\x1b[31mRed\x1b[0m \x07 caf\x82\""}).exitCode, 0);
    ASSERT_EQ(Fw({"GAMES", "P", "GAME2.ZIP", "\"pw\""}).exitCode, 0);
  }
};

// The text list without its "List made" line (the one line that depends on
// the day of the run), which must be there as the second line.
std::string WithoutMadeLine(const std::string& text, const std::string& eol) {
  const size_t first = text.find(eol);
  // Problems are returned as a marked text instead of being reported here: the caller's comparison
  // then fails and prints the whole output.
  if (first == std::string::npos) return "(no line) " + text;
  const size_t second = text.find(eol, first + eol.size());
  const std::string made = text.substr(first + eol.size(), second - first - eol.size());
  // The whole line must match, so just the form of the date is checked, not its value. A wrong
  // line end is caught too: with "\n" given for a CR LF text, the CR stays on the line and the
  // match fails.
  if (!std::regex_match(made, std::regex("List made [0-9]{4}-[0-9]{2}-[0-9]{2}")))
    return "(no date line) " + text;
  // "Files of X\r\nList made 2024-05-01\r\nArea" becomes "Files of X\r\nArea": the first line
  // keeps its end and the second goes with its own.
  return text.substr(0, first + eol.size()) + text.substr(second + eol.size());
}

TEST_F(FwadminFiles, TextListOfTheSampleInstallationByteForByte) {
  // Without --title the list is headed with the name of the installation's folder, which differs
  // from run to run.
  const std::string board = std::filesystem::path(root).filename().string();
  struct Case {
    std::vector<std::string> args;
    std::string expected;  // CR LF written as \n here
  };
  // --new counts back from today (local time, as the program's clock).
  const time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  // Only the calendar date is taken, as a count of days, so the difference below is in whole days
  // whatever the hour or a change to summer time.
  const auto today = std::chrono::sys_days(std::chrono::year(local.tm_year + 1900) /
                                           std::chrono::month(unsigned(local.tm_mon + 1)) /
                                           std::chrono::day(unsigned(local.tm_mday)));
  // On 2024-01-20 this is 7 days, and --new 7 must then list the same files as --since 2024-01-13:
  // the day the count leads back to is included.
  const auto back = today - std::chrono::sys_days(std::chrono::year(2024) / 1 / 13);
  // Shared by the --since and the --new case. "U*" leaves out GAMES; the UPLOADS files are from
  // the 10th and the 12th, too old, but the area is still listed and counted, with 0 files.
  // Sorting by date puts the newest first.
  const std::string sinceJan13 =
      "Files of " + board + "\n"
      "Files dated 2024-01-13 or later\n"
      "2 files, 1,664 bytes in 2 areas\n"
      "\n"
      "Area UPLOADS: 0 files, 0 bytes\n"
      "\n"
      "Area UTILS: 2 files, 1,664 bytes\n"
      "UTIL1.ZIP            1,408  2024-01-16       0  Sample utility\n"
      "README.TXT             256  2024-01-15       0  About the utilities area\n";
  // The totals add up from the rows: 1,408 + 1,408 + 256 = 3,072 for GAMES, 1,408 + 256 = 1,664
  // for each of the others, 6,400 in all. Without --sort the rows are in name order.
  const Case cases[] = {
      {{"files"},
       "Files of " + board + "\n"
       "7 files, 6,400 bytes in 3 areas\n"
       "\n"
       "Area GAMES: 3 files, 3,072 bytes\n"
       "GAME1.ZIP            1,408  2024-01-13       0  Sample game number one\n"
       "GAME2.ZIP            1,408  2024-01-14       0  Sample game number two\n"
       "README.TXT             256  2024-01-11       0  About the games area\n"
       "\n"
       "Area UPLOADS: 2 files, 1,664 bytes\n"
       "NEWTOOL.ZIP          1,408  2024-01-12       0  A tool uploaded by a caller\n"
       "README.TXT             256  2024-01-10       0  About the uploads area\n"
       "\n"
       "Area UTILS: 2 files, 1,664 bytes\n"
       "README.TXT             256  2024-01-15       0  About the utilities area\n"
       "UTIL1.ZIP            1,408  2024-01-16       0  Sample utility\n"},
      {{"files", "--since", "2024-01-13", "--sort", "date", "U*"}, sinceJan13},
      {{"files", "--new", std::to_string(back.count()), "--sort=date", "U*"}, sinceJan13},
  };
  for (const Case& c : cases) {
    RunResult r = Admin(c.args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::string crlf;
    // The expected texts are written with plain line feeds for reading; the program's default
    // output ends its lines with CR LF.
    for (char ch : c.expected) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    EXPECT_EQ(WithoutMadeLine(r.out, "\r\n"), crlf) << c.args.back();
  }
}

TEST_F(FwadminFiles, StoredTextsAreShownSafelyInCodePage437OrUtf8) {
  AddHostileTexts();
  RunResult dos = Admin({"files", "GAMES"});
  ASSERT_EQ(dos.exitCode, 0) << dos.err;
  // The ANSI colours are removed, the bell is shown as ^G, the CP437 byte
  // is kept as stored; marks and long lines follow the entry.
  const std::string game1 =
      "GAME1.ZIP            1,408  2024-01-13       0  <script>alert(1)</script>\r\n"
      "              First long line\r\n"
      "              Second <b>bold</b> & \"line\"\r\n";
  const std::string game2 =
      "GAME2.ZIP            1,408  2024-01-14       0  [password] Red ^G caf\x82\r\n";
  // The two entries are searched as one string, which also shows that the long lines come directly
  // after their entry and that nothing stands between them and the next one.
  EXPECT_NE(dos.out.find(game1 + game2), std::string::npos) << dos.out;
  RunResult utf8 = Admin({"files", "--utf8", "GAMES"});
  EXPECT_NE(utf8.out.find("[password] Red ^G caf\xc3\xa9\n"), std::string::npos) << utf8.out;
  // The UTF-8 list ends its lines with a line feed alone.
  EXPECT_EQ(utf8.out.find('\r'), std::string::npos);
  // The cast matters: where char is signed, a byte such as 0x82 is negative and would wrongly fail
  // the comparison with 32.
  for (const std::string& out : {dos.out, utf8.out})
    for (char c : out) EXPECT_TRUE(static_cast<unsigned char>(c) >= 32 || c == '\r' || c == '\n');
}

// Writes false length bytes into one record and fills the space behind the description with
// another letter, so that reading past the field would be visible in the list.
TEST_F(FwadminFiles, DamagedLengthBytesShowNoMoreThanTheField) {
  std::string bytes = ReadFileBytes(EntryFile("UTILS"));
  FileImage image(EntryFile("UTILS"));
  const int32_t r = image.find("UTIL1.ZIP");
  ASSERT_GT(r, 0);
  // Record numbers start at 1, so record 1 lies at dataOffset and record 2 one recordSize further
  // on.
  const size_t at = size_t(image.dataOffset) + size_t(r - 1) * image.recordSize;
  // The first byte of the field is the length and the characters follow it. 255 is far beyond the
  // 40 the field can hold.
  bytes[at + FileEntryLayout::kDescription] = char(255);
  for (int i = 1; i <= FileEntryLayout::kDescriptionCap; ++i) bytes[at + FileEntryLayout::kDescription + i] = 'A';
  // Fills the bytes from the end of the description up to the next field with 'B'. A reader that
  // believed the length of 255 would run into them.
  for (int i = FileEntryLayout::kDescription + 1 + FileEntryLayout::kDescriptionCap; i < FileEntryLayout::kFilePath; ++i)
    bytes[at + i] = 'B';
  bytes[at + FileEntryLayout::kName] = char(200);
  WriteFileBytes(EntryFile("UTILS"), bytes);
  RunResult out = Admin({"files", "UTILS"});
  EXPECT_EQ(out.exitCode, 0) << out.err;
  // The name runs to its 12 bytes (the length byte says 200), the
  // description to its 40.
  EXPECT_NE(out.out.find("  0  " + std::string(40, 'A') + "\r\n"), std::string::npos) << out.out;
  // The sample texts in this area have no capital B, so a single one in the output would come from
  // beyond the field.
  EXPECT_EQ(out.out.find('B'), std::string::npos);
}

TEST_F(FwadminFiles, JsonHasTheShapeOfTheListingAndItsEntries) {
  AddHostileTexts();
  RunResult files = Admin({"files", "--format", "json"});
  RunResult list = Admin({"list", "--json"});
  ASSERT_EQ(files.exitCode, 0) << files.err;
  ASSERT_EQ(list.exitCode, 0) << list.err;
  // parse throws on malformed text, which fails the test before the comparisons.
  const auto fj = nlohmann::json::parse(files.out), lj = nlohmann::json::parse(list.out);
  for (const char* key : {"home", "dataPath", "areas", "errors", "warnings"}) {
    ASSERT_TRUE(fj.contains(key)) << key;
    EXPECT_EQ(fj[key].type(), lj[key].type()) << key;
  }
  EXPECT_EQ(fj["files"], 7);
  // Fatal, because the loop below uses one index for both documents and relies on equal counts.
  ASSERT_EQ(fj["areas"].size(), lj["areas"].size());
  for (size_t i = 0; i < fj["areas"].size(); ++i) {
    nlohmann::json fa = fj["areas"][i], la = lj["areas"][i];
    // The same entries as the listing, field for field; the files list is
    // in name order, the listing in date order.
    std::map<int, nlohmann::json> byRecord;
    // The two documents order their entries differently, so they are paired by record number. A
    // record that the listing lacks yields a null value here and fails the comparison.
    for (const auto& e : la["entries"]) byRecord[e["record"].get<int>()] = e;
    std::vector<std::string> names;
    for (const auto& e : fa["entries"]) {
      EXPECT_EQ(e, byRecord[e["record"].get<int>()]);
      names.push_back(e["name"]);
    }
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    // With the entries taken out, what is left of the area, its own fields, must be equal in both
    // documents.
    fa.erase("entries");
    la.erase("entries");
    EXPECT_EQ(fa, la);
  }
  EXPECT_EQ(fj["areas"][0]["entries"][1]["description"], "\x1b[31mRed\x1b[0m \x07 caf\xc3\xa9");  // JSON escapes, keeps the text
}

TEST_F(FwadminFiles, ZipHoldsTheTextListUnderTheZipsName) {
  const RunResult plain = Admin({"files"});
  struct Case {
    std::string zip, member;
  };
  // The ending of the output name selects the ZIP without --format and in any mix of cases. An
  // upper-case ending gives a member ending in .TXT, the mixed one .txt.
  for (const Case& c : {Case{"LIST.ZIP", "LIST.TXT"}, Case{"allfiles.Zip", "allfiles.txt"}}) {
    const std::string path = dir.path() + "/" + c.zip;
    RunResult r = Admin({"files", "--output", path});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // With --output the list goes to the file and standard output stays empty.
    EXPECT_EQ(r.out, "");
    const std::string bytes = ReadFileBytes(path);
    struct archive* a = archive_read_new();
    archive_read_support_format_zip(a);
    // The reader works on this buffer without copying it, so bytes must live until
    // archive_read_free.
    ASSERT_EQ(archive_read_open_memory(a, bytes.data(), bytes.size()), ARCHIVE_OK);
    std::vector<std::string> members;
    std::string text;
    struct archive_entry* e;
    while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
      members.push_back(archive_entry_pathname(e));
      char buf[4096];
      la_ssize_t n;
      while ((n = archive_read_data(a, buf, sizeof buf)) > 0) text.append(buf, size_t(n));
    }
    archive_read_free(a);
    // Exactly one member, with the name alone and no folder in front of it.
    EXPECT_EQ(members, std::vector<std::string>{c.member});
    // The date line is dropped on both sides, since the two lists come from separate runs.
    EXPECT_EQ(WithoutMadeLine(text, "\r\n"), WithoutMadeLine(plain.out, "\r\n"));
  }
  // Plain output files are the list itself.
  ASSERT_EQ(Admin({"files", "--utf8", "--output", dir.path() + "/list.txt"}).exitCode, 0);
  EXPECT_EQ(WithoutMadeLine(ReadFileBytes(dir.path() + "/list.txt"), "\n"),
            WithoutMadeLine(Admin({"files", "--utf8"}).out, "\n"));
}

std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  // Goes into subfolders as well, so a temporary left inside the web folder is seen. The names are
  // sorted because the order of a directory iterator is unspecified.
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
    names.push_back(e.path().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(FwadminFiles, UnwritableOutputIsAnErrorAndLeavesNothingBehind) {
  const std::string out = dir.path() + "/out";
  std::filesystem::create_directory(out);
  // A path below a plain file cannot be created by any user, so these cases also fail for root,
  // whom permission bits would not stop.
  WriteFileBytes(out + "/plain", "a file, not a folder");
  std::filesystem::create_directory(out + "/taken");
  // A web folder where one page's name is taken by a folder: no page is
  // written, no temporary is left.
  std::filesystem::create_directories(out + "/web/uploads.html");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"files", "--output", out + "/plain/list.txt"}, "cannot write " + out + "/plain/list.txt"},
      {{"files", "--output", out + "/plain/LIST.ZIP"}, "cannot write " + out + "/plain/LIST.ZIP"},
      {{"files", "--output", out + "/taken"}, "cannot write " + out + "/taken"},
      {{"files", "--format", "html", "--output", out + "/plain/web"}, "cannot make the folder"},
      {{"files", "--format", "html", "--output", out + "/web"}, "cannot write " + out + "/web/uploads.html"},
  };
  // Taken after the obstacles are in place and compared once after all the runs, so a file left by
  // any of them shows. Just the names are compared, not the contents.
  const std::vector<std::string> before = FolderNames(out);
  for (const Case& c : cases) {
    RunResult r = Admin(c.args);
    EXPECT_EQ(r.exitCode, 2) << c.args.back();
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("fwadmin: files: " + c.message), std::string::npos) << r.err;
  }
  EXPECT_EQ(FolderNames(out), before);
}

TEST_F(FwadminFiles, UnreadableAreasAreNotedAndBadPatternsRefused) {
  // An area without its entry file is noted in the output and makes the exit code 1, while the
  // other areas are still listed.
  std::filesystem::remove(EntryFile("GAMES"));
  // A description file too short for its header: the entries are listed
  // without long descriptions.
  WriteFileBytes(DescFile("UTILS"), "abc");
  RunResult r = Admin({"files"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("\r\nArea GAMES: not read (area GAMES: no directory file)\r\n\r\nArea UPLOADS: 2 files"),
            std::string::npos)
      << r.out;
  // The total covers the areas that were read: 1,664 bytes each for UPLOADS and UTILS, 3,328
  // together.
  EXPECT_NE(r.out.find("4 files, 3,328 bytes in 2 areas\r\n"), std::string::npos);
  EXPECT_NE(r.out.find("\r\nArea UTILS: 2 files, 1,664 bytes\r\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("GAMES.VT2: area GAMES: no directory file\n"), std::string::npos) << r.err;
  RunResult json = Admin({"files", "--format", "json"});
  EXPECT_EQ(json.exitCode, 1);
  const auto doc = nlohmann::json::parse(json.out);
  EXPECT_EQ(doc["areas"][0]["read"], false);
  // Only the missing entry file of GAMES counts as an error; the short description file of UTILS
  // does not add a second one.
  EXPECT_EQ(doc["errors"].size(), 1u);
  const std::string web = dir.path() + "/web";
  // The site is written all the same, with a page for the area that says so.
  EXPECT_EQ(Admin({"files", "--format", "html", "--output", web}).exitCode, 1);
  EXPECT_NE(ReadFileBytes(web + "/games.html").find("could not be read"), std::string::npos);

  // Requests refused outright: exit code 2 and nothing on standard output, as against 1 for a list
  // with an area missing. 2024-02-30 has the right form but is no day of the calendar.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } refused[] = {
      {{"files", "NOPE*"}, "fwadmin: no file area matches 'NOPE*'"},
      {{"files", "--since", "2024-02-30"}, "fwadmin: files: option '--since' needs a date YYYY-MM-DD\n"},
      {{"files", "--format", "html"}, "fwadmin: files: --format html needs --output DIR\n"},
      {{"files", "--new", "3", "--since", "2024-01-01"}, "fwadmin: files: give either --new or --since, not both\n"},
  };
  for (const auto& c : refused) {
    RunResult bad = Admin(c.args);
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_EQ(bad.out, "");
    // Compares only the beginning, as a message may go on after the part given here.
    EXPECT_EQ(bad.err.substr(0, c.err.size()), c.err);
  }
}

TEST_F(FwadminFiles, WebPagesEscapeEveryStoredText) {
  AddHostileTexts();
  const std::string web = dir.path() + "/web";
  // The link base holds an '&', which has to be escaped in the attribute and must read back
  // unchanged.
  RunResult r = Admin({"files", "--format", "html", "--output", web, "--link-base", "https://bbs.example/get?x=1&y="});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> pages;
  for (const auto& e : std::filesystem::directory_iterator(web)) pages.push_back(e.path().filename().string());
  std::sort(pages.begin(), pages.end());
  // The complete content of the folder: a page and a search script for each area, and the index,
  // the statistics and the feed. A forgotten temporary would make the lists differ.
  EXPECT_EQ(pages, (std::vector<std::string>{"feed.xml", "games.html", "index.html", "search-games.js",
                                             "search-uploads.js", "search-utils.js", "stats.html", "uploads.html",
                                             "utils.html"}));

  HtmlDoc games(ReadFileBytes(web + "/games.html"));
  ASSERT_TRUE(games.ok());
  EXPECT_EQ(games.Count("//tr[@class='entry']"), 3);
  EXPECT_EQ(games.Count("//script"), 1);  // the page's own, nothing from the data
  // The long description contains a bold tag; it must come back as text and not as an element.
  EXPECT_EQ(games.Count("//b"), 0);
  EXPECT_EQ(games.Text("//tr[@class='entry'][1]//span[@class='short']"), "<script>alert(1)</script>");
  EXPECT_EQ(games.Text("//tr[@class='entry'][1]//details/pre"),
            "First long line\nSecond <b>bold</b> & \"line\"");
  // Colours gone, the bell shown as its picture, CP437 in UTF-8.
  EXPECT_EQ(games.Text("//tr[@class='entry'][2]//span[@class='short']"), "Red \xe2\x90\x87 caf\xc3\xa9");
  // The password mark is an element of its own beside the description, not a part of its text as
  // in the text list.
  EXPECT_EQ(games.Text("//tr[@class='entry'][2]//span[@class='mark password']"), "password");
  EXPECT_EQ(games.Count("//tr[@class='entry'][2]//details"), 0);
  // The link is the base followed directly by the file's path, so the base needs its own separator
  // at the end.
  EXPECT_EQ(games.Attribute("//tr[@class='entry'][1]//a", "href"),
            "https://bbs.example/get?x=1&y=" + FilesPath("GAMES") + "GAME1.ZIP");
  EXPECT_EQ(games.Text("//title").rfind("GAMES", 0), 0u);

  HtmlDoc index(ReadFileBytes(web + "/index.html"));
  ASSERT_TRUE(index.ok());
  EXPECT_EQ(index.Count("//table[@class='areas']//tr[@class='entry']"), 3);
  EXPECT_EQ(index.Text("//table[@class='areas']//tr[2]/td[2]"), "2");  // UPLOADS
  EXPECT_EQ(index.Attribute("//table[@class='areas']//tr[2]//a", "href"), "uploads.html");
  // The newest files across the areas, newest first.
  EXPECT_EQ(index.Count("//table[contains(@class,'newest')]//tr[@class='entry']"), 7);
  // UTIL1.ZIP is dated 2024-01-16, the latest of the seven sample entries.
  EXPECT_EQ(index.Text("//table[contains(@class,'newest')]//tr[1]/td[1]"), "UTIL1.ZIP");
  EXPECT_EQ(index.Count("//script"), 1);
}

TEST_F(FwadminFiles, FeedIsAtomWithStableIdsAndTheNewestEntries) {
  const std::string web = dir.path() + "/web", again = dir.path() + "/again";
  // The '&' in the title must be escaped in the XML; the checks below see it decoded again. The
  // second run writes to another folder, so equal feeds also show that neither the time of the run
  // nor the folder gets into them.
  ASSERT_EQ(Admin({"files", "--format", "html", "--output", web, "--title", "Night & Day BBS"}).exitCode, 0);
  ASSERT_EQ(Admin({"files", "--format", "html", "--output", again, "--title", "Night & Day BBS"}).exitCode, 0);
  const std::string feed = ReadFileBytes(web + "/feed.xml");
  EXPECT_EQ(feed, ReadFileBytes(again + "/feed.xml"));  // the same data, the same feed, ids included
  // A feed that is not well-formed gives a null document. NONET keeps the parser from fetching
  // anything over the network.
  xmlDocPtr doc = xmlReadMemory(feed.data(), int(feed.size()), "feed.xml", nullptr, XML_PARSE_NONET);
  ASSERT_NE(doc, nullptr) << feed;
  xmlXPathContextPtr x = xmlXPathNewContext(doc);
  // XPath 1.0 has no default namespace: without a prefix bound to Atom's namespace, "/feed" would
  // match nothing. The prefix is local to this test.
  xmlXPathRegisterNs(x, BAD_CAST "a", BAD_CAST "http://www.w3.org/2005/Atom");
  // The number of nodes a path selects; a path that cannot be evaluated counts as 0.
  auto count = [&](const char* path) {
    xmlXPathObjectPtr r = xmlXPathEvalExpression(BAD_CAST path, x);
    const int n = r && r->nodesetval ? r->nodesetval->nodeNr : 0;
    xmlXPathFreeObject(r);
    return n;
  };
  // The content of the first node a path selects, or "(none)". The string from xmlNodeGetContent
  // belongs to the caller and is freed after it has been copied.
  auto text = [&](const char* path) {
    xmlXPathObjectPtr r = xmlXPathEvalExpression(BAD_CAST path, x);
    std::string s = "(none)";
    if (r && r->nodesetval && r->nodesetval->nodeNr > 0) {
      xmlChar* t = xmlNodeGetContent(r->nodesetval->nodeTab[0]);
      s = reinterpret_cast<const char*>(t);
      xmlFree(t);
    }
    xmlXPathFreeObject(r);
    return s;
  };
  for (const char* required : {"/a:feed/a:id", "/a:feed/a:title", "/a:feed/a:updated", "/a:feed/a:author/a:name"})
    EXPECT_EQ(count(required), 1) << required;
  EXPECT_EQ(text("/a:feed/a:title"), "Newest files of Night & Day BBS");
  // The feed carries the date of its newest entry, at midnight, and not the time of the run; that
  // keeps it the same while the data is.
  EXPECT_EQ(text("/a:feed/a:updated"), "2024-01-16T00:00:00Z");
  EXPECT_EQ(count("/a:feed/a:entry"), 7);
  // The predicate counts the entries that have the element, so 7 means that none of them lacks it.
  for (const char* each : {"a:id", "a:title", "a:updated", "a:summary", "a:link[@rel='alternate'][@href]"}) {
    EXPECT_EQ(count((std::string("/a:feed/a:entry[") + each + "]").c_str()), 7) << each;
  }
  // Newest first, then by name; the link leads to the area's page.
  EXPECT_EQ(text("/a:feed/a:entry[1]/a:title"), "UTIL1.ZIP (UTILS)");
  EXPECT_EQ(text("/a:feed/a:entry[1]/a:updated"), "2024-01-16T00:00:00Z");
  EXPECT_EQ(text("/a:feed/a:entry[1]/a:summary"), "Sample utility");
  // The oldest entry, dated 2024-01-10, comes last.
  EXPECT_EQ(text("/a:feed/a:entry[7]/a:title"), "README.TXT (UPLOADS)");
  xmlXPathObjectPtr link = xmlXPathEvalExpression(BAD_CAST "/a:feed/a:entry[1]/a:link", x);
  // xmlGetProp returns a copy, which has to be freed here; the node itself belongs to the
  // document.
  xmlChar* href = xmlGetProp(link->nodesetval->nodeTab[0], BAD_CAST "href");
  EXPECT_STREQ(reinterpret_cast<const char*>(href), "utils.html?q=UTIL1.ZIP");
  xmlFree(href);
  xmlXPathFreeObject(link);
  // A set drops duplicates, so a size of 7 proves that the seven ids differ.
  std::set<std::string> ids;
  for (int i = 1; i <= 7; ++i) ids.insert(text(("/a:feed/a:entry[" + std::to_string(i) + "]/a:id").c_str()));
  EXPECT_EQ(ids.size(), 7u);
  EXPECT_EQ(ids.begin()->rfind("urn:uuid:", 0), 0u);
  // The context refers to the document, so it is released first.
  xmlXPathFreeContext(x);
  xmlFreeDoc(doc);

  HtmlDoc index(ReadFileBytes(web + "/index.html"));
  EXPECT_EQ(index.Attribute("//link[@rel='alternate']", "href"), "feed.xml");
  EXPECT_EQ(index.Attribute("//link[@rel='alternate']", "type"), "application/atom+xml");
  for (const char* page : {"/index.html", "/games.html", "/stats.html"}) {
    HtmlDoc p(ReadFileBytes(web + page));
    EXPECT_NE(p.Text("//title").find("Night & Day BBS"), std::string::npos) << page;
    EXPECT_NE(p.Text("//h1").find("Night & Day BBS"), std::string::npos) << page;
  }
}

TEST_F(FwadminFiles, AreaPagesShowExactSizesSortKeysAndArt) {
  // GAME1.ZIP on disk is now 1,504 bytes (stored: 1,408); GAME2.ZIP is a link
  // out of the files folder; README.TXT a link inside it.
  const std::string games = FilesPath("GAMES");
  WriteFileBytes(games + "GAME1.ZIP", std::string(1504, 'x'));
  // 999 bytes is a size found nowhere else in this test; it would show on the page if the link out
  // of the folder were followed.
  WriteFileBytes(dir.path() + "/outside", std::string(999, 'o'));
  std::filesystem::remove(games + "GAME2.ZIP");
  std::filesystem::create_symlink(dir.path() + "/outside", games + "GAME2.ZIP");
  WriteFileBytes(games + "inner.bin", std::string(239, 'i'));
  std::filesystem::remove(games + "README.TXT");
  std::filesystem::create_symlink("inner.bin", games + "README.TXT");
  // Box art: the short description and the long lines as one block.
  WriteFileBytes(root + "/art.txt", "\xba  SAMPLE  \xba\n\xc8\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xbc\n");
  // The top edge has 10 line characters between its corners, as wide as "  SAMPLE  " (2 + 6 + 2)
  // in art.txt.
  ASSERT_EQ(Fw({"GAMES", "U", "GAME1.ZIP", "/Xart.txt", "\"\xc9\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xbb\""}).exitCode, 0);
  const std::string web = dir.path() + "/web";
  // The link out is listed only when asked for (as the stored size).
  ASSERT_EQ(Admin({"files", "--format", "html", "--follow-links", "--output", web, "GAMES"}).exitCode, 0);
  HtmlDoc page(ReadFileBytes(web + "/games.html"));
  ASSERT_TRUE(page.ok());
  struct Row {
    std::string name, size, dataSize, marks;
  };
  // The size shown has separators and the data-size used for sorting is the bare number. GAME1.ZIP
  // and README.TXT show what is on disk; GAME2.ZIP falls back to the stored 1,408 and is marked as
  // missing, even with --follow-links.
  const Row rows[] = {
      {"GAME1.ZIP", "1,504", "1504", ""},
      {"GAME2.ZIP", "1,408", "1408", "not on disk"},
      {"README.TXT", "239", "239", ""},
  };
  for (size_t i = 0; i < 3; ++i) {
    const std::string tr = "//tr[@class='entry'][" + std::to_string(i + 1) + "]";
    EXPECT_EQ(page.Text(tr + "/td[1]"), rows[i].name);
    EXPECT_EQ(page.Text(tr + "/td[2]"), rows[i].size) << rows[i].name;
    EXPECT_EQ(page.Attribute(tr, "data-size"), rows[i].dataSize) << rows[i].name;
    // Only whether marks is empty is used: an empty string expects no such mark, anything else
    // exactly one.
    EXPECT_EQ(page.Count(tr + "//span[@class='mark missing']"), rows[i].marks.empty() ? 0 : 1) << rows[i].name;
  }
  EXPECT_EQ(page.Attribute("//tr[@class='entry'][1]", "data-date"), "2024-01-13");
  EXPECT_EQ(page.Count("//a[@class='sort']"), 4);
  EXPECT_EQ(page.Text("//tr[@class='entry'][1]//pre[@class='art']"),
            "\u2554\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2557\n"
            "\u2551  SAMPLE  \u2551\n\u255a\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u255d");
  // The long lines are already shown in the art block, so there is no second copy to unfold.
  EXPECT_EQ(page.Count("//tr[@class='entry'][1]//details"), 0);
}

TEST_F(FwadminFiles, SearchDataHoldsEveryEntryAsEscapedStrings) {
  WriteFileBytes(root + "/long.txt", "Needle in the long lines\n</script><b>\n");
  ASSERT_EQ(Fw({"GAMES", "U", "GAME1.ZIP", "/Xlong.txt", "\"a 'quote' \\ and caf\x82\""}).exitCode, 0);
  const std::string web = dir.path() + "/web";
  ASSERT_EQ(Admin({"files", "--format", "html", "--output", web}).exitCode, 0);
  const std::string js = ReadFileBytes(web + "/search-games.js");
  // The file is a script that calls one function with the page, the area and the rows, so the
  // index can load it with a script element.
  EXPECT_EQ(js.rfind("fwSearchData(\"games.html\", \"GAMES\", [\n", 0), 0u) << js;
  EXPECT_NE(js.find("[\"GAME1.ZIP\",\"a \\u0027quote\\u0027 \\u005c and caf\\u00e9\","
                    "\"Needle in the long lines\\u000a\\u003c/script\\u003e\\u003cb\\u003e\"],\n"),
            std::string::npos)
      << js;
  // Plain printable ASCII only, so the file reads the same in any ASCII-based encoding; the
  // accented letter is an escape as well.
  for (char c : js) EXPECT_TRUE(c == '\n' || (c >= 32 && c < 127)) << int(c);
  // The line breaks of the long description do not count here because they are escaped.
  EXPECT_EQ(std::count(js.begin(), js.end(), '\n'), 5);  // the head, three entries, the end
  HtmlDoc index(ReadFileBytes(web + "/index.html"));
  EXPECT_EQ(index.Attribute("//table[@class='areas']/tbody/tr[1]", "data-search"), "search-games.js");
}

TEST_F(FwadminFiles, TitleLinkBaseAndEscapeSequences) {
  // Two operating system commands of the terminal, one ended by a bell and one by ESC and a
  // backslash. Both must go as a whole, parameters included, which leaves "Title link".
  ASSERT_EQ(Fw({"GAMES", "U", "GAME1.ZIP", "\"\x1b]0;t\x07Title \x1b]8;;x\x1b\\link\""}).exitCode, 0);
  RunResult text = Admin({"files", "GAMES", "--title", "My Board"});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  EXPECT_EQ(text.out.rfind("Files of My Board\r\n", 0), 0u);
  EXPECT_NE(text.out.find("       0  Title link\r\n"), std::string::npos) << text.out;
  const std::string web = dir.path() + "/web";
  ASSERT_EQ(Admin({"files", "--format", "html", "--output", web, "GAMES"}).exitCode, 0);
  HtmlDoc games(ReadFileBytes(web + "/games.html"));
  EXPECT_EQ(games.Text("//tr[@class='entry'][1]//span[@class='short']"), "Title link");

  // The scheme is compared without regard to case, in the accepted "HTTP:" as in the refused
  // "JavaScript:". "https:evil" has an allowed scheme but no "//" after it, and a line break is
  // refused inside an otherwise good address.
  const struct {
    std::string base;
    bool ok;
  } bases[] = {
      {"https://bbs.example/dl", true}, {"HTTP://bbs.example/", true}, {"/download", true}, {"files/", true},
      {"javascript:alert(1)", false},  {"JavaScript:x", false},       {"data:text/html,x", false},
      {"file:///etc", false},          {"vbscript:x", false},         {"https:evil", false},
      {"https://x\n/", false},
  };
  for (const auto& b : bases) {
    // The accepted bases write to the same folder one after the other, so each run after the first
    // replaces an existing site.
    RunResult r = Admin({"files", "--format", "html", "--output", dir.path() + "/w2", "--link-base", b.base});
    EXPECT_EQ(r.exitCode, b.ok ? 0 : 2) << b.base << r.err;
    if (!b.ok) {
      EXPECT_NE(r.err.find("fwadmin: files: option '--link-base' needs an http or https URL or a relative path"),
                std::string::npos)
          << r.err;
    }
  }
}

// Runs the program on one folder several times, and the steps build on each other: a good site, a
// run blocked by a folder, a run out of space, then a run that succeeds. The old pages read at the
// start are the measure for both failed runs.
TEST_F(FwadminFiles, SiteIsTheWholeNewOrTheWholeOldAndNeverFollowsALink) {
  const std::string web = dir.path() + "/web";
  ASSERT_EQ(Admin({"files", "--format", "html", "--output", web}).exitCode, 0);
  const std::string oldIndex = ReadFileBytes(web + "/index.html");
  const std::string oldGames = ReadFileBytes(web + "/games.html");
  // A mode that a newly created file would not normally have, so the check at the end can tell
  // whether it was carried over.
  ASSERT_EQ(chmod((web + "/games.html").c_str(), 0600), 0);
  // Left behind by a killed run: our temporaries (removed), a planted link
  // at the old temporary name (left, never written through), a stranger's
  // file (kept).
  WriteFileBytes(dir.path() + "/victim", "victim");
  std::filesystem::create_symlink(dir.path() + "/victim", web + "/.index.html.fwadmin-tmp");
  WriteFileBytes(web + "/.games.html.fwadmin-tmp", "half a page");
  std::filesystem::create_directory(web + "/.fwadmin-site-abc123");
  WriteFileBytes(web + "/.fwadmin-site-abc123/index.html", "half a site");
  WriteFileBytes(web + "/robots.txt", "the sysop's own");

  // A page name taken by a folder: nothing changes.
  ASSERT_EQ(Fw({"GAMES", "U", "GAME1.ZIP", "\"A new description\""}).exitCode, 0);
  std::filesystem::remove(web + "/utils.html");
  std::filesystem::create_directory(web + "/utils.html");
  // GAME1.ZIP has a new description by now, so a new games.html would differ from the old one;
  // equal bytes prove that the page was not replaced.
  RunResult blocked = Admin({"files", "--format", "html", "--output", web});
  EXPECT_EQ(blocked.exitCode, 2);
  EXPECT_NE(blocked.err.find("cannot write " + web + "/utils.html"), std::string::npos) << blocked.err;
  EXPECT_EQ(ReadFileBytes(web + "/index.html"), oldIndex);
  EXPECT_EQ(ReadFileBytes(web + "/games.html"), oldGames);

  // The folder is taken away without putting a page back: the next run must fail for lack of space
  // alone, and it must not leave a new utils.html either.
  std::filesystem::remove(web + "/utils.html");
  // A full disk while the pages are written (here a file size limit of
  // 9 KiB: the area pages fit, the index does not): the old site stays
  // whole, nothing is left.
  RunResult full = RunProgram("/bin/bash",
                              {"-c", "ulimit -f 9; trap '' XFSZ; exec \"$0\" files --format html --output \"$1\"",
                               FwadminBinary(), web},
                              {"VTBBS="}, root);
  // The shell ignores the signal for a file that grows too large, and an ignored signal stays
  // ignored across exec. The write then returns an error that the program can report, instead of
  // the signal ending the process.
  EXPECT_EQ(full.exitCode, 2) << full.err;
  EXPECT_NE(full.err.find("fwadmin: files: cannot write " + web + "/index.html ("), std::string::npos) << full.err;
  EXPECT_EQ(ReadFileBytes(web + "/index.html"), oldIndex);
  EXPECT_EQ(ReadFileBytes(web + "/games.html"), oldGames);
  EXPECT_FALSE(std::filesystem::exists(web + "/utils.html"));
  // Only root may give a file to another user, so the owner is set and checked only then.
  if (geteuid() == 0) {
    ASSERT_EQ(chown((web + "/index.html").c_str(), 4321, 4321), 0);
  }

  RunResult r = Admin({"files", "--format", "html", "--output", web});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(ReadFileBytes(web + "/games.html").find("A new description"), std::string::npos);
  // The link planted under the temporary name points at this file; writing through it would have
  // replaced the content.
  EXPECT_EQ(ReadFileBytes(dir.path() + "/victim"), "victim");
  EXPECT_TRUE(std::filesystem::is_symlink(web + "/.index.html.fwadmin-tmp"));
  EXPECT_FALSE(std::filesystem::is_symlink(web + "/index.html"));
  EXPECT_EQ(ReadFileBytes(web + "/robots.txt"), "the sysop's own");
  struct stat st;
  ASSERT_EQ(stat((web + "/games.html").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  if (geteuid() == 0) {  // the owner is kept where the run may set it
    ASSERT_EQ(stat((web + "/index.html").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4321u);
  }
  // Collects the names that begin with a dot. The half-written page and the site folder of the
  // killed run must be gone, and just the planted link may remain.
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(web)) {
    const std::string n = e.path().filename().string();
    if (n[0] == '.') left.push_back(n);
  }
  EXPECT_EQ(left, std::vector<std::string>{".index.html.fwadmin-tmp"});

  // A single output: a planted link at a temporary name is not followed,
  // the mode is kept; an existing file is no folder for a site.
  const std::string list = dir.path() + "/list.txt";
  WriteFileBytes(list, "old");
  ASSERT_EQ(chmod(list.c_str(), 0640), 0);
  // The same arrangement for a single output file: the temporary name in its folder is already
  // taken by a link to the victim.
  std::filesystem::create_symlink(dir.path() + "/victim", dir.path() + "/.list.txt.fwadmin-tmp");
  ASSERT_EQ(Admin({"files", "--output", list}).exitCode, 0);
  EXPECT_EQ(ReadFileBytes(dir.path() + "/victim"), "victim");
  EXPECT_EQ(ReadFileBytes(list).rfind("Files of ", 0), 0u);
  ASSERT_EQ(stat(list.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  RunResult file = Admin({"files", "--format", "html", "--output", list});
  EXPECT_EQ(file.exitCode, 2);
  EXPECT_NE(file.err.find("fwadmin: files: " + list + " is a file: --format html writes a folder"), std::string::npos)
      << file.err;
  // The message must name the real cause; the path does exist, so "not found" would mislead.
  EXPECT_EQ(file.err.find("not found"), std::string::npos) << file.err;
}

}  // namespace
}  // namespace fw::test
