/*
 * Opens the directory files of one file area, either for any use or for a command that will change
 * the area. Both entry points share one helper that opens and then syncs the area index; the
 * second adds a check before and after it. The area record holds the directory path, but the files
 * path sits in the directory header, so it can be judged only once the directory is open.
 */
#include "commands/areadir.h"

#include <string>

#include "bbsdata/arealist.h"
#include "bbsdata/config.h"
#include "bbsdata/homecheck.h"
#include "directory/dirfile.h"

namespace fw {

namespace {

bool OpenAndSync(const uint8_t* area) {
  const std::string path = ConstAreaRecordView(area).path();
  const std::string name = ConstAreaRecordView(area).name();
  if (!OpenDirectory(path, name, true)) return false;
  // The area index keeps a copy of the directory header's flags.
  const ConstDirectoryHeaderView header(Dir().header);
  SyncAreaEntry(Dir().areaName, header.attribute(), header.flags());
  return true;
}

}  // namespace

bool OpenAreaDirectory(const uint8_t* area) {
  if (area == nullptr) {
    CloseDirectory();
    return false;
  }
  const std::string name = ConstAreaRecordView(area).name();
  WarnIfOutsideHome("area " + name + "'s directory path", ConstAreaRecordView(area).path());
  if (!OpenAndSync(area)) return false;
  WarnIfOutsideHome("area " + name + "'s files path", ConstDirectoryHeaderView(Dir().header).filesPath());
  return true;
}

AreaOpening OpenOwnAreaDirectory(const uint8_t* area, std::string& refusal) {
  // Stays empty unless the result is kOtherInstallation, so text left from an earlier area cannot
  // be reported for this one.
  refusal.clear();
  if (area == nullptr) {
    CloseDirectory();
    return AreaOpening::kNotOpened;
  }
  const std::string name = ConstAreaRecordView(area).name();
  const std::string path = ConstAreaRecordView(area).path();
  // Before the open: opening finishes a journal left behind, which writes.
  std::string other = OtherInstallationOf(path, Config().homeDir);
  if (!other.empty()) {
    // Closes the directory of a previously opened area, so none stays open after a refusal.
    CloseDirectory();
    refusal = OtherInstallationRefusal("area " + name + "'s directory path", path, other, Config().homeDir);
    return AreaOpening::kOtherInstallation;
  }
  WarnIfOutsideHome("area " + name + "'s directory path", path);
  if (!OpenAndSync(area)) return AreaOpening::kNotOpened;
  // Copied out of the header because the refusal text still needs it after the close.
  const std::string files = ConstDirectoryHeaderView(Dir().header).filesPath();
  other = OtherInstallationOf(files, Config().homeDir);
  if (!other.empty()) {
    CloseDirectory();
    refusal = OtherInstallationRefusal("area " + name + "'s files path", files, other, Config().homeDir);
    return AreaOpening::kOtherInstallation;
  }
  WarnIfOutsideHome("area " + name + "'s files path", files);
  return AreaOpening::kOpen;
}

}  // namespace fw
