// How much a power loss may take: the durability level, one setting for
// both programs. fileward reads it from the environment variable
// FILEWARD_DURABILITY (off, normal or full; normal when it is not set);
// fwadmin also takes it as an option, which wins over the variable. The
// record-file engine asks it where a change commits; what each level
// promises is in doc/durability.md.
#pragma once

#include <string>

namespace fw {

enum class Durability { kOff, kNormal, kFull };

// The level in force: the one set, else the environment's (read once, and
// an unknown value named once on standard error), else normal.
Durability DurabilityLevel();
// Sets the level for the rest of the run.
void SetDurabilityLevel(Durability level);
// "off", "normal", "full" (case-blind) into a level; false for anything else.
bool ParseDurability(const std::string& text, Durability& level);
// Forgets the level set and the environment's (tests).
void ResetDurability();

}  // namespace fw
