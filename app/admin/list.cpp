// A read-only listing of the file areas. It parses the configuration
// itself (no upgrade, no node-file extension), walks the area file's tree
// instead of its index file (nothing is rebuilt or re-stamped), and opens
// no missing description file: nothing is ever written.
#include "app/admin/list.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/coding.h"
#include "base/text.h"
#include "bbsdata/arealist.h"
#include "bbsdata/config.h"
#include "bbsdata/users.h"
#include "directory/descstore.h"
#include "directory/dirfile.h"
#include "directory/filespec.h"
#include "host/console.h"
#include "host/dos.h"
#include "recfile/checker.h"
#include "recfile/recfile.h"

namespace fw::admin {
namespace {

using E = FileEntryView;

// A trailing ':' counts as a separator, because a '\' after "C:" would turn the drive's current
// folder into its root.
std::string Normalised(std::string p) {
  if (!p.empty() && p.back() != '\\' && p.back() != '/' && p.back() != ':') p += '\\';
  return p;
}

// Finds CONFIG.VT2 and reads DataPath and NodeCount from it.
bool ReadConfiguration(const std::string& home, std::string& dataPath, int16_t& nodes) {
  std::vector<std::string> homes;
  if (!home.empty()) {
    homes.push_back(Normalised(home));
  } else {
    // The current folder comes first, then the one in VTBBS; a given home rules out both.
    homes.push_back("");
    std::string env = Dos().GetEnv("VTBBS");
    if (!env.empty()) homes.push_back(Normalised(env));
  }
  for (const std::string& h : homes) {
    int handle;
    if (Dos().Open(h + "CONFIG.VT2", handle, true) != kDosOk) continue;
    uint8_t rec[ConfigView::kSize] = {};
    int64_t size = 0;
    // A file of another size is refused, and the search ends there instead of going on to the next
    // folder.
    bool ok = Dos().FileSize(handle, size) == kDosOk && size == ConfigView::kSize &&
              Dos().Read(handle, 0, rec, ConfigView::kSize) == kDosOk;
    Dos().Close(handle);
    if (!ok) {
      OutLine("CONFIG.VT2 in \"" + h + "\" is not a configuration file.");
      return false;
    }
    dataPath = ConstConfigView(rec).dataPath();
    nodes = ConstConfigView(rec).nodeCount();
    return true;
  }
  return false;
}

// In-order walk of a tree, bounded by the record count; out-of-range links
// and loops end the walk.
std::vector<RecordNumber> TreeOrder(RecordFile& f, RecordNumber root) {
  // With root 2, left 1 and right 3, node 2 is read and waits while 1 is pushed; 1 is read, popped
  // and listed, then 2 is popped and listed and 3 pushed, giving 1, 2, 3. The path is kept in a
  // vector, so a tree that has degenerated into a long chain cannot exhaust the call stack.
  std::vector<RecordNumber> order;
  int32_t n = RecordCount(f);
  if (n <= 0) return order;
  std::vector<uint8_t> seen(size_t(n) + 1, 0);
  std::vector<uint8_t> buf(f.recordSize);
  // A node on the path, with its right link once it has been read.
  struct Step {
    RecordNumber record, right = 0;
    bool read = false;
  };
  std::vector<Step> stack;
  // A link of 0 fails the range test and so ends a branch. Nodes are marked when pushed, so each
  // enters the stack at most once, and a link back into the tree is ignored.
  auto valid = [&](RecordNumber r) { return r >= 1 && r <= n && !seen[size_t(r)]; };
  auto push = [&](RecordNumber r) {
    if (!valid(r)) return;
    seen[size_t(r)] = 1;
    stack.push_back(Step{r});
  };
  push(root);
  while (!stack.empty()) {
    Step& top = stack.back();
    if (!top.read) {
      // Each node is read once: its left link now, its right link kept.
      ReadRecord(f, top.record, buf.data());
      top.read = true;
      top.right = ConstRecordHeadView(buf.data()).right();
      // The push can move the stack's storage, after which `top` is no longer valid; the right
      // link has to be stored before it.
      push(ConstRecordHeadView(buf.data()).left());
      continue;
    }
    // Both values are copied out because pop_back destroys the step that `top` refers to.
    const RecordNumber done = top.record, next = top.right;
    stack.pop_back();
    order.push_back(done);
    push(next);
  }
  return order;
}

struct Listed {
  std::vector<uint8_t> entry;
  std::vector<std::string> lines;
};

std::string DateText(const uint8_t* entry) {
  const PackedDate date = ConstFileEntryView(entry).date();
  int y = date.year + 1900, m = date.month, d = date.day;
  if (date == PackedDate{}) return "----------";
  char b[16];
  // A stored year of 95 prints as 1995. The remainders limit the digits of each part, so even a
  // damaged date fits the 16 bytes.
  std::snprintf(b, sizeof b, "%04d-%02d-%02d", y % 10000, m % 100, d % 100);
  return b;
}

// Longer text is not cut; it pushes the following columns to the right.
std::string Pad(std::string s, size_t w) {
  if (s.size() < w) s.append(w - s.size(), ' ');
  return s;
}

void ListArea(const std::string& name, const std::string& dirPath, RecordFile& users,
              bool usersOpen, const ListOptions& options) {
  RecordFile entries, descriptions;
  InitRecordFile(entries);
  InitRecordFile(descriptions);
  SetRecordFilePath(entries, dirPath + name + ".VT2");
  if (!OpenRecordFile(entries)) return;
  CheckRecordLayout(entries, E::kSize);
  SetRecordFilePath(descriptions, dirPath + name + ".EDF");
  bool haveDescriptions = options.longDescriptions && OpenRecordFile(descriptions);
  if (haveDescriptions) CheckRecordLayout(descriptions, DescriptionBlockView::kSize);
  // IoStatus still holds the result of the failed open here, so no other file call may come
  // between. A description file that is simply not there is normal and passes without a word.
  if (options.longDescriptions && !haveDescriptions && IoStatus() != kDosFileNotFound) {
    // It is there but refused: say so rather than list no long descriptions.
    std::fprintf(stderr, "Area %s: the long descriptions could not be read (DOS error %d on file %s)\n",
                 name.c_str(), int(IoStatus()), descriptions.file.path.c_str());
  }

  std::vector<Listed> listed;
  // Read the whole directory under the entry file's lock, print afterwards.
  if (!Lock(entries, 0)) {
    CloseRecordFile(entries);
    if (haveDescriptions) CloseRecordFile(descriptions);
    return;
  }
  // The header is loaded under the lock, so that the root and the list head match the records read
  // next.
  LoadTreeHeader(entries);
  std::vector<RecordNumber> order;
  int32_t n = RecordCount(entries);
  if (options.byName) {
    order = TreeOrder(entries, TreeRoot(entries));
  } else if (n > 0) {
    std::vector<uint8_t> seen(size_t(n) + 1, 0);
    std::vector<uint8_t> buf(E::kSize);
    // Without byName the order is that of the linked list, which CheckEntries compares by date.
    // `seen` stops a list that runs in a circle, and the range test ends it at a link of 0 or a
    // damaged one.
    RecordNumber r = TreeListHead(entries);
    while (r >= 1 && r <= n && !seen[size_t(r)]) {
      seen[size_t(r)] = 1;
      order.push_back(r);
      ReadRecord(entries, r, buf.data());
      r = ConstFileEntryView(buf.data()).next();
    }
  }
  for (RecordNumber r : order) {
    Listed l;
    l.entry.resize(E::kSize);
    ReadRecord(entries, r, l.entry.data());
    const ConstFileEntryView entry(l.entry.data());
    if (!entry.inUse()) continue;
    int32_t first = entry.longDescription();
    if (haveDescriptions && first >= 1 && first <= RecordCount(descriptions)) {
      TextLineList* lines = ReadDescriptionChain(descriptions, first);
      if (lines) {
        for (int i = 1; i <= lines->count; ++i) l.lines.push_back(GetLine(lines, i));
        DisposeLineList(lines);
      }
    }
    listed.push_back(std::move(l));
  }
  // All the data is in memory by now, so slow output does not keep other nodes waiting for the
  // directory.
  Unlock(entries);
  CloseRecordFile(entries);
  if (haveDescriptions) CloseRecordFile(descriptions);

  OutLine("Area " + name + ": " + std::to_string(listed.size()) + " entr" +
          (listed.size() == 1 ? "y" : "ies"));
  for (const Listed& l : listed) {
    const ConstFileEntryView e(l.entry.data());
    RecordNumber u = e.uploader();
    std::string uploader = "#" + std::to_string(u);
    // The uploader's number stands in when the user file is not open or has no such record. The
    // limit on the record size protects the 256-byte buffer.
    if (usersOpen && u >= 1 && u <= RecordCount(users) && users.recordSize <= 256) {
      uint8_t rec[256] = {};
      ReadRecord(users, u, rec);
      uploader = ConstUserRecordView(rec).name();
    }
    // Sizes are kept in blocks of 128 bytes and are widened first, so that the product cannot
    // overflow 32 bits.
    int64_t size = int64_t(e.blocks()) * 128;
    std::string marks;
    if (e.offline()) marks += "offline ";
    if (e.hasPassword()) marks += "password";
    OutLine("  " + Pad(e.name(), 12) + " " + FormatNumber(size, 10) + "  " + DateText(e.data()) +
            "  " + FormatNumber(e.downloads(), 5) + " dl  " + Pad(uploader, 20) + marks + "  " +
            e.description());
    for (const std::string& line : l.lines) OutLine("      | " + line);
  }
}


// Calls `visit` with the name and directory path of every matching area,
// in name order. Returns false when there is no installation.
template <typename Visit>
bool ForEachArea(const ListOptions& options, RecordFile& users, bool& usersOpen, Visit visit) {
  std::string dataPath;
  int16_t nodes = 1;
  if (!ReadConfiguration(options.home, dataPath, nodes)) {
    OutLine("No Vantor BBS installation found (CONFIG.VT2 neither here nor in VTBBS).");
    return false;
  }
  // Set before the first record file is opened, so that the locks taken during the visits follow
  // the configured number of nodes.
  MultinodeLocking() = nodes > 1;
  RecordFile areas;
  InitRecordFile(areas);
  InitRecordFile(users);
  SetRecordFilePath(areas, dataPath + "FILEDIR.VT2");
  if (!OpenRecordFile(areas)) {
    OutLine("FILEDIR.VT2 cannot be opened.");
    return false;
  }
  CheckRecordLayout(areas, AreaRecordView::kSize);
  SetRecordFilePath(users, dataPath + "USER.VT2");
  // The user file is optional: without it the areas are still visited. `usersOpen` is set before
  // the first visit, and the visitor sees the value because it holds the caller's variable by
  // reference.
  usersOpen = OpenRecordFile(users);
  // Only the pattern is put in upper case; the area names are matched as they are stored.
  std::string pattern = Upper(options.areaPattern);
  LoadTreeHeader(areas);
  std::vector<RecordNumber> order = TreeOrder(areas, TreeRoot(areas));
  for (RecordNumber r : order) {
    uint8_t rec[AreaRecordView::kSize];
    ReadRecord(areas, r, rec);
    std::string name = ConstAreaRecordView(rec).name();
    if (!MatchWildcard(name, pattern)) continue;
    visit(name, ConstAreaRecordView(rec).path());
  }
  CloseRecordFile(areas);
  if (usersOpen) CloseRecordFile(users);
  return true;
}

}  // namespace

int ListEntries(const ListOptions& options) {
  RecordFile users;
  bool usersOpen = false;
  bool ok = ForEachArea(options, users, usersOpen, [&](const std::string& name, const std::string& path) {
    ListArea(name, path, users, usersOpen, options);
  });
  return ok ? 0 : 1;
}

int CheckEntries(const ListOptions& options) {
  RecordFile users;
  bool usersOpen = false;
  bool clean = true;
  bool ok = ForEachArea(options, users, usersOpen, [&](const std::string& name, const std::string& path) {
    RecordFile entries;
    InitRecordFile(entries);
    SetRecordFilePath(entries, path + name + ".VT2");
    if (!OpenRecordFile(entries)) {
      OutLine("Area " + name + ": no directory file");
      return;
    }
    CheckRecordLayout(entries, E::kSize);
    CheckOptions o;
    // The check needs the orders by which the directory is built: the tree goes by name, the
    // linked list by date.
    o.treeCompare = NameCompare;
    o.listCompare = DateCompare;
    CheckReport report;
    if (Lock(entries, 0)) {
      report = CheckRecordFile(entries, o);
      Unlock(entries);
    } else {
      // A directory that cannot be locked was not checked, so it is entered as a problem and not
      // passed over.
      report.problems.push_back("the directory is locked by another node");
    }
    CloseRecordFile(entries);
    if (report.ok()) {
      OutLine("Area " + name + ": ok (" + std::to_string(report.treeNodes) + " entries, " +
              std::to_string(report.chainLength) + " free records chained)");
      return;
    }
    clean = false;
    OutLine("Area " + name + ": " + std::to_string(report.problems.size()) + " problem(s)");
    for (const std::string& p : report.problems) OutLine("  " + p);
  });
  // The exit code is 0 only if the areas could be visited and no report had a problem; one bad
  // area is enough for 1, though the others are still checked.
  return ok && clean ? 0 : 1;
}

}  // namespace fw::admin
