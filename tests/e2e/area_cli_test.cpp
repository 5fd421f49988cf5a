// fwadmin area add|rename|remove and init --no-areas through the real
// programs: the README's worked example run as written, a new area used by
// fileward at once, the JSON document, usage errors, and the help that
// matches the manual page and the command table.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <regex>
#include <set>

#include "tests/e2e/e2e_support.h"

namespace fw::test {
namespace {

// Runs fwadmin and fileward as child processes and checks their exit codes, both output streams
// and the files they leave. AreasExample cuts a script out of the README for the first test to
// hand to bash; the other tests use the AreaCli fixture, whose Admin runs fwadmin from the
// fixture's root. Tests of refused or malformed commands also check that nothing was done, through
// the JSON "done" field or a snapshot taken before and after.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The first ```sh block of the README's "### Areas" under "## Shaping the
// board".
std::string AreasExample() {
  const std::string readme = ReadFileBytes(std::string(FW_SOURCE_DIR) + "/README.md");
  const size_t section = readme.find("\n## Shaping the board\n");
  if (section == std::string::npos) return "";
  const size_t areas = readme.find("\n### Areas\n", section);
  if (areas == std::string::npos) return "";
  const size_t open = readme.find("\n```sh\n", areas);
  // The pattern wants a space after two hashes, so a "### " heading does not match it; only the
  // next "## " heading bounds the search.
  const size_t next = readme.find("\n## ", areas + 1);
  // A block that opens past the next "## " heading belongs to another section and counts as not
  // found. When no such heading follows, the section runs to the end of the file.
  if (open == std::string::npos || (next != std::string::npos && open > next)) return "";
  // The opening fence with both its newlines is 7 characters, so "from" is the first character of
  // the script.
  const size_t from = open + 7, to = readme.find("\n```\n", from);
  // The + 1 keeps the newline before the closing fence, so the script's last line stays
  // terminated: for "ls" at offset 0, "to" is 2 and 3 characters are taken.
  return to == std::string::npos ? "" : readme.substr(from, to - from + 1);
}

TEST(ShapingTheBoard, TheAreasExampleRunsAsWritten) {
  const std::string script = AreasExample();
  ASSERT_FALSE(script.empty()) << "no sh block under ### Areas in README.md";
  TempDir d;
  // With -e bash stops at the first command that fails unhandled, so exit code 0 means the example
  // ran to its end. It includes a refused removal, which the script itself must therefore handle.
  // BinaryDir() comes first in PATH so that bare program names resolve there before the system
  // folders.
  const RunResult r = RunProgram("/bin/bash", {"-e", "-c", script},
                                 {"PATH=" + BinaryDir() + ":/usr/bin:/bin", "VTBBS=", "FILEWARD_TEST_TICK_MS=1"},
                                 d.path());
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "Added area UPLOADS (record 1)")) << r.out;
  EXPECT_TRUE(Has(r.out, "The BBS's bytes of its record are copied from UPLOADS.")) << r.out;
  EXPECT_TRUE(Has(r.out, "     1 File(s) Added")) << r.out;
  EXPECT_TRUE(Has(r.out, "Would rename area GAMES to PLAY (record 2).")) << r.out;
  EXPECT_TRUE(Has(r.out, "Renamed area GAMES to PLAY (record 2).")) << r.out;
  EXPECT_TRUE(Has(r.out, "Removed area PLAY (record 2) with 0 entries")) << r.out;
  EXPECT_TRUE(Has(r.out, "refused: UPLOADS still has an entry")) << r.out;
  EXPECT_TRUE(Has(r.err, "fwadmin: area remove: UPLOADS still holds 1 entry")) << r.err;
  // The newlines on both sides demand a line holding only the name; the "Added area UPLOADS"
  // message cannot satisfy this.
  EXPECT_TRUE(Has(r.out, "\nUPLOADS\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "No problems found.")) << r.out;
}

class AreaCli : public Installation {
 protected:
  RunResult Admin(const std::vector<std::string>& args) { return RunProgram(FwadminBinary(), args, {"VTBBS="}, root); }
};

TEST_F(AreaCli, ANewAreaIsUsableAtOnceAndListed) {
  // The name is given in lower case while everything below expects NEW, so this also covers the
  // conversion to upper case.
  ASSERT_EQ(Admin({"area", "add", "new"}).exitCode, 0);
  WriteFileBytes(root + "/files/NEW/TOOL.ZIP", std::string(1000, 't'));
  const RunResult added = Fw({"NEW", "A", "TOOL.ZIP", "\"A new tool\""});
  EXPECT_EQ(added.exitCode, 0) << added.out;
  // The index was written with the change: fileward does not rebuild it.
  EXPECT_EQ(StripRedraws(added.out), DirLine("NEW") + Redraw(1) + "\r\n     1 File(s) Added\r\n");
  // The list is in name order, not record order: NEW is added after the three sample areas but
  // comes second here.
  EXPECT_EQ(Admin({"list", "--areas"}).out, "GAMES\nNEW\nUPLOADS\nUTILS\n");
  const RunResult check = Admin({"check"});
  EXPECT_EQ(check.exitCode, 0) << check.out;
  EXPECT_TRUE(Has(check.out, "FILEDIR.SQX: ok (4 entries)")) << check.out;
}

TEST_F(AreaCli, TheJsonDocumentOfEachChange) {
  RunResult r = Admin({"area", "add", "NEW", "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  nlohmann::json d = nlohmann::json::parse(r.out);
  EXPECT_EQ(d["command"], "area");
  EXPECT_EQ(d["operation"], "add");
  EXPECT_EQ(d["done"], true);
  EXPECT_EQ(d["dryRun"], false);
  EXPECT_EQ(d["area"]["name"], "NEW");
  // The three sample areas hold records 1 to 3, so the new one gets the next number.
  EXPECT_EQ(d["area"]["record"], 4);
  EXPECT_EQ(d["area"]["directoryPath"], root + "/areas/NEW/");
  EXPECT_EQ(d["area"]["filesPath"], root + "/files/NEW/");
  EXPECT_EQ(d["like"], "GAMES");
  EXPECT_EQ(d["madeFiles"], nlohmann::json({root + "/areas/NEW/NEW.EDF", root + "/areas/NEW/NEW.VT2"}));
  EXPECT_TRUE(d["finishedFirst"].is_null());
  EXPECT_EQ(d["errors"], nlohmann::json::array());

  r = Admin({"area", "rename", "NEW", "OTHER", "--json"});
  d = nlohmann::json::parse(r.out);
  EXPECT_EQ(d["area"]["name"], "NEW");
  EXPECT_EQ(d["newName"], "OTHER");
  // Only the file name changes: the target is still in the folder areas/NEW/, although the area is
  // now called OTHER. The nested pairs, each starting with a string, make this a JSON object and
  // not an array.
  EXPECT_EQ(d["moved"][0], nlohmann::json({{"from", root + "/areas/NEW/NEW.VT2"}, {"to", root + "/areas/NEW/OTHER.VT2"}}));

  r = Admin({"area", "remove", "OTHER", "--json", "--dry-run"});
  d = nlohmann::json::parse(r.out);
  EXPECT_EQ(d["dryRun"], true);
  EXPECT_EQ(d["entries"], 0);
  // rfind with position 0 can match only at the start, so this is a prefix test; what follows
  // "OTHER-" is left open.
  EXPECT_EQ(d["aside"].get<std::string>().rfind(root + "/removed/OTHER-", 0), 0u);

  // A refusal: exit 2, "done" false, the reason among the errors.
  r = Admin({"area", "add", "games", "--json"});
  EXPECT_EQ(r.exitCode, 2);
  d = nlohmann::json::parse(r.out);
  EXPECT_EQ(d["done"], false);
  // This must stop the test on failure, because the next check indexes the first element.
  ASSERT_EQ(d["errors"].size(), 1u);
  EXPECT_EQ(d["errors"][0]["text"], "area add: an area named GAMES exists already");
  EXPECT_EQ(r.err, "fwadmin: area add: an area named GAMES exists already\n");
}

TEST_F(AreaCli, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"area"}, "fwadmin: area: missing add, rename or remove\n"},
      {{"area", "move", "X"}, "fwadmin: area: unknown subcommand 'move' (add, rename or remove)\n"},
      {{"area", "add"}, "fwadmin: area add: missing NAME\n"},
      {{"area", "rename", "GAMES"}, "fwadmin: area rename: missing NEW\n"},
      {{"area", "rename", "A", "B", "C"}, "fwadmin: area rename: only OLD and NEW may be given\n"},
      {{"area", "remove", "GAMES", "--like", "X"}, "fwadmin: area remove: unknown option '--like'\n"},
      {{"area", "add", "X", "--dir"}, "fwadmin: area add: option '--dir' needs a value\n"},
      {{"init", "--no-areas", "--sample-entries", "x"},
       "fwadmin: init: --sample-entries needs the sample areas, and --no-areas makes none\n"},
  };
  const auto before = SnapshotWithTimes(root);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const RunResult r = Admin(c.args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    // Only the beginning is compared, so the program may print more after the message.
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
  }
  // One comparison after the loop covers every case. As times are included, rewriting a file with
  // the same bytes would fail too.
  EXPECT_EQ(SnapshotWithTimes(root), before);
}

TEST_F(AreaCli, InitWithoutAreasMakesAnEmptyBoard) {
  TempDir d;
  const RunResult r = Admin({"init", "--no-areas", d.path() + "/empty"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "add one with: fwadmin area add NAME")) << r.out;
  const std::string area = ReadFileBytes(d.path() + "/empty/FILEDIR.VT2");
  EXPECT_EQ(area.size(), 140u);  // header and extension, no record
  EXPECT_FALSE(FileExists(d.path() + "/empty/areas"));
  EXPECT_FALSE(FileExists(d.path() + "/empty/files"));
  const RunResult check = RunProgram(FwadminBinary(), {"check", "--home", d.path() + "/empty"});
  EXPECT_TRUE(Has(check.out, "FILEDIR.VT2: ok (0 areas)")) << check.out << check.err;
}

// Each subcommand's options are in its help, in the manual page's section
// of that subcommand and in the command table's row.
TEST_F(AreaCli, TheManualAndTheCommandTableMatchTheHelp) {
  const std::string man = ReadFileBytes(std::string(FW_SOURCE_DIR) + "/doc/fwadmin.1");
  const std::string table = ReadFileBytes(std::string(FW_SOURCE_DIR) + "/doc/fwadmin-json.md");
  for (const char* sub : {"add", "rename", "remove"}) {
    SCOPED_TRACE(sub);
    const RunResult help = Admin({"area", sub, "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out.rfind(std::string("Usage: fwadmin area ") + sub + " ", 0), 0u) << help.out;
    EXPECT_TRUE(Has(help.out, "What running nodes see:"));
    const size_t section = man.find(std::string(".SS \"area ") + sub);
    ASSERT_NE(section, std::string::npos);
    // Starting 3 characters on skips this section's own ".SS". For the last section find returns
    // npos, and substr then cuts the oversized length to the end of the text.
    const std::string own = man.substr(section, man.find(".SS", section + 3) - section);
    const size_t row = table.find(std::string("| `area ") + sub);
    ASSERT_NE(row, std::string::npos);
    const std::string tableRow = table.substr(row, table.find('\n', row) - row);
    std::set<std::string> options;
    // A match must end in a letter, so punctuation after an option is left out while inner hyphens
    // stay, as in "--dry-run".
    const std::regex option("--[a-z][a-z-]*[a-z]");
    const std::string& text = help.out;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), option); it != std::sregex_iterator(); ++it)
      options.insert(it->str());
    options.erase("--help");
    // Guards the loop below, which would pass without checking anything if the pattern found no
    // options.
    EXPECT_TRUE(options.count("--dry-run"));
    for (const std::string& o : options) {
      std::string roff = o;
      // The manual writes each hyphen with a backslash, so "--dry-run" becomes "\-\-dry\-run".
      // Stepping by 2 passes the inserted backslash and its hyphen; a smaller step would find the
      // same hyphen again and never end.
      for (size_t at = 0; (at = roff.find('-', at)) != std::string::npos; at += 2) roff.insert(at, "\\");
      EXPECT_TRUE(Has(own, roff)) << o << " is not in the manual's section";
      EXPECT_TRUE(Has(tableRow, o)) << o << " is not in the command table";
    }
  }
  EXPECT_TRUE(Has(Admin({"--help"}).out, "\n  area      add, rename or remove a file area"));
  EXPECT_TRUE(Has(Admin({"init", "--help"}).out, "--no-areas"));
}

}  // namespace
}  // namespace fw::test
