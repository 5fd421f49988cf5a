// fwadmin import of an upload folder against fileward A of the same files:
// the directory work per file is the same, so the difference is what the
// archive reads cost. Each iteration starts from a fresh installation whose
// UPLOADS folder holds the archives (made before the clock runs).
#include <benchmark/benchmark.h>

#include <string>

#include "admin/archive.h"
#include "admin/builder.h"
#include "tests/support/testutil.h"

namespace fw {
namespace {

constexpr int kFiles = 500;

std::string Name(int i) {
  std::string digits = std::to_string(i);
  return "UP" + std::string(6 - digits.size(), '0') + digits + ".ZIP";
}

struct Folder {
  test::TempDir dir;
  std::string root;
};

// A fresh installation with kFiles archives in UPLOADS, each with a
// three-line FILE_ID.DIZ, and the same description as an /X file.
void MakeUploads(Folder& f) {
  std::string error;
  admin::BuildInstallation(f.dir.path() + "/bbs", {}, error);
  f.root = admin::InstallationRoot(f.dir.path() + "/bbs");
  const std::string files = admin::AreaFilesPath(f.dir.path() + "/bbs", "UPLOADS");
  for (int i = 0; i < kFiles; ++i) {
    const std::string diz = "Upload " + std::to_string(i) + "\r\nline two\r\nline three\r\n";
    test::WriteFileBytes(files + Name(i),
                         admin::MakeArchive("zip", {{"FILE_ID.DIZ", diz}, {"DATA.BIN", std::string(20000, 'x')}}));
  }
  test::WriteFileBytes(f.root + "/long.txt", "line two\r\nline three\r\n");
}

void Run(benchmark::State& state, const std::string& program, const std::vector<std::string>& args) {
  for (auto _ : state) {
    state.PauseTiming();
    Folder f;
    MakeUploads(f);
    state.ResumeTiming();
    test::RunResult r = test::RunProgram(program, args, {"VTBBS="}, f.root);
    if (r.exitCode != 0) state.SkipWithError(("exit code " + std::to_string(r.exitCode)).c_str());
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}

void BM_ImportWithDiz(benchmark::State& state) {
  Run(state, test::FwadminBinary(), {"import", "UPLOADS", "UP*.ZIP"});
}
void BM_FilewardAdd(benchmark::State& state) {
  Run(state, test::FilewardBinary(), {"UPLOADS", "A", "UP*.ZIP", "/Xlong.txt", "\"Upload\""});
}
BENCHMARK(BM_ImportWithDiz)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FilewardAdd)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace fw

