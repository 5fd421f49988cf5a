// Text line lists: the header on the heap, every line's text in a virtual
// store block of its own, stored as a length byte followed by the characters.
#include "directory/textlines.h"

#include <cstring>
#include <new>

#include "base/text.h"
#include "host/console.h"

namespace fw {

namespace {

constexpr int16_t kMinLineBlock = 78;  // room for a line to grow to 77 characters
constexpr int16_t kMaxLineBlock = kMaxLineLength + 1;

bool ValidIndex(int i) { return i >= 1 && i <= kMaxLines; }

std::string_view Cut(std::string_view text, size_t capacity) {
  return text.size() > capacity ? text.substr(0, capacity) : text;
}

}  // namespace

TextLineList* NewLineList() {
  TextLineList* list = new (std::nothrow) TextLineList();
  if (!list) RuntimeError(kRuntimeHeapOverflow);
  return list;
}

void AddLine(TextLineList* list, std::string_view text) {
  if (!list || list->count >= kMaxLines) return;
  if (list->count < 0) list->count = 0;
  text = Cut(text, kMaxLineLength);
  ++list->count;
  AllocLine(list, list->count, static_cast<int>(text.size()));
  SetLineText(list, list->count, text);
}

std::string GetLine(const TextLineList* list, int i) {
  if (!list || !ValidIndex(i)) return std::string();
  VsHandle h = list->handles[i - 1];
  uint8_t buffer[kMaxLineBlock] = {};
  // A block is at most 256 bytes; reading a bounded range keeps an odd block
  // from overrunning the buffer.
  VsRead(h, buffer, 1, sizeof buffer);
  int32_t size = VsBlockSize(h);
  size_t stored = size > 1 ? size_t(size - 1) : 0;
  size_t length = buffer[0];
  if (length > stored) length = stored;
  if (length > kMaxLineLength) length = kMaxLineLength;
  return std::string(reinterpret_cast<const char*>(buffer + 1), length);
}

void AllocLine(TextLineList* list, int i, int length) {
  if (!list || !ValidIndex(i)) return;
  if (length < 0) length = 0;
  if (length > kMaxLineLength) length = kMaxLineLength;
  VsHandle& slot = list->handles[i - 1];
  if (slot != 0) VsFree(slot);  // a block it already had would be lost otherwise
  slot = VsAllocate(MinInt16(kMaxLineBlock, MaxInt16(kMinLineBlock, int16_t(length + 1))));
}

void SetLineText(TextLineList* list, int i, std::string_view text) {
  if (!list || !ValidIndex(i)) return;
  VsHandle h = list->handles[i - 1];
  if (h == 0) return;
  // The length byte never claims more characters than the block holds.
  int32_t room = VsBlockSize(h) - 1;
  if (room < 0) return;
  text = Cut(text, size_t(room < kMaxLineLength ? room : kMaxLineLength));
  uint8_t buffer[kMaxLineBlock];
  buffer[0] = static_cast<uint8_t>(text.size());
  std::memcpy(buffer + 1, text.data(), text.size());
  VsWrite(h, buffer, 1, static_cast<uint16_t>(text.size() + 1));
}

void FreeLine(TextLineList* list, int i) {
  if (!list || !ValidIndex(i)) return;
  VsFree(list->handles[i - 1]);
  list->handles[i - 1] = 0;
}

void DisposeLineList(TextLineList*& list) {
  if (!list) return;
  delete list->heading;
  list->heading = nullptr;
  // Every slot is looked at, not only 1..count, so that no block outlives
  // the list even when the count was damaged.
  for (int i = kMaxLines; i >= 1; --i) {
    if (list->handles[i - 1] != 0) FreeLine(list, i);
  }
  delete list;
  list = nullptr;
}

}  // namespace fw
