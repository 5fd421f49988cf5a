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

// The fields that the upgrade steps A to E fill in when their test field
// is 0 (a record written by an older release).
struct ConfigUpgradeView {
  static constexpr int kSetB1 = 5996, kSetB2 = 6000;  // 32-bit sets
  static constexpr int kSetD1 = 6004, kSetD2 = 6008;
  static constexpr int kStepAField = 6256;  // int16: test field and value of step A
  static constexpr int kStepBByte = 6307;
  static constexpr int kLowestSpeed = 6312;  // int32
  static constexpr int kSpeedClass = 6320;
  static constexpr int kStepCByte1 = 6334, kStepCByte2 = 6335;
  static constexpr int kStepCBytes = 6336;  // 4 bytes
  static constexpr int kStepCByte3 = 6340;
  static constexpr int kStepCSet = 6341;  // 4 bytes
  static constexpr int kStepCByte4 = 6345;
  static constexpr int kMarkC = 6346, kMarkD = 6853, kMarkE = 6854, kMarkB = 6855;
};
constexpr int kConfigUpgradeSteps = 5;
constexpr int16_t kLowestConfigVersion = 200;

// Runs upgrade step `step` (0 = A to 4 = E) on a record when its test field
// is 0; true when the step ran. Does not write anything.
bool UpgradeConfigStep(uint8_t* record, int step);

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

// Fields of the loaded record.
std::string DataPath();
int32_t CurrentUser();
int16_t NodeCount();

}  // namespace fw
