// fwadmin's exit codes, the same for every command.
// Design: doc/architecture.md ("Three error styles").
#pragma once

namespace fw::admin {

constexpr int kExitOk = 0;        // done, nothing wrong
constexpr int kExitProblems = 1;  // done, problems found
constexpr int kExitFailed = 2;    // could not be done: bad arguments, no installation, unreadable file

}  // namespace fw::admin
