// fwadmin list and check: read-only looks at the file areas of an
// installation.
#pragma once

#include <string>

namespace fw::admin {

struct ListOptions {
  std::string areaPattern = "*";  // DirName-style pattern, upper-cased
  bool byName = false;            // tree order instead of the date list
  bool longDescriptions = false;
  bool json = false;  // one JSON document instead of the listing
  bool strict = false;  // check: findings about the files on disk count as problems
  std::string home;   // BBS home directory; empty: current directory, then VTBBS
};

// Prints the listing to standard output. Returns the exit code: 0, 1 when an
// area could not be read (said on standard error), 2 when there is no
// installation to list or the pattern matches no area. Never writes to any
// data file.
int ListEntries(const ListOptions& options);

// Checks the installation: the area file's tree, its index file, and for
// every matching area the entry file (tree, list, free chain, duplicate
// names), the description file (header, chains, free chain, shared and
// leaked blocks) and the files folder. Prints one block per file and one
// line per problem. Returns 0 when nothing is wrong, 1 when problems were
// found, 2 when the check could not be made.
int CheckEntries(const ListOptions& options);

}  // namespace fw::admin
