// fwadmin edit through the binary, with EDITOR set to a script: the text
// it is shown (UTF-8, in a private file), what it saves applied to the
// entry (code page 437), an unchanged file that changes nothing, the
// refusals that keep the edited text in the file they name, and a node
// that changes the entry while the editor runs (no lock is held then).
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "tests/e2e/e2e_support.h"

namespace fw::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class Edit : public Installation {
 protected:
  // Builds the installation with sample entries, which the tests edit without adding any first.
  // The temporary directory is the test's own, so whatever TmpEmpty finds in it was left by
  // fwadmin.
  void SetUp() override {
    admin::InstallOptions options;
    options.sampleEntries = true;
    Make(options);
    tmp = dir.path() + "/tmp";
    fs::create_directories(tmp);
  }
  // An editor script: `body` runs with the file as $1.
  std::string Editor(const std::string& body) {
    // Each script gets a new number, so a test can make several without overwriting one. With set
    // -e a failing command ends the script with an error, which fwadmin sees as a failed editor.
    const std::string path = dir.path() + "/editor" + std::to_string(++editors) + ".sh";
    WriteFileBytes(path, "#!/bin/sh\nset -e\n" + body + "\n");
    chmod(path.c_str(), 0755);
    return path;
  }
  // Runs fwadmin edit with the script as editor. With `visual` the script is in VISUAL and EDITOR
  // is the command false, so the edit works only if VISUAL is taken first. Otherwise VISUAL is
  // emptied, so that a value from the tester's own environment can't take over. FW and SIDE are
  // there for the scripts.
  RunResult Run(const std::string& editor, std::vector<std::string> args, bool visual = false) {
    args.insert(args.begin(), "edit");
    return RunProgram(FwadminBinary(), args,
                      {"VTBBS=", "TMPDIR=" + tmp, visual ? "VISUAL=" + editor : "VISUAL=",
                       visual ? "EDITOR=false" : "EDITOR=" + editor, "FW=" + FilewardBinary(),
                       "SIDE=" + dir.path() + "/side"},
                      root);
  }
  // Looks the entry up through fwadmin list, so the text comes back as UTF-8 and not as stored. If
  // the name is missing, the test is marked as failed and a null value is returned.
  json Entry(const std::string& name) {
    const RunResult r = RunProgram(FwadminBinary(), {"list", "GAMES", "--long", "--json"}, {"VTBBS="}, root);
    const json doc = json::parse(r.out, nullptr, false);
    for (const json& e : doc["areas"][0]["entries"])
      if (e["name"] == name) return e;
    ADD_FAILURE() << "no entry " << name;
    return json();
  }
  bool TmpEmpty() const { return fs::is_empty(tmp); }
  std::string tmp;
  int editors = 0;
};

TEST_F(Edit, ShowsTheEntryInAPrivateFileAndWritesBackWhatWasSaved) {
  // The script records what it was shown and how the file was kept, runs
  // a node's command beside it (no lock is held), then saves.
  const std::string editor = Editor(
      "cat \"$1\" > \"$SIDE.shown\"\n"
      "stat -c %a \"$1\" > \"$SIDE.modes\"; stat -c %a \"$(dirname \"$1\")\" >> \"$SIDE.modes\"\n"
      "\"$FW\" UTILS A UTIL1.ZIP '\"Added by a node\"' > /dev/null\n"
      "printf 'Größe ½ café\\n\\nFirst ░ line\\n   indented\\n\\n' > \"$1\"");
  const std::string before = Entry("GAME1.ZIP")["description"];
  // The names are in lower case on purpose; they must still find GAMES and GAME1.ZIP.
  const RunResult r = Run(editor, {"games", "game1.zip"}, true);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  // The short description, its line end and one empty line: nothing follows, as this entry has no
  // long description yet.
  EXPECT_EQ(ReadFileBytes(dir.path() + "/side.shown"), before + "\n\n");
  EXPECT_EQ(ReadFileBytes(dir.path() + "/side.modes"), "600\n700\n");
  const json e = Entry("GAME1.ZIP");
  EXPECT_EQ(e["description"], "Größe ½ café");
  // The blanks at the start of a line are kept, while the empty line at the end of the saved text
  // is dropped.
  EXPECT_EQ(e["longDescription"], json({"First ░ line", "   indented"}));
  EXPECT_TRUE(TmpEmpty()) << "the temporary file was not removed";
  const RunResult check = RunProgram(FwadminBinary(), {"check"}, {"VTBBS="}, root);
  EXPECT_EQ(check.exitCode, 0) << check.out;
  // Shown again: the stored code page 437 text as UTF-8, long lines too.
  const RunResult again = Run(Editor("cat \"$1\" > \"$SIDE.shown\""), {"GAMES", "GAME1.ZIP"});
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_EQ(ReadFileBytes(dir.path() + "/side.shown"), "Größe ½ café\n\nFirst ░ line\n   indented\n");
}

TEST_F(Edit, AnUnchangedFileOrAFailedEditorChangesNothing) {
  const std::string entries = ReadFileBytes(EntryFile("GAMES"));
  const std::string descs = ReadFileBytes(DescFile("GAMES"));
  // The first body leaves the file alone and the second fails. The third writes back only the
  // first line, without the empty one after it: the bytes differ but the entry they describe is
  // the same, so nothing may be written.
  for (const char* body : {"true", "exit 3", "printf '%s\\n' \"$(head -n 1 \"$1\")\" > \"$1\""}) {
    SCOPED_TRACE(body);
    const RunResult r = Run(Editor(body), {"GAMES", "GAME1.ZIP"});
    EXPECT_EQ(r.exitCode, std::string(body) == "exit 3" ? 1 : 0) << r.err;
    EXPECT_TRUE(ReadFileBytes(EntryFile("GAMES")) == entries);
    EXPECT_TRUE(ReadFileBytes(DescFile("GAMES")) == descs);
    EXPECT_TRUE(TmpEmpty());
  }
}

TEST_F(Edit, DryRunSaysWhatWouldChangeAndChangesNothing) {
  const std::string entries = ReadFileBytes(EntryFile("GAMES"));
  const RunResult r = Run(Editor("printf 'Would be new\\n' > \"$1\""), {"GAMES", "GAME1.ZIP", "--dry-run", "--json"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const json doc = json::parse(r.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << r.out;
  EXPECT_EQ(doc["action"], "would change");
  EXPECT_EQ(doc["after"]["description"], "Would be new");
  EXPECT_TRUE(ReadFileBytes(EntryFile("GAMES")) == entries);
  EXPECT_TRUE(TmpEmpty());
}

TEST_F(Edit, RefusesWhatTheFieldsCannotHoldAndKeepsTheText) {
  const struct {
    const char* what;
    std::string text;
    const char* error;
  } cases[] = {
      {"short too long", std::string(41, 'x') + "\n", "line 1: the short description has 41 characters"},
      {"long line too long", "Short\n\n" + std::string(256, 'y') + "\n", "line 3: 256 characters"},
      {"no code page 437 form", "Short\n\nok\nsnow \xE2\x98\x83\n", "line 4: the character"},
  };
  const std::string entries = ReadFileBytes(EntryFile("GAMES"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The text goes through a file of its own and cat, so no character in it needs quoting for the
    // shell.
    WriteFileBytes(dir.path() + "/text", c.text);
    const RunResult r = Run(Editor("cat \"" + dir.path() + "/text\" > \"$1\""), {"GAMES", "GAME2.ZIP", "--json"});
    EXPECT_EQ(r.exitCode, 1);
    const json doc = json::parse(r.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << r.out;
    EXPECT_EQ(doc["action"], "refused");
    EXPECT_NE(doc["reason"].get<std::string>().find(c.error), std::string::npos) << doc.dump();
    // Checked with ASSERT because the next line turns the value into a path, and that conversion
    // throws when it isn't a string.
    ASSERT_TRUE(doc["keptIn"].is_string());
    EXPECT_EQ(ReadFileBytes(doc["keptIn"]), c.text);
    EXPECT_TRUE(ReadFileBytes(EntryFile("GAMES")) == entries);
  }
}

TEST_F(Edit, AnEntryChangedByANodeMeanwhileIsLeftAndTheTextKept) {
  // The node's update runs inside the editor, after fwadmin has read the entry and before it
  // writes. The edit must therefore notice that the entry is no longer the one it showed.
  const std::string editor = Editor(
      "\"$FW\" GAMES U GAME1.ZIP '\"Changed by a node\"' > /dev/null\n"
      "printf 'My edit\\n' > \"$1\"");
  const RunResult r = Run(editor, {"GAMES", "GAME1.ZIP"});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("a node changed the entry while it was edited"), std::string::npos) << r.err;
  const size_t at = r.err.find("kept in ");
  ASSERT_NE(at, std::string::npos) << r.err;
  // Skips the 8 characters of "kept in " and takes the rest of that line as the path.
  std::string kept = r.err.substr(at + 8);
  kept = kept.substr(0, kept.find('\n'));
  EXPECT_EQ(ReadFileBytes(kept), "My edit\n");
  EXPECT_EQ(Entry("GAME1.ZIP")["description"], "Changed by a node");
}

TEST_F(Edit, RefusesAnEntryOrAreaThatIsNotThere) {
  const std::string editor = Editor("exit 0");
  // Exit code 2 stands for a request that can't be started: an unknown entry or area, a path in
  // place of a name, a missing argument or an editor that can't be run. A failed editor or a
  // refused text gives 1 instead.
  EXPECT_EQ(Run(editor, {"GAMES", "NOSUCH.ZIP"}).exitCode, 2);
  EXPECT_EQ(Run(editor, {"NOAREA", "GAME1.ZIP"}).exitCode, 2);
  EXPECT_EQ(Run(editor, {"GAMES", "../x"}).exitCode, 2);
  EXPECT_EQ(Run(editor, {"GAMES"}).exitCode, 2);
  EXPECT_EQ(Run("/no/such/editor", {"GAMES", "GAME1.ZIP"}).exitCode, 2);
  // Holds after the missing editor too, so no temporary file may stay behind when there is no
  // edited text to keep.
  EXPECT_TRUE(TmpEmpty());
}

}  // namespace
}  // namespace fw::test
