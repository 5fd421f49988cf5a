// File-name texts, spec lists and the wildcard matcher.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

constexpr int kMaxSpecs = 40;
constexpr size_t kFileNameTextCap = 85;
constexpr size_t kSpecCap = 15;

struct FileSpecList {
  int16_t count = 0;
  std::string specs[kMaxSpecs];  // 1-based in the algorithm; index 0 = spec 1
};

bool CheckFileNameText(std::string_view text);
// The names of a text beyond the 85 characters the list is made from: the
// first name not wholly inside them (empty when every name is), whether
// the limit cuts that name (ParseFileSpecs leaves a cut name out rather
// than make a shorter name of its start) and how many names follow it.
struct NamesPastLimit {
  std::string first;
  bool cut = false;
  int after = 0;
};
NamesPastLimit NamesBeyondLimit(std::string_view text);
bool HasWildcard(std::string_view text);
void ParseFileSpecs(std::string_view text, FileSpecList& out);
bool MatchWildcard(std::string_view name, std::string_view pattern);
// Whether the name matches one of the list's specs.
bool MatchesAnySpec(std::string_view name, const FileSpecList& list);
// Record number of the next entry after `after` whose name matches a spec,
// with the entry in buffer (256 bytes); 0 = none. 32-bit record numbers.
int32_t NextMatchingEntry(int32_t after, const FileSpecList& list, uint8_t* buffer);
// Whether every spec names one file (none has a wildcard).
bool NamesOnly(const FileSpecList& list);
// The records of the entries that a list of names only names, found in the
// name tree (a name it misses is looked for again under the lock, as a
// balance may be rewriting the tree): ascending, each once, so that they
// are met in the order the record scan meets them.
std::vector<int32_t> NamedEntries(const FileSpecList& list);

}  // namespace fw
