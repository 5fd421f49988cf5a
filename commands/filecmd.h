// The per-file commands Add, Kill, Update, Password and Download.
#pragma once

#include <string>

#include "commands/options.h"

namespace fw {

// True when the file counts towards the area's total.
bool FileCommand(uint8_t command, const std::string& name, DescriptionInput input,
                 const std::string& location);

// What the last FileCommand's Add did with its entry (Add counts the file
// in every case); kNone after the other commands.
enum class AddOutcome { kNone, kInserted, kNameTaken, kLockRefused };
AddOutcome LastAddOutcome();

}  // namespace fw
