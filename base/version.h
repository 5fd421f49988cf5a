// The version of FileWard's two programs (`fileward --version`,
// `fwadmin --version`), set once by the project's VERSION in CMakeLists.txt.
#pragma once

#include <string_view>

namespace fw {

std::string_view FileWardVersion();

}  // namespace fw
