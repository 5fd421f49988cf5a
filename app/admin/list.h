// fwadmin list: a read-only listing of the entries of the file areas.
#pragma once

#include <string>

namespace fw::admin {

struct ListOptions {
  std::string areaPattern = "*";  // DirName-style pattern, upper-cased
  bool byName = false;            // tree order instead of the date list
  bool longDescriptions = false;
  std::string home;  // BBS home directory; empty: current directory, then VTBBS
};

// Prints the listing to standard output. Returns the exit code: 0, or 1 when
// the BBS data files cannot be found. Never writes to any data file.
int ListEntries(const ListOptions& options);

// Checks every matching area's entry file (tree, list, free chain) under
// its lock and prints one line per area and one per problem. Returns 0 when
// all are consistent, 1 otherwise (or when no installation is found).
int CheckEntries(const ListOptions& options);

}  // namespace fw::admin
