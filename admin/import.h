// fwadmin import, export and dupes: descriptions taken from the uploads
// themselves and from description lists, written back out as lists, and
// files listed in more than one entry.
#pragma once

#include <string>
#include <vector>

namespace fw::admin {

// Each runs one command on the arguments after its name and returns the
// exit code: 0 done, 1 failed, 2 bad usage.
int ImportCommand(const std::vector<std::string>& args);
int ExportCommand(const std::vector<std::string>& args);
int DupesCommand(const std::vector<std::string>& args);

}  // namespace fw::admin
