// The BBS's text is code page 437; JSON output needs UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace fw {

// Each byte as its code page 437 character in UTF-8. Bytes below 32 and 127
// stay as they are (JSON writers escape them).
std::string Cp437ToUtf8(std::string_view bytes);

}  // namespace fw
