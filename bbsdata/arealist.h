// Area lists: the subboard and file-directory area files with their cached
// name-ordered index tables (SUBBOARD.SQX, FILEDIR.SQX).
#pragma once

#include <cstdint>
#include <string>

#include "recfile/recfile.h"

namespace fw {

struct AreaRecordView {
  static constexpr int kSize = 160;
  static constexpr int kName = 17;  // PString capacity 8
  static constexpr int kNameCap = 8;
  static constexpr int kPath = 26;  // PString capacity 60
  static constexpr int kPathCap = 60;
  static constexpr int kAttribute = 108;
  static constexpr int kFlags = 110;  // 4 bytes
};

struct AreaIndexEntryView {
  static constexpr int kSize = 16;
  static constexpr int kRecord = 0;     // uint16
  static constexpr int kName = 2;       // PString capacity 8
  static constexpr int kAttribute = 11;
  static constexpr int kFlags = 12;     // 4 bytes
};

constexpr int kSubboards = 1, kFileDirectories = 2;

struct AreaIndexEntry {
  uint8_t bytes[16] = {};
};

void ResetAreaLists();
bool OpenAreaList(int kind);
void CloseAreaList(int kind);
int32_t AreaCount(int kind);
void GetAreaEntry(int32_t n, int kind, AreaIndexEntry& out);
std::string AreaEntryName(const AreaIndexEntry& e);
// The shared 160-byte record buffer, or nullptr.
const uint8_t* FindArea(const std::string& name, int kind);
// dirHeader: the 256-byte directory header (attribute at 12, flags at 13).
void SyncAreaEntry(const std::string& areaName, const uint8_t* dirHeader);

uint8_t AreaCompare(const uint8_t* key, const uint8_t* node);

}  // namespace fw
