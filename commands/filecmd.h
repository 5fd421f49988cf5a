// The per-file commands Add, Kill, Update, Password and Download.
// Design: doc/architecture.md ("One run, end to end").
#pragma once

#include <string>

#include "commands/options.h"

namespace fw {

// What a file command did with its entry.
enum class FileOutcome {
  kAdded,        // Add inserted a new entry
  kUpdated,      // Update changed the entry
  kChanged,      // Kill, Password or Download changed (or removed) the entry
  kUnchanged,    // the change was not needed
  kNotFound,     // no entry of that name (Add: it has one already)
  kNameTaken,    // Add lost the name to another node at the locked insert
  kGone,         // another node removed the entry meanwhile
  kLockRefused,  // the entry file's lock could not be had
};

struct FileResult {
  bool counted = false;  // the file counts towards the area's total
  FileOutcome outcome = FileOutcome::kNotFound;
  // The entry was written but the description file's lock was refused, so
  // its long description was not.
  bool descriptionRefused = false;
};

// Runs `command` on the file `name` (in `location`) with the run's
// `options`; `input` is the description to give an added or updated entry.
FileResult FileCommand(uint8_t command, const std::string& name, DescriptionInput input,
                       const std::string& location, const CommandOptions& options);

}  // namespace fw
