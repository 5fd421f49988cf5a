// Text line lists: up to 1000 lines of up to 255 characters, each line's text
// kept in a virtual-store block of its own; only the header is on the heap.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "memory/vstore.h"

namespace fw {

constexpr int kMaxLines = 1000;
constexpr int kMaxLineLength = 255;

struct TextLineList {
  int16_t count = 0;
  std::string* heading = nullptr;  // never set by this program
  VsHandle handles[kMaxLines] = {};
};

TextLineList* NewLineList();
void AddLine(TextLineList* list, std::string_view text);  // cut to 255; ignored past 1000 lines
std::string GetLine(const TextLineList* list, int i);     // i from 1 to count
void AllocLine(TextLineList* list, int i, int length);
void SetLineText(TextLineList* list, int i, std::string_view text);
void FreeLine(TextLineList* list, int i);
void DisposeLineList(TextLineList*& list);

}  // namespace fw
