// fwadmin sync: the entries of the matching areas brought in step with
// their files folders.
#pragma once

#include <string>
#include <vector>

namespace fw::admin {

// Runs the command on the arguments after its name; returns the exit code.
int SyncCommand(const std::vector<std::string>& args);

}  // namespace fw::admin
