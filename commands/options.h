// The per-run options of the file commands: the command codes, the date
// mode, the prompt switch, the uploader and the run's description input.
// fileward's run driver and fwadmin's import and sync set them and pass
// them to FileCommand.
#pragma once

#include <cstdint>
#include <string>

#include "directory/textlines.h"
#include "recfile/recfile.h"

namespace fw {

enum CommandCode : uint8_t {
  kNoCommand = 0,
  kAdd = 1,
  kKill = 2,
  kUpdate = 3,
  kPassword = 4,
  kDownload = 5,
  kBalance = 6,
};

enum DateMode : uint8_t { kKeepDate = 0, kFileDate = 1, kDosDate = 2 };

constexpr size_t kDescriptionCap = 40;

struct DescriptionInput {
  std::string text;  // capacity 40
  TextLineList* lines = nullptr;
};

struct CommandOptions {
  uint8_t dateMode = kKeepDate;
  bool prompt = false;
  RecordNumber uploader = 0;  // 0: the current user
  // The run's short description and its /X long description (owned by the
  // run; given back by ResetCommandOptions).
  DescriptionInput description;
};
CommandOptions& Options();
// Gives the /X list back to the store and clears the options.
void ResetCommandOptions();

}  // namespace fw
