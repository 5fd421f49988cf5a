// USER.VT2 and ALIAS.VT2: name lookups for the uploader option.
#pragma once

#include <cstdint>
#include <string>

#include "recfile/recfile.h"

namespace fw {

struct UserRecordView {
  static constexpr int kName = 17;  // PString capacity 25
  static constexpr int kNameCap = 25;
  static constexpr int kMaxSize = 256;
};
struct AliasRecordView {
  static constexpr int kUserName = 17;  // PString capacity 25
  static constexpr int kAlias = 43;     // PString capacity 25
  static constexpr int kCap = 25;
  static constexpr int kSize = 256;
  static constexpr int kExtension = 256;
};

struct UserFilesState {
  RecordFile users;
  RecordFile aliases;
};
UserFilesState& UserFiles();

void StartAliases();  // unit start-ups (alias unit first, then users)
void StartUsers();
void ResetUserFiles();
bool OpenUserFiles(bool withAliases);
RecordNumber FindUser(const std::string& name);
void CloseUserFiles();

uint8_t UserCompare(const uint8_t* key, const uint8_t* node);
uint8_t AliasCompare(const uint8_t* key, const uint8_t* node);

}  // namespace fw
