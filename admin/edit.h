// The text of an entry's descriptions as fwadmin edit hands it to an
// editor: the short description, a blank line, the long description's
// lines, in UTF-8; and the same read back as code page 437.
#pragma once

#include <string>
#include <vector>

namespace fw::admin {

struct EditedText {
  std::string shortText;               // code page 437
  std::vector<std::string> longLines;  // code page 437
};

// The editor's file of an entry's stored (code page 437) descriptions.
std::string EditFileText(const std::string& shortText, const std::vector<std::string>& longLines);

// Reads an edited file back: line 1 is the short description (at most
// `shortCap` characters), a blank line 2 is the separator, the lines after
// it are the long description (at most `longCap` characters each and
// `linesMax` lines; trailing blank lines dropped). CR LF or LF; a TAB is a
// blank. False with `error` naming the line when a line is too long, holds
// a character that code page 437 has no form for, is not UTF-8, or holds a
// control character.
bool ParseEditedText(const std::string& bytes, size_t shortCap, size_t longCap, size_t linesMax,
                     EditedText& out, std::string& error);

}  // namespace fw::admin
