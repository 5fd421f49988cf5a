// The run driver: reads the command line, opens the BBS data, walks the
// file areas and applies the command to every matching area.
#include "app/rundriver.h"

#include "balance/balancer.h"
#include "commands/areadir.h"
#include "commands/filecmd.h"
#include "commands/input.h"
#include "base/coding.h"
#include "base/text.h"
#include "base/version.h"
#include "bbsdata/arealist.h"
#include "bbsdata/config.h"
#include "bbsdata/homecheck.h"
#include "bbsdata/users.h"
#include "directory/dirfile.h"
#include "host/console.h"
#include "host/dos.h"
#include "host/timer.h"
#include "recfile/recfile.h"

namespace fw {

RunOptions& Run() {
  static RunOptions r;
  return r;
}

namespace {

struct Counters {
  int32_t areaCount = 0;
  int32_t total = 0;
  int32_t progressStamp = 0;
};
Counters& Count() {
  static Counters c;
  return c;
}

// What the run passed over, told on standard error (standard output stays
// the BBS's): the number of notes and the LOCK errors already told.
struct Skips {
  int notes = 0;
  int32_t locksTold = 0;
  // The last file name word, as typed, and whether it may have been meant
  // as the description (A, U or P without one, after another file name).
  std::string lastNameWord;
  bool hintCandidate = false;
  bool lastSpecMatched = false;
  bool lastSpecAdded = false;
  // For K, U, P and D: which specs met an entry, and how many areas were
  // opened to look.
  bool specMatched[kMaxSpecs] = {};
  int32_t areasOpened = 0;
  // Areas not opened as their paths lead into another installation.
  int32_t areasRefused = 0;
};
Skips& Skipped() {
  static Skips s;
  return s;
}

void NoteSkip(const std::string& text) {
  ErrLine(text);
  ++Skipped().notes;
}

// One note for each LOCK error since the last look: the change of `what`
// in `area` was skipped.
void TellLockSkips(const std::string& area, const std::string& what) {
  Skips& s = Skipped();
  const EngineState& e = Engine();
  if (e.lockRefusals == s.locksTold) return;
  s.locksTold = e.lockRefusals;
  NoteSkip(area + ": " + what + " skipped (LOCK Error " + std::to_string(e.lastRefusedCode) +
           " on file " + e.lastRefusedPath + "); run the command again when the nodes let go of the file");
}

std::string Cut(std::string s, size_t cap) {
  if (s.size() > cap) s.resize(cap);
  return s;
}

void AppendText(const std::string& word) {
  std::string& t = Options().description.text;
  t = Cut(t + word + " ", kDescriptionCap);
}

void ShowDirectoryLine(const std::string& name, int32_t count) {
  OutNewLine();
  std::string line = "Directory: " + name;
  if (name.size() <= 10) line.append(11 - name.size(), ' ');
  line += "Processing: " + FormatNumber(count, 5);
  Out(line);
}

void ShowProgress(int32_t count) {
  Out(std::string(17, '\b') + "Processing: " + FormatNumber(count, 5));
}

void ProgressCheck() {
  Counters& c = Count();
  if (SecondsElapsed(c.progressStamp) > 0) {
    ShowProgress(c.areaCount);
    c.progressStamp = SecondsSinceMidnight();
  }
}

void CountFile(bool counted) {
  if (counted) ++Count().areaCount;
  ProgressCheck();
  CheckInterrupt();
}

const char* TotalWord(uint8_t command) {
  switch (command) {
    case kAdd:
      return " File(s) Added";
    case kKill:
      return " File(s) Deleted";
    case kBalance:
      return " Directories Balanced";
    default:
      return " File(s) Updated";
  }
}

bool IsLastSpec(int s) { return s == Run().specs.count - 1; }

// The specs that the entry of this name matches have met an entry.
void NoteSpecsMet(const std::string& name) {
  const FileSpecList& specs = Run().specs;
  Skips& s = Skipped();
  for (int k = 0; k < specs.count && k < kMaxSpecs; ++k)
    if (!s.specMatched[k] && MatchWildcard(name, specs.specs[k])) s.specMatched[k] = true;
}

// The bound of a batch of adds under one hold of the entry file's lock.
constexpr int32_t kBatchFiles = 16;
constexpr int64_t kBatchMicroseconds = 2000;

void CommandInArea(const std::string& area, const std::string& path) {
  RunOptions& run = Run();
  Counters& c = Count();
  Skips& skips = Skipped();
  switch (run.command) {
    case kAdd: {
      // Adds go to the file in batches under one hold of the lock, bounded
      // so that the nodes wait little. Only when an add writes nothing but
      // the entry file: never while a prompt waits for the sysop, nor with
      // long descriptions (a failed write of the description file ends the
      // run, which must not find a batch held).
      const bool batch = !Options().prompt && Options().description.lines == nullptr;
      if (batch) BeginAddBatch();
      int32_t batchFiles = 0;
      int64_t batchStart = 0;
      auto added = [&] {
        if (!AddBatchHeld()) return;
        if (batchFiles++ == 0) batchStart = MonotonicMicroseconds();
        if (batchFiles >= kBatchFiles || MonotonicMicroseconds() - batchStart >= kBatchMicroseconds) {
          EndAddBatch(false);
          batchFiles = 0;
        }
      };
      for (int s = 0; s < run.specs.count; ++s) {
        const std::string& spec = run.specs.specs[s];
        if (!HasWildcard(spec)) {
          if (skips.hintCandidate && IsLastSpec(s)) {
            SearchRec rec;
            if (Dos().FindFirst(path + spec, kAttrPlainFiles, rec) == kDosOk) skips.lastSpecMatched = true;
          }
          const FileResult result = FileCommand(kAdd, spec, Options().description, path, Options());
          added();
          CountFile(result.counted);
          if (IsLastSpec(s) && result.outcome == FileOutcome::kAdded) skips.lastSpecAdded = true;
          TellLockSkips(area, spec);
          continue;
        }
        SearchRec rec;
        int rc = Dos().FindFirst(path + spec, kAttrPlainFiles, rec);
        while (rc == kDosOk) {
          const FileResult result = FileCommand(kAdd, rec.name, Options().description, path, Options());
          added();
          CountFile(result.counted);
          TellLockSkips(area, rec.name);
          rc = Dos().FindNext(rec);
        }
      }
      EndAddBatch(true);
      ShowProgress(c.areaCount);
      break;
    }
    case kKill:
    case kUpdate:
    case kPassword:
    case kDownload: {
      uint8_t buffer[FileEntryView::kSize];
      auto apply = [&] {
        std::string location = EntryLocation(path, buffer);
        const std::string name = EntryName(buffer);
        if (skips.hintCandidate && MatchWildcard(name, run.specs.specs[run.specs.count - 1]))
          skips.lastSpecMatched = true;
        CountFile(FileCommand(run.command, name, Options().description, location, Options()).counted);
        TellLockSkips(area, name);
      };
      if (NamesOnly(run.specs)) {
        // Names without wildcards are looked up in the tree rather than
        // met by a scan of every record; each entry as it is now.
        for (const int32_t r : NamedEntries(run.specs)) {
          ReadEntry(r, buffer);
          if (ConstFileEntryView(buffer).isFree() || !MatchesAnySpec(ConstFileEntryView(buffer).nameBytes(), run.specs)) continue;
          NoteSpecsMet(EntryName(buffer));
          apply();
        }
      } else {
        for (int32_t r = NextMatchingEntry(0, run.specs, buffer); r != 0; r = NextMatchingEntry(r, run.specs, buffer)) {
          NoteSpecsMet(EntryName(buffer));
          apply();
        }
      }
      ShowProgress(c.areaCount);
      break;
    }
    case kBalance:
      BalanceDirectory();
      TellLockSkips(area, "the balance");
      ++c.areaCount;
      CheckInterrupt();
      break;
    default:
      break;
  }
}

void CleanUp() {
  if (Options().description.lines) DisposeLineList(Options().description.lines);
  CloseDirectory();
  CloseUserFiles();
  CloseConfiguration();
}

}  // namespace

void ResetRunDriver() {
  // A /X list left by a run that halted goes back to the store, which is
  // reset after this unit.
  ResetCommandOptions();
  Run() = RunOptions{};
  Count() = Counters{};
  Skipped() = Skips{};
}

void ShowUsage() {
  static const char* const kLines[] = {
      "",
      "FileWard: Vantor BBS Directory Maintenance, Ver 4.5",
      "",
      "Syntax: FILEWARD DirName Command [Options] Filename(s) [\"Descrip/Passwd\"]",
      "",
      " DirName = Directory Name (wildcards *,? allowed)",
      "",
      " Commands:  A  Add New Files    Options:  /F  Use File Dates",
      "            K  Kill Files                 /D  Use DOS Date",
      "            U  Update Files               /P  Prompt For Description/Password",
      "            P  Password Protect Files     /X<File>  Get description from file",
      "            D  Increment Download Count   /O<Name>  Set file uploader name",
      "            B  Balance Directory",
      "",
  };
  for (const char* line : kLines) OutLine(line);
}

uint8_t CommandFromArgument(const std::string& arg) {
  if (arg.empty()) return kNoCommand;
  switch (arg[0]) {
    case 'A':
    case 'a':
      return kAdd;
    case 'K':
    case 'k':
      return kKill;
    case 'U':
    case 'u':
      return kUpdate;
    case 'P':
    case 'p':
      return kPassword;
    case 'D':
    case 'd':
      return kDownload;
    case 'B':
    case 'b':
      return kBalance;
    default:
      return kNoCommand;
  }
}

void ScanArguments(const std::vector<std::string>& args) {
  RunOptions& run = Run();
  run.inQuote = false;
  for (const std::string& raw : args) {
    std::string arg = Cut(raw, kArgumentCap);
    if (arg.empty()) continue;
    if (arg[0] == '/' || arg[0] == '-') {
      if (arg.size() < 2) {
        NoteSkip("option " + arg + " ignored: no letter follows it");
        continue;
      }
      char letter = arg[1];
      if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 0x20);
      switch (letter) {
        case 'F':
          Options().dateMode = kFileDate;
          break;
        case 'D':
          Options().dateMode = kDosDate;
          break;
        case 'N':
          Options().dateMode = kKeepDate;
          break;
        case 'P':
          Options().prompt = true;
          break;
        case 'O':
          if (!SetUploader(arg.substr(2)))
            NoteSkip(arg + ": no user or alias of that name; the uploader is the logged-in user (" +
                     "write a blank in the name as _)");
          break;
        case 'X':
          if (!ReadDescriptionFile(arg.substr(2)))
            NoteSkip(arg + ": the file " + arg.substr(2) +
                     " cannot be opened; the entries get no long description");
          break;
        default:
          NoteSkip("option " + arg + " ignored; the options are /F /D /N /P /X<file> /O<name>");
          break;
      }
      continue;
    }
    if (arg[0] == '"') {
      arg.erase(0, 1);
      if (!arg.empty() && arg.back() == '"') {
        arg.pop_back();
      } else {
        run.inQuote = true;
      }
      AppendText(arg);
      continue;
    }
    if (!run.inQuote) {
      run.fileNames = Cut(run.fileNames + arg + " ", kArgumentCap);
      Skipped().lastNameWord = arg;
      continue;
    }
    if (arg.back() == '"') {
      run.inQuote = false;
      arg.pop_back();
    }
    AppendText(arg);
  }
  StrUpper(run.fileNames);
  StrTrimRight(run.fileNames);
  StrTrimRight(Options().description.text);
}

namespace {

// With FILEWARD_SKIP_EXIT=1 a run that would end with 0 but passed over
// something (each told on standard error) ends with kExitSkipped.
void EndRun() {
  if (Skipped().notes > 0 && Dos().GetEnv("FILEWARD_SKIP_EXIT") == "1") Halt(kExitSkipped);
}

// The data path of the configuration just loaded leads into the home, or
// into no other installation; otherwise it is refused on standard error
// and the configuration closed.
bool OwnDataPath() {
  const std::string other = OtherInstallationOf(DataPath(), Config().homeDir);
  if (other.empty()) return true;
  const std::string config =
      Config().homeDir.empty() ? std::string("CONFIG.VT2") : Config().homeDir + "CONFIG.VT2";
  ErrLine(OtherInstallationRefusal(config + ": the data path", DataPath(), other, Config().homeDir));
  CloseConfiguration();
  return false;
}

// After the area loop: a DirName that matched no area, and the last file
// name that matched no file while it may have been meant as the
// description.
void TellRunSkips(int32_t areasMatched) {
  RunOptions& run = Run();
  Skips& s = Skipped();
  if (areasMatched == 0)
    NoteSkip("no file area matches '" + run.dirName + "'; fwadmin list --areas shows the names");
  const bool changes = run.command == kKill || run.command == kUpdate || run.command == kPassword ||
                       run.command == kDownload;
  if (changes && s.areasOpened > 0) {
    // The last name of a hint is told with the hint below.
    const int plain = s.hintCandidate ? run.specs.count - 1 : run.specs.count;
    for (int k = 0; k < plain && k < kMaxSpecs; ++k) {
      if (s.specMatched[k]) continue;
      bool repeated = false;
      for (int j = 0; j < k; ++j) repeated = repeated || run.specs.specs[j] == run.specs.specs[k];
      if (!repeated)
        NoteSkip("no entry matches " + run.specs.specs[k] + " in the areas matching '" + run.dirName +
                 "'; nothing was done for it");
    }
  }
  if (areasMatched == 0 || !s.hintCandidate || s.lastSpecMatched) return;
  const std::string& spec = run.specs.specs[run.specs.count - 1];
  std::string what = run.command == kAdd ? "no file " + spec + " in the files folder" : "no entry matches " + spec;
  if (run.command == kAdd && s.lastSpecAdded) what += "; it was added as an offline entry";
  NoteSkip(what + ". If " + s.lastNameWord + " was meant as the " +
           (run.command == kPassword ? "password" : "description") +
           ", keep its quotes through the shell: '\"" + s.lastNameWord + "\"'");
}

// The names beyond the 85 characters that the names are read from: a name
// cut there is left out (its start would name another file), the ones
// after it are not used.
void TellNamesPastLimit(const std::string& names) {
  const NamesPastLimit past = NamesBeyondLimit(names);
  if (past.first.empty()) return;
  const std::string later = past.after == 0 ? std::string()
                                            : "; the " + std::to_string(past.after) +
                                                  " name(s) after it are not used either";
  if (past.cut) {
    NoteSkip("file name " + VisibleText(past.first) + " is cut by the " + std::to_string(kFileNameTextCap) +
             " characters of names a command reads, so it is left out" + later + "; give them in another run");
  } else {
    NoteSkip("file name " + VisibleText(past.first) + " lies past the " + std::to_string(kFileNameTextCap) +
             " characters of names a command reads and is not used" + later + "; give them in another run");
  }
}

}  // namespace

void RunFileWard(const std::vector<std::string>& args) {
  RunFileWardCommand(args);
  // A run that worked on nothing but areas of another installation (a copy
  // whose paths still name the original) changed nothing: it says so.
  const Skips& s = Skipped();
  if (s.areasRefused > 0 && s.areasOpened == 0) Halt(kExitOtherInstallation);
  EndRun();
}

void RunFileWardCommand(const std::vector<std::string>& args) {
  RunOptions& run = Run();
  run = RunOptions{};
  ResetCommandOptions();
  Skipped() = Skips{};
  // No BBS batch writes a word that starts with "--": --help and --version
  // are the Linux user's, anywhere on the line; any other such word was
  // meant as an option this program does not have (K --dry-run NAME), so
  // nothing is opened or changed.
  for (const std::string& a : args) {
    if (a == "--version") {
      Out("fileward " + std::string(FileWardVersion()) + "\n");
      return;
    }
  }
  for (const std::string& a : args) {
    if (a == "--help") {
      ShowUsage();
      return;
    }
  }
  for (const std::string& a : args) {
    if (a.size() >= 2 && a[0] == '-' && a[1] == '-') {
      ShowUsage();
      NoteSkip(VisibleText(a) + ": fileward has no such option, so nothing was done; its options are " +
               "/F /D /N /P /X<file> /O<name> (and --help, --version)");
      return;
    }
  }
  if (args.size() < 2) {
    ShowUsage();
    return;
  }
  // The node file and the user files lie in the data path: none of them is
  // opened when it leads into another installation.
  if (!LoadConfiguration(kLoadConfig) || !OwnDataPath() || !LoadConfiguration(kLoadNodes) ||
      !OpenUserFiles(true)) {
    OutLine("Fileward could not open the Vantor data files. Change to your");
    OutLine("VTBBS home directory, or set a Vantor environment variable to");
    OutLine("your home directory path by typing SET VTBBS=<Path>.");
    Halt(1);
  }
  Options().uploader = 0;
  OpenAreaList(kFileDirectories);
  run.command = CommandFromArgument(Cut(args[1], kArgumentCap));
  if (run.command == kNoCommand) {
    ShowUsage();
    OutLine("Incorrect command letter given.");
    return;
  }
  ScanArguments(std::vector<std::string>(args.begin() + 2, args.end()));
  run.dirName = Cut(args[0], kArgumentCap);
  StrUpper(run.dirName);

  if (!CheckFileNameText(run.fileNames)) {
    OutLine("Illegal filename(s) specified.");
    CleanUp();
    return;
  }
  ParseFileSpecs(run.fileNames, run.specs);
  TellNamesPastLimit(run.fileNames);
  Skips& skips = Skipped();
  std::string lastWord = skips.lastNameWord;
  StrUpper(lastWord);
  skips.hintCandidate = (run.command == kAdd || run.command == kUpdate || run.command == kPassword) &&
                        Options().description.text.empty() && run.specs.count >= 2 &&
                        !HasWildcard(run.specs.specs[run.specs.count - 1]) &&
                        lastWord == run.specs.specs[run.specs.count - 1];
  Counters& c = Count();
  c.progressStamp = SecondsSinceMidnight();
  c.areaCount = 0;
  c.total = 0;

  int32_t areas = AreaCount(kFileDirectories);
  int32_t matched = 0;
  for (int32_t k = 1; k <= areas; ++k) {
    AreaIndexEntry entry;
    GetAreaEntry(k, kFileDirectories, entry);
    std::string name = AreaEntryName(entry);
    if (!MatchWildcard(name, run.dirName)) continue;
    ++matched;
    std::string refusal;
    const AreaOpening opened = OpenOwnAreaDirectory(FindArea(name, kFileDirectories), refusal);
    if (opened == AreaOpening::kOtherInstallation) {
      ++skips.areasRefused;
      NoteSkip(refusal);
      continue;
    }
    if (opened != AreaOpening::kOpen) {
      TellLockSkips(name, "the area");
      NoteSkip("area " + name + " skipped: its directory files cannot be opened; fwadmin check shows why");
      continue;
    }
    ++skips.areasOpened;
    std::string path = FilesPath();
    ShowDirectoryLine(Dir().areaName, c.areaCount);
    CommandInArea(Dir().areaName, path);
    c.total += c.areaCount;
    c.areaCount = 0;
  }
  TellRunSkips(matched);
  OutNewLine();
  OutLine(FormatNumber(c.total, 6) + TotalWord(run.command));
  CleanUp();
}

}  // namespace fw
