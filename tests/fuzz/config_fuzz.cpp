// The configuration loader on a damaged CONFIG.VT2 (and node file) of an
// installation the builder made. Input: a flag byte, a 16-bit offset and
// bytes. Flag bit 0: the bytes are the whole CONFIG.VT2, else they are
// written over it at the offset; bit 1: the same for NODES.VT2. A load
// either fails or gives fields within their capacities, and the upgrade
// steps it ran are not run again by the next load; a halt is an accepted
// end, a crash, a hang or a sanitizer report is not.
#include <cstdint>
#include <string>

#include "base/coding.h"
#include "bbsdata/config.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fw;
  if (size < 3) return 0;
  fuzz::StartOnInstallation();
  const std::string& home = fuzz::Installation().data;
  const std::string file = home + ((data[0] & 2) ? "NODES.VT2" : "CONFIG.VT2");
  fuzz::PatchFile(file, data[0] & 1, GetU16(data + 1), data + 3, size - 3);
  // The node file is grown to the node count: counts above 255 are folded
  // into 0..255, so that an input does not spend its time writing megabytes.
  const std::string config = home + "CONFIG.VT2";
  std::string bytes = *fuzz::Memory().Get(config);
  if (bytes.size() == size_t(ConfigView::kSize) && ConstConfigView(reinterpret_cast<const uint8_t*>(bytes.data())).nodeCount() > 255) {
    ConfigView v(reinterpret_cast<uint8_t*>(bytes.data()));
    v.setNodeCount(int16_t(v.nodeCount() & 0xFF));
    fuzz::Memory().Put(config, bytes);
  }
  try {
    if (LoadConfiguration(kLoadConfig | kLoadNodes)) {
      if (DataPath().size() > size_t(ConfigView::kDataPathCap)) fuzz::Fail();
      for (int step = 0; step < kConfigUpgradeSteps; ++step) {
        uint8_t copy[ConfigView::kSize];
        std::copy(Config().record, Config().record + ConfigView::kSize, copy);
        if (UpgradeConfigStep(copy, step)) fuzz::Fail();  // a step runs once
      }
      CloseConfiguration();
      if (!LoadConfiguration(kLoadConfig)) fuzz::Fail();  // what loaded once loads again
      CloseConfiguration();
    }
  } catch (const ProgramHalt&) {
  }
  CloseConfiguration();
  fuzz::ResetState();
  return 0;
}
