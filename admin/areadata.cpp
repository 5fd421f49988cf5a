/*
 * Loads the entries in use of one file area into memory, sorted by name, with their long
 * descriptions if asked. The directory file's header is checked before the file is opened, and the
 * lock is held while the records and description chains are read. Sorting waits until the lock is
 * released and the files are closed.
 */
#include "admin/areadata.h"

#include <algorithm>

#include "base/coding.h"
#include "base/text.h"
#include "bbsdata/arealist.h"
#include "bbsdata/config.h"
#include "directory/descstore.h"
#include "directory/dirfile.h"
#include "host/console.h"
#include "host/dos.h"
#include "recfile/recfile.h"

namespace fw::admin {
namespace {

using E = FileEntryView;

}  // namespace

bool ReadAreaContents(const Area& area, bool withLongDescriptions, AreaContents& out,
                      std::string& error) {
  RecordFile entries, descriptions;
  InitRecordFile(entries);
  InitRecordFile(descriptions);
  const std::string entryPath = area.directoryPath + area.name + ".VT2";
  HeaderCheck h = LookAtHeader(entryPath, FileEntryView::kSize,
                               DirectoryHeaderView::kFileOffset + DirectoryHeaderView::kSize);
  SetRecordFilePath(entries, entryPath);
  // The open is tried only when the header is in order, so a state of Ok in the message below
  // means that the opening itself failed.
  if (h.state != HeaderState::Ok || !OpenRecordFile(entries)) {
    error = "area " + area.name + (h.state == HeaderState::Missing ? ": no directory file"
                                   : h.state == HeaderState::Ok    ? ": the directory file cannot be opened"
                                                                   : ": " + entryPath + " " + h.problem);
    return false;
  }
  CheckRecordLayout(entries, E::kSize);
  uint8_t header[DirectoryHeaderView::kSize] = {};
  ReadAt(entries.file, header, DirectoryHeaderView::kFileOffset, DirectoryHeaderView::kSize);
  out.filesPath = ConstDirectoryHeaderView(header).filesPath();
  SetRecordFilePath(descriptions, area.directoryPath + area.name + ".EDF");
  // A description file that cannot be opened is no error: the entries are still returned, with
  // `longLines` empty.
  bool haveDescriptions = withLongDescriptions && OpenRecordFile(descriptions);
  if (haveDescriptions) CheckRecordLayout(descriptions, DescriptionBlockView::kSize);
  if (!Lock(entries, 0)) {
    CloseRecordFile(entries);
    if (haveDescriptions) CloseRecordFile(descriptions);
    error = "area " + area.name + " is locked by another node";
    return false;
  }
  // Counted under the lock, so the count and the records belong together. Record numbers start at
  // 1.
  int32_t n = RecordCount(entries);
  for (int32_t r = 1; r <= n; ++r) {
    AreaEntry e;
    e.record = r;
    e.bytes.resize(E::kSize);
    ReadRecord(entries, r, e.bytes.data());
    ConstFileEntryView view(e.bytes.data());
    if (!view.inUse()) continue;
    int32_t first = view.longDescription();
    // The first block's number comes from the entry and is checked against the description file
    // before the chain is followed; 0 or a number past the end leaves the entry without long
    // lines.
    if (haveDescriptions && first >= 1 && first <= RecordCount(descriptions)) {
      if (TextLineList* lines = ReadDescriptionChain(descriptions, first)) {
        for (int i = 1; i <= lines->count; ++i) e.longLines.push_back(GetLine(lines, i));
        // The list is ours to dispose of once its lines are copied.
        DisposeLineList(lines);
      }
    }
    // Entries are appended and `out` is not cleared, so the caller should pass an empty one.
    out.entries.push_back(std::move(e));
  }
  Unlock(entries);
  CloseRecordFile(entries);
  if (haveDescriptions) CloseRecordFile(descriptions);
  // The stable sort keeps entries with equal names in record order.
  std::stable_sort(out.entries.begin(), out.entries.end(),
                   [](const AreaEntry& x, const AreaEntry& y) {
                     return EntryName(x.bytes.data()) < EntryName(y.bytes.data());
                   });
  return true;
}

}  // namespace fw::admin
