// fileward: the directory maintenance command.
#include <string>
#include <vector>

#include "app/cmdline.h"
#include "app/rundriver.h"
#include "app/startup.h"
#include "host/console.h"
#include "host/dos.h"

int main(int argc, char** argv) {
  fw::InstallSignalHandlers();
  fw::InstallTestFaults();
  // The outcome of a run never depends on whether its output was read.
  fw::SetOutputLossTolerated(true);
  std::vector<std::string> args = fw::SplitHostArguments(argc, argv);
  return fw::RunProgram([&] {
    fw::StartUnits();
    fw::RunFileWard(args);
  });
}
