// Damaged files: every data file of an installation, and the /X text file,
// damaged in the ways a crash, a bad disk or a faulty program leaves them,
// then each of the six commands run on it. Every run must end within its
// time bound with its own message or a READ/WRITE error line and the exit
// code that goes with it, never by a signal, and must change no file but
// the ones its command may change.
#include <array>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "balance/reclaim.h"
#include "bbsdata/config.h"
#include "tests/reliability/faults_support.h"

namespace fw::test {
namespace {

constexpr const char* kConfig = "CONFIG.VT2";
constexpr const char* kNodes = "NODES.VT2";
constexpr const char* kUsers = "USER.VT2";
constexpr const char* kAliases = "ALIAS.VT2";
constexpr const char* kAreas = "FILEDIR.VT2";
constexpr const char* kIndex = "FILEDIR.SQX";
constexpr const char* kEntries = "areas/GAMES/GAMES.VT2";
constexpr const char* kBlocks = "areas/GAMES/GAMES.EDF";
constexpr const char* kText = "desc.txt";

std::string I32(int32_t v) {
  std::string s(4, '\0');
  PutI32(reinterpret_cast<uint8_t*>(s.data()), v);
  return s;
}
std::string U16(uint16_t v) {
  std::string s(2, '\0');
  PutU16(reinterpret_cast<uint8_t*>(s.data()), v);
  return s;
}
std::string Byte(int v) { return std::string(1, char(v)); }

// The run's total line: a line end, the count in six columns, the word.
bool HasTotalLine(const std::string& out) {
  for (const char* word : {" File(s) Added\r\n", " File(s) Deleted\r\n", " File(s) Updated\r\n",
                           " Directories Balanced\r\n"}) {
    const size_t at = out.find(word);
    if (at == std::string::npos || at < 8 || out.compare(at - 8, 2, "\r\n") != 0) continue;
    const std::string n = out.substr(at - 6, 6);
    if (std::isdigit(static_cast<unsigned char>(n.back())) &&
        n.find_first_not_of(" 0123456789") == std::string::npos)
      return true;
  }
  return false;
}

class DamagedFiles : public PreparedInstallation {
 public:
  std::string Path(const std::string& rel) const { return root + "/" + rel; }
  std::string Bytes(const std::string& rel) const { return ReadFileBytes(Path(rel)); }
  void Put(const std::string& rel, const std::string& bytes) { WriteFileBytes(Path(rel), bytes); }

  void Truncate(const std::string& rel, size_t size) { Put(rel, Bytes(rel).substr(0, size)); }
  void Patch(const std::string& rel, size_t at, const std::string& bytes) {
    std::string all = Bytes(rel);
    ASSERT_LE(at + bytes.size(), all.size()) << rel;
    all.replace(at, bytes.size(), bytes);
    Put(rel, all);
  }
  // Offsets by the file's own header.
  FileImage Image(const std::string& rel) const { return FileImage(Path(rel)); }
  size_t RecordAt(const std::string& rel, RecordNumber r) const {
    FileImage img = Image(rel);
    return size_t(img.dataOffset) + size_t(r - 1) * img.recordSize;
  }
  void PatchRecord(const std::string& rel, RecordNumber r, int offset, const std::string& bytes) {
    Patch(rel, RecordAt(rel, r) + size_t(offset), bytes);
  }
  int32_t Link(const std::string& rel, RecordNumber r, int offset) const {
    return Image(rel).record(r).i32(offset);
  }

  // Records in use, and the tree's nodes that have an empty child link.
  std::vector<RecordNumber> Live(const std::string& rel) const {
    std::vector<RecordNumber> v;
    FileImage img = Image(rel);
    for (RecordNumber r = 1; r <= img.count(); ++r)
      if (img.record(r).status() == RecordHeadView::kInUse) v.push_back(r);
    return v;
  }
  // Both child links of the root.
  void RootChildren(const std::string& rel, int32_t value) {
    RecordNumber root = Image(rel).treeHeader().root();
    PatchRecord(rel, root, RecordHeadLayout::kLeft, I32(value));
    PatchRecord(rel, root, RecordHeadLayout::kRight, I32(value));
  }
  // Every empty child link of every node leads back to the root.
  void LeavesToRoot(const std::string& rel) {
    RecordNumber root = Image(rel).treeHeader().root();
    for (RecordNumber r : Live(rel))
      for (int link : {RecordHeadLayout::kLeft, RecordHeadLayout::kRight})
        if (Link(rel, r, link) == 0) PatchRecord(rel, r, link, I32(root));
  }
  RecordNumber ListHead(const std::string& rel) const {
    return Image(rel).treeHeader().listHead();
  }
  RecordNumber ListLast(const std::string& rel) const {
    RecordNumber r = ListHead(rel);
    for (int i = 0; i < 100 && Image(rel).record(r).head().next() != 0; ++i)
      r = Image(rel).record(r).head().next();
    return r;
  }
  RecordNumber FreeHead(const std::string& rel) const { return Image(rel).fileHeader().firstFree(); }

  // The first block of the long description of GAME1.ZIP.
  RecordNumber FirstBlock() const {
    FileImage img = Image(kEntries);
    return img.record(img.find("GAME1.ZIP")).entry().longDescription();
  }
  // Appends blocks holding `stream` to the description file and gives the
  // chain to GAME2.ZIP.
  void AppendChain(const std::string& stream) {
    FileImage d = Image(kBlocks);
    std::string all = d.bytes;
    RecordNumber first = d.count() + 1, r = first;
    for (size_t at = 0; at < stream.size(); at += 250, ++r) {
      std::string block(DescriptionBlockView::kSize, '\0');
      const DescriptionBlockView view(reinterpret_cast<uint8_t*>(block.data()));
      view.setRefCount(1);
      view.setText(stream.substr(at, DescriptionBlockView::kTextCap));
      view.setNextBlock(at + 250 < stream.size() ? r + 1 : 0);
      all += block;
    }
    Put(kBlocks, all);
    FileImage e = Image(kEntries);
    PatchRecord(kEntries, e.find("GAME2.ZIP"), FileEntryLayout::kLongDescription, I32(first));
  }
  // Makes the area index newer than the area file, so that it is used.
  void IndexFresh() { SetModifiedSecondsAgo(Path(kAreas), 3600); }

  // What a run may change: the directory pair of every area it worked on
  // (with the balance's note of leaked description blocks), the area
  // index, NODES.VT2 by appending zero records, CONFIG.VT2 only when it had
  // upgrades to make.
  std::string ForbiddenChanges(const TreeFiles& before, const TreeFiles& after,
                               const std::string& out, bool configMayChange) const {
    std::set<std::string> allowed = {kIndex};
    const std::string mark = "Directory: ";
    for (size_t at = out.find(mark); at != std::string::npos; at = out.find(mark, at + 1)) {
      const size_t from = at + mark.size();
      const std::string area = out.substr(from, out.find_first_of(" \r", from) - from);
      allowed.insert(Rel(EntryFile(area)));
      allowed.insert(Rel(DescFile(area)));
      allowed.insert(Rel(LeakNotePath(DescFile(area))));
    }
    if (configMayChange) allowed.insert(kConfig);
    std::string bad;
    for (const std::string& p : DifferingFiles(before, after)) {
      if (allowed.count(p)) continue;
      if (p == kNodes && before.count(p) && after.count(p)) {
        const std::string& b = before.at(p);
        const std::string& a = after.at(p);
        const size_t kept = b.size() / 128 * 128;
        if (a.size() >= b.size() && a.size() % 128 == 0 && a.compare(0, kept, b, 0, kept) == 0 &&
            a.find_first_not_of('\0', kept) == std::string::npos)
          continue;
      }
      bad += p + "\n";
    }
    return bad;
  }
};

struct Damage {
  const char* file;
  const char* what;
  std::function<void(DamagedFiles&)> apply;
  // Exit code of A, K, U, P, D and B in that order.
  const char* exits;
  bool configMayChange = false;
  bool addMayMiss = false;  // a known fault, tested on its own
};

std::vector<Damage> Damages() {
  using D = DamagedFiles;
  using H = RecordHeadLayout;
  using E = FileEntryLayout;
  const int tree = TreeHeaderView::kFileOffset;
  // Exit codes: truncated, empty, record size 0, data offset.
  auto recordFileDamages = [&](const char* f, std::array<const char*, 4> x) {
    return std::vector<Damage>{
        {f, "truncated inside a record", [f](D& d) { d.Truncate(f, d.Bytes(f).size() - 100); }, x[0]},
        {f, "empty", [f](D& d) { d.Truncate(f, 0); }, x[1]},
        {f, "record size 0", [f](D& d) { d.Patch(f, FileHeaderLayout::kRecordSize, U16(0)); }, x[2]},
        {f, "data offset beyond the end",
         [f](D& d) { d.Patch(f, FileHeaderLayout::kDataOffset, I32(1 << 20)); }, x[3]},
    };
  };
  // Exit codes: links out of range, negative, into a loop.
  auto treeDamages = [&](const char* f, std::array<const char*, 3> x) {
    return std::vector<Damage>{
        {f, "tree links out of range", [f](D& d) { d.RootChildren(f, 999); }, x[0]},
        {f, "tree links negative", [f](D& d) { d.RootChildren(f, -3); }, x[1]},
        {f, "tree links into a loop", [f](D& d) { d.LeavesToRoot(f); }, x[2]},
    };
  };
  std::vector<Damage> all = {
      // Configuration and node file.
      {kConfig, "one byte short", [](D& d) { d.Truncate(kConfig, 6857); }, "111111"},
      {kConfig, "empty", [](D& d) { d.Truncate(kConfig, 0); }, "111111"},
      {kConfig, "one byte long", [](D& d) { d.Put(kConfig, d.Bytes(kConfig) + "x"); }, "111111"},
      {kConfig, "version below 200", [](D& d) { d.Patch(kConfig, ConfigLayout::kConfigVersion, U16(199)); },
       "111111"},
      {kConfig, "data path length beyond its field",
       [](D& d) { d.Patch(kConfig, ConfigLayout::kDataPath, Byte(255)); }, "111111"},
      {kConfig, "data path naming no folder",
       [](D& d) { d.Patch(kConfig, ConfigLayout::kDataPath, Byte(4) + "Q:\\Z"); }, "111111"},
      {kConfig, "node count negative", [](D& d) { d.Patch(kConfig, ConfigLayout::kNodeCount, U16(0xFFFF)); },
       "000000"},
      {kConfig, "node count above the nodes", [](D& d) { d.Patch(kConfig, ConfigLayout::kNodeCount, U16(300)); },
       "000000"},
      {kConfig, "upgrade marks cleared",
       [](D& d) {
         for (int at : {6256, 6257, 6346, 6853, 6854, 6855}) d.Patch(kConfig, size_t(at), Byte(0));
       },
       "000000", true},
      {kNodes, "empty", [](D& d) { d.Truncate(kNodes, 0); }, "000000"},
      {kNodes, "a partial record", [](D& d) { d.Truncate(kNodes, 100); }, "000000"},
      {kNodes, "missing", [](D& d) { std::filesystem::remove(d.Path(kNodes)); }, "111111"},
  };
  auto add = [&](std::vector<Damage> v) { all.insert(all.end(), v.begin(), v.end()); };
  // Users and aliases (every command looks up the /O name).
  // Only A, K and U name an uploader (/O); a looping tree is damage too.
  add(recordFileDamages(kUsers, {"222000", "222222", "222222", "222222"}));
  add(treeDamages(kUsers, {"222000", "222000", "222000"}));
  add({{kUsers, "name length beyond its field", [](D& d) { d.PatchRecord(kUsers, 1, 17, Byte(255)); },
        "000000"}});
  // The one alias is the root: its children are never visited.
  add(recordFileDamages(kAliases, {"222000", "222222", "222222", "222222"}));
  add(treeDamages(kAliases, {"000000", "000000", "000000"}));
  add({{kAliases, "alias length beyond its field", [](D& d) { d.PatchRecord(kAliases, 1, 43, Byte(255)); },
        "000000"}});
  // The area file and its index.
  add(recordFileDamages(kAreas, {"222222", "222222", "222222", "222222"}));
  add(treeDamages(kAreas, {"222222", "222222", "222222"}));
  add({
      {kAreas, "name length beyond its field", [](D& d) { d.PatchRecord(kAreas, 2, 17, Byte(255)); }, "000000"},
      {kAreas, "path length beyond its field", [](D& d) { d.PatchRecord(kAreas, 2, 26, Byte(255)); }, "000000"},
      {kAreas, "tree count far above its nodes",
       [=](D& d) { d.Patch(kAreas, size_t(tree + TreeHeaderLayout::kNodeCount), I32(70000)); }, "000000"},
      {kIndex, "a partial entry",
       [](D& d) {
         d.Truncate(kIndex, 40);
         d.IndexFresh();
       },
       "000000"},
      {kIndex, "empty",
       [](D& d) {
         d.Truncate(kIndex, 0);
         d.IndexFresh();
       },
       "000000"},
      // Rebuilt, as an index that disagrees with the area file.
      {kIndex, "entries naming records that do not exist",
       [](D& d) {
         for (size_t e = 0; e < 3; ++e) d.Patch(kIndex, e * 16, U16(uint16_t(77 + e)));
         d.IndexFresh();
       },
       "000000"},
      {kIndex, "entries naming no record",
       [](D& d) {
         for (size_t e = 0; e < 3; ++e) d.Patch(kIndex, e * 16, U16(0));
         d.IndexFresh();
       },
       "000000"},
      {kIndex, "name length beyond its field",
       [](D& d) {
         d.Patch(kIndex, 2, Byte(255));
         d.IndexFresh();
       },
       "000000"},
      {kIndex, "GAMES naming the record of another area",
       [](D& d) {
         d.Patch(kIndex, 0, U16(3));
         d.IndexFresh();
       },
       "000000"},
      {kIndex, "entries out of order",
       [](D& d) {
         std::string b = d.Bytes(kIndex);
         d.Put(kIndex, b.substr(32, 16) + b.substr(16, 16) + b.substr(0, 16));
         d.IndexFresh();
       },
       "000000"},
  });
  // The area's entry file.
  // A partial record at the end is no record; broken links are READ errors
  // for the commands and are mended by B.
  add(recordFileDamages(kEntries, {"000000", "222222", "222222", "222222"}));
  // A: see AddToALoopingTreeIsReportedNotCountedAsAdded.
  add(treeDamages(kEntries, {"222220", "222220", "?00000"}));
  all.back().addMayMiss = true;
  add({
      {kEntries, "cut inside its directory header", [](D& d) { d.Truncate(kEntries, 200); }, "222222"},
      {kEntries, "record size 128", [](D& d) { d.Patch(kEntries, FileHeaderLayout::kRecordSize, U16(128)); },
       "222222"},
      {kEntries, "data offset inside the directory header",
       [](D& d) { d.Patch(kEntries, FileHeaderLayout::kDataOffset, I32(100)); }, "222222"},
      {kEntries, "root out of range", [=](D& d) { d.Patch(kEntries, size_t(tree), I32(999)); }, "222220"},
      {kEntries, "root negative", [=](D& d) { d.Patch(kEntries, size_t(tree), I32(-1)); }, "222220"},
      {kEntries, "tree count negative",
       [=](D& d) { d.Patch(kEntries, size_t(tree + TreeHeaderLayout::kNodeCount), I32(-5)); }, "000000"},
      {kEntries, "list head out of range",
       [=](D& d) { d.Patch(kEntries, size_t(tree + TreeHeaderLayout::kListHead), I32(999)); }, "202000"},
      {kEntries, "list link out of range",
       [](D& d) { d.PatchRecord(kEntries, d.ListHead(kEntries), H::kNext, I32(999)); }, "000000"},
      {kEntries, "list link negative",
       [](D& d) { d.PatchRecord(kEntries, d.ListHead(kEntries), H::kNext, I32(-2)); }, "000000"},
      {kEntries, "list into a loop",
       [](D& d) { d.PatchRecord(kEntries, d.ListLast(kEntries), H::kNext, I32(d.ListHead(kEntries))); },
       "000000"},
      {kEntries, "free chain out of range", [](D& d) { d.Patch(kEntries, FileHeaderLayout::kFirstFree, I32(999)); },
       "000000"},
      {kEntries, "free chain negative", [](D& d) { d.Patch(kEntries, FileHeaderLayout::kFirstFree, I32(-9)); },
       "000000"},
      {kEntries, "free chain into a loop",
       [](D& d) {
         RecordNumber f = d.FreeHead(kEntries);
         d.PatchRecord(kEntries, d.Link(kEntries, f, H::kFreeNext), H::kFreeNext, I32(f));
       },
       "000000"},
      {kEntries, "free chain into an entry in use",
       [](D& d) { d.Patch(kEntries, FileHeaderLayout::kFirstFree, I32(d.Live(kEntries).front())); }, "000000"},
      {kEntries, "name length beyond its field",
       [](D& d) { d.PatchRecord(kEntries, d.Live(kEntries).front(), E::kName, Byte(255)); }, "000000"},
      {kEntries, "description length beyond its field",
       [](D& d) {
         for (RecordNumber r : d.Live(kEntries)) d.PatchRecord(kEntries, r, E::kDescription, Byte(255));
       },
       "000000"},
      {kEntries, "own path length beyond its field",
       [](D& d) {
         for (RecordNumber r : d.Live(kEntries)) {
           d.PatchRecord(kEntries, r, E::kFilePath, Byte(255));
           d.PatchRecord(kEntries, r, E::kOwnPath, Byte(1));
         }
       },
       "000000"},
      {kEntries, "files path length beyond its field",
       [](D& d) { d.Patch(kEntries, 12 + DirectoryHeaderLayout::kFilesPath, Byte(255)); }, "000000"},
      {kEntries, "long description links out of range",
       [](D& d) {
         for (RecordNumber r : d.Live(kEntries)) d.PatchRecord(kEntries, r, E::kLongDescription, I32(99999));
       },
       "000000"},
      {kEntries, "long description links negative",
       [](D& d) {
         for (RecordNumber r : d.Live(kEntries)) d.PatchRecord(kEntries, r, E::kLongDescription, I32(-7));
       },
       "000000"},
  });
  // The area's description file.
  add(recordFileDamages(kBlocks, {"000000", "222222", "222222", "222222"}));
  add({
      {kBlocks, "cut inside a chain", [](D& d) { d.Truncate(kBlocks, 140 + 256 * 2 + 10); }, "000000"},
      {kBlocks, "chain link out of range",
       [](D& d) { d.PatchRecord(kBlocks, d.FirstBlock(), DescriptionBlockLayout::kNextBlock, I32(99999)); },
       "000000"},
      {kBlocks, "chain link negative",
       [](D& d) { d.PatchRecord(kBlocks, d.FirstBlock(), DescriptionBlockLayout::kNextBlock, I32(-4)); },
       "000000"},
      {kBlocks, "chain link to itself",
       [](D& d) { d.PatchRecord(kBlocks, d.FirstBlock(), DescriptionBlockLayout::kNextBlock, I32(d.FirstBlock())); },
       "000000"},
      {kBlocks, "chain into a loop of two",
       [](D& d) {
         RecordNumber second = d.Link(kBlocks, d.FirstBlock(), DescriptionBlockLayout::kNextBlock);
         d.PatchRecord(kBlocks, second, DescriptionBlockLayout::kNextBlock, I32(d.FirstBlock()));
       },
       "000000"},
      {kBlocks, "free chain out of range", [](D& d) { d.Patch(kBlocks, FileHeaderLayout::kFirstFree, I32(999)); },
       "000000"},
      {kBlocks, "free chain into a loop",
       [](D& d) {
         RecordNumber f = d.FreeHead(kBlocks);
         d.PatchRecord(kBlocks, f, H::kFreeNext, I32(f));
       },
       "000000"},
      {kBlocks, "free chain into a block in use",
       [](D& d) { d.Patch(kBlocks, FileHeaderLayout::kFirstFree, I32(d.FirstBlock())); }, "000000"},
      {kBlocks, "text length beyond its field",
       [](D& d) { d.PatchRecord(kBlocks, d.FirstBlock(), DescriptionBlockLayout::kText, Byte(255)); }, "000000"},
      {kBlocks, "block in use marked free",
       [](D& d) { d.PatchRecord(kBlocks, d.FirstBlock(), DescriptionBlockLayout::kRefCount, Byte(255)); },
       "000000"},
      {kBlocks, "a description of 1,001 lines",
       [](D& d) {
         std::string stream;
         for (int i = 0; i < 1001; ++i) stream += "ab\r";
         d.AppendChain(stream);
       },
       "000000"},
      // The /X text file.
      {kText, "NUL bytes and lone CRs",
       [](D& d) { d.Put(kText, std::string("one\0two\rthree\r\rfour\0\0\r\nfive", 27)); }, "000000"},
      {kText, "1,001 lines",
       [](D& d) {
         std::string t;
         for (int i = 1; i <= 1001; ++i) t += "line " + std::to_string(i) + "\r\n";
         d.Put(kText, t);
       },
       "000000"},
      {kText, "a line of 300 characters and an end-of-file mark",
       [](D& d) { d.Put(kText, std::string(300, 'w') + "\r\nkept\r\n\x1a" + "dropped\r\n"); }, "000000"},
      {kText, "every byte value",
       [](D& d) {
         std::string t;
         for (int i = 0; i < 4; ++i)
           for (int c = 0; c < 256; ++c) t += char(c);
         d.Put(kText, t);
       },
       "000000"},
      {kText, "empty", [](D& d) { d.Put(kText, ""); }, "000000"},
  });
  return all;
}

TEST_F(DamagedFiles, EveryCommandOnEveryDamageEndsCleanly) {
  const std::vector<Damage> damages = Damages();
  const char letters[] = "AKUPDB";
  int runs = 0;
  std::string table;
  for (const Damage& dmg : damages) {
    std::string got;
    for (size_t c = 0; c < AllCommands().size(); ++c) {
      const CommandCase& cmd = AllCommands()[c];
      SCOPED_TRACE(std::string(dmg.file) + ", " + dmg.what + ": " + cmd.name);
      Restore();
      dmg.apply(*this);
      // A changed area file makes the index stale (the time stamps alone,
      // two seconds apart at best, would leave that to the clock).
      if (std::string(dmg.file) == kAreas) SetModifiedSecondsAgo(Path(kIndex), 7200);
      if (HasFatalFailure()) return;
      const TreeFiles before = SnapshotTree(root);
      RunResult r = FwFault(cmd.args, "");
      ++runs;
      const TreeFiles after = SnapshotTree(root);
      got += r.exitCode >= 0 && r.exitCode <= 9 ? char('0' + r.exitCode) : 'X';
      ASSERT_LT(r.exitCode, 128) << "killed (time bound " << kRunSeconds << " s) or crashed: " << r.out;
      EXPECT_TRUE(r.exitCode >= 0 && r.exitCode <= 2) << r.out;
      if (dmg.exits[c] != '?') {
        EXPECT_EQ(char('0' + r.exitCode), dmg.exits[c]) << r.out;
      }
      // Each end has its message.
      if (r.exitCode == 1) {
        const bool config = r.out.find("Configuration Error -- Your CONFIG.VT2 file appears to be "
                                       "corrupt.\r\nTry replacing the file from a backup.\r\n") !=
                            std::string::npos;
        const bool files = r.out.find("Fileward could not open the Vantor data files. Change to your\r\n") !=
                           std::string::npos;
        EXPECT_TRUE(config || files) << r.out;
      } else if (r.exitCode == 2) {
        ErrorLine e = FirstErrorLine(r.out);
        EXPECT_TRUE(e.kind == "READ" || e.kind == "WRITE") << r.out;
      } else if (r.exitCode == 0) {
        EXPECT_TRUE(HasTotalLine(r.out)) << r.out;
      }
      EXPECT_EQ(ForbiddenChanges(before, after, r.out, dmg.configMayChange), "") << r.out;
      // A file counted as added or deleted was added or deleted.
      if (r.exitCode == 0 && r.out.find("Directory: GAMES") != std::string::npos) {
        if (c == 0 && !dmg.addMayMiss && r.out.find("     1 File(s) Added") != std::string::npos) {
          EXPECT_EQ(EntryNames().count("NEWONE.ZIP"), 1u) << "counted but not added";
        }
        if (c == 1 && r.out.find("     1 File(s) Deleted") != std::string::npos) {
          EXPECT_EQ(EntryNames().count("GAME1.ZIP"), 0u) << "counted but not deleted";
        }
      }
      // A balance that ends normally leaves a sound directory.
      if (c == 5 && r.exitCode == 0 && r.out.find("Insufficient Memory") == std::string::npos &&
          r.out.find("Directory: GAMES") != std::string::npos) {
        ExpectSound("after the balance", true);
      }
    }
    table += std::string(dmg.file) + ", " + dmg.what + ": " + got + "\n";
  }
  std::printf("%d damaged inputs x %zu commands = %d runs (exit codes in the order %s):\n%s",
              int(damages.size()), AllCommands().size(), runs, letters, table.c_str());
}

// fwadmin's reading commands on every damage: each run ends within its
// bound with 0, 1 or 2, writes no file, gives a JSON document that parses
// whenever it ends with 0 or 1 and a reason on standard error when it ends
// with 2, and a check that finds nothing wrong agrees with the engine's
// own checker on the damaged directory.
TEST_F(DamagedFiles, FwadminReadsEveryDamageAndWritesNothing) {
  std::string table;
  for (const Damage& dmg : Damages()) {
    SCOPED_TRACE(std::string(dmg.file) + ", " + dmg.what);
    Restore();
    dmg.apply(*this);
    if (std::string(dmg.file) == kAreas) SetModifiedSecondsAgo(Path(kIndex), 7200);
    if (HasFatalFailure()) return;
    const TreeFiles before = SnapshotTree(root);
    std::string got;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"check", "--json"}, {"list", "--json"}, {"list", "--long"}}) {
      RunResult r = RunProgram(FwadminBinary(), args, {"VTBBS=", "FILEWARD_TEST_TICK_MS=1"}, root,
                               nullptr, kRunSeconds);
      got += r.exitCode >= 0 && r.exitCode <= 9 ? char('0' + r.exitCode) : 'X';
      ASSERT_LT(r.exitCode, 128) << args[0] << ": killed or crashed: " << r.err;
      EXPECT_TRUE(r.exitCode >= 0 && r.exitCode <= 2) << args[0] << ": " << r.out << r.err;
      if (r.exitCode == 2) {
        EXPECT_NE(r.err, "") << args[0];
      } else if (args[1] == "--json") {
        EXPECT_FALSE(nlohmann::json::parse(r.out, nullptr, false).is_discarded()) << args[0] << ": " << r.out;
      }
      EXPECT_EQ(r.out.find('\r'), std::string::npos) << args[0];
      if (args[0] == "check" && r.exitCode == 0) {
        EXPECT_EQ(Unsound(false), "") << "fwadmin check found nothing wrong";
      }
    }
    EXPECT_EQ(Joined(DifferingFiles(before, SnapshotTree(root))), "") << "fwadmin wrote";
    table += std::string(dmg.file) + ", " + dmg.what + ": " + got + "\n";
  }
  std::printf("exit codes of check --json, list --json, list --long:\n%s", table.c_str());
}

// A name tree whose links lead back into it: the bounded search stops
// without an answer. Taking that for "not there" and counting the file as
// added while nothing is inserted reports a failure as success; the run
// must either add the entry or report the damaged file.
TEST_F(DamagedFiles, AddToALoopingTreeIsReportedNotCountedAsAdded) {
  LeavesToRoot(kEntries);
  RunResult r = FwFault(AllCommands()[0].args, "");
  const bool added = r.exitCode == 0 && EntryNames().count("NEWONE.ZIP") == 1;
  const bool reported = r.exitCode == 2 && FirstErrorLine(r.out).kind == "READ";
  EXPECT_TRUE(added || reported) << "exit " << r.exitCode << ": " << r.out;
}

}  // namespace
}  // namespace fw::test
