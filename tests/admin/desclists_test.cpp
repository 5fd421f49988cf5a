// Description texts and lists: cleaning of a description member, the
// short and long description cut from it, and the two list formats.
#include <gtest/gtest.h>

#include "admin/desclists.h"

namespace fw::admin {
namespace {

using Lines = std::vector<std::string>;

// Builds the trailer of a text file: a record of 128 bytes (7 + 121), with a comment block of 69
// (5 + 64) in front if there is a comment. "a note" thus gives 197 bytes. The comment may be at
// most 64 bytes long, or the padding length would wrap.
std::string Sauce(const std::string& comment) {
  std::string s;
  if (!comment.empty()) s += "COMNT" + comment + std::string(64 - comment.size(), ' ');
  std::string rec = "SAUCE00" + std::string(121, ' ');
  // Byte 104 holds the number of comment lines. A reader needs it to know how far in front of the
  // record the comment begins.
  rec[104] = comment.empty() ? 0 : 1;
  return s + rec;
}

// The flag ansi says whether the text came from an .ANS file, but sequences are removed either
// way. A line end after the last line adds no empty line, while two in a row inside the text do.
// Some literals are split because the next letter is a hex digit, and the last case gives its
// length of 9 because it contains a zero byte.
TEST(DescriptionText, CleaningTable) {
  struct Case {
    const char* what;
    std::string bytes;
    bool ansi;
    Lines lines;
  };
  const Case cases[] = {
      {"CR LF", "one\r\ntwo\r\n", false, {"one", "two"}},
      {"LF", "one\ntwo", false, {"one", "two"}},
      {"CR", "one\rtwo\r", false, {"one", "two"}},
      {"mixed, empty lines kept", "a\r\n\nb\r\rc", false, {"a", "", "b", "", "c"}},
      {"^Z ends the text", "one\r\n\x1Atwo\r\n", false, {"one"}},
      {"SAUCE after ^Z", "one\r\n\x1A" + Sauce(""), false, {"one"}},
      {"SAUCE with a comment, no ^Z", "one\r\ntwo" + Sauce("a note"), false, {"one", "two"}},
      {"code page bytes kept, TAB a blank", "\xC9\xCD\xBB  x \t\x80\x9F\xFF\r\n", false,
       {"\xC9\xCD\xBB  x  \x80\x9F\xFF"}},
      {"ANSI removed from .ANS", "\x1B[1;33mGold\x1B[0m\r\n\x1B[2Jx", true, {"Gold", "x"}},
      {"ANSI removed from every source", "\x1B[1mB", false, {"B"}},
      {"unfinished sequence dropped", "a\x1B[1;3", true, {"a"}},
      {"CSI with intermediates", "a\x1B[?25h\x1B[ qb", false, {"ab"}},
      {"OSC ended by BEL", "a\x1B]0;title\x07" "b", false, {"ab"}},
      {"OSC ended by ESC \\", "a\x1B]8;;http://x\x1B\\b", false, {"ab"}},
      {"OSC without its end stops at the line end", "a\x1B]0;t\r\nb", false, {"a", "b"}},
      {"DCS string", "a\x1BPq#0\x1B\\b", false, {"ab"}},
      {"two-byte ESC sequences", "a\x1B" "7b\x1B(Bc\x1B", false, {"abc"}},
      {"C0 bytes and DEL removed", std::string("a\x01\x07\x08\x0B\x0C\x7F\x00z", 9), false, {"az"}},
  };
  for (const Case& c : cases) EXPECT_EQ(DescriptionTextLines(c.bytes, c.ansi), c.lines) << c.what;
}

TEST(DescriptionText, ShortAndLongDescription) {
  // Blank lines in front are skipped, the first line with text is trimmed and becomes the short
  // text, and the rest is the long one. Empty lines between long lines stay; those at the end go.
  Description d = SplitDescription({"", "   ", "  Space Blaster 2000  ", "line 1", "", "line 3", "", "  "});
  ASSERT_TRUE(d.present);
  EXPECT_EQ(d.shortText, "Space Blaster 2000");
  EXPECT_EQ(d.longLines, (Lines{"line 1", "", "line 3"}));

  EXPECT_FALSE(SplitDescription({"", " \t "}).present);

  // Goes over all three limits at once: 50 characters for a short text of 40, 1200 lines for 1000,
  // and 300 characters for lines of 255. The letters change from line to line, so a wrong line
  // would be noticed.
  Lines many = {std::string(50, 'S')};
  for (int i = 0; i < 1200; ++i) many.push_back(std::string(300, char('a' + i % 26)));
  d = SplitDescription(many);
  EXPECT_EQ(d.shortText, std::string(40, 'S'));
  ASSERT_EQ(d.longLines.size(), 1000u);
  // The ten characters cut from the short text are dropped; they do not become the first long
  // line.
  EXPECT_EQ(d.longLines[0], std::string(255, 'a'));
  // 999 % 26 is 11, so the last line kept consists of the letter l. The lines cut are those at the
  // end.
  EXPECT_EQ(d.longLines[999], std::string(255, char('a' + 999 % 26)));
}

TEST(DescriptionLists, FilesBbsRules) {
  const std::string list =
      "  Comment in front of the entries\r\n"
      "-------- Games --------\r\n"
      "GAME1.ZIP   The first game\r\n"
      "            | with a bar line\r\n"
      "            +plus line\r\n"
      "\t\tindented line\r\n"
      "            |   kept indent\r\n"
      "game2.zip\tLower-case name\n"
      "-- a separator ends an entry\n"
      "   not a continuation of GAME2\n"
      "NODESC.TXT\n"
      "GAME1.ZIP   a second entry of the name is ignored\n";
  std::map<std::string, Lines> out;
  std::string error;
  ASSERT_TRUE(ParseDescriptionList(list, ListKind::kFilesBbs, out, error)) << error;
  // The comment, the separators and the indented line after a separator make no entry, and the
  // second GAME1.ZIP does not replace the first. The size is checked before the lookups because
  // out[...] would add a missing name.
  EXPECT_EQ(out.size(), 3u);
  // A bar takes one blank after it away: three blanks after the bar leave two in "  kept indent".
  EXPECT_EQ(out["GAME1.ZIP"],
            (Lines{"The first game", "with a bar line", "plus line", "indented line", "  kept indent"}));
  EXPECT_EQ(out["GAME2.ZIP"], (Lines{"Lower-case name"}));
  // A name without a description is still an entry, with one empty line.
  EXPECT_EQ(out["NODESC.TXT"], (Lines{""}));
}

TEST(DescriptionLists, DescriptIonRules) {
  const std::string list =
      "readme.txt Read this first\r\n"
      "\"Long File Name.zip\" A long name\r\n"
      "tool.exe A tool\x04\x01\x02 data after ^D\r\n"
      "\"unclosed name\r\n";
  std::map<std::string, Lines> out;
  std::string error;
  ASSERT_TRUE(ParseDescriptionList(list, ListKind::kDescriptIon, out, error)) << error;
  // The line whose quote is never closed is left out without failing the list.
  EXPECT_EQ(out.size(), 3u);
  EXPECT_EQ(out["README.TXT"], (Lines{"Read this first"}));
  EXPECT_EQ(out["LONG FILE NAME.ZIP"], (Lines{"A long name"}));
  // ^D ends the description, so the control bytes behind it do not count as binary.
  EXPECT_EQ(out["TOOL.EXE"], (Lines{"A tool"}));
}

TEST(DescriptionLists, BinaryBytesRejectTheList) {
  const struct {
    std::string bytes;
    ListKind kind;
  } cases[] = {
      {"A.ZIP ok\r\nB.ZIP \x01\x02\x03", ListKind::kFilesBbs},
      {std::string("A.ZIP \0 x", 9), ListKind::kFilesBbs},
      {"a.zip x\x04y", ListKind::kFilesBbs},  // ^D belongs to DESCRIPT.ION only
      {"a.zip \x07", ListKind::kDescriptIon},
  };
  for (const auto& c : cases) {
    std::map<std::string, Lines> out;
    std::string error;
    EXPECT_FALSE(ParseDescriptionList(c.bytes, c.kind, out, error));
    // The reason is checked too, so that a list refused for some other fault does not pass.
    EXPECT_NE(error.find("binary"), std::string::npos);
  }
  // Binary bytes after a ^Z are past the end of the text.
  std::map<std::string, Lines> out;
  std::string error;
  EXPECT_TRUE(ParseDescriptionList("A.ZIP ok\r\n\x1A\x01\x02", ListKind::kFilesBbs, out, error));
}

TEST(DescriptionLists, WrittenListsReadBack) {
  // The long lines are chosen to look like list syntax: an empty line, an indented one, and ones
  // that begin with a bar or a plus. The writer must mark them so that the reader takes nothing of
  // the text away.
  const std::vector<DescribedFile> entries = {
      {"GAME1.ZIP", "The first game", {"line one", "", "  indented", "| bar", "+plus"}},
      {"README.TXT", "Read me", {}},
      {"\xC9X.ZIP", "\xB0\xB1\xB2 shaded", {"\xDB block"}},
  };
  std::map<std::string, Lines> out;
  std::string error;
  ASSERT_TRUE(ParseDescriptionList(WriteDescriptionList(entries, ListKind::kFilesBbs),
                                   ListKind::kFilesBbs, out, error));
  for (const DescribedFile& e : entries) {
    Description d = SplitDescription(out[e.name]);
    EXPECT_EQ(d.shortText, e.shortText) << e.name;
    EXPECT_EQ(d.longLines, e.longLines) << e.name;
  }
  // Emptied so that results of the first format cannot pass for those of the second.
  out.clear();
  ASSERT_TRUE(ParseDescriptionList(WriteDescriptionList(entries, ListKind::kDescriptIon),
                                   ListKind::kDescriptIon, out, error));
  // DESCRIPT.ION carries one line for each file, so only the short text comes back and the long
  // lines are not written.
  for (const DescribedFile& e : entries) EXPECT_EQ(out[e.name], Lines{e.shortText}) << e.name;
}

}  // namespace
}  // namespace fw::admin
