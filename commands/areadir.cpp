/*
 * Opens one file area's directory and, once that succeeds, passes its header's flags on to the
 * area index; a null area closes the open directory instead.
 */
#include "commands/areadir.h"

#include <string>

#include "bbsdata/arealist.h"
#include "bbsdata/config.h"
#include "directory/dirfile.h"

namespace fw {

bool OpenAreaDirectory(const uint8_t* area) {
  if (area == nullptr) {
    CloseDirectory();
    return false;
  }
  const std::string path = ConstAreaRecordView(area).path();
  const std::string name = ConstAreaRecordView(area).name();
  WarnIfOutsideHome("area " + name + "'s directory path", path);
  if (!OpenDirectory(path, name, true)) return false;
  // The area index keeps a copy of the directory header's flags.
  const ConstDirectoryHeaderView header(Dir().header);
  // This must follow a successful open, since Dir() then describes the directory just opened.
  SyncAreaEntry(Dir().areaName, header.attribute(), header.flags());
  WarnIfOutsideHome("area " + name + "'s files path", header.filesPath());
  return true;
}

}  // namespace fw
