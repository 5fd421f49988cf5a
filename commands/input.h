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

// False when the named file cannot be opened: the run goes on without a
// long description, and nothing is shown.
bool ReadDescriptionFile(const std::string& name);
// False when no user or alias has that name: the message says so and the
// logged-in user is the uploader.
bool SetUploader(const std::string& name);
// The prompts read the operator's answers. When the input ends at a prompt
// the run stops there (a one-line message, exit code kExitInputEnded),
// before anything of that file is changed: an answer that was never given
// must not be taken for an empty one.
void PromptDescription(DescriptionInput& copy, const uint8_t* entry);
void PromptPassword(DescriptionInput& copy, uint8_t* entryCopy);
std::array<uint8_t, 3> PasswordHash(const std::string& text);

}  // namespace fw
