// Operator input: the /X description file, the /O uploader, the /P prompts
// and the password hash.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "app/rundriver.h"

namespace fw {

void ReadDescriptionFile(const std::string& name);
void SetUploader(const std::string& name);
void PromptDescription(DescriptionInput& copy, const uint8_t* entry);
void PromptPassword(DescriptionInput& copy, uint8_t* entryCopy);
std::array<uint8_t, 3> PasswordHash(const std::string& text);

}  // namespace fw
