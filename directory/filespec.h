// File-name texts, spec lists and the wildcard matcher.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace fw {

constexpr int kMaxSpecs = 40;
constexpr size_t kFileNameTextCap = 85;
constexpr size_t kSpecCap = 15;

struct FileSpecList {
  int16_t count = 0;
  std::string specs[kMaxSpecs];  // 1-based in the algorithm; index 0 = spec 1
};

bool CheckFileNameText(std::string_view text);
bool HasWildcard(std::string_view text);
void ParseFileSpecs(std::string_view text, FileSpecList& out);
bool MatchWildcard(std::string_view name, std::string_view pattern);
// Record number of the next entry after `after` whose name matches a spec,
// with the entry in buffer (256 bytes); 0 = none. 32-bit record numbers.
int32_t NextMatchingEntry(int32_t after, const FileSpecList& list, uint8_t* buffer);

}  // namespace fw
