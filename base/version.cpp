/*
 * Returns the version text set by the build, which compilation requires.
 */
#include "base/version.h"

#ifndef FILEWARD_VERSION
#error "FILEWARD_VERSION is set by base/CMakeLists.txt"
#endif

namespace fw {

std::string_view FileWardVersion() { return FILEWARD_VERSION; }

}  // namespace fw
