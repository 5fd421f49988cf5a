// USER.VT2 and ALIAS.VT2: name lookups for the uploader option.
// Format: doc/file-formats.md ("USER.VT2", "ALIAS.VT2").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/coding.h"
#include "recfile/recfile.h"

namespace fw {

// USER.VT2 records (up to 256 bytes) and ALIAS.VT2 records (256 bytes);
// only the names are used. The layouts are for the views and for tests
// that write damaged bytes (see recfile/layout.h).
struct UserRecordLayout {
  static constexpr int kName = 17;  // PString capacity 25
  static constexpr int kNameCap = 25;
  static constexpr int kMaxSize = 256;
};
struct AliasRecordLayout {
  static constexpr int kUserName = 17;  // PString capacity 25
  static constexpr int kAlias = 43;     // PString capacity 25
  static constexpr int kCap = 25;
  static constexpr int kSize = 256;
  static constexpr int kExtension = 256;
};

template <typename Byte>
class BasicUserRecordView : public RecordBytes<Byte> {
  using L = UserRecordLayout;
  using B = RecordBytes<Byte>;

 public:
  using B::B;
  static constexpr int kNameCap = L::kNameCap;
  static constexpr int kMaxSize = L::kMaxSize;
  static constexpr int kNameEnd = L::kName + 1 + L::kNameCap;  // bytes a record must hold
  std::string name() const { return this->Text(L::kName, kNameCap); }
  uint8_t storedNameLength() const { return this->U8(L::kName); }
  void setName(std::string_view s) const requires B::kWritable { this->SetText(L::kName, kNameCap, s); }
};
using UserRecordView = BasicUserRecordView<uint8_t>;
using ConstUserRecordView = BasicUserRecordView<const uint8_t>;

template <typename Byte>
class BasicAliasRecordView : public RecordBytes<Byte> {
  using L = AliasRecordLayout;
  using B = RecordBytes<Byte>;

 public:
  using B::B;
  static constexpr int kCap = L::kCap;
  static constexpr int kSize = L::kSize;
  static constexpr int kExtension = L::kExtension;
  std::string userName() const { return this->Text(L::kUserName, kCap); }
  void setUserName(std::string_view s) const requires B::kWritable { this->SetText(L::kUserName, kCap, s); }
  std::string alias() const { return this->Text(L::kAlias, kCap); }
  uint8_t storedUserNameLength() const { return this->U8(L::kUserName); }
  uint8_t storedAliasLength() const { return this->U8(L::kAlias); }
  static constexpr int kNamesEnd = L::kAlias + 1 + L::kCap;  // bytes a record must hold
  void setAlias(std::string_view s) const requires B::kWritable { this->SetText(L::kAlias, kCap, s); }
};
using AliasRecordView = BasicAliasRecordView<uint8_t>;
using ConstAliasRecordView = BasicAliasRecordView<const uint8_t>;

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
