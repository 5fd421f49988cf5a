// Turning the host's argument vector into the words of a DOS command line.
// Design: doc/architecture.md ("One run, end to end").
#pragma once

#include <string>
#include <vector>

namespace fw {

// The shell has already grouped quoted words and removed the quotes. An
// argument from the third on that holds blanks (or is empty) was quoted, so
// it is given back as the quoted words the scan expects:
// `Great new game` becomes `"Great`, `new`, `game"`; an empty one `""`.
std::vector<std::string> SplitHostArguments(int argc, char** argv);
std::vector<std::string> SplitHostArguments(const std::vector<std::string>& args);

}  // namespace fw
