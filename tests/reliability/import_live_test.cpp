// fwadmin import beside live nodes: several imports of the same archives at
// once, a preview, and stand-in nodes that add, delete and count downloads
// in the same directory. Afterwards every archive has exactly one entry
// with its own description, every counter the nodes raised is there, and
// the directory's tree, list and both free chains are whole.
//
// Settings: FILEWARD_SEED, FILEWARD_LIVE_SCALE (amount of work in percent).
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>

#include "admin/archive.h"
#include "directory/desccheck.h"
#include "directory/descstore.h"
#include "tests/e2e/e2e_support.h"
#include "tests/reliability/reliability_support.h"

namespace fw::test {
namespace {

using namespace rel;
using E = FileEntryView;

const std::string kStandIn = FW_NODE_STANDIN;

// A two-node sample installation and the paths of its GAMES area.
struct Installed {
  std::string root, files, entryFile, descFile, error;
  bool Build(const std::string& home) {
    admin::InstallOptions options;
    options.nodes = 2;
    options.sampleEntries = true;
    if (!admin::BuildInstallation(home, options, error)) return false;
    root = admin::InstallationRoot(home);
    files = admin::AreaFilesPath(home, "GAMES");
    entryFile = admin::AreaDirectoryPath(home, "GAMES") + "GAMES.VT2";
    descFile = admin::AreaDirectoryPath(home, "GAMES") + "GAMES.EDF";
    return true;
  }
};

std::string ArchiveName(int i) {
  std::string digits = std::to_string(i % 1000000);
  return "IM" + std::string(6 - digits.size(), '0') + digits + ".ZIP";
}

TEST(ImportBesideLiveNodes, EveryArchiveOnceAndEveryNodeChangeKept) {
  const uint32_t seed = TestSeed();
  std::mt19937 rng(seed);
  const long scale = std::clamp<long>(EnvSetting("FILEWARD_LIVE_SCALE", 100), 5, 1000);
  const int archives = std::max(10, int(120 * scale / 100));
  const int nodeOps = std::max(20, int(400 * scale / 100));

  TempDir dir;
  Installed inst;
  ASSERT_TRUE(inst.Build(dir.path() + "/bbs")) << inst.error;
  const std::string &root = inst.root, &files = inst.files, &entryFile = inst.entryFile;
  const std::string& descFile = inst.descFile;
  std::map<std::string, size_t> sizes;
  for (int i = 0; i < archives; ++i) {
    const std::string n = std::to_string(i);
    std::string zip = admin::MakeArchive(
        "zip", {{"FILE_ID.DIZ", "Import " + n + "\r\nlong line of " + n + "\r\n"},
                {"DATA.BIN", std::string(rng() % 4000, char('a' + i % 26))}});
    WriteFileBytes(files + ArchiveName(i), zip);
    sizes[ArchiveName(i)] = zip.size();
  }
  const std::vector<std::string> env = {"VTBBS=", "FILEWARD_TEST_TICK_MS=1"};
  const std::vector<std::string> counted = {"GAME1.ZIP", "GAME2.ZIP", "README.TXT"};

  std::vector<std::unique_ptr<Child>> imports, nodes;
  for (int k = 0; k < 3; ++k)
    imports.push_back(std::make_unique<Child>(FwadminBinary(),
                                              std::vector<std::string>{"import", "GAMES", "IM*.ZIP"},
                                              env, root));
  imports.push_back(std::make_unique<Child>(
      FwadminBinary(), std::vector<std::string>{"import", "--dry-run", "--update", "GAMES"}, env, root));
  for (int node = 1; node <= 2; ++node) {
    std::vector<std::string> args = {entryFile, std::to_string(node), std::to_string(nodeOps),
                                     std::to_string(rng())};
    args.insert(args.end(), counted.begin(), counted.end());
    nodes.push_back(std::make_unique<Child>(kStandIn, args, env, root));
  }

  int added = 0;
  static const std::regex addedLine("\n *([0-9]+) File\\(s\\) Added\n");
  for (size_t k = 0; k < imports.size(); ++k) {
    RunReport r = ReadRun(imports[k]->Wait(240));
    // 1: files that another import added first were left out, and said so.
    EXPECT_TRUE(r.exitCode == 0 || (k < 3 && r.exitCode == 1)) << r.Shown();
    EXPECT_TRUE(r.faults.empty()) << r.Shown();
    std::smatch m;
    if (k < 3 && std::regex_search(r.out, m, addedLine)) added += std::stoi(m[1]);
  }
  std::map<std::string, int> raised;
  std::set<std::string> nodeEntries;
  for (auto& node : nodes) {
    RunReport r = ReadRun(node->Wait(240));
    EXPECT_EQ(r.exitCode, 0) << r.Shown();
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.rfind("C ", 0) == 0) ++raised[line.substr(2)];
      if (line.rfind("I ", 0) == 0) nodeEntries.insert(line.substr(2, line.find(' ', 2) - 2));
      if (line.rfind("K ", 0) == 0) nodeEntries.erase(line.substr(2));
    }
  }
  // Each archive was added by exactly one of the imports.
  EXPECT_EQ(added, archives);

  FileImage img(entryFile);
  std::map<std::string, int> live;
  for (int32_t r = 1; r <= img.count(); ++r) {
    Record e = img.record(r);
    if (e.status() == 0) ++live[e.name()];
  }
  ResetAllUnits();
  RecordFile d;
  InitRecordFile(d);
  SetRecordFilePath(d, descFile);
  ASSERT_TRUE(OpenRecordFile(d));
  for (int i = 0; i < archives; ++i) {
    const std::string name = ArchiveName(i), n = std::to_string(i);
    ASSERT_EQ(live[name], 1) << name;
    Record e = img.record(img.find(name));
    EXPECT_EQ(e.description(), "Import " + n);
    EXPECT_EQ(e.entry().blocks(), int32_t(sizes[name] / 128));
    TextLineList* list = ReadDescriptionChain(d, e.entry().longDescription());
    ASSERT_NE(list, nullptr) << name;
    EXPECT_EQ(list->count, 1);
    if (list->count == 1) {
      EXPECT_EQ(GetLine(list, 1), "long line of " + n);
    }
    DisposeLineList(list);
  }
  CloseRecordFile(d);
  for (const std::string& name : counted) {
    ASSERT_EQ(live[name], 1) << name;
    EXPECT_EQ(img.record(img.find(name)).entry().downloads(), raised[name]) << name;
  }
  for (const std::string& name : nodeEntries) EXPECT_EQ(live[name], 1) << name;

  // No description block in use that no entry reaches: an import that lost
  // a name to another released the chain it had written.
  {
    const FileImage desc(descFile);
    const int32_t m = desc.count();
    std::vector<uint8_t> blocks;
    for (int32_t b = 1; b <= m; ++b) {
      const Record block = desc.record(b);
      blocks.insert(blocks.end(), block.b.begin(), block.b.end());
    }
    std::vector<std::vector<uint8_t>> entries;
    for (int32_t r = 1; r <= img.count(); ++r) entries.push_back(img.record(r).b);
    const ChainReport chains = CheckDescriptionChains(entryFile, descFile, entries, blocks, m);
    EXPECT_TRUE(chains.leaked.empty()) << chains.leaked.size() << " leaked blocks";
    EXPECT_TRUE(chains.problems.empty()) << chains.problems.front().text;
  }

  ResetAllUnits();
  for (const auto& [path, tree] : {std::pair<std::string, bool>{entryFile, true}, {descFile, false}}) {
    RecordFile f;
    InitRecordFile(f);
    SetRecordFilePath(f, path);
    ASSERT_TRUE(OpenRecordFile(f));
    CheckOptions o;
    o.treeCompare = NameCompare;
    o.listCompare = DateCompare;
    o.checkTree = tree;
    o.checkList = tree;
    CheckReport rep = CheckRecordFile(f, o);
    CloseRecordFile(f);
    EXPECT_TRUE(rep.ok()) << path << "\n" << Problems(rep);
  }
}

// fwadmin sync and import beside stand-in nodes and a looping B: the files
// that the nodes count downloads of change size between syncs, so that
// sync writes the very entries the nodes write. Every counter raised, every
// entry a node kept and every archive imported is there afterwards, and a
// last sync leaves every entry in step with its file.
TEST(SyncBesideLiveNodes, EveryNodeChangeKeptAndEveryEntryInStep) {
  const uint32_t seed = TestSeed();
  std::mt19937 rng(seed);
  const long scale = std::clamp<long>(EnvSetting("FILEWARD_LIVE_SCALE", 100), 5, 1000);
  const int archives = std::max(10, int(60 * scale / 100));
  const int nodeOps = std::max(20, int(400 * scale / 100));
  const int rounds = std::max(3, int(8 * scale / 100));

  TempDir dir;
  Installed inst;
  ASSERT_TRUE(inst.Build(dir.path() + "/bbs")) << inst.error;
  const std::string &root = inst.root, &files = inst.files, &entryFile = inst.entryFile;
  for (int i = 0; i < archives; ++i)
    WriteFileBytes(files + ArchiveName(i),
                   admin::MakeArchive("zip", {{"FILE_ID.DIZ", "Synced " + std::to_string(i) + "\r\n"}}));
  const std::vector<std::string> env = {"VTBBS=", "FILEWARD_TEST_TICK_MS=1"};
  const std::vector<std::string> counted = {"GAME1.ZIP", "GAME2.ZIP", "README.TXT"};

  std::vector<std::unique_ptr<Child>> tools, nodes;
  // Sizes change between the syncs of one loop.
  std::string grow;
  for (const std::string& n : counted) grow += "head -c 300 /dev/zero >> '" + files + n + "'; ";
  tools.push_back(std::make_unique<Child>(
      "/bin/sh",
      std::vector<std::string>{"-c", "i=0; while [ $i -lt " + std::to_string(rounds) + " ]; do " + grow +
                                         "'" + FwadminBinary() + "' sync '*' || exit $?; i=$((i+1)); done"},
      env, root));
  tools.push_back(std::make_unique<Child>(FwadminBinary(),
                                          std::vector<std::string>{"import", "*", "--test", "IM*.ZIP"}, env, root));
  tools.push_back(std::make_unique<Child>(
      "/bin/sh",
      std::vector<std::string>{"-c", "i=0; while [ $i -lt " + std::to_string(rounds) + " ]; do '" +
                                         FilewardBinary() + "' GAMES B || exit $?; i=$((i+1)); done"},
      env, root));
  for (int node = 1; node <= 2; ++node) {
    std::vector<std::string> args = {entryFile, std::to_string(node), std::to_string(nodeOps),
                                     std::to_string(rng())};
    args.insert(args.end(), counted.begin(), counted.end());
    nodes.push_back(std::make_unique<Child>(kStandIn, args, env, root));
  }
  for (size_t k = 0; k < tools.size(); ++k) {
    RunReport r = ReadRun(tools[k]->Wait(480));
    // 1: a change left out because its lock stayed refused (and said so).
    EXPECT_TRUE(r.exitCode == 0 || (k < 2 && r.exitCode == 1)) << k << "\n" << r.Shown();
    EXPECT_TRUE(r.faults.empty()) << r.Shown();
  }
  std::map<std::string, int> raised;
  std::set<std::string> nodeEntries;
  for (auto& node : nodes) {
    RunReport r = ReadRun(node->Wait(480));
    EXPECT_EQ(r.exitCode, 0) << r.Shown();
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.rfind("C ", 0) == 0) ++raised[line.substr(2)];
      if (line.rfind("I ", 0) == 0) nodeEntries.insert(line.substr(2, line.find(' ', 2) - 2));
      if (line.rfind("K ", 0) == 0) nodeEntries.erase(line.substr(2));
    }
  }
  // Whatever a refused lock left out, a sync alone finishes.
  RunResult last = RunProgram(FwadminBinary(), {"sync", "*"}, env, root);
  EXPECT_EQ(last.exitCode, 0) << last.out << last.err;

  FileImage img(entryFile);
  std::map<std::string, int> live;
  for (int32_t r = 1; r <= img.count(); ++r) {
    Record e = img.record(r);
    if (e.status() == 0) ++live[e.name()];
  }
  for (int i = 0; i < archives; ++i) {
    ASSERT_EQ(live[ArchiveName(i)], 1) << ArchiveName(i);
    EXPECT_EQ(img.record(img.find(ArchiveName(i))).description(), "Synced " + std::to_string(i));
  }
  for (const std::string& name : counted) {
    ASSERT_EQ(live[name], 1) << name;
    const Record e = img.record(img.find(name));
    EXPECT_EQ(e.entry().downloads(), raised[name]) << name;
    EXPECT_EQ(e.entry().blocks(), int32_t(ReadFileBytes(files + name).size() / 128)) << name;
    EXPECT_EQ(e.entry().offline(), 0) << name;
  }
  for (const std::string& name : nodeEntries) {
    ASSERT_EQ(live[name], 1) << name;
    EXPECT_EQ(img.record(img.find(name)).entry().offline(), 1) << name;  // no file of its own
  }
  RunResult check = RunProgram(FwadminBinary(), {"check", "GAMES"}, env, root);
  EXPECT_EQ(check.exitCode, 0) << check.out;
}

}  // namespace
}  // namespace fw::test
