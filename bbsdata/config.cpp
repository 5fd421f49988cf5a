// Configuration loader: finds the home directory, checks and loads
// CONFIG.VT2, brings an older record up to date in place and makes sure
// NODES.VT2 holds a record for every node.
#include "bbsdata/config.h"

#include <cstring>

#include "base/coding.h"
#include "base/text.h"
#include "bbsdata/homecheck.h"
#include "host/console.h"
#include "host/dos.h"
#include "host/resolvedpath.h"

namespace fw {

namespace {

constexpr int kNodeRecordSize = 128;
const char kConfigName[] = "CONFIG.VT2";
const char kNodesName[] = "NODES.VT2";

// Members 1 to 24 of a 32-bit set.
constexpr uint8_t kMembers1To24[4] = {0xFE, 0xFF, 0xFF, 0x01};

ConfigState g;

void CloseQuietly(BinaryFile& f, bool& open) {
  if (open) {
    Dos().Close(f.handle);
    f.handle = -1;
    open = false;
  }
}

[[noreturn]] void ConfigurationError() {
  OutLine("Configuration Error -- Your CONFIG.VT2 file appears to be corrupt.");
  OutLine("Try replacing the file from a backup.");
  CloseConfiguration();
  Halt(1);
}

// Finds CONFIG.VT2 under HomeDir; the entry's size goes to `size`.
bool FindConfig(int64_t& size) {
  SearchRec rec;
  if (Dos().FindFirst(g.homeDir + kConfigName, kAttrPlainFiles, rec) != kDosOk) return false;
  size = rec.size;
  return true;
}

bool OpenExisting(const std::string& path, BinaryFile& f) {
  int handle = -1;
  int rc = Dos().Open(path, handle);
  IoStatus() = static_cast<int16_t>(rc);
  if (rc != kDosOk) return false;
  f.handle = handle;
  f.path = path;
  return true;
}

void ReadConfigRecord() {
  std::memset(g.record, 0, sizeof g.record);
  int rc = Dos().Read(g.configFile.handle, 0, g.record, ConfigView::kSize);
  if (rc != kDosOk) RuntimeError(rc);
}

// Opens NODES.VT2 (DataPath first, then HomeDir) and appends zero records
// up to record NodeCount.
bool OpenNodes() {
  if (!OpenExisting(DataPath() + kNodesName, g.nodesFile) &&
      !OpenExisting(g.homeDir + kNodesName, g.nodesFile)) {
    return false;
  }
  g.nodesOpen = true;
  int64_t size = 0;
  int rc = Dos().FileSize(g.nodesFile.handle, size);
  if (rc != kDosOk) RuntimeError(rc);
  int32_t have = static_cast<int32_t>(size / kNodeRecordSize);
  int16_t count = NodeCount();
  static const uint8_t kZeros[kNodeRecordSize] = {};
  for (int32_t n = have; n <= count; ++n) {
    WriteAt(g.nodesFile, kZeros, int64_t{n} * kNodeRecordSize, kNodeRecordSize);
  }
  return true;
}

}  // namespace

ConfigState& Config() { return g; }

bool UpgradeConfigStep(uint8_t* r, int step) {
  using U = ConfigUpgradeLayout;
  switch (step) {
    case 0:  // A
      if (GetI16(r + U::kStepAField) != 0) return false;
      PutI16(r + U::kStepAField, 10);
      return true;
    case 1:  // B
      if (r[U::kMarkB] != 0) return false;
      r[U::kStepBByte] = 0;
      std::memcpy(r + U::kSetB1, kMembers1To24, 4);
      std::memcpy(r + U::kSetB2, kMembers1To24, 4);
      r[U::kMarkB] = 1;
      return true;
    case 2:  // C
      if (r[U::kMarkC] != 0) return false;
      r[U::kStepCByte1] = 1;
      r[U::kStepCByte2] = 24;
      std::memset(r + U::kStepCBytes, 0, 4);
      r[U::kStepCByte3] = 4;
      std::memset(r + U::kStepCSet, 0, 4);
      r[U::kStepCByte4] = 0;
      r[U::kMarkC] = 1;
      return true;
    case 3:  // D
      if (r[U::kMarkD] != 0) return false;
      std::memcpy(r + U::kSetD1, kMembers1To24, 4);
      std::memcpy(r + U::kSetD2, kMembers1To24, 4);
      r[U::kMarkD] = 1;
      return true;
    case 4: {  // E: lowest supported line speed and the class of the highest
      if (r[U::kMarkE] != 0) return false;
      static constexpr int32_t kSpeeds[6] = {300, 1200, 2400, 4800, 9600, 19200};
      PutI32(r + U::kLowestSpeed, 0);
      r[U::kSpeedClass] = 0;
      uint8_t speeds = ConstConfigView(r).lineSpeeds();
      for (int i = 1; i <= 6; ++i) {
        if ((speeds >> (i - 1) & 1) == 0) continue;
        if (GetI32(r + U::kLowestSpeed) == 0) PutI32(r + U::kLowestSpeed, kSpeeds[i - 1]);
        r[U::kSpeedClass] = static_cast<uint8_t>(i >= 4 ? 3 : i - 1);
      }
      r[U::kMarkE] = 1;
      return true;
    }
    default:
      return false;
  }
}

void StartConfiguration() {
  // Every open of an existing file is read/write with deny-none sharing
  // (the host's Open default), so nothing more is set here.
  g.configOpen = g.nodesOpen = false;
  g.homeDir.clear();
  std::memset(g.record, 0, sizeof g.record);
}

void ResetConfiguration() {
  CloseConfiguration();
  g = ConfigState{};
}

// Where no CONFIG.VT2 was found as a file, one that is there in another
// form (a folder of that name, say) is named on standard error; standard
// output keeps its three lines.
void NoteUnusableConfig(const std::string& homeDir) {
  for (const std::string& home : {std::string(), homeDir}) {
    int handle = -1;
    const int rc = Dos().Open(home + kConfigName, handle, true);
    if (rc == kDosOk) Dos().Close(handle);
    if (rc == kDosOk || rc == kDosFileNotFound || rc == kDosPathNotFound) continue;
    ErrLine((home.empty() ? std::string(kConfigName) + " in the current directory" : home + kConfigName) +
            " exists but cannot be opened (DOS error " + std::to_string(rc) + ")");
    return;
  }
}

bool LoadConfiguration(int parts) {
  bool ok = true;
  if (parts & kLoadConfig) {
    NormalisePath(g.homeDir);
    int64_t size = 0;
    bool found = FindConfig(size);
    bool refused = false;
    if (!found && g.homeDir.empty()) {
      const std::string vtbbs = Dos().GetEnv("VTBBS");
      if (HomePathFits(vtbbs)) {
        g.homeDir = vtbbs;
        NormalisePath(g.homeDir);
        found = FindConfig(size);
      } else {
        // Its first 60 characters would name another folder.
        ErrLine(HomePathRefusal("VTBBS", vtbbs));
        refused = true;
      }
    }
    if (refused) {
      ok = false;
    } else if (!found) {
      NoteUnusableConfig(g.homeDir);
      ok = false;
    } else {
      if (size != ConfigView::kSize) ConfigurationError();
      if (OpenExisting(g.homeDir + kConfigName, g.configFile)) {
        g.configOpen = true;
      } else {
        // Standard output keeps its three lines; this one names the cause.
        ErrLine((g.homeDir.empty() ? std::string(kConfigName) + " in the current directory"
                                   : g.homeDir + kConfigName) +
                " exists but cannot be opened (DOS error " + std::to_string(IoStatus()) + ")");
        ok = false;
      }
    }
    if (ok) {
      ReadConfigRecord();
      MultinodeLocking() = NodeCount() > 1;
      if (ConstConfigView(g.record).configVersion() < kLowestConfigVersion) {
        ConfigurationError();
      }
      for (int step = 0; step < kConfigUpgradeSteps; ++step) {
        if (UpgradeConfigStep(g.record, step)) SaveConfiguration();
      }
      WarnIfOutsideHome(g.homeDir + std::string(kConfigName) + ": the data path", DataPath());
    }
  }
  if (ok && (parts & kLoadNodes)) ok = OpenNodes();
  if (!ok) CloseConfiguration();
  return ok;
}

void WarnIfOutsideHome(const std::string& what, const std::string& path) {
  if (path.empty() || path[0] != '/') return;  // relative, or a DOS drive
  // Both as the kernel reaches them: a home reached through a link is
  // the folder it links to.
  std::string home = ResolvedHostPath(g.homeDir);
  if (home.empty()) home = Dos().FullPath(g.homeDir.empty() ? "." : g.homeDir);
  if (home.empty() || home.back() != '/') home += '/';
  std::string full = ResolvedHostPath(path);
  if (full.empty()) full = Dos().FullPath(path);
  if (full.empty() || full.back() != '/') full += '/';
  if (full.compare(0, home.size(), home) == 0) return;
  ErrLineOnce("outside:" + path, what + " " + path + " lies outside the home " + home +
                                     " (a copied installation? 'fwadmin relocate' points the "
                                     "stored paths inside its home)");
}

void CloseConfiguration() {
  CloseQuietly(g.configFile, g.configOpen);
  CloseQuietly(g.nodesFile, g.nodesOpen);
}

void SaveConfiguration() {
  int rc = Dos().Write(g.configFile.handle, 0, g.record, ConfigView::kSize);
  if (rc != kDosOk) RuntimeError(rc);
}

std::string DataPath() { return ConstConfigView(g.record).dataPath(); }

int32_t CurrentUser() { return ConstConfigView(g.record).currentUser(); }

int16_t NodeCount() { return ConstConfigView(g.record).nodeCount(); }

}  // namespace fw
