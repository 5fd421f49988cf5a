/*
 * Brings the engine up for one command that changes areas and takes it down again. Start loads
 * configuration, node and user files, then opens the area list, which AreaNames and OpenArea
 * search, so both need a Start that succeeded. The engine ends a run by throwing ProgramHalt:
 * RunStep turns that into a code, and HaltReason puts the code and the shared IoStatus into words.
 */
#include "admin/session.h"

#include <exception>

#include "admin/report.h"
#include "base/text.h"
#include "bbsdata/arealist.h"
#include "bbsdata/config.h"
#include "bbsdata/homecheck.h"
#include "bbsdata/users.h"
#include "commands/areadir.h"
#include "directory/areareader.h"
#include "directory/dirfile.h"
#include "host/console.h"
#include "host/dos.h"

namespace fw::admin {

bool OpenLockedForChange(RecordFile& f, const std::string& path) {
  InitRecordFile(f);
  SetRecordFilePath(f, path);
  const bool opened = OpenRecordFile(f);
  // `opened` is kept apart from the lock's result, so a file that opened but was refused its lock
  // is still closed below.
  if (opened && Lock(f, 0)) return true;
  IoStatus() = 0;
  if (opened) CloseRecordFile(f);
  return false;
}

// No value means the step ran to its end. A halt with code 0 still returns a value, so test for
// presence, not for zero. Exceptions other than ProgramHalt pass through.
std::optional<int> RunStep(const std::function<void()>& step) {
  try {
    step();
  } catch (const ProgramHalt& h) {
    return h.code;
  }
  return std::nullopt;
}

std::string HaltReason(int code) {
  // Codes 129 to 159 are 128 plus the signal number: 130 gives signal 2. This is tested before
  // IoStatus, so an I/O error left standing does not hide the signal.
  if (code > 128 && code < 160) return "interrupted by signal " + std::to_string(code - 128);
  const int io = IoStatus();
  if (io == kDosWriteFault || io == kDosShortWrite)
    return "a write failed, the disk may be full (I/O error " + std::to_string(io) + ")";
  if (io != 0) return "I/O error " + std::to_string(io);
  return "exit code " + std::to_string(code);
}

EngineSession::~EngineSession() {
  // A halt unwinding through here leaves its files to the exit chain.
  if (std::uncaught_exceptions() == 0) End();
}

bool EngineSession::Start(const char* command, const Installation& inst, const std::string& home) {
  // The hold starts before the first load, so output during loading is held too. Output()
  // dereferences it and must not be called before Start.
  output_.emplace();
  // FindInstallation refused a home that does not fit its field.
  if (!home.empty()) Config().homeDir = home;
  // Set before anything is loaded, so that End also closes what a Start that fails further down
  // had opened.
  started_ = true;
  if (!LoadConfiguration(kLoadConfig)) {
    ErrorLine(std::string(command) + ": " + inst.configPath + " cannot be loaded; 'fwadmin check' says why");
    return false;
  }
  // A copy's data path that still names the original is never changed.
  const std::string other = OtherInstallationOf(DataPath(), Config().homeDir);
  // DataPath comes from the configuration just loaded, and the user files are opened for change
  // next, so the test has to stand between the two.
  if (!other.empty()) {
    ErrorLine(OtherInstallationRefusal(inst.configPath + ": the data path", DataPath(), other, Config().homeDir));
    return false;
  }
  if (!LoadConfiguration(kLoadNodes) || !OpenUserFiles(true)) {
    ErrorLine(std::string(command) + ": the data files of " + inst.configPath +
              " cannot be opened (USER.VT2 or NODES.VT2 missing or refused); "
              "'fwadmin check' says which");
    return false;
  }
  OpenAreaList(kFileDirectories);
  return true;
}

std::vector<std::string> EngineSession::AreaNames(const std::vector<std::string>& wanted) const {
  std::vector<std::string> names;
  // The area list counts from 1.
  for (int32_t k = 1; k <= AreaCount(kFileDirectories); ++k) {
    AreaIndexEntry entry;
    GetAreaEntry(k, kFileDirectories, entry);
    const std::string name = AreaEntryName(entry);
    for (const std::string& w : wanted)
      if (StrCompareNoCase(name, w) == kOrderEqual) names.push_back(name);
  }
  return names;
}

AreaOpening EngineSession::OpenArea(const std::string& name) {
  AreaOpening o;
  const uint8_t* area = FindArea(name, kFileDirectories);
  if (area != nullptr) {
    const ConstAreaRecordView view(area);
    o.entryPath = view.path() + view.name() + ".VT2";
    const HeaderCheck h = ProbeEntryFile(o.entryPath);
    // A missing file is not stopped here; it goes on to the engine's opening, which reports it
    // through its own result.
    if (h.state == HeaderState::Unreadable || h.state == HeaderState::Damaged) {
      o.state = AreaOpening::kDamaged;
      o.problem = h.problem;
      return o;
    }
  }
  if (area == nullptr) {
    OpenAreaDirectory(nullptr);
    o.state = AreaOpening::kNoDirectory;
    return o;
  }
  // fw::AreaOpening is the engine's enum, not the struct of the same name returned here. o.state
  // starts as kOpen, so that case changes nothing.
  switch (OpenOwnAreaDirectory(area, o.problem)) {
    case fw::AreaOpening::kOpen: break;
    case fw::AreaOpening::kNotOpened: o.state = AreaOpening::kNoDirectory; break;
    case fw::AreaOpening::kOtherInstallation: o.state = AreaOpening::kOtherInstallation; break;
  }
  return o;
}

void EngineSession::End() {
  if (!started_) return;
  // Cleared before the closes, so the destructor after an explicit End does nothing.
  started_ = false;
  CloseDirectory();
  CloseUserFiles();
  CloseConfiguration();
}

}  // namespace fw::admin
