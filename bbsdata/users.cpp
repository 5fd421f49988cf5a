// USER.VT2 and ALIAS.VT2: the user and alias trees, looked up by name for
// the uploader option. Both files are only read; ALIAS.VT2 is created empty
// when an installation has none.
#include "bbsdata/users.h"

#include <algorithm>
#include <cstring>

#include "base/coding.h"
#include "bbsdata/config.h"
#include "host/console.h"
#include "host/dos.h"
#include "recfile/tree.h"

namespace fw {

namespace {

UserFilesState g;

// A file that carries a tree keeps its TreeHeader inside the extension area.
constexpr int32_t kTreeFileMinOffset = FileHeaderView::kSize + TreeHeaderView::kSize;

// Plain byte-string order of two stored name fields: unsigned bytes over
// the shorter length, then the shorter first.
uint8_t CompareNames(const std::string& a, const std::string& b) {
  size_t n = std::min(a.size(), b.size());
  int c = std::memcmp(a.data(), b.data(), n);
  if (c == 0) c = a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
  return c < 0 ? 0 : (c == 0 ? 1 : 2);
}

// A record too short to hold the name field cannot be searched.
void CheckNameFits(RecordFile& f, int fieldEnd) {
  if (f.recordSize < fieldEnd) ReportFileError(f.file, ErrorKind::Read, kDosShortRead);
}

RecordNumber SearchUser(const std::string& name) {
  uint8_t key[UserRecordView::kMaxSize] = {};
  UserRecordView(key).setName(name);
  TreeSearchResult r = TreeSearch(g.users, key, UserCompare);
  return r.lastResult == 1 ? r.lastVisited : 0;
}

}  // namespace

UserFilesState& UserFiles() { return g; }

uint8_t UserCompare(const uint8_t* key, const uint8_t* node) {
  return CompareNames(ConstUserRecordView(key).name(), ConstUserRecordView(node).name());
}

uint8_t AliasCompare(const uint8_t* key, const uint8_t* node) {
  return CompareNames(ConstAliasRecordView(key).alias(), ConstAliasRecordView(node).alias());
}

void StartAliases() {
  InitRecordFile(g.aliases);
  RegisterExitStep("aliases", [] {
    if (g.aliases.isOpen) CloseRecordFile(g.aliases);
  });
}

void StartUsers() {
  InitRecordFile(g.users);
  RegisterExitStep("users", [] {
    if (g.users.isOpen) CloseUserFiles();
  });
}

void ResetUserFiles() {
  CloseRecordFile(g.users);
  CloseRecordFile(g.aliases);
  g = UserFilesState{};
  InitRecordFile(g.users);
  InitRecordFile(g.aliases);
}

bool OpenUserFiles(bool withAliases) {
  SetRecordFilePath(g.users, DataPath() + "USER.VT2");
  if (!OpenRecordFile(g.users)) return false;
  CheckRecordLayout(g.users, UserRecordView::kMaxSize, true, kTreeFileMinOffset);
  CheckNameFits(g.users, UserRecordView::kNameEnd);
  if (!withAliases) return true;

  std::string aliasPath = DataPath() + "ALIAS.VT2";
  SetRecordFilePath(g.aliases, aliasPath);
  if (OpenRecordFile(g.aliases)) {
    CheckRecordLayout(g.aliases, AliasRecordView::kSize, false, kTreeFileMinOffset);
  } else {
    SearchRec rec;
    if (Dos().FindFirst(aliasPath, kAttrPlainFiles, rec) != kDosOk) {
      SetRecordLayout(g.aliases, AliasRecordView::kSize, AliasRecordView::kExtension);
      CreateRecordFile(g.aliases, -1);
    }
  }
  return g.aliases.isOpen;
}

RecordNumber FindUser(const std::string& name) {
  if (!g.users.isOpen) return 0;
  RecordNumber found = SearchUser(name);
  if (found != 0 || !g.aliases.isOpen) return found;

  uint8_t key[AliasRecordView::kSize] = {};
  AliasRecordView(key).setAlias(name);
  TreeSearchResult r = TreeSearch(g.aliases, key, AliasCompare);
  if (r.lastResult != 1) return 0;
  uint8_t alias[AliasRecordView::kSize] = {};
  ReadRecord(g.aliases, r.lastVisited, alias);
  std::string user = ConstAliasRecordView(alias).userName();
  if (user.empty()) return 0;
  return SearchUser(user);
}

void CloseUserFiles() {
  CloseRecordFile(g.users);
  if (g.aliases.isOpen) CloseRecordFile(g.aliases);
}

}  // namespace fw
