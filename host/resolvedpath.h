// The folder a stored path leads to, as the kernel resolves it.
#pragma once

#include <string>

namespace fw {

// The absolute host form of a DOS or host path as a run reaches it: DOS
// drives through VTBBS_DRIVE_X, components matched case-blind, relative to
// the current directory, and the symbolic links of its existing part
// followed; no trailing '/' (except "/" itself). Empty when the path names
// a drive that is not mapped.
// The last few answers are kept for the run (a link made or removed later
// in the same process is seen after ForgetResolvedPaths).
std::string ResolvedHostPath(const std::string& path);
void ForgetResolvedPaths();

// Whether a host folder holds a plain file of this name spelled as given,
// in upper or in lower case; unlike a DOS search it never reads the
// folder (a files folder may hold tens of thousands of names).
bool HoldsFileSpelled(const std::string& hostFolder, const std::string& name);

}  // namespace fw
