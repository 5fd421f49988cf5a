// The per-file commands Add, Kill, Update, Password and Download.
#pragma once

#include <string>

#include "app/rundriver.h"

namespace fw {

// True when the file counts towards the area's total.
bool FileCommand(uint8_t command, const std::string& name, DescriptionInput input,
                 const std::string& location);

}  // namespace fw
