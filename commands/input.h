// Operator input: the /X description file, the /O uploader, the /P prompts
// and the password hash.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "commands/options.h"

namespace fw {

// Exit code of a run stopped because the input ended at a /P prompt.
constexpr int kExitInputEnded = 99;

void ReadDescriptionFile(const std::string& name);
void SetUploader(const std::string& name);
// The prompts read the operator's answers. When the input ends at a prompt
// the run stops there (a one-line message, exit code kExitInputEnded),
// before anything of that file is changed: an answer that was never given
// must not be taken for an empty one.
void PromptDescription(DescriptionInput& copy, const uint8_t* entry);
void PromptPassword(DescriptionInput& copy, uint8_t* entryCopy);
std::array<uint8_t, 3> PasswordHash(const std::string& text);

}  // namespace fw
