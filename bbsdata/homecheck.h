// Whether the paths stored in the data files lead into this installation,
// and whether a home path fits its field.
#pragma once

#include <string>
#include <string_view>

namespace fw {

// The home field holds 60 characters, its closing separator included.
constexpr size_t kHomePathCap = 60;

// Whether `home` (a DOS or host path; empty = the current directory) fits
// the home field with the separator that closes it. A home that does not
// fit cannot be cut: its first 60 characters name another folder.
bool HomePathFits(std::string_view home);
// The line that refuses such a home; `source` says where it came from
// ("VTBBS", "--home").
std::string HomePathRefusal(std::string_view source, std::string_view home);

// The host folder of the installation that `storedPath` (a DOS or host path
// stored in the data files) leads into when that is not the one at
// `homeDir` (a DOS or host path; empty = the current directory): the first
// folder from the path up that holds a CONFIG.VT2, unless the home is met
// first. Resolved as a run reaches it (VTBBS_DRIVE_X, case-blind names,
// symbolic links). Empty when the path leads into the home, into no
// installation at all, or names a drive that is not mapped. A copy of an
// installation whose paths still name the original gives the original.
std::string OtherInstallationOf(const std::string& storedPath, const std::string& homeDir);

// The line that refuses to change `what` (its stored path `storedPath`
// leads into the installation at `other`), for `program` ("fileward").
std::string OtherInstallationRefusal(const std::string& what, const std::string& storedPath,
                                     const std::string& other, const std::string& homeDir);

}  // namespace fw
