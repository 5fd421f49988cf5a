// fileward's command line made of arbitrary bytes: the host arguments
// (separated by LF) turned into DOS words, the command letter, the scan of
// the switches, file names and description words, and the file-name text
// split into specs. Bytes after a NUL are the file a /X switch names
// (D.TXT). The results must keep their capacities; a halt is an accepted
// end, a crash, a hang or a sanitizer report is not.
#include <cstdint>
#include <string>
#include <vector>

#include "app/cmdline.h"
#include "app/rundriver.h"
#include "app/startup.h"
#include "commands/options.h"
#include "directory/filespec.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void CheckScan() {
  using namespace fw;
  const RunOptions& run = Run();
  if (run.fileNames.size() > kArgumentCap) fuzz::Fail();
  if (!run.fileNames.empty() && run.fileNames.back() == ' ') fuzz::Fail();
  for (char c : run.fileNames)
    if (c >= 'a' && c <= 'z') fuzz::Fail();
  const DescriptionInput& d = Options().description;
  if (d.text.size() > kDescriptionCap) fuzz::Fail();
  if (!d.text.empty() && d.text.back() == ' ') fuzz::Fail();
  if (d.lines != nullptr && (d.lines->count < 0 || d.lines->count > kMaxLines)) fuzz::Fail();
  if (!CheckFileNameText(run.fileNames)) return;
  FileSpecList specs;
  ParseFileSpecs(run.fileNames, specs);
  if (specs.count < 0 || specs.count > kMaxSpecs) fuzz::Fail();
  for (int i = 0; i < specs.count; ++i)
    if (specs.specs[i].size() > kSpecCap) fuzz::Fail();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fw;
  fuzz::ResetState();
  ResetUnits();
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  if (nul != std::string::npos) fuzz::Memory().Put("D.TXT", input.substr(nul + 1));
  std::vector<std::string> args;
  const std::string line = input.substr(0, nul);
  for (size_t at = 0; at <= line.size() && args.size() < 64;) {
    size_t end = line.find('\n', at);
    if (end == std::string::npos) end = line.size();
    args.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  try {
    const std::vector<std::string> words = SplitHostArguments(args);
    if (words.size() < args.size()) fuzz::Fail();
    if (words.size() >= 2) {
      const uint8_t command = CommandFromArgument(words[1]);
      if (command > kBalance) fuzz::Fail();
    }
    if (words.size() > 2) ScanArguments(std::vector<std::string>(words.begin() + 2, words.end()));
    CheckScan();
  } catch (const ProgramHalt&) {
  }
  return 0;  // the next input starts with the resets

}
