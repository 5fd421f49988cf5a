// The text an editor gets for an entry and how it is read back: UTF-8 out,
// code page 437 in, and every refusal naming its line.
#include "admin/edit.h"

#include <gtest/gtest.h>

namespace fw::admin {
namespace {

// What goes out and comes back must be the same bytes, so opening an entry and saving it untouched
// changes nothing.
TEST(EditText, RoundTripsCodePage437ThroughUtf8) {
  // 0x81 u-umlaut, 0xAB one half, 0xB0 light shade, 0xE1 sharp s.
  const std::string shortText = "Gr\x81" "\xE1" "e \xAB";
  // An empty line inside the text and leading blanks have to survive; only blanks and empty lines
  // at an end may be dropped.
  const std::vector<std::string> lines = {"line \xB0", "", "  indented"};
  const std::string text = EditFileText(shortText, lines);
  EXPECT_EQ(text, "Grüße ½\n\nline ░\n\n  indented\n");
  EditedText back;
  std::string error;
  // The limits are 40 characters for the short description, 255 for one long line and 1000 long
  // lines.
  ASSERT_TRUE(ParseEditedText(text, 40, 255, 1000, back, error)) << error;
  EXPECT_EQ(back.shortText, shortText);
  EXPECT_EQ(back.longLines, lines);
}

// The empty line after the short description is optional on reading, and an empty file is a valid
// answer that clears both texts.
TEST(EditText, ReadsEditedFilesInTheirUsualShapes) {
  const struct {
    const char* what;
    std::string text;
    std::string shortText;
    std::vector<std::string> longLines;
  } cases[] = {
      {"CR LF, trailing blanks and lines dropped", "Short  \r\n\r\nOne\r\nTwo \r\n\r\n\r\n", "Short", {"One", "Two"}},
      {"no separator line", "Short\nOne\n", "Short", {"One"}},
      {"no final line end", "Short\n\nOne", "Short", {"One"}},
      {"only a short description", "Short\n", "Short", {}},
      {"everything removed", "", "", {}},
      {"a tab is a blank", "A\tB\n", "A B", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EditedText back;
    std::string error;
    ASSERT_TRUE(ParseEditedText(c.text, 40, 255, 1000, back, error)) << error;
    EXPECT_EQ(back.shortText, c.shortText);
    EXPECT_EQ(back.longLines, c.longLines);
  }
}

TEST(EditText, RefusesWithTheLineNumberAndNeverCuts) {
  std::string many = "S\n\n";
  for (int i = 0; i < 4; ++i) many += "x\n";
  const struct {
    const char* what;
    std::string text;
    const char* error;
  } cases[] = {
      {"short too long", std::string(41, 'a') + "\n", "line 1: the short description has 41 characters"},
      {"long line too long", "S\n\nok\n" + std::string(256, 'b') + "\n", "line 4: 256 characters"},
      {"no code page 437 form", "S\n\nok\nsnow \xE2\x98\x83\n", "line 4: the character"},
      {"euro sign", "price \xE2\x82\xAC\n", "line 1: the character"},
      {"not UTF-8", "S\n\n\xFF\xFE\n", "line 3: not UTF-8"},
      {"cut sequence", "S\n\xC3", "line 2: not UTF-8"},
      {"control character", "S\n\nbell\x07\n", "line 3: a control character"},
      {"escape", "\x1b[31mred\n", "line 1: a control character"},
      {"too many lines", many, "line 6: a long description holds at most 3 lines"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EditedText back;
    std::string error;
    // The bound is 3 long lines here; the other cases have at most two, so each fails for its own
    // reason.
    EXPECT_FALSE(ParseEditedText(c.text, 40, 255, 3, back, error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace fw::admin
