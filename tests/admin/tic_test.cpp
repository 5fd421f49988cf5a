// The TIC parser: keywords case-blind, CR LF or LF, the values it needs
// checked, File never a path, control bytes removed, sizes bounded.
#include "admin/tic.h"

#include <gtest/gtest.h>

namespace fw::admin {
namespace {

// Area, File and Replaces values come out in upper case, while descriptions keep theirs.
TEST(TicParser, ReadsTheKeywordsCaseBlindWithEitherLineEnd) {
  for (const std::string eol : {"\r\n", "\n"}) {
    SCOPED_TRACE(eol == "\n" ? "LF" : "CR LF");
    // Only one blank after LDESC is the separator: "ldesc   indented" has three, so two stay as
    // indentation. The blanks before "Games" are all dropped. Path, Seenby and Pw are there to
    // show that lines with no field checked below do not make the parse fail.
    const std::string text = "area  Games" + eol + "FILE newgame.zip" + eol + "DeSc A new game" + eol +
                             "LDESC First line" + eol + "ldesc   indented" + eol + "Crc 0a1B2c3D" + eol +
                             "Size 1234" + eol + "Replaces NEWGAME?.ZIP" + eol + "Replaces old*.*" + eol +
                             "Origin 1:2/3" + eol + "From 1:2/4" + eol + "Path 1:2/3 1234567890" + eol +
                             "Seenby 1:2/4" + eol + "Pw secret" + eol;
    Tic tic;
    std::string error;
    ASSERT_TRUE(ParseTic(text, tic, error)) << error;
    EXPECT_EQ(tic.area, "GAMES");
    EXPECT_EQ(tic.file, "NEWGAME.ZIP");
    ASSERT_TRUE(tic.desc);
    EXPECT_EQ(*tic.desc, "A new game");
    EXPECT_EQ(tic.ldesc, (std::vector<std::string>{"First line", "  indented"}));
    EXPECT_EQ(tic.crc, 0x0A1B2C3Du);
    EXPECT_EQ(tic.size, 1234);
    // A repeated Replaces adds to the list in file order, and the wildcards are kept for matching.
    EXPECT_EQ(tic.replaces, (std::vector<std::string>{"NEWGAME?.ZIP", "OLD*.*"}));
    EXPECT_EQ(tic.origin, "1:2/3");
    EXPECT_EQ(tic.from, "1:2/4");
  }
}

// A refusal has to name its cause, so each text breaks one rule and the error is searched for the
// words belonging to it.
TEST(TicParser, RefusesWhatCannotBeTossed) {
  // Area and Crc are already valid here, so a case built on this fails on the line it adds. "crc
  // too long" adds a second Crc of nine digits, one more than 32 bits can hold, and is refused
  // although the first was good.
  const std::string ok = "Area GAMES\nCrc 1234ABCD\n";
  const struct {
    const char* what;
    std::string text;
    const char* error;
  } cases[] = {
      {"no area", "File A.ZIP\nCrc 1\n", "names no Area"},
      {"no file", "Area GAMES\nCrc 1\n", "names no File"},
      {"no crc", "Area GAMES\nFile A.ZIP\n", "has no Crc"},
      {"crc not hex", ok + "File A.ZIP\nCrc 12G4\n", "not a hexadecimal CRC-32"},
      {"crc too long", ok + "File A.ZIP\nCrc 123456789\n", "not a hexadecimal CRC-32"},
      {"size not a number", ok + "File A.ZIP\nSize -5\n", "not a number of bytes"},
      {"unix folder", ok + "File ../A.ZIP\n", "has a folder part"},
      {"dos folder", ok + "File C:\\BBS\\A.ZIP\n", "has a folder part"},
      {"absolute", ok + "File /etc/passwd\n", "has a folder part"},
      {"long name", ok + "File a-long-name.zip\n", "not an 8.3 name"},
      {"dot dot", ok + "File ..\n", "not an 8.3 name"},
      {"blank inside", ok + "File A B.ZIP\n", "not an 8.3 name"},
      {"binary", ok + "File A.ZIP\n" + std::string(1, '\0'), "binary bytes"},
      {"too large", ok + "File A.ZIP\n" + std::string(kTicCap, 'x'), "larger than"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Tic tic;
    std::string error;
    EXPECT_FALSE(ParseTic(c.text, tic, error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

TEST(TicParser, KeepsNoControlBytesAndBoundsLinesAndReplaces) {
  // The colour sequence goes as a whole, not just its ESC, or "[31m" would stay in the text. The
  // tab becomes a blank, since dropping it would join "tab" and "here".
  std::string text = "Area GAMES\nFile A.ZIP\nCrc 1\nDesc Red\x1b[31m text\x07 here\n"
                     "LDesc tab\there\x01\nReplaces ../X.ZIP\nReplaces A\x1b" "B.ZIP\n";
  text += "LDesc " + std::string(3000, 'y') + "\n";
  // Three names more than the bound, all valid, so the list must stop exactly at kTicReplacesMax
  // without failing the parse.
  for (size_t i = 0; i < kTicReplacesMax + 3; ++i) text += "Replaces R" + std::to_string(i) + ".ZIP\n";
  Tic tic;
  std::string error;
  ASSERT_TRUE(ParseTic(text, tic, error)) << error;
  ASSERT_TRUE(tic.desc);
  EXPECT_EQ(*tic.desc, "Red text here");
  ASSERT_EQ(tic.ldesc.size(), 2u);
  EXPECT_EQ(tic.ldesc[0], "tab here");
  EXPECT_EQ(tic.ldesc[1].size(), kTicLineCap - 6);  // the line is cut, "LDesc " included
  EXPECT_EQ(tic.replaces.size(), kTicReplacesMax);
  for (const std::string& r : tic.replaces) EXPECT_EQ(r.find('/'), std::string::npos);
  // Notes are held to the same rule as the fields. The cast matters where char is signed: a byte
  // from 0x80 up would be negative and count as below 0x20.
  for (const std::string& s : tic.notes)
    for (char c : s) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20) << s;
  // The passed-over Replaces and the cut line are noted.
  EXPECT_GE(tic.notes.size(), 4u);
}

TEST(TicParser, ManyLinesAreReadOnlyUpToTheBound) {
  std::string text = "Area GAMES\nFile A.ZIP\nCrc 1\n";
  // With the three lines above, these already pass kTicLinesMax, so the Desc that follows lies
  // beyond the bound. The file is still accepted, only without a description.
  for (size_t i = 0; i < kTicLinesMax; ++i) text += "Path 1:2/3\n";
  text += "Desc Too late\n";
  Tic tic;
  std::string error;
  ASSERT_TRUE(ParseTic(text, tic, error)) << error;
  EXPECT_FALSE(tic.desc);
}

}  // namespace
}  // namespace fw::admin
