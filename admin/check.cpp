// fwadmin check: everything that can be read of an installation, looked
// at without writing a byte. The shared files first (configuration, node
// file, area file and its index, users and aliases), then every matching
// area: its entry file, its description file and its files folder. Each
// look adds Problems (file, record, what) to the report of the installation
// or of its area; the printing comes last.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "admin/area.h"
#include "admin/commands.h"
#include "admin/installation.h"
#include "admin/moveintent.h"
#include "admin/options.h"
#include "admin/report.h"
#include "admin/diskcheck.h"
#include "base/checksum.h"
#include "base/coding.h"
#include "base/text.h"
#include "bbsdata/arealist.h"
#include "bbsdata/config.h"
#include "bbsdata/users.h"
#include "directory/desccheck.h"
#include "directory/descstore.h"
#include "directory/dirfile.h"
#include "directory/filespec.h"
#include "host/console.h"
#include "host/dos.h"
#include "host/filemove.h"
#include "host/folderfiles.h"
#include "host/privatefiles.h"
#include "recfile/checker.h"
#include "recfile/recovery.h"
#include "recfile/recfile.h"
#include "recfile/tree.h"

namespace fw::admin {
namespace {

using E = FileEntryView;
using B = DescriptionBlockView;
using nlohmann::json;

const char kCheckIntro[] =
    "Usage: fwadmin check [--home DIR] [--json] [--strict] [AREA-PATTERN]\n"
    "Check the installation: CONFIG.VT2, NODES.VT2, USER.VT2, ALIAS.VT2, the area\n"
    "file FILEDIR.VT2 and its index FILEDIR.SQX, and for every matching area its\n"
    "directory file (name tree, date list, free chain, stored texts, duplicate\n"
    "names), its description file (header, chains, free chain, shared and leaked\n"
    "blocks) and its files folder. Each problem names the file and the record.\n"
    "The files folder is looked at beside the entries: files missing (and whether\n"
    "marked offline), offline entries whose file is back, sizes that differ,\n"
    "files without an entry and names that can never be one. These are findings,\n"
    "not problems: they are listed, and make the exit code 1 only with --strict.\n"
    "Reads only. 'fileward AREA B' repairs trees, lists, free chains and\n"
    "description links.\n"
    "\n"
    "Options:\n";

const char kCheckOutro[] =
    "\n"
    "Exit codes:\n"
    "  0  checked, no problems found\n"
    "  1  checked, problems found (or, with --strict, findings on disk)\n"
    "  2  not done: bad arguments, no installation, the area file cannot be read,\n"
    "     or AREA-PATTERN matches no area (and nothing else is wrong)\n";

// What check is asked: where, which areas, and in which form.
struct CheckRequest {
  std::string areaPattern = "*";  // DirName-style pattern, upper-cased
  bool json = false;              // one JSON document instead of the report
  bool strict = false;            // findings about the files on disk count as problems
};

// The first byte past the tree header, the same bound for the files that carry a tree but no
// directory header: FILEDIR.VT2, USER.VT2 and ALIAS.VT2.
constexpr int32_t kTreeFileMinOffset = TreeHeaderView::kFileOffset + TreeHeaderView::kSize;
// An index file larger than this is not read (the index holds at most
// 65535 entries of 16 bytes).
constexpr int64_t kMaxIndexBytes = int64_t(65535) * AreaIndexEntryView::kSize;
// Leaked block numbers shown in a line (all of them are in the JSON).
constexpr size_t kLeakedShown = 20;

// What CheckArea learns of one area. When the entry file is missing, damaged, locked or cannot be
// opened, CheckArea returns early: `checked` stays false, the counts stay 0, and `problems` says
// why.
struct AreaReport {
  Area area;
  std::string filesPath;
  bool checked = false;  // the entry file could be looked at
  // Records in use, as the record checker counted them.
  int32_t entries = 0;
  // Length of the entry file's own free chain; the free chain of the description file is not
  // counted here.
  int32_t freeChained = 0;
  int32_t descriptionBlocks = 0;  // blocks in use
  // Block numbers in the description file, not entry records.
  std::vector<RecordNumber> leaked;
  std::vector<Problem> problems;
  std::vector<DiskFinding> findings;  // the files folder beside the entries
  bool balanceRepairs = false;  // 'fileward AREA B' repairs some of the problems
};

// What was learned of the files all areas share. Its problems and those of the AreaReports add up
// to the total that decides the exit code. The missing and stale index states add no problem.
struct SiteReport {
  std::string areaFile, indexFile;
  std::vector<Problem> problems;  // of the shared files
  int32_t areaCount = 0;
  std::string indexState;  // "ok", "missing", "stale", "damaged"
  int32_t indexEntries = 0;
};

// The checker's texts name the record first ("record 5: ...", "tree record
// 5 ..."); that number becomes the problem's record.
Problem FromChecker(const std::string& file, const std::string& text) {
  // Record 0 stands for the file as a whole. It stays so when no lead below matches, and the text
  // is kept in full either way.
  Problem p{file, 0, text};
  // The lead must open the text and be followed at once by a digit, so "record " does not take a
  // text that starts with "records ". "tree record 5 ..." gives 5, and "records 3 and 7 ..." gives
  // 3, the first number only.
  for (const char* lead : {"record ", "records ", "tree record ", "tree records ", "list record ",
                           "free chain record ", "free record "}) {
    const size_t n = std::strlen(lead);
    if (text.compare(0, n, lead) != 0 || n >= text.size() || !std::isdigit(static_cast<unsigned char>(text[n])))
      continue;
    // Wider than a record number, and the loop stops once the value passes INT32_MAX, so a long
    // row of digits cannot overflow it. For "record 4294967296" the tenth digit takes r past
    // 2147483647, and the record stays 0.
    int64_t r = 0;
    for (size_t i = n; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && r <= INT32_MAX; ++i)
      r = r * 10 + (text[i] - '0');
    if (r <= INT32_MAX) p.record = RecordNumber(r);
    break;
  }
  return p;
}

void AddChecked(std::vector<Problem>& to, const std::string& file, const CheckReport& r) {
  for (const std::string& t : r.problems) to.push_back(FromChecker(file, t));
}

// Packed DOS stamps compare as the area list does: high words signed, then
// low words unsigned.
bool Later(uint32_t a, uint32_t b) {
  // The signed high word matters once its top bit is set: 0x80000000 has the high word -32768 and
  // so counts as earlier than 0x7FFF0000. In DOS stamps that bit is set from the year 2044 on. A
  // plain unsigned compare would order these two the other way and disagree with the area list.
  const int16_t ah = int16_t(a >> 16), bh = int16_t(b >> 16);
  if (ah != bh) return ah > bh;
  return (a & 0xFFFF) > (b & 0xFFFF);
}

// A stored text whose length byte runs past its field: readers cut it to
// the field, but the byte is damaged.
void CheckLength(uint8_t stored, size_t cap, const std::string& what, const std::string& file,
                 RecordNumber r, std::vector<Problem>& to) {
  // A length equal to the cap fills the field exactly and is valid.
  if (stored <= cap) return;
  to.push_back({file, r, LengthBeyondText(what, stored, cap)});
}

// ---- CONFIG.VT2 and NODES.VT2 ---------------------------------------------------------

void CheckConfiguration(const Installation& s, std::vector<Problem>& to) {
  // A version that is too low is noted and the check goes on, so the report can still name what
  // else is wrong.
  if (s.version < kLowestConfigVersion) {
    to.push_back({s.configPath, 0, "configuration version " + std::to_string(s.version) + " is below " +
                                       std::to_string(kLowestConfigVersion) +
                                       " (fileward ends with its configuration error)"});
  }
  CheckLength(s.dataPathLength, ConfigView::kDataPathCap, "the data path",
              s.configPath, 0, to);
  // fileward looks in the data path first, then in the home folder.
  for (const std::string& p : {s.dataPath + "NODES.VT2", s.home + "NODES.VT2"}) {
    // Opening is only a test that the file is there: the handle is closed at once and no node
    // record is read. The first folder that has the file ends the search without a problem.
    int handle;
    if (Dos().Open(p, handle, true) == kDosOk) {
      Dos().Close(handle);
      return;
    }
  }
  // Both places were tried, but the problem is filed under the data path's copy. PrintText does
  // not list that file by default and adds it because of this problem.
  to.push_back({s.dataPath + "NODES.VT2", 0,
                "is missing, here and in the home folder (fileward cannot open the data files)"});
}

// ---- USER.VT2 and ALIAS.VT2 ---------------------------------------------------------

// A name-tree file of the BBS: header, tree, free chain and, through
// `names`, the stored lengths of the names of each record in use. A missing
// file is a problem only when `needed`.
using NameCheck = void (*)(const uint8_t* record, uint16_t recordSize, const std::string& file,
                           RecordNumber r, std::vector<Problem>& to);

// The NameCheck for USER.VT2, called by CheckNameFile for each record in use.
void UserNames(const uint8_t* rec, uint16_t size, const std::string& file, RecordNumber r,
               std::vector<Problem>& to) {
  // The buffer is only as long as the file's own record size, so a name field that would end
  // beyond it must not be read.
  if (size < UserRecordView::kNameEnd) return;
  CheckLength(ConstUserRecordView(rec).storedNameLength(), UserRecordView::kNameCap, "the user name",
              file, r, to);
}

// The NameCheck for ALIAS.VT2. Both names of a record are judged, so one record can add two
// problems.
void AliasNames(const uint8_t* rec, uint16_t size, const std::string& file, RecordNumber r,
                std::vector<Problem>& to) {
  // As in UserNames: with shorter records the second name would be read past the end of the
  // buffer.
  if (size < AliasRecordView::kNamesEnd) return;
  const ConstAliasRecordView a(rec);
  CheckLength(a.storedUserNameLength(), AliasRecordView::kCap, "the user name", file, r, to);
  CheckLength(a.storedAliasLength(), AliasRecordView::kCap, "the alias", file, r, to);
}

void CheckNameFile(const std::string& path, uint16_t recordSize, uint16_t smallestSize,
                   KeyCompare compare, NameCheck names, bool needed, std::vector<Problem>& to) {
  HeaderCheck h = ProbeRecordFile(path, recordSize, kTreeFileMinOffset, smallestSize);
  if (h.state == HeaderState::Missing) {
    if (needed) to.push_back({path, 0, "is missing (fileward cannot open the data files)"});
    return;
  }
  if (h.state != HeaderState::Ok) {
    to.push_back({path, 0, h.problem});
    return;
  }
  RecordFile f;
  InitRecordFile(f);
  SetRecordFilePath(f, path);
  bool readOnly = false;
  if (!OpenForReading(f, readOnly)) {
    to.push_back({path, 0, "cannot be opened for reading and writing"});
    return;
  }
  CheckOptions o;
  o.treeCompare = compare;
  o.checkList = false;
  AddChecked(to, path, CheckRecordFile(f, o));
  const int32_t n = std::max<int32_t>(RecordCount(f), 0);
  std::vector<uint8_t> rec(f.recordSize);
  for (int32_t r = 1; r <= n; ++r) {
    ReadRecord(f, r, rec.data());
    if (ConstRecordHeadView(rec.data()).isFree()) continue;
    names(rec.data(), f.recordSize, path, r, to);
  }
  CloseRecordFile(f);
}

// ---- FILEDIR.VT2 and FILEDIR.SQX ----------------------------------------------

void CheckAreaRecords(RecordFile& areas, const std::vector<Area>& list, SiteReport& rep) {
  // The raw record is read again for its stored length bytes, which show damage that a name or
  // path already cut to its field would hide.
  for (const Area& a : list) {
    uint8_t rec[AreaRecordView::kSize];
    ReadRecord(areas, a.record, rec);
    const ConstAreaRecordView view(rec);
    CheckLength(view.storedNameLength(), AreaRecordView::kNameCap, "the name", rep.areaFile,
                a.record, rep.problems);
    // The name is also the base of the area's file names: an empty one makes CheckArea look for a
    // file called just ".VT2" in the area's directory.
    if (a.name.empty()) rep.problems.push_back({rep.areaFile, a.record, "the area has no name"});
    CheckLength(view.storedPathLength(), AreaRecordView::kPathCap, "the directory path",
                rep.areaFile, a.record, rep.problems);
  }
}

// Sets indexState on every path: missing, damaged, stale or ok. The area file must still be open,
// because its stamp, tree count and record count are compared with the index. `list` must be in
// name order, as the entries are compared with it by position.
void CheckAreaIndex(RecordFile& areas, const std::vector<Area>& list, SiteReport& rep) {
  int handle;
  int code = Dos().Open(rep.indexFile, handle, true);
  // Not a problem: an installation has no index until the program's first run builds it.
  if (code == kDosFileNotFound || code == kDosPathNotFound) {
    rep.indexState = "missing";
    return;
  }
  if (code != kDosOk) {
    rep.indexState = "damaged";
    rep.problems.push_back({rep.indexFile, 0, "cannot be opened (DOS error " + std::to_string(code) + ")"});
    return;
  }
  uint32_t indexStamp = 0, areaStamp = 0;
  int64_t size = 0;
  std::vector<uint8_t> bytes;
  // Each step runs only while the code is still kDosOk, so the code reported below is that of the
  // first call that failed. The handle is closed before the result is judged, so no later return
  // leaves it open.
  code = Dos().GetFileStamp(handle, indexStamp);
  if (code == kDosOk) code = Dos().FileSize(handle, size);
  // The size is tested before memory is taken for it. The limit is 65535 * 16 = 1048560 bytes; a
  // larger file leaves `bytes` empty and is reported below by its size alone.
  if (code == kDosOk && size > 0 && size <= kMaxIndexBytes) {
    bytes.resize(size_t(size));
    code = Dos().Read(handle, 0, bytes.data(), uint32_t(size));
  }
  Dos().Close(handle);
  if (code != kDosOk) {
    rep.indexState = "damaged";
    rep.problems.push_back({rep.indexFile, 0, "cannot be read (DOS error " + std::to_string(code) + ")"});
    return;
  }
  // Judged before the contents, because entries that are about to be rebuilt are expected to
  // disagree with the tree. Equal stamps do not count as stale. When the area file's stamp cannot
  // be read, the index is judged by its contents instead.
  if (Dos().GetFileStamp(areas.file.handle, areaStamp) == kDosOk && Later(areaStamp, indexStamp)) {
    rep.indexState = "stale";  // the next run rebuilds it
    return;
  }
  // Problems of other files may already be in the list, so the state at the end comes from whether
  // the list has grown since here.
  const size_t before = rep.problems.size();
  // fileward itself rebuilds an index of the wrong size; one whose entries
  // disagree with the tree it would use as it is.
  const std::string rebuilt = "; the next run of fileward rebuilds it";
  const std::string advice = "; delete it, and the next run of fileward builds it again";
  if (size > kMaxIndexBytes) {
    rep.problems.push_back({rep.indexFile, 0, "holds " + std::to_string(size) +
                                                  " bytes, more than 65535 entries" + rebuilt});
  } else {
    // Whole entries only. A file of 40 bytes gives 40 / 16 = 2 entries with 8 bytes over; the two
    // are still compared below, and the odd length is reported apart from them.
    const size_t count = size_t(size) / AreaIndexEntryView::kSize;
    const uint16_t treeCount = uint16_t(TreeCount(areas));
    const AreaIndexVerdict verdict =
        JudgeAreaIndex(size, TreeCount(areas), bytes.data(), uint32_t(count), RecordCount(areas));
    if (!verdict.wholeEntries) {
      rep.problems.push_back({rep.indexFile, 0, "its length " + std::to_string(size) +
                                                    " is not a whole number of 16-byte entries" + rebuilt});
    }
    rep.indexEntries = int32_t(count);
    if (!verdict.countMatches) {
      rep.problems.push_back({rep.indexFile, 0,
                              "holds " + std::to_string(count) + " entries, but the tree header of " +
                                  rep.areaFile + " counts " + std::to_string(treeCount) + " areas" +
                                  rebuilt});
    }
    // The shorter of the two sides sets the end; what lies beyond it is already covered by the
    // count problem. Since the comparison goes by position, one entry missing near the front can
    // make the later ones disagree too, each with its own problem.
    for (size_t i = 0; i < std::min(count, list.size()); ++i) {
      const ConstAreaIndexEntryView e(bytes.data() + i * AreaIndexEntryView::kSize);
      const uint16_t record = e.record();
      const std::string name = e.name();
      CheckLength(e.storedNameLength(), AreaIndexEntryView::kNameCap, "the name", rep.indexFile,
                  RecordNumber(i + 1), rep.problems);
      // The index keeps a record number in 16 bits, so the area's number is cut to the same width
      // before the two are compared.
      if (record != uint16_t(list[i].record) || name != list[i].name) {
        rep.problems.push_back({rep.indexFile, RecordNumber(i + 1),
                                "names " + name + " (record " + std::to_string(record) + "), but area " +
                                    std::to_string(i + 1) + " in name order is " + list[i].name +
                                    " (record " + std::to_string(list[i].record) + ")" + advice});
      }
    }
  }
  // Any problem added since `before` makes the index damaged, a wrong size as well as a wrong
  // entry.
  rep.indexState = rep.problems.size() == before ? "ok" : "damaged";
}

// ---- One area -----------------------------------------------------------------------

// Duplicate names among the entries in use.
void CheckDuplicates(const std::string& area, const std::string& file,
                     const std::vector<std::vector<uint8_t>>& records, AreaReport& rep) {
  // The map gives the problems in name order. The record numbers of a name are added in rising
  // order, so rs[0], under which the problem is filed, is the lowest.
  std::map<std::string, std::vector<RecordNumber>> byName;
  for (size_t i = 0; i < records.size(); ++i) {
    const ConstFileEntryView e(records[i].data());
    if (e.isFree()) continue;
    byName[e.name()].push_back(RecordNumber(i + 1));
  }
  for (const auto& [name, rs] : byName) {
    if (rs.size() < 2) continue;
    // Records 3 and 7 become "3 and 7" with "both hold"; 3, 7 and 9 become "3, 7 and 9" with "all
    // hold".
    std::string list;
    for (size_t k = 0; k < rs.size(); ++k)
      list += (k == 0 ? "" : k + 1 == rs.size() ? " and " : ", ") + std::to_string(rs[k]);
    // K takes every entry of the name, so the one to keep is added again.
    rep.problems.push_back({file, rs[0],
                            "records " + list + (rs.size() == 2 ? " both hold " : " all hold ") +
                                name + "; kill them with 'fileward " + area + " K " + name +
                                "' (it kills every entry of the name) and add the file again with "
                                "'fileward " +
                                area + " A " + name + "'"});
  }
}

// The stored lengths of the texts of the entries in use.
void CheckEntryTexts(const std::string& file, const std::vector<std::vector<uint8_t>>& records,
                     AreaReport& rep) {
  // Position i holds record i + 1, as CheckArea filled it; the same rule holds wherever these
  // records are passed on.
  for (size_t i = 0; i < records.size(); ++i) {
    const ConstFileEntryView e(records[i].data());
    if (e.isFree()) continue;
    const RecordNumber r = RecordNumber(i + 1);
    CheckLength(e.storedNameLength(), E::kNameCap, "the name", file, r, rep.problems);
    CheckLength(e.storedDescriptionLength(), E::kDescriptionCap, "the description", file, r, rep.problems);
    CheckLength(e.storedFilePathLength(), E::kFilePathCap, "the file path", file, r, rep.problems);
  }
}

void CheckOpenDescriptions(const std::string& entryFile, const std::string& descFile,
                           const std::vector<std::vector<uint8_t>>& entries, AreaReport& rep, RecordFile& desc,
                           bool readOnly);

// `opened`: the description file already opened and locked for reading
// (a change of both files read as finished), closed here.
void CheckDescriptions(const std::string& entryFile, const std::string& descFile,
                       const std::vector<std::vector<uint8_t>>& entries, AreaReport& rep,
                       RecordFile* opened, bool openedReadOnly) {
  HeaderCheck h = ProbeDescriptionFile(descFile);
  if (h.state == HeaderState::Missing) {
    // fileward makes it when it first needs it; only links into it are wrong.
    for (size_t i = 0; i < entries.size(); ++i) {
      const ConstFileEntryView e(entries[i].data());
      const int32_t b = e.longDescription();
      if (!e.isFree() && b != 0) {
        rep.problems.push_back({entryFile, RecordNumber(i + 1),
                                "long description link " + std::to_string(b) + ", but " + descFile +
                                    " is missing"});
        rep.balanceRepairs = true;
      }
    }
    return;
  }
  if (h.state != HeaderState::Ok) {
    rep.problems.push_back({descFile, 0, h.problem});
    return;
  }
  if (h.partialBytes != 0) {
    rep.problems.push_back({descFile, 0, "the file ends in a partial record of " +
                                             std::to_string(h.partialBytes) + " bytes"});
  }
  if (opened != nullptr) {
    CheckOpenDescriptions(entryFile, descFile, entries, rep, *opened, openedReadOnly);
    return;
  }
  RecordFile desc;
  InitRecordFile(desc);
  SetRecordFilePath(desc, descFile);
  bool readOnly = false;
  if (!OpenForReading(desc, readOnly)) {
    rep.problems.push_back({descFile, 0, "cannot be opened for reading and writing"});
    return;
  }
  if (!LockForReading(desc, readOnly)) {
    rep.problems.push_back({descFile, 0, "is locked by another node; not checked"});
    CloseRecordFile(desc);
    return;
  }
  CheckOpenDescriptions(entryFile, descFile, entries, rep, desc, readOnly);
}

void CheckOpenDescriptions(const std::string& entryFile, const std::string& descFile,
                           const std::vector<std::vector<uint8_t>>& entries, AreaReport& rep, RecordFile& desc,
                           bool readOnly) {
  // A change to the long descriptions left behind is named as one and
  // checked as finished, not as damage to the chains.
  if (Recover(desc, RecoveryMode::kReadFinished, kRedoRecord).redo != JournalOutcome::kNone) {
    rep.problems.push_back({descFile, 0, "journal of a killed run left behind: " + RedoJournalPath(descFile) +
                                             " (a change to finish; the next run that opens the directory finishes it)"});
  }
  // Every block is on the free chain or marked in use (the chains of the
  // entries are walked below): one marked free on no chain is reported.
  CheckOptions o;
  o.checkTree = false;
  o.checkList = false;
  o.inUseMustBeLinked = false;
  o.freeChainComplete = true;
  const CheckReport chain = CheckRecordFile(desc, o);
  if (!chain.ok()) rep.balanceRepairs = true;
  AddChecked(rep.problems, descFile, chain);
  const int32_t m = std::max<int32_t>(RecordCount(desc), 0);
  std::vector<uint8_t> blocks(size_t(m) * B::kSize);
  for (int32_t b = 1; b <= m; ++b) ReadRecord(desc, b, blocks.data() + size_t(b - 1) * B::kSize);
  UnlockForReading(desc, readOnly);
  CloseRecordFile(desc);
  ChainReport chains = CheckDescriptionChains(entryFile, descFile, entries, blocks, m);
  for (ChainProblem& p : chains.problems) rep.problems.push_back({p.file, p.record, std::move(p.text)});
  rep.leaked = std::move(chains.leaked);
  rep.descriptionBlocks += chains.blocksInUse;
  if (chains.balanceRepairs) rep.balanceRepairs = true;
}

void CheckFilesFolder(const std::string& entryFile, const std::vector<std::vector<uint8_t>>& records,
                      AreaReport& rep) {
  // Without a folder name there is nothing to search, and this counts as a problem of the entry
  // file's header.
  if (rep.filesPath.empty()) {
    rep.problems.push_back({entryFile, 0, "the directory header names no files folder"});
    return;
  }
  // What is found goes to rep.findings, which is counted apart from the problems; only a folder
  // that cannot be searched becomes a problem.
  if (!FindDiskFindings(rep.filesPath, records, rep.findings))
    rep.problems.push_back({entryFile, 0, "the files folder " + rep.filesPath + " is missing"});
}

AreaReport CheckArea(const Area& area) {
  AreaReport rep;
  rep.area = area;
  const std::string entryFile = area.directoryPath + area.name + ".VT2";
  const std::string descFile = area.directoryPath + area.name + ".EDF";
  HeaderCheck h = ProbeEntryFile(entryFile);
  if (h.state != HeaderState::Ok) {
    rep.problems.push_back({entryFile, 0,
                            h.state == HeaderState::Missing
                                ? "the directory file is missing (fileward skips the area)"
                                : h.problem});
    return rep;
  }
  if (h.partialBytes != 0) {
    rep.problems.push_back({entryFile, 0, "the file ends in a partial record of " +
                                              std::to_string(h.partialBytes) + " bytes"});
  }
  RecordFile entries;
  InitRecordFile(entries);
  SetRecordFilePath(entries, entryFile);
  bool readOnly = false;
  if (!OpenForReading(entries, readOnly)) {
    rep.problems.push_back({entryFile, 0, "cannot be opened for reading and writing"});
    return rep;
  }
  // The entry file's lock is held across the description file's look, so
  // that no node changes an entry's chain meanwhile (entry file first, as
  // every node locks them).
  if (!LockForReading(entries, readOnly)) {
    rep.problems.push_back({entryFile, 0, "is locked by another node; not checked"});
    CloseRecordFile(entries);
    return rep;
  }
  // Looked at under the lock, so that a live change's journal is not taken
  // for one left behind; left as it is (the next run that opens the
  // directory finishes it) and checked as it will be then.
  // A change of both files left behind is read as finished in both: the
  // description file is opened for it now, inside the entry file's lock.
  RecordFile pairDesc;
  InitRecordFile(pairDesc);
  bool pairOpen = false, pairReadOnly = false;
  if (PairedRecordWaits(entries) && ProbeDescriptionFile(descFile).state == HeaderState::Ok) {
    SetRecordFilePath(pairDesc, descFile);
    pairOpen = OpenForReading(pairDesc, pairReadOnly);
    if (pairOpen && !LockForReading(pairDesc, pairReadOnly)) {
      IoStatus() = 0;
      CloseRecordFile(pairDesc);
      pairOpen = false;
    }
  }
  const RecoveryReport left =
      Recover(entries, RecoveryMode::kReadFinished, kRedoRecord | kRelinkJournal, pairOpen ? &pairDesc : nullptr);
  if (left.redo != JournalOutcome::kNone && PairedRecordWaits(entries)) {
    rep.problems.push_back({entryFile, 0, "journal of a killed run left behind: " + RedoJournalPath(entryFile) +
                                              " (a change to finish, with its long descriptions; the next run "
                                              "that opens the directory finishes it)"});
  } else if (left.redo != JournalOutcome::kNone) {
    rep.problems.push_back({entryFile, 0, "journal of a killed run left behind: " + RedoJournalPath(entryFile) +
                                              " (the next run that opens the directory finishes it)"});
  } else if (left.relink != JournalOutcome::kNone) {
    rep.problems.push_back({entryFile, 0, "journal of a killed balance left behind: " + JournalPath(entryFile) +
                                              " (the next run that opens the directory finishes it)"});
  }
  rep.checked = true;
  uint8_t header[DirectoryHeaderView::kSize] = {};
  ReadAt(entries.file, header, DirectoryHeaderView::kFileOffset, sizeof header);
  const ConstDirectoryHeaderView dirHeader(header);  // its stored length is checked below
  rep.filesPath = dirHeader.filesPath();

  CheckOptions o;
  o.treeCompare = NameCompare;
  o.listCompare = DateCompare;
  const CheckReport tree = CheckRecordFile(entries, o);
  if (!tree.ok()) rep.balanceRepairs = true;
  AddChecked(rep.problems, entryFile, tree);
  rep.entries = tree.inUse;
  rep.freeChained = tree.chainLength;

  const int32_t n = std::max<int32_t>(RecordCount(entries), 0);
  std::vector<std::vector<uint8_t>> records(static_cast<size_t>(n), std::vector<uint8_t>(E::kSize));
  for (int32_t r = 1; r <= n; ++r) ReadRecord(entries, r, records[size_t(r - 1)].data());
  // Each look at one file of the area adds its problems to the report.
  CheckLength(dirHeader.storedFilesPathLength(), DirectoryHeaderView::kFilesPathCap,
              "the directory header's files path", entryFile, 0, rep.problems);
  CheckEntryTexts(entryFile, records, rep);
  CheckDuplicates(area.name, entryFile, records, rep);
  CheckDescriptions(entryFile, descFile, records, rep, pairOpen ? &pairDesc : nullptr, pairReadOnly);
  UnlockForReading(entries, readOnly);
  CloseRecordFile(entries);
  CheckFilesFolder(entryFile, records, rep);
  return rep;
}

// ---- Output ---------------------------------------------------------------------------

std::string Plural(size_t n, const std::string& one, const std::string& many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The count is that of all leaked blocks, even when not all are shown: 25 blocks give "25 blocks",
// the first 20 numbers and "...".
std::string LeakedLine(const AreaReport& a) {
  std::string s = a.area.name + ".EDF: " + Plural(a.leaked.size(), "block", "blocks") +
                  " in use that no entry reaches (leaked):";
  for (size_t i = 0; i < a.leaked.size() && i < kLeakedShown; ++i) s += " " + std::to_string(a.leaked[i]);
  if (a.leaked.size() > kLeakedShown) s += " ...";
  return s;
}

void PrintText(const Installation& s, const SiteReport& site, const std::vector<AreaReport>& areas,
               size_t total) {
  // One block per file of the installation: "ok" and what was counted, or
  // its problems. Problems of other files follow under their own names.
  std::string index = "ok (" + Plural(size_t(site.indexEntries), "entry", "entries") + ")";
  // A damaged state needs no text here: CheckAreaIndex adds a problem with it, and a file with
  // problems prints those in place of this text.
  if (site.indexState == "missing") index = "none (the next run of fileward builds it)";
  if (site.indexState == "stale") index = "older than the area file (the next run of fileward rebuilds it)";
  std::vector<std::pair<std::string, std::string>> files = {
      {s.configPath, "ok (" + Plural(size_t(std::max<int16_t>(s.nodes, 0)), "node", "nodes") + ")"},
      {site.areaFile, "ok (" + Plural(size_t(site.areaCount), "area", "areas") + ")"},
      {site.indexFile, index},
      {s.dataPath + "USER.VT2", "ok"},
      {s.dataPath + "ALIAS.VT2", "ok"},
  };
  // Files such as NODES.VT2 join the list only through a problem, once each. Their "ok" is a
  // filler that is never printed, since at least one problem names them.
  for (const Problem& p : site.problems) {
    bool known = false;
    for (const auto& f : files) known = known || f.first == p.file;
    if (!known) files.push_back({p.file, "ok"});
  }
  for (const auto& [file, ok] : files) {
    std::vector<const Problem*> mine;
    for (const Problem& p : site.problems)
      if (p.file == file) mine.push_back(&p);
    if (mine.empty()) {
      Line(file + ": " + ok);
      continue;
    }
    Line(file + ": " + Plural(mine.size(), "problem", "problems"));
    for (const Problem* p : mine) Line("  " + ProblemText(*p));
  }
  for (const AreaReport& a : areas) {
    if (a.problems.empty()) {
      std::string s = "Area " + a.area.name + ": ok (" + Plural(size_t(a.entries), "entry", "entries") +
                      ", " + Plural(size_t(a.freeChained), "free record", "free records") +
                      " chained, " + Plural(size_t(a.descriptionBlocks), "description block", "description blocks") +
                      " in use)";
      Line(s);
    } else {
      Line("Area " + a.area.name + ": " + Plural(a.problems.size(), "problem", "problems"));
      for (const Problem& p : a.problems) Line("  " + ProblemText(p));
      // Said once per area and after its problems, as one balance mends all those it can; problems
      // it cannot mend may stand in the same list.
      if (a.balanceRepairs) {
        Line("  'fileward " + a.area.name +
             " B' rebuilds the tree, the list and the free chains and mends the description links.");
      }
    }
    // Leaked blocks and findings are printed for an area without problems too, so they stay
    // outside the branch above.
    if (!a.leaked.empty()) Line("  " + LeakedLine(a));
    for (const DiskFinding& f : a.findings)
      Line(std::string("  ") + DiskKindName(f.kind) + ": " + DiskFindingText(f));
  }
  Line(total == 0 ? "No problems found." : Plural(total, "problem", "problems") + " found.");
  size_t findings = 0;
  for (const AreaReport& a : areas) findings += a.findings.size();
  if (findings != 0)
    Line(Plural(findings, "finding", "findings") + " about the files on disk ('fwadmin sync' brings the entries in step).");
}

void PrintJsonReport(const Installation& s, const SiteReport& site, const std::vector<AreaReport>& areas,
                     size_t total) {
  json doc;
  doc["command"] = "check";
  doc["home"] = DosJson(FullHome(s));
  doc["dataPath"] = DosJson(s.dataPath);
  doc["areaFile"] = {{"file", DosJson(site.areaFile)}, {"areas", site.areaCount}};
  doc["index"] = {{"file", DosJson(site.indexFile)}, {"state", site.indexState},
                  {"entries", site.indexEntries}};
  // Holds the shared files' problems first and then each area's, so its length equals `total`,
  // which was added up from the same lists.
  json all = json::array();
  for (const Problem& p : site.problems) {
    all.push_back(ProblemJson(p));
  }
  json areaList = json::array(), allFindings = json::array();
  for (const AreaReport& a : areas) {
    json aj = AreaJson(a.area, a.filesPath);
    aj["checked"] = a.checked;
    aj["entries"] = a.entries;
    aj["freeRecordsChained"] = a.freeChained;
    aj["descriptionBlocks"] = a.descriptionBlocks;
    aj["leakedBlocks"] = a.leaked;
    aj["balanceRepairs"] = a.balanceRepairs;
    json ps = json::array();
    // Taken by value, because the area name is filled in here and the report is const. Problems of
    // the shared files get no area name.
    for (Problem p : a.problems) {
      p.area = a.area.name;
      ps.push_back(ProblemJson(p));
      all.push_back(ProblemJson(p));
    }
    aj["problems"] = ps;
    json fs = json::array();
    for (const DiskFinding& f : a.findings) {
      json j = DiskFindingJson(f);
      // Pushed before the area is added: this copy already sits under its area, while the one in
      // the flat list needs the area's name to be placed.
      fs.push_back(j);
      j["area"] = DosJson(a.area.name);
      allFindings.push_back(j);
    }
    aj["findings"] = fs;
    areaList.push_back(aj);
  }
  doc["areas"] = areaList;
  doc["problems"] = all;
  doc["problemCount"] = total;
  doc["findings"] = allFindings;
  doc["findingCount"] = allFindings.size();
  PrintDocument(doc);
}

// Checks the installation: the area file's tree, its index file, and for
// every matching area the entry file (tree, list, free chain, duplicate
// names), the description file (header, chains, free chain, shared and
// leaked blocks) and the files folder. Prints one block per file and one
// line per problem. Returns 0 when nothing is wrong, 1 when problems were
// found, 2 when the check could not be made.
void CheckLeftChanges(const Installation& s, const std::vector<Area>& list, std::vector<Problem>& to);

int CheckEntries(const CheckRequest& options, const Installation& s) {
  // The check only reads: a journal left behind is named, not finished.
  SetRecoveryOnOpen(RecoveryMode::kReport);
  SiteReport site;
  CheckConfiguration(s, site.problems);
  site.areaFile = s.dataPath + "FILEDIR.VT2";
  site.indexFile = s.dataPath + "FILEDIR.SQX";
  HeaderCheck h = ProbeRecordFile(site.areaFile, AreaRecordView::kSize, kTreeFileMinOffset);
  if (h.state == HeaderState::Missing || h.state == HeaderState::Unreadable) {
    for (const Problem& p : site.problems) ErrorLine(ProblemText(p));  // perhaps the cause
    ErrorLine(AreaFileTrouble(s, site.areaFile, h));
    return kExitFailed;
  }
  std::vector<AreaReport> areas;
  if (h.state == HeaderState::Damaged) {
    site.problems.push_back({site.areaFile, 0, h.problem});
  } else {
    RecordFile areaFile;
    InitRecordFile(areaFile);
    SetRecordFilePath(areaFile, site.areaFile);
    bool readOnly = false;
    if (!OpenForReading(areaFile, readOnly)) {
      ErrorLine(site.areaFile + ": cannot be opened for reading and writing");
      return kExitFailed;
    }
    if (h.partialBytes != 0) {
      site.problems.push_back({site.areaFile, 0, "the file ends in a partial record of " +
                                                     std::to_string(h.partialBytes) + " bytes"});
    }
    CheckOptions o;
    o.treeCompare = AreaCompare;
    o.checkList = false;
    AddChecked(site.problems, site.areaFile, CheckRecordFile(areaFile, o));
    const std::vector<Area> list = ReadAreas(areaFile);
    site.areaCount = int32_t(list.size());
    CheckAreaRecords(areaFile, list, site);
    CheckAreaIndex(areaFile, list, site);
    CheckLeftChanges(s, list, site.problems);
    CloseRecordFile(areaFile);
    CheckNameFile(s.dataPath + "USER.VT2", UserRecordView::kMaxSize, UserRecordView::kNameEnd,
                  UserCompare, UserNames, true, site.problems);
    CheckNameFile(s.dataPath + "ALIAS.VT2", AliasRecordView::kSize, 0, AliasCompare, AliasNames, false,
                  site.problems);
    WarnOutsideHome(s, list);
    std::vector<Area> matching;
    // A board with no area yet (init --no-areas) is checked whole.
    const bool emptyBoard = list.empty() && options.areaPattern == "*";
    if (emptyBoard || MatchAreas(list, options.areaPattern, matching)) {
      for (const Area& a : matching) {
        areas.push_back(CheckArea(a));
        WarnFilesPathOutsideHome(s, a, areas.back().filesPath);
      }
    } else if (site.problems.empty()) {
      // Without damage to explain it, there is nothing to report.
      return kExitFailed;
    }
  }
  size_t total = site.problems.size();
  for (const AreaReport& a : areas) total += a.problems.size();
  if (options.json) {
    PrintJsonReport(s, site, areas, total);
  } else {
    PrintText(s, site, areas, total);
  }
  size_t findings = 0;
  for (const AreaReport& a : areas) findings += a.findings.size();
  return total == 0 && !(options.strict && findings != 0) ? kExitOk : kExitProblems;
}

class CheckCommand : public AdminCommand {
 public:
  CommandSpec Spec() override {
    return {
      "check",
      kCheckIntro,
      {HomeOption("the BBS home directory (default: the current directory, then VTBBS)"),
       JsonOption("one JSON document: the areas with their counts, the problems\n"
                  "(findings), the files-folder findings, the errors and\n"
                  "warnings (doc/fwadmin-json.md)"),
       {"strict", 0, Arg::kNone, "", "findings about the files on disk count as problems (exit code 1)",
        [this](const OptionUse&) {
          request_.strict = true;
          return Took::kYes;
        }},
       HelpOption()},
      {15},
      kCheckOutro,
      "AREA-PATTERN",
      Operands::kAtMostOne};
  }
  // The area file is read here, not by the hallway: its damage is reported.
  unsigned Needs() const override { return kNeedsInstallation; }
  int Run(CommandContext& c) override {
    request_.json = c.line.json;
    if (!c.line.operands.empty()) request_.areaPattern = c.line.operands[0];
    return CheckEntries(request_, c.inst);
  }

 private:
  CheckRequest request_;
};

// The intents that a killed area command (FILEDIR.FWI) or move (AREA.FWM
// beside the area's directory) left: a change to finish, named with the
// command that finishes it. Only looked at: never through a link, never
// written.
void CheckLeftChanges(const Installation& s, const std::vector<Area>& list, std::vector<Problem>& to) {
  const auto look = [&to](const std::string& host, const std::string& file, const std::string& finish) {
    switch (host.empty() ? PathKind::kNone : LookAtPath(host)) {
      case PathKind::kNone: return;
      case PathKind::kLink: to.push_back({file, 0, "a link where an intent would lie; not followed; move it away"}); return;
      case PathKind::kOther: to.push_back({file, 0, "not a file where an intent would lie; move it away"}); return;
      case PathKind::kFile: to.push_back({file, 0, "a change to finish (a killed run's, or one under way): " + finish}); return;
    }
  };
  const std::string fwi = s.dataPath + "FILEDIR.FWI", fwiHost = HostPathOf(fwi);
  std::string change = "damaged: look at the areas and delete it; or an area command", bytes, why;
  if (!fwiHost.empty() && ReadPrivateFile(fwiHost, AreaIntentView::kSize, bytes, why) &&
      bytes.size() == size_t(AreaIntentView::kSize)) {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(bytes.data());
    const ConstAreaIntentView v(b);
    const uint32_t sum = Crc32(b + AreaIntentView::kChecked, size_t(AreaIntentView::kSize - AreaIntentView::kChecked));
    if (v.magic() == kAreaIntentMagic && v.checksum() == sum) {
      if (v.operation() == kAreaAdd) change = "'fwadmin area add " + ConstAreaRecordView(v.areaRecord()).name() + "'";
      if (v.operation() == kAreaRename) change = "'fwadmin area rename " + v.name() + " " + v.newName() + "'";
      if (v.operation() == kAreaRemove) change = "'fwadmin area remove " + v.name() + "'";
    }
  }
  look(fwiHost, fwi, change + " run again (or any other area command) finishes it");
  for (const Area& a : list)
    look(MoveIntentPath(a), a.directoryPath + a.name + ".FWM",
         "a move from " + a.name + "; any 'fwadmin move' (not a dry run) finishes it");
}

}  // namespace

std::unique_ptr<AdminCommand> MakeCheckCommand() { return std::make_unique<CheckCommand>(); }

}  // namespace fw::admin
