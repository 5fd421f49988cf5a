/*
 * Loads an installation's areas, and the entries of one area, into plain memory structures, so
 * that callers work without open files or locks. ReadInstallation finds CONFIG.VT2, takes the data
 * path from it and lists the areas of FILEDIR.VT2; each AreaPlace it yields can then be given to
 * ReadAreaContents. The first call also sets the locking mode that the second relies on when it
 * locks a directory, so it has to come first. Both return false with a message in `error`.
 */
#include "app/admin/areadata.h"

#include <algorithm>

#include "base/coding.h"
#include "base/text.h"
#include "bbsdata/arealist.h"
#include "bbsdata/config.h"
#include "directory/descstore.h"
#include "directory/dirfile.h"
#include "host/dos.h"
#include "recfile/recfile.h"

namespace fw::admin {
namespace {

using E = FileEntryView;

// A path ending in ':' is left alone: "C:" means the current folder of the drive, while "C:/"
// would mean its root.
std::string WithSeparator(std::string p) {
  if (!p.empty() && p.back() != '\\' && p.back() != '/' && p.back() != ':') p += '/';
  return p;
}

}  // namespace

bool ReadInstallation(const std::string& home, Installed& out, std::string& error) {
  std::vector<std::string> homes;
  if (!home.empty()) {
    homes.push_back(WithSeparator(home));
  } else {
    // The empty prefix is the current folder, which is tried before VTBBS. A home given by the
    // caller is the only place searched.
    homes.push_back("");
    std::string env = Dos().GetEnv("VTBBS");
    if (!env.empty()) homes.push_back(WithSeparator(env));
  }
  bool found = false;
  for (const std::string& h : homes) {
    int handle;
    if (Dos().Open(h + "CONFIG.VT2", handle, true) != kDosOk) continue;
    uint8_t rec[ConfigView::kSize] = {};
    int64_t size = 0;
    // The size must match exactly. A CONFIG.VT2 that opens but does not fit ends the search with
    // an error; only one that cannot be opened lets the next folder have its turn.
    bool ok = Dos().FileSize(handle, size) == kDosOk && size == ConfigView::kSize &&
              Dos().Read(handle, 0, rec, ConfigView::kSize) == kDosOk;
    Dos().Close(handle);
    if (!ok) {
      error = "CONFIG.VT2 in \"" + h + "\" is not a configuration file.";
      return false;
    }
    out.dataPath = ConstConfigView(rec).dataPath();
    out.nodes = ConstConfigView(rec).nodeCount();
    found = true;
    break;
  }
  if (!found) {
    error = "No Vantor BBS installation found (CONFIG.VT2 neither here nor in VTBBS).";
    return false;
  }
  MultinodeLocking() = out.nodes > 1;
  RecordFile areas;
  InitRecordFile(areas);
  SetRecordFilePath(areas, out.dataPath + "FILEDIR.VT2");
  if (!OpenRecordFile(areas)) {
    error = "FILEDIR.VT2 cannot be opened.";
    return false;
  }
  CheckRecordLayout(areas, AreaRecordView::kSize);
  int32_t n = RecordCount(areas);
  // Records are visited by number, not through the tree, so deleted ones turn up and are skipped
  // by their mark. The order by name comes from the sort below.
  for (int32_t r = 1; r <= n; ++r) {
    uint8_t rec[AreaRecordView::kSize];
    ReadRecord(areas, r, rec);
    ConstAreaRecordView view(rec);
    if (!ConstRecordHeadView(rec).inUse()) continue;
    AreaPlace a;
    a.name = view.name();
    a.directoryPath = view.path();
    if (!a.name.empty()) out.areas.push_back(a);
  }
  CloseRecordFile(areas);
  std::sort(out.areas.begin(), out.areas.end(),
            [](const AreaPlace& x, const AreaPlace& y) { return x.name < y.name; });
  return true;
}

bool ReadAreaContents(const AreaPlace& area, bool withLongDescriptions, AreaContents& out,
                      std::string& error) {
  RecordFile entries, descriptions;
  InitRecordFile(entries);
  InitRecordFile(descriptions);
  SetRecordFilePath(entries, area.directoryPath + area.name + ".VT2");
  if (!OpenRecordFile(entries)) {
    error = "area " + area.name + " has no directory file";
    return false;
  }
  CheckRecordLayout(entries, E::kSize);
  uint8_t header[DirectoryHeaderView::kSize] = {};
  ReadAt(entries.file, header, DirectoryHeaderView::kFileOffset, DirectoryHeaderView::kSize);
  out.filesPath = ConstDirectoryHeaderView(header).filesPath();
  SetRecordFilePath(descriptions, area.directoryPath + area.name + ".EDF");
  bool haveDescriptions = withLongDescriptions && OpenRecordFile(descriptions);
  if (haveDescriptions) CheckRecordLayout(descriptions, DescriptionBlockView::kSize);
  // The lock is taken before the records are counted, and held until the last one is read, so that
  // the entries and their description chains belong together.
  if (!Lock(entries, 0)) {
    CloseRecordFile(entries);
    if (haveDescriptions) CloseRecordFile(descriptions);
    error = "area " + area.name + " is locked by another node";
    return false;
  }
  int32_t n = RecordCount(entries);
  for (int32_t r = 1; r <= n; ++r) {
    AreaEntry e;
    e.bytes.resize(E::kSize);
    ReadRecord(entries, r, e.bytes.data());
    ConstFileEntryView view(e.bytes.data());
    if (!view.inUse()) continue;
    int32_t first = view.longDescription();
    // A first block outside 1 to the record count means no long description. A chain that yields
    // no list leaves the entry without long lines but still in the result.
    if (haveDescriptions && first >= 1 && first <= RecordCount(descriptions)) {
      if (TextLineList* lines = ReadDescriptionChain(descriptions, first)) {
        for (int i = 1; i <= lines->count; ++i) e.longLines.push_back(GetLine(lines, i));
        DisposeLineList(lines);
      }
    }
    out.entries.push_back(std::move(e));
  }
  Unlock(entries);
  CloseRecordFile(entries);
  if (haveDescriptions) CloseRecordFile(descriptions);
  // Entries with equal names stay in the order of their records.
  std::stable_sort(out.entries.begin(), out.entries.end(),
                   [](const AreaEntry& x, const AreaEntry& y) {
                     return EntryName(x.bytes.data()) < EntryName(y.bytes.data());
                   });
  return true;
}

}  // namespace fw::admin
