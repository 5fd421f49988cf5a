// The BBS configuration record, the home directory and the node file.
// Format: doc/file-formats.md ("CONFIG.VT2", "NODES.VT2").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/coding.h"
#include "recfile/recfile.h"

namespace fw {

// ConfigRecord: the whole 6858-byte CONFIG.VT2. The layouts are for the
// view (and the upgrade steps in config.cpp) and for tests that write
// damaged bytes (see recfile/layout.h).
struct ConfigLayout {
  static constexpr int kSize = 6858;
  static constexpr int kNodeCount = 59;       // int16
  static constexpr int kConfigVersion = 61;   // int16
  static constexpr int kDataPath = 155;       // PString capacity 45
  static constexpr int kDataPathCap = 45;
  static constexpr int kCurrentUser = 616;    // int32
  static constexpr int kLineSpeeds = 710;     // uint8 bit set
};

template <typename Byte>
class BasicConfigView : public RecordBytes<Byte> {
  using L = ConfigLayout;
  using B = RecordBytes<Byte>;

 public:
  using B::B;
  static constexpr int kSize = L::kSize;
  static constexpr int kDataPathCap = L::kDataPathCap;
  int16_t nodeCount() const { return this->I16(L::kNodeCount); }
  void setNodeCount(int16_t v) const requires B::kWritable { this->SetI16(L::kNodeCount, v); }
  int16_t configVersion() const { return this->I16(L::kConfigVersion); }
  void setConfigVersion(int16_t v) const requires B::kWritable { this->SetI16(L::kConfigVersion, v); }
  std::string dataPath() const { return this->Text(L::kDataPath, kDataPathCap); }
  uint8_t storedDataPathLength() const { return this->U8(L::kDataPath); }
  void setDataPath(std::string_view s) const requires B::kWritable {
    this->SetText(L::kDataPath, kDataPathCap, s);
  }
  int32_t currentUser() const { return this->I32(L::kCurrentUser); }
  void setCurrentUser(int32_t v) const requires B::kWritable { this->SetI32(L::kCurrentUser, v); }
  // Bit i - 1 set: line speed i (300, 1200, 2400, 4800, 9600, 19200) in use.
  uint8_t lineSpeeds() const { return this->U8(L::kLineSpeeds); }
  void setLineSpeeds(uint8_t v) const requires B::kWritable { this->SetU8(L::kLineSpeeds, v); }
};
using ConfigView = BasicConfigView<uint8_t>;
using ConstConfigView = BasicConfigView<const uint8_t>;

// The fields that the upgrade steps A to E fill in when their test field
// is 0 (a record written by an older release). UpgradeConfigStep is their
// one reader and writer.
struct ConfigUpgradeLayout {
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

// Warns once on standard error when `path`, a full host path stored in the
// data files (`what` names it), lies outside the home folder the
// configuration was found in: a copied installation's data files still
// name the original's folders.
void WarnIfOutsideHome(const std::string& what, const std::string& path);

// Fields of the loaded record.
std::string DataPath();
int32_t CurrentUser();
int16_t NodeCount();

}  // namespace fw
