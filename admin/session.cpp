#include "admin/session.h"

#include <exception>

#include "admin/report.h"
#include "base/text.h"
#include "bbsdata/arealist.h"
#include "bbsdata/config.h"
#include "bbsdata/users.h"
#include "commands/areadir.h"
#include "directory/dirfile.h"

namespace fw::admin {

EngineSession::~EngineSession() {
  // A halt unwinding through here leaves its files to the exit chain.
  if (std::uncaught_exceptions() == 0) End();
}

bool EngineSession::Start(const char* command, const Installation& inst, const std::string& home) {
  if (!home.empty()) Config().homeDir = home.substr(0, 60);
  started_ = true;
  if (!LoadConfiguration(kLoadConfig | kLoadNodes) || !OpenUserFiles(true)) {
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
    const HeaderCheck h = LookAtHeader(o.entryPath, FileEntryView::kSize,
                                       DirectoryHeaderView::kFileOffset + DirectoryHeaderView::kSize);
    if (h.state == HeaderState::Unreadable || h.state == HeaderState::Damaged) {
      o.state = AreaOpening::kDamaged;
      o.problem = h.problem;
      return o;
    }
  }
  if (!OpenAreaDirectory(area)) o.state = AreaOpening::kNoDirectory;
  return o;
}

void EngineSession::End() {
  if (!started_) return;
  started_ = false;
  CloseDirectory();
  CloseUserFiles();
  CloseConfiguration();
}

}  // namespace fw::admin
