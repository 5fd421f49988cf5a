// A test build's pause points: a step of a command that tests must meet
// from outside (a node changing an entry between a plan and its change)
// runs the shell command named by FILEWARD_TEST_HOOK_<POINT> there and
// waits for it. Without FILEWARD_TEST_HOOKS, or with the variable unset, it
// does nothing.
#pragma once

namespace fw {

void RunTestHook(const char* point);

}  // namespace fw
