// fwadmin's one interface: the JSON shapes every command shares (checked
// against one description of each), the one message and exit code of a
// pattern that matches no area, each command's own help, --version, a
// reader that closes the pipe, the readable listing, and a copied
// installation (warned of, then relocated).
#include <filesystem>
#include <map>
#include <regex>
#include <set>

#include <nlohmann/json.hpp>

#include "bbsdata/config.h"
#include "tests/e2e/e2e_support.h"

namespace fw::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// ---- The shapes, as doc/fwadmin-json.md describes them ----------------------

enum class T { Str, StrOrNull, Int, IntOrNull, Bool, Object, Array, ArrayOrNull };
// Ties a key's name to the type its value must have. With no shape, only the type is checked:
// "links" in "listEntry" has to be an object and nothing more. A shape other than "string" must be
// a name in Shapes(), because ExpectShape looks it up there.
struct Key {
  const char* name;
  T type;
  const char* shape = nullptr;  // of the object, or of each array element ("string": a string)
};
using Shape = std::vector<Key>;

// Takes the first shape by value, so appending to it leaves shared parts such as kArea as they
// were.
Shape Join(Shape a, const Shape& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The keys that identify an area, joined into the area shapes of list, check, export and sync. A
// key added here is at once required in each of them.
const Shape kArea = {{"name", T::Str}, {"record", T::Int}, {"directoryPath", T::Str},
                     {"filesPath", T::StrOrNull}};
// Joined into each shape that has a "command" key, so a document must carry both arrays even when
// a run finds nothing to report; an empty array passes, a missing one fails.
const Shape kFindings = {{"errors", T::Array, "finding"}, {"warnings", T::Array, "finding"}};

// Built once, on the first call, then shared by reference. Shapes refer to each other by name, so
// a misspelt name compiles and only shows when ExpectShape's at() throws during a test.
const std::map<std::string, Shape>& Shapes() {
  static const std::map<std::string, Shape> shapes = {
      {"area", kArea},
      {"entry",
       {{"record", T::Int}, {"name", T::Str}, {"description", T::Str},
        {"longDescription", T::ArrayOrNull, "string"}, {"blocks", T::Int}, {"bytesAtLeast", T::Int},
        {"date", T::StrOrNull}, {"downloads", T::Int}, {"uploader", T::Object, "uploader"},
        {"protected", T::Bool}, {"offline", T::Bool}, {"ownPath", T::Bool},
        {"filePath", T::StrOrNull}}},
      {"uploader", {{"record", T::Int}, {"name", T::StrOrNull}}},
      {"finding", {{"area", T::StrOrNull}, {"file", T::StrOrNull}, {"record", T::IntOrNull},
                   {"text", T::Str}}},
      {"action",
       {{"name", T::Str}, {"action", T::Str}, {"source", T::Str}, {"via", T::StrOrNull},
        {"note", T::StrOrNull}, {"reason", T::StrOrNull}, {"description", T::StrOrNull},
        {"longDescription", T::ArrayOrNull, "string"}, {"messages", T::Array, "string"}}},
      // The documents, each made of the shapes above.
      {"list", Join({{"command", T::Str}, {"home", T::Str}, {"dataPath", T::Str},
                     {"areas", T::Array, "listArea"}},
                    kFindings)},
      {"listArea", Join(kArea, {{"read", T::Bool}, {"entries", T::Array, "listEntry"}})},
      {"listEntry", {{"longDescriptionBlock", T::Int}, {"links", T::Object}}},  // besides "entry"
      {"check", Join({{"command", T::Str}, {"home", T::Str}, {"dataPath", T::Str},
                      {"areaFile", T::Object}, {"index", T::Object},
                      {"areas", T::Array, "checkArea"}, {"problems", T::Array, "finding"},
                      {"problemCount", T::Int}},
                     kFindings)},
      {"checkArea", Join(kArea, {{"checked", T::Bool}, {"entries", T::Int},
                                 {"problems", T::Array, "finding"}})},
      {"export", Join({{"command", T::Str}, {"areas", T::Array, "exportArea"}}, kFindings)},
      {"exportArea", Join(kArea, {{"entries", T::Array, "entry"}})},
      {"import", Join({{"command", T::Str}, {"area", T::Str}, {"dryRun", T::Bool},
                       {"update", T::Bool}, {"lists", T::Array}, {"files", T::Array, "action"},
                       {"added", T::Int}, {"updated", T::Int}, {"skipped", T::Int}},
                      kFindings)},
      {"dupes", Join({{"command", T::Str}, {"by", T::Str}, {"groups", T::Array, "group"}},
                     kFindings)},
      {"group", {{"key", T::Object, "dupesKey"}, {"entries", T::Array, "member"}}},
      {"dupesKey", {{"by", T::Str}, {"name", T::StrOrNull}, {"fileBytes", T::IntOrNull},
                    {"checksum", T::StrOrNull}}},
      {"member", {{"area", T::Str}, {"entry", T::Object, "entry"}, {"fileBytes", T::IntOrNull}}},
      {"sync", Join({{"command", T::Str}, {"dryRun", T::Bool}, {"areas", T::Array, "syncArea"},
                     {"leftOut", T::Int}},
                    kFindings)},
      {"syncArea", Join(kArea, {{"touched", T::Array, "syncAction"}})},
      {"syncAction", {{"name", T::Str}, {"action", T::Str}, {"result", T::Str}, {"why", T::Str}}},
      {"files", Join({{"command", T::Str}, {"home", T::Str}, {"dataPath", T::Str},
                      {"made", T::Str}, {"since", T::StrOrNull}, {"files", T::Int},
                      {"bytes", T::Int}, {"areas", T::Array, "listArea"}},
                     kFindings)},
  };
  return shapes;
}

// Declared ahead because ExpectType and ExpectShape call each other while they walk down nested
// objects and arrays.
void ExpectShape(const json& j, const std::string& shape, const std::string& where);

// Checks one value's type, then descends into it if the key names a shape. The place is extended
// at each level, so a failure deep in a listing reads like "list.areas[0].name".
void ExpectType(const json& v, const Key& k, const std::string& where) {
  const std::string at = where + "." + k.name;
  bool ok = false;
  switch (k.type) {
    case T::Str: ok = v.is_string(); break;
    case T::StrOrNull: ok = v.is_string() || v.is_null(); break;
    // True for signed and unsigned integers but not for a floating-point 1.0, so a count printed
    // with a fraction fails here.
    case T::Int: ok = v.is_number_integer(); break;
    case T::IntOrNull: ok = v.is_number_integer() || v.is_null(); break;
    case T::Bool: ok = v.is_boolean(); break;
    case T::Object: ok = v.is_object(); break;
    case T::Array: ok = v.is_array(); break;
    case T::ArrayOrNull: ok = v.is_array() || v.is_null(); break;
  }
  EXPECT_TRUE(ok) << at << " is " << v.dump();
  // A value of the wrong type was reported just above and is not walked into. A null that its type
  // allows gets past this line, but is neither object nor array, so nothing further is checked.
  if (!ok || k.shape == nullptr) return;
  if (v.is_object()) ExpectShape(v, k.shape, at);
  if (v.is_array()) {
    for (size_t i = 0; i < v.size(); ++i) {
      // "string" is a marker and not a name in Shapes(); handing it to ExpectShape would make the
      // lookup throw.
      if (std::string(k.shape) == "string") {
        EXPECT_TRUE(v[i].is_string()) << at << "[" << i << "]";
      } else {
        ExpectShape(v[i], k.shape, at + "[" + std::to_string(i) + "]");
      }
    }
  }
}

// Checks that an object has each key of the named shape, with the right type. Keys the shape does
// not list are let through, which "listEntry" depends on. The ASSERT leaves only this call: the
// caller goes on with the next key or element.
void ExpectShape(const json& j, const std::string& shape, const std::string& where) {
  ASSERT_TRUE(j.is_object()) << where << " is " << j.dump();
  // A list entry is an export entry with two more keys, so the same object is checked against both
  // shapes. This works because neither check objects to the other's keys.
  if (shape == "listEntry") ExpectShape(j, "entry", where);
  for (const Key& k : Shapes().at(shape)) {
    // Has to come before j[k.name]: on a const json, operator[] with a missing key is undefined
    // behaviour, not a null. Going on after the failure lets one run report several missing keys.
    if (!j.contains(k.name)) {
      ADD_FAILURE() << where << " (" << shape << ") has no key " << k.name << ": " << j.dump();
      continue;
    }
    ExpectType(j[k.name], k, where);
  }
  // A password is never shown by its hash, in any shape.
  EXPECT_FALSE(j.contains("passwordHash")) << where;
}

// SetUp runs before each test, so a test may delete or rewrite the installation's files without
// putting them back. The sample entries matter: expected numbers such as the three entries of
// GAMES and the README.TXT duplicates come from them.
class FwadminInterface : public Installation {
 protected:
  void SetUp() override {
    admin::InstallOptions o;
    o.sampleEntries = true;
    Make(o);
  }
  // An empty cwd stands for the installation's own folder. Tests that pass "/" also pass --home,
  // so that the folder they start in cannot be what leads fwadmin to the installation.
  RunResult Admin(const std::vector<std::string>& args, const std::string& cwd = "") {
    return RunProgram(FwadminBinary(), args, {"VTBBS="}, cwd.empty() ? root : cwd);
  }
  // Runs a command and hands back its parsed output. The checks are EXPECT because an ASSERT
  // cannot be used in a function that returns a value; after a failure the caller still gets a
  // document, perhaps a discarded one.
  json Document(const std::vector<std::string>& args, int exitCode = 0) {
    RunResult r = Admin(args);
    EXPECT_EQ(r.exitCode, exitCode) << r.out << r.err;
    // The last argument turns off exceptions: text that is not JSON gives a discarded value, and
    // the next line then shows the output itself.
    json doc = json::parse(r.out, nullptr, false);
    EXPECT_FALSE(doc.is_discarded()) << r.out;
    return doc;
  }
};

// First gives GAME1.ZIP a long description, an uploader and a password, so that fields which may
// be null also appear filled in. Each command's document is then checked against its shape, and
// finally the entries of list and export are compared key by key.
TEST_F(FwadminInterface, EveryCommandPrintsTheOneShapeOfEachThing) {
  WriteFileBytes(root + "/long.txt", "First line\nSecond line\n");
  ASSERT_EQ(Fw({"GAMES", "U", "GAME1.ZIP", "/Xlong.txt", "/OMARY_BROWN", "\"New text\""}).exitCode, 0);
  ASSERT_EQ(Fw({"GAMES", "P", "GAME1.ZIP", "\"pw\""}).exitCode, 0);
  // The import needs both files: NEW.ZIP is what it would add, and FILES.BBS supplies the
  // description expected below.
  WriteFileBytes(FilesPath("UTILS") + "NEW.ZIP", "new file");
  WriteFileBytes(FilesPath("UTILS") + "FILES.BBS", "NEW.ZIP  A new file\r\n");
  // Must run before the case table, whose last import is a real one; after that NEW.ZIP would no
  // longer be a file still to add.
  const json imported = Document({"import", "--json", "--dry-run", "UTILS"});
  // Without this flag the loop would pass unnoticed if the import did not mention NEW.ZIP at all.
  bool sawNew = false;
  for (const json& f : imported["files"]) {
    if (f["name"] != "NEW.ZIP") continue;
    sawNew = true;
    EXPECT_EQ(f["action"], "would add");
    EXPECT_EQ(f["source"], "FILES.BBS");
    EXPECT_EQ(f["description"], "A new file");
  }
  EXPECT_TRUE(sawNew) << imported.dump();
  // The cases share one installation and run in this order, so those after the real import work on
  // the changed UTILS area. The expected code is part of a case because dupes ends with 1 when it
  // reports groups, as it does here for README.TXT.
  struct Case {
    std::vector<std::string> args;
    const char* shape;
    int exitCode;
  } cases[] = {
      {{"list", "--json"}, "list", 0},
      {{"list", "--json", "--sort", "name", "G*"}, "list", 0},
      {{"check", "--json"}, "check", 0},
      {{"export", "--json", "*"}, "export", 0},
      {{"export", "--format=json", "GAMES"}, "export", 0},
      {{"dupes", "--json"}, "dupes", 1},
      {{"dupes", "--json", "--by", "crc32"}, "dupes", 0},
      {{"import", "--json", "--dry-run", "UTILS"}, "import", 0},
      {{"import", "--json", "UTILS"}, "import", 0},
      {{"files", "--format", "json"}, "files", 0},
      {{"sync", "--json", "--dry-run", "*"}, "sync", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    const json doc = Document(c.args, c.exitCode);
    ExpectShape(doc, c.shape, c.args[0]);
    EXPECT_EQ(doc["command"], c.args[0]);
  }
  // The same entry reads the same in every command that shows it.
  const json listed = Document({"list", "--json", "GAMES"})["areas"][0]["entries"];
  const json exported = Document({"export", "--json", "GAMES"})["areas"][0]["entries"];
  std::map<std::string, json> byName;
  // Copies each entry, since the two keys that only list prints are taken out before the
  // comparison. What is left must equal the export entry as a whole, so an extra key on either
  // side fails too.
  for (json e : listed) {
    e.erase("longDescriptionBlock");
    e.erase("links");
    byName[e["name"]] = e;
  }
  // Keeps the loop below from passing on an export that is empty or too short. A name that only
  // export has is caught by the loop: byName[] then yields null, which equals no entry.
  ASSERT_EQ(exported.size(), byName.size());
  for (const json& e : exported) EXPECT_EQ(e, byName[e["name"]]) << e.dump();
  const json& game1 = byName["GAME1.ZIP"];
  EXPECT_EQ(game1["protected"], true);
  // The braces make an object here, not an array, because each inner list is a pair that starts
  // with a string.
  EXPECT_EQ(game1["uploader"], json({{"record", 3}, {"name", "MARY BROWN"}}));
  EXPECT_EQ(game1["longDescription"], json::array({"First line", "Second line"}));
  const json dupes = Document({"dupes", "--json"}, 1);
  for (const json& m : dupes["groups"][0]["entries"]) {
    EXPECT_EQ(m["entry"]["name"], "README.TXT");
    EXPECT_TRUE(m["entry"]["longDescription"].is_null());  // not read by dupes
  }
}

// Errors and warnings are in the document as findings, and on standard
// error as text.
TEST_F(FwadminInterface, TheDocumentCarriesTheRunsErrorsAndWarnings) {
  // Takes away one area's directory file and leaves the others, so the run partly succeeds: exit
  // code 1 with a full document, not 2 with empty output.
  std::remove(EntryFile("GAMES").c_str());
  RunResult r = Admin({"list", "--json"});
  EXPECT_EQ(r.exitCode, 1);
  // Parsing the whole of standard output also shows that the error text did not get mixed into the
  // document.
  const json doc = json::parse(r.out);
  ExpectShape(doc, "list", "list");
  // Stops the test here if the array is empty, since indexing a const json array past its end is
  // undefined behaviour.
  ASSERT_EQ(doc["errors"].size(), 1u) << doc.dump();
  EXPECT_EQ(doc["errors"][0]["area"], "GAMES");
  EXPECT_EQ(doc["errors"][0]["file"], EntryFile("GAMES"));
  EXPECT_EQ(doc["errors"][0]["text"], "the directory file is missing");
  EXPECT_EQ(r.err, "fwadmin: " + EntryFile("GAMES") + ": the directory file is missing\n");

  // dupes words this error differently on standard error, so only the part that names the area is
  // looked for, while its document must still hold one finding for GAMES.
  RunResult d = Admin({"dupes", "--json"});
  EXPECT_EQ(d.exitCode, 1);
  const json dd = json::parse(d.out);
  ExpectShape(dd, "dupes", "dupes");
  ASSERT_EQ(dd["errors"].size(), 1u);
  EXPECT_EQ(dd["errors"][0]["area"], "GAMES");
  EXPECT_NE(d.err.find("fwadmin: dupes: area GAMES: no directory file"), std::string::npos) << d.err;
}

// A pattern that matches no area: the same line, exit code 2 and nothing
// on standard output, in every command that takes an area.
TEST_F(FwadminInterface, APatternThatMatchesNoAreaIsExitTwoEverywhere) {
  const std::string line = "fwadmin: no file area matches 'NOSUCH*' (the areas are GAMES, UPLOADS, UTILS)\n";
  // The first element spells out its type so that the compiler can deduce what the braced list
  // holds; the others may then be plain braces.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"list", "NOSUCH*"}, {"list", "--json", "NOSUCH*"},
        {"check", "NOSUCH*"}, {"export", "NOSUCH*"}, {"export", "--json", "NOSUCH*"},
        {"dupes", "NOSUCH*"}, {"dupes", "--json", "NOSUCH*"}, {"import", "NOSUCH*"},
        {"import", "--dry-run", "NOSUCH*"}}) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    RunResult r = Admin(args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, line);
  }
  // An import takes every area its pattern matches, each from its own
  // files folder.
  RunResult one = Admin({"import", "--dry-run", "g*"});
  // The pattern is in lower case and the area is GAMES, so this also checks that matching ignores
  // case.
  EXPECT_EQ(one.exitCode, 0) << one.err;
  // rfind with position 0 can only match at the very start, so comparing its result with 0 is a
  // test for a prefix.
  EXPECT_EQ(one.out.rfind("Dry run, nothing is changed: import into GAMES from ", 0), 0u) << one.out;
  RunResult two = Admin({"import", "--dry-run", "U*"});
  EXPECT_EQ(two.exitCode, 0) << two.err;
  // U* matches two areas. UPLOADS has to open the output, and UTILS needs only to appear somewhere
  // after it.
  EXPECT_EQ(two.out.rfind("Dry run, nothing is changed: import into UPLOADS from ", 0), 0u) << two.out;
  EXPECT_NE(two.out.find("Dry run, nothing is changed: import into UTILS from "), std::string::npos)
      << two.out;
  // Patterns in export and dupes as in list.
  RunResult g = Admin({"export", "--format", "descript.ion", "g*"});
  EXPECT_EQ(g.exitCode, 0) << g.err;
  EXPECT_NE(g.out.find("GAME1.ZIP"), std::string::npos) << g.out;
}

// A missing area file: one message, naming what to look at, and exit code 2
// in every command that reads the areas.
TEST_F(FwadminInterface, AMissingAreaFileIsOneMessageEverywhere) {
  // Without FILEDIR.VT2 no area is known, so even a command given a valid area name has to stop
  // with exit code 2 before it prints anything.
  std::remove((root + "/FILEDIR.VT2").c_str());
  const std::string line = "fwadmin: " + root + "/FILEDIR.VT2: missing (the data path of " + root +
                           "/CONFIG.VT2 leads there; is it right?)\n";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"list"}, {"check"}, {"export", "GAMES"}, {"dupes"},
        {"import", "GAMES"}, {"import", "--dry-run", "GAMES"}, {"relocate"}}) {
    // args.back() and not args[1], because list, check, dupes and relocate are given here as a
    // single word.
    SCOPED_TRACE(args[0] + " " + args.back());
    RunResult r = Admin(args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, line);
  }
}

TEST_F(FwadminInterface, EachCommandsHelpShowsItsOwnOptionsAndExitCodes) {
  // Only options that must appear are listed; a help text may show more. A new option is not
  // checked here until it is added to its command's row.
  const std::map<std::string, std::vector<std::string>> own = {
      {"init", {"--nodes", "--sample-entries", "--force"}},
      {"list", {"--sort date|name", "--by-name", "--long", "--json", "--home"}},
      {"check", {"--json", "--home"}},
      {"import", {"--update", "--date", "--uploader", "--list", "--dry-run", "--json"}},
      {"export", {"--format", "--json", "--home"}},
      {"dupes", {"--by", "--json", "--home"}},
      {"relocate", {"--dry-run", "--home"}},
      {"move", {"--to AREA", "--dry-run", "--json", "--home"}},
      {"purge", {"--older-than DAYS", "--downloads-below N", "--keep-newest N", "--delete-files",
                 "--move-files DIR", "--dry-run", "--json"}},
  };
  for (const auto& [command, options] : own) {
    SCOPED_TRACE(command);
    RunResult r = Admin({command, "--help"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    // The blank after the command's name makes sure the whole name was printed, not just the start
    // of a longer one.
    EXPECT_EQ(r.out.rfind("Usage: fwadmin " + command + " ", 0), 0u) << r.out;
    for (const std::string& o : options) EXPECT_NE(r.out.find(o), std::string::npos) << o;
    EXPECT_NE(r.out.find("\nExit codes:\n  0  "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  2  not done: bad arguments"), std::string::npos) << r.out;
    // Another command's exit codes are not this one's.
    for (const char* other : {"(dupes)", "(import)", "(list)", "(check)"})
      EXPECT_EQ(r.out.find(other), std::string::npos) << other;
  }
  RunResult v = Admin({"--version"});
  EXPECT_EQ(v.exitCode, 0);
  // Starts from a std::string because two character literals cannot be joined with +.
  EXPECT_EQ(v.out, std::string("fwadmin (FileWard) ") + FILEWARD_VERSION + "\n");
  EXPECT_EQ(v.err, "");
  EXPECT_NE(Admin({"--help"}).out.find("  relocate  "), std::string::npos);
  // Short options take attached values; a bad order is a usage error.
  TempDir d;
  // The 3 is attached to -n without a blank and has to come back as "(3 nodes)" in the first line
  // of output.
  EXPECT_EQ(Admin({"init", "-n3", d.path() + "/three"}).out.rfind(
                "Installation created in " + d.path() + "/three (3 nodes).\n", 0),
            0u);
  RunResult bad = Admin({"list", "--sort", "size"});
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_EQ(bad.err, "fwadmin: list: invalid order 'size' (name or date)\nfwadmin: try 'fwadmin list --help'\n");
}

// The manual page and doc/fwadmin-json.md name every option that a
// command's help shows, under that command.
TEST_F(FwadminInterface, TheManualAndTheCommandTableMatchTheHelp) {
  // Both documents are read from the source tree when the test runs, so FW_SOURCE_DIR must still
  // exist then.
  const std::string man = ReadFileBytes(std::string(FW_SOURCE_DIR) + "/doc/fwadmin.1");
  const std::string table = ReadFileBytes(std::string(FW_SOURCE_DIR) + "/doc/fwadmin-json.md");
  for (const char* command : {"init", "list", "check", "import", "export", "dupes", "sync", "files", "relocate",
                              "edit", "toss", "move", "purge"}) {
    SCOPED_TRACE(command);
    const std::string help = Admin({command, "--help"}).out;
    // Finds a section by how its heading begins. That is enough because no name in the list above
    // is the start of another; a new command has to keep to this.
    const size_t section = man.find(std::string(".SS \"") + command);
    ASSERT_NE(section, std::string::npos);
    // The search for the next heading starts three characters on, past this section's own ".SS".
    // For the last section find gives npos, and the huge length that results makes substr run to
    // the end of the page.
    const std::string own = man.substr(section, man.find(".SS", section + 3) - section);
    const size_t row = table.find(std::string("| `") + command);
    ASSERT_NE(row, std::string::npos);
    const std::string tableRow = table.substr(row, table.find('\n', row) - row);
    std::set<std::string> options;
    // Needs a letter at the end as well as at the start, so a hyphen or punctuation after an
    // option is left out: "--by," gives "--by".
    const std::regex option("--[a-z][a-z-]*[a-z]");
    for (auto it = std::sregex_iterator(help.begin(), help.end(), option); it != std::sregex_iterator(); ++it)
      options.insert(it->str());
    // Common to the commands, so neither document has to repeat it for each one.
    options.erase("--help");
    // Guards against an empty help text, with which the loop below would check nothing and pass.
    EXPECT_FALSE(options.empty());
    for (const std::string& o : options) {
      std::string roff = o;
      // Puts a backslash before each hyphen, as the manual's source writes them: "--by" becomes
      // "\-\-by". The step of 2 passes the new backslash and its hyphen; a smaller one would find
      // the same hyphen again and never end.
      for (size_t at = 0; (at = roff.find('-', at)) != std::string::npos; at += 2) roff.insert(at, "\\");
      EXPECT_NE(own.find(roff), std::string::npos) << o << " is not in the manual's section";
      EXPECT_NE(tableRow.find(o), std::string::npos) << o << " is not in the command table";
    }
  }
}

// A reader that closes the pipe early ends fwadmin without a word, with
// the status of a program that SIGPIPE ended.
TEST_F(FwadminInterface, AReaderThatClosesThePipeEndsTheRunQuietly) {
  // Makes the output long enough that fwadmin is still writing when head has gone. A short listing
  // would fit into the pipe, and fwadmin could finish normally with 0 before noticing.
  for (int i = 0; i < 1500; ++i)
    WriteFileBytes(FilesPath("GAMES") + "F" + std::to_string(i) + ".ZIP", "x");
  ASSERT_EQ(Fw({"GAMES", "A", "F*.ZIP"}).exitCode, 0);
  for (const char* args : {"list", "list --long", "list --json", "export --json GAMES"}) {
    SCOPED_TRACE(args);
    // "$0" is the program's path, handed over as the word after the script, so it needs no quoting
    // of its own. Only fwadmin's standard error goes to err.txt, and the pipeline's output goes to
    // first.txt, which leaves the echoed status alone on standard output.
    const std::string script = "\"$0\" " + std::string(args) +
                               " 2>err.txt | head -1 >first.txt; echo \"${PIPESTATUS[0]}\"";
    // Needs bash and not sh, since PIPESTATUS, which gives the status of the first program in the
    // pipeline and not of head, is not in a plain POSIX shell.
    RunResult r = RunProgram("/bin/bash", {"-c", script, FwadminBinary()}, {"VTBBS="}, root);
    // 141 is 128 + 13, the shell's way of reporting a program ended by signal 13, SIGPIPE.
    EXPECT_EQ(r.out, "141\n") << r.err;
    EXPECT_EQ(ReadFileBytes(root + "/err.txt"), "");
    const std::string first = ReadFileBytes(root + "/first.txt");
    EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 1) << first;
  }
}

// Sets up one row for each flag, protected and offline, beside rows without any, then takes the
// column positions from the header so that the test does not depend on fixed widths.
TEST_F(FwadminInterface, TheListingIsAnAlignedTableWithAHeaderRow) {
  ASSERT_EQ(Fw({"GAMES", "P", "GAME1.ZIP", "\"pw\""}).exitCode, 0);
  ASSERT_EQ(Fw({"GAMES", "A", "GHOST.ZIP", "\"Not on disk\""}).exitCode, 0);  // offline
  RunResult r = Admin({"list", "GAMES"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> lines;
  // Collects only text that ends in a line feed; a last line without one would be missing and show
  // up in the count below.
  for (size_t at = 0, nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(r.out.substr(at, nl - at));
  // The area line, the header, the three sample entries and GHOST.ZIP.
  ASSERT_EQ(lines.size(), 6u) << r.out;
  EXPECT_EQ(lines[0], "Area GAMES: 4 entries");
  const std::string& header = lines[1];
  const size_t desc = header.find("DESCRIPTION");
  const size_t flags = header.find("FLAGS");
  ASSERT_NE(desc, std::string::npos);
  EXPECT_NE(header.find("BYTES>="), std::string::npos) << header;
  std::map<std::string, std::string> rows;
  for (size_t i = 2; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    // The name starts in column 2 and runs to the next blank. In a row for GAME1.ZIP that blank is
    // at 11, so 11 - 2 = 9 characters are taken as the key.
    rows[l.substr(2, l.find(' ', 2) - 2)] = l;
    // Every row's flags and description start under their headings.
    EXPECT_EQ(l.find(' ', flags - 1), flags - 1) << l;
    EXPECT_NE(l[flags], ' ') << l;
    EXPECT_EQ(l[desc - 1], ' ') << l;
    EXPECT_NE(l[desc], ' ') << l;
  }
  // Two fixed places: P for a password, then O for offline, with a hyphen where the flag does not
  // apply.
  EXPECT_EQ(rows["GAME1.ZIP"].substr(flags, 2), "P-");
  EXPECT_EQ(rows["GHOST.ZIP"].substr(flags, 2), "-O");
  EXPECT_EQ(rows["GAME2.ZIP"].substr(flags, 2), "--");
  EXPECT_EQ(rows["GHOST.ZIP"].substr(desc), "Not on disk");
  // The size column is the stored blocks times 128, right-aligned.
  const std::string game2 = rows["GAME2.ZIP"];
  const int32_t blocks = FileImage(EntryFile("GAMES")).record(FileImage(EntryFile("GAMES")).find("GAME2.ZIP")).entry().blocks();
  // "BYTES>=" is 7 characters long, so this is the column just past the heading, where a
  // right-aligned number must end.
  const size_t bytesEnd = header.find("BYTES>=") + 7;
  // Widened to 64 bits before multiplying, so a large block count cannot overflow. With 10 blocks
  // the text would be "1280", expected in the four columns before bytesEnd.
  const std::string size = std::to_string(int64_t(blocks) * 128);
  EXPECT_EQ(game2.substr(bytesEnd - size.size(), size.size()), size) << game2;

  const std::string byName = Admin({"list", "--sort", "name", "GAMES"}).out;
  EXPECT_EQ(byName, Admin({"list", "--by-name", "GAMES"}).out);
  EXPECT_LT(byName.find("GAME1.ZIP"), byName.find("GAME2.ZIP"));
  EXPECT_LT(byName.find("GAME2.ZIP"), byName.find("GHOST.ZIP"));
  // Nothing has changed since the first listing, so equal output shows that date is the order used
  // when none is given.
  EXPECT_EQ(Admin({"list", "--sort=date", "GAMES"}).out, r.out);
}

// Maps each regular file's full path to its contents, so added, removed and altered files all make
// two snapshots differ. Folders and file times do not count. As the keys are full paths, only
// snapshots of the same root can be compared.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) files[e.path().string()] = ReadFileBytes(e.path().string());
  return files;
}

// After cp -r, both programs name the stored paths that lie outside the
// copy; relocate points them inside it, and the original is never touched.
TEST_F(FwadminInterface, ACopiedInstallationIsNamedAndRelocated) {
  const std::string copy = dir.path() + "/copy";
  // Copies the files byte for byte, so the copy's records still hold paths that lead into the
  // original. That is the state the rest of the test starts from.
  fs::copy(root, copy, fs::copy_options::recursive);
  RunResult checked = Admin({"check", "--home", copy}, "/");
  // Paths that lie outside the home are only warnings, so the exit code stays 0.
  EXPECT_EQ(checked.exitCode, 0);
  for (const std::string& path : {root + "/", root + "/areas/GAMES/", root + "/files/UTILS/"})
    EXPECT_NE(checked.err.find(" " + path + " lies outside the home " + copy + "/"), std::string::npos)
        << path << "\n" << checked.err;
  const json doc = json::parse(Admin({"list", "--json", "--home", copy}, "/").out);
  EXPECT_EQ(doc["warnings"].size(), 4u);  // the data path and three directory paths

  // fileward refuses to use the original's data files from the copy.
  const auto original1 = Snapshot(root);
  RunResult fw = RunProgram(FilewardBinary(), {"GAMES", "D", "GAME1.ZIP"}, {"VTBBS="}, copy);
  EXPECT_EQ(fw.exitCode, 1);
  EXPECT_NE(fw.err.find("fileward: CONFIG.VT2: the data path " + root + "/ leads into another installation"),
            std::string::npos)
      << fw.err;
  // Compared with == inside EXPECT_TRUE, so that a failure does not print the contents of whole
  // data files.
  EXPECT_TRUE(Snapshot(root) == original1);
  // From here on nothing may touch the original.
  const auto original2 = Snapshot(root);

  const auto before = Snapshot(copy);
  RunResult dry = Admin({"relocate", "--dry-run"}, copy);
  EXPECT_EQ(dry.exitCode, 0) << dry.err;
  EXPECT_NE(dry.out.find("the data path " + root + "/ would become " + copy + "/\n"), std::string::npos)
      << dry.out;
  // The data path, plus a directory path and a files path for each of the three areas: 1 + 3 + 3 =
  // 7.
  EXPECT_NE(dry.out.find("7 path(s) would change\n"), std::string::npos) << dry.out;
  // The dry run must leave the copy as it was; the real run below then has to report the same 7
  // paths as changed.
  EXPECT_TRUE(Snapshot(copy) == before);

  RunResult moved = Admin({"relocate", "--home", copy}, "/");
  EXPECT_EQ(moved.exitCode, 0) << moved.err;
  EXPECT_NE(moved.out.find("area UTILS's files path " + root + "/files/UTILS/ -> " + copy +
                           "/files/UTILS/\n"),
            std::string::npos)
      << moved.out;
  EXPECT_NE(moved.out.find("7 path(s) changed\n"), std::string::npos) << moved.out;
  EXPECT_TRUE(Snapshot(root) == original2);

  // With the paths now inside the copy, the same check that warned before has to leave standard
  // error empty.
  RunResult again = Admin({"check", "--home", copy}, "/");
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_EQ(again.err, "");
  EXPECT_NE(again.out.find(copy + "/FILEDIR.VT2: ok (3 areas)"), std::string::npos) << again.out;
  RunResult used = RunProgram(FilewardBinary(), {"GAMES", "D", "GAME1.ZIP"}, {"VTBBS="}, copy);
  EXPECT_EQ(used.err, "");
  EXPECT_TRUE(Snapshot(root) == original2);
  const std::string copied = copy + "/areas/GAMES/GAMES.VT2";
  // find gives the record number that record takes. A count of 1 shows that the run after relocate
  // reached the copy's own file, and that the refused run earlier added nothing to it.
  EXPECT_EQ(FileImage(copied).record(FileImage(copied).find("GAME1.ZIP")).entry().downloads(), 1u);
  // A second relocate finds nothing left to do and says so, which makes it harmless to run again.
  EXPECT_EQ(Admin({"relocate"}, copy).out, "Nothing to change: the stored paths lie inside " + copy + "/.\n");
}

// A home whose paths would not fit the stored fields: nothing is written.
TEST_F(FwadminInterface, RelocateWritesNothingWhenANewPathDoesNotFit) {
  // The 40 extra characters make the new home longer than the data path field can hold, although
  // the folder itself is valid on disk.
  const std::string deep = dir.path() + "/" + std::string(40, 'd');
  fs::copy(root, deep, fs::copy_options::recursive);
  const auto before = Snapshot(deep);
  RunResult r = Admin({"relocate"}, deep);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.out, "");
  // The limit is taken from the layout's constant, so the expected message follows if the field's
  // size changes.
  EXPECT_NE(r.err.find("more than the " + std::to_string(ConfigView::kDataPathCap) +
                       " its field holds; nothing was written"),
            std::string::npos)
      << r.err;
  // Compares the whole tree, so a relocate that wrote some paths before meeting the one that is
  // too long would fail here.
  EXPECT_TRUE(Snapshot(deep) == before);
}

}  // namespace
}  // namespace fw::test
