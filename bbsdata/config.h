// The BBS configuration record, the home directory and the node file.
#pragma once

#include <cstdint>
#include <string>

#include "recfile/recfile.h"

namespace fw {

// ConfigRecord: the whole 6858-byte CONFIG.VT2.
struct ConfigView {
  static constexpr int kSize = 6858;
  static constexpr int kNodeCount = 59;       // int16
  static constexpr int kConfigVersion = 61;   // int16
  static constexpr int kDataPath = 155;       // PString capacity 45
  static constexpr int kDataPathCap = 45;
  static constexpr int kCurrentUser = 616;    // int32
  static constexpr int kLineSpeeds = 710;     // uint8 bit set
};

struct ConfigState {
  std::string homeDir;  // capacity 60; empty = current directory
  uint8_t record[ConfigView::kSize] = {};
  BinaryFile configFile;
  BinaryFile nodesFile;
  bool configOpen = false;
  bool nodesOpen = false;
};
ConfigState& Config();

constexpr int kLoadConfig = 1, kLoadNodes = 2;

void StartConfiguration();  // unit start-up
void ResetConfiguration();  // tests
bool LoadConfiguration(int parts);
void CloseConfiguration();
void SaveConfiguration();
void NormalisePath(std::string& path);

// Fields of the loaded record.
std::string DataPath();
int32_t CurrentUser();
int16_t NodeCount();

}  // namespace fw
