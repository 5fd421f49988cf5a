// Finding an installation and reading its area file for fwadmin.
#include "admin/site.h"

#include <cstring>

#include "base/coding.h"
#include "base/text.h"
#include "bbsdata/arealist.h"
#include "bbsdata/config.h"
#include "host/console.h"
#include "host/dos.h"

namespace fw::admin {
namespace {

// An empty path stays empty, as a slash would turn the current directory into the root. A final
// colon is left alone too: "C:" plus a file name is a path on that drive's current directory.
std::string WithSeparator(std::string p) {
  if (!p.empty() && p.back() != '\\' && p.back() != '/' && p.back() != ':') p += '/';
  return p;
}

std::string DosErrorText(int code) {
  switch (code) {
    case kDosFileNotFound: return "file not found";
    case kDosPathNotFound: return "path not found";
    case kDosTooManyOpenFiles: return "too many open files";
    case kDosAccessDenied: return "access denied";
    case kDosReadFault: return "read fault";
    case kDosShortRead: return "short read";
    default: return "DOS error " + std::to_string(code);
  }
}

std::string Where(const std::string& home) { return home.empty() ? "the current directory" : home; }

}  // namespace

// A given home is the only place searched; without one it is the current directory, then VTBBS.
// Only a missing file moves the search on. Any other failure ends it with a message, so an
// unreadable configuration is not passed over in favour of another installation. `site` is filled
// in only on success.
bool FindSite(const std::string& home, Site& site) {
  std::vector<std::string> homes;
  if (!home.empty()) {
    homes.push_back(WithSeparator(home));
  } else {
    homes.push_back("");
    std::string env = Dos().GetEnv("VTBBS");
    if (!env.empty()) homes.push_back(WithSeparator(env));
  }
  for (const std::string& h : homes) {
    const std::string path = h + "CONFIG.VT2";
    int handle;
    int code = Dos().Open(path, handle, true);
    if (code == kDosFileNotFound || code == kDosPathNotFound) continue;
    if (code != kDosOk) {
      ErrLine("CONFIG.VT2 in " + Where(h) + " cannot be read (" + DosErrorText(code) + ")");
      return false;
    }
    uint8_t rec[ConfigView::kSize] = {};
    int64_t size = 0;
    code = Dos().FileSize(handle, size);
    // Read only when the size is exact. A wrong size leaves the code at kDosOk and gets its own
    // message below, apart from the read errors.
    if (code == kDosOk && size == ConfigView::kSize) code = Dos().Read(handle, 0, rec, ConfigView::kSize);
    Dos().Close(handle);
    if (code != kDosOk) {
      ErrLine("CONFIG.VT2 in " + Where(h) + " cannot be read (" + DosErrorText(code) + ")");
      return false;
    }
    if (size != ConfigView::kSize) {
      ErrLine("CONFIG.VT2 in " + Where(h) + " is not a configuration file (" +
              std::to_string(size) + " bytes, not " + std::to_string(ConfigView::kSize) + ")");
      return false;
    }
    site.home = h;
    site.configPath = h.empty() ? Dos().FullPath(path) : path;  // named in full in reports
    const ConstConfigView config(rec);
    site.dataPath = config.dataPath();
    site.nodes = config.nodeCount();
    site.version = config.configVersion();
    site.dataPathLength = config.storedDataPathLength();
    return true;
  }
  ErrLine(home.empty() ? "no Vantor BBS installation found (no CONFIG.VT2 in the current "
                         "directory, and none in VTBBS)"
                       : "no Vantor BBS installation found in " + home + " (no CONFIG.VT2)");
  return false;
}

// Walks the tree in order, left links before the node and right links after it: root 2 with left 1
// and right 3 gives 1, 2, 3. The explicit stack keeps a deep or degenerate tree from using up the
// call stack. Records that no link reaches are not in the result.
std::vector<RecordNumber> TreeOrder(RecordFile& f, RecordNumber root) {
  std::vector<RecordNumber> order;
  int32_t n = RecordCount(f);
  if (n <= 0) return order;
  // One more than the record count, as records are numbered from 1.
  std::vector<uint8_t> seen(size_t(n) + 1, 0);
  std::vector<uint8_t> buf(f.recordSize);
  // A node on the path, with its right link once it has been read.
  struct Step {
    RecordNumber record, right = 0;
    bool read = false;
  };
  std::vector<Step> stack;
  auto push = [&](RecordNumber r) {
    // Drops the 0 of a missing link, numbers beyond the file and records already met. Each record
    // is thus stacked at most once, so the walk ends even when damaged links form a cycle.
    if (r < 1 || r > n || seen[size_t(r)]) return;
    seen[size_t(r)] = 1;
    stack.push_back(Step{r});
  };
  push(root);
  while (!stack.empty()) {
    // A reference into the vector: push may reallocate it, so `top` must not be used after a push.
    // That is why the right link is stored before the left one is pushed.
    Step& top = stack.back();
    if (!top.read) {
      // Each node is read once: its left link now, its right link kept.
      ReadRecord(f, top.record, buf.data());
      top.read = true;
      top.right = ConstRecordHeadView(buf.data()).right();
      push(ConstRecordHeadView(buf.data()).left());
      continue;
    }
    // Copied out first, as pop_back destroys the step that `top` refers to.
    const RecordNumber done = top.record, next = top.right;
    stack.pop_back();
    order.push_back(done);
    push(next);
  }
  return order;
}

// The file must be open, with records no larger than AreaRecordView::kSize, the size of the buffer
// they are read into. The tree header is loaded before TreeRoot is asked for the root. Areas come
// back in tree order, not in record order.
std::vector<AreaInfo> ReadAreas(RecordFile& areas) {
  std::vector<AreaInfo> result;
  LoadTreeHeader(areas);
  for (RecordNumber r : TreeOrder(areas, TreeRoot(areas))) {
    uint8_t rec[AreaRecordView::kSize];
    ReadRecord(areas, r, rec);
    AreaInfo a;
    a.record = r;
    a.name = ConstAreaRecordView(rec).name();
    a.directoryPath = ConstAreaRecordView(rec).path();
    result.push_back(std::move(a));
  }
  return result;
}

// Checks a record file without opening it as one. With `smallestSize` 0 the record size must equal
// `recordSize`; otherwise it may lie anywhere from `smallestSize` to `recordSize`. Sizes and
// offsets read from the header are stored before they are judged, so a Damaged result still
// carries them.
HeaderCheck LookAtHeader(const std::string& path, uint16_t recordSize, int32_t minDataOffset,
                         uint16_t smallestSize) {
  HeaderCheck h;
  int handle;
  int code = Dos().Open(path, handle, true);
  if (code == kDosFileNotFound || code == kDosPathNotFound) {
    h.state = HeaderState::Missing;
    return h;
  }
  if (code != kDosOk) {
    h.state = HeaderState::Unreadable;
    h.problem = "cannot be opened (" + DosErrorText(code) + ")";
    h.dosCode = code;
    return h;
  }
  uint8_t header[FileHeaderView::kSize] = {};
  code = Dos().FileSize(handle, h.length);
  // A file too short for the header is not read; the code stays kDosOk, so it ends as Damaged
  // below and not as Unreadable.
  if (code == kDosOk && h.length >= FileHeaderView::kSize)
    code = Dos().Read(handle, 0, header, FileHeaderView::kSize);
  Dos().Close(handle);
  if (code != kDosOk) {
    h.state = HeaderState::Unreadable;
    h.problem = "cannot be read (" + DosErrorText(code) + ")";
    h.dosCode = code;
    return h;
  }
  // Set in advance for the early returns that follow; only a header that passes every test becomes
  // Ok.
  h.state = HeaderState::Damaged;
  if (h.length < FileHeaderView::kSize) {
    h.problem = "header: the file has " + std::to_string(h.length) +
                " bytes, too short for the 12-byte header";
    return h;
  }
  const ConstFileHeaderView view(header);
  h.recordSize = view.recordSize();
  h.dataOffset = view.dataOffset();
  h.firstFree = view.firstFree();
  if (smallestSize == 0 && h.recordSize != recordSize) {
    h.problem = "header: record size " + std::to_string(h.recordSize) + ", not " +
                std::to_string(recordSize);
    return h;
  }
  if (smallestSize != 0 && (h.recordSize < smallestSize || h.recordSize > recordSize)) {
    h.problem = "header: record size " + std::to_string(h.recordSize) + ", not " +
                std::to_string(smallestSize) + " to " + std::to_string(recordSize);
    return h;
  }
  // An offset equal to the length is accepted: that is a file without records.
  if (h.dataOffset < minDataOffset || h.dataOffset > h.length) {
    h.problem = "header: data offset " + std::to_string(h.dataOffset) + " does not lie between " +
                std::to_string(minDataOffset) + " and the file's length " +
                std::to_string(h.length);
    return h;
  }
  // Bytes after the last whole record: length 1030, offset 30 and record size 300 leave 1000 % 300
  // = 100. Such a file still counts as Ok, so a caller that minds must look at partialBytes. The
  // size tests above keep the divisor from being 0 as long as the caller asks for a nonzero size.
  h.partialBytes = (h.length - h.dataOffset) % h.recordSize;
  h.state = HeaderState::Ok;
  return h;
}

// The file is put in as a string even when empty; only the record can be null.
nlohmann::json ProblemJson(const Problem& p) {
  nlohmann::json j;
  j["file"] = DosJson(p.file);
  j["record"] = p.record > 0 ? nlohmann::json(p.record) : nlohmann::json(nullptr);
  j["text"] = DosJson(p.text);
  return j;
}

std::string ProblemText(const Problem& p) {
  return p.file + (p.record > 0 ? " record " + std::to_string(p.record) : std::string()) + ": " +
         p.text;
}

void Line(std::string_view text) { Out(VisibleText(text) + '\n'); }

void PrintJson(const nlohmann::json& document) {
  // Invalid UTF-8 is replaced instead of throwing, so one bad text cannot stop the whole document.
  Out(document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + '\n');
}

nlohmann::json DosJson(std::string_view text) { return DosTextToUtf8(text); }

nlohmann::json AreaJson(const AreaInfo& area, std::string_view filesPath) {
  nlohmann::json j;
  j["name"] = DosJson(area.name);
  j["record"] = area.record;
  j["directoryPath"] = DosJson(area.directoryPath);
  // An empty files path stays an empty string here, not null.
  j["filesPath"] = DosJson(filesPath);
  return j;
}

}  // namespace fw::admin
