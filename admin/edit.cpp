// fwadmin edit: an entry's short and long description in the user's
// editor. The entry is read once (under the entry file's lock for that one
// read), the text goes to a file of a private folder, and the editor runs
// with no lock held and no data file open. What was saved is applied
// through the one entry-change operation, and only to the entry as it was
// read: when a node changed it meanwhile, nothing is written and the
// edited text stays in its file, which the message names.
#include "admin/edit.h"

#include <map>
#include <nlohmann/json.hpp>

#include "admin/areadata.h"
#include "admin/commands.h"
#include "admin/desclists.h"
#include "admin/installation.h"
#include "admin/options.h"
#include "admin/report.h"
#include "admin/session.h"
#include "admin/uploadtest.h"
#include "base/text.h"
#include "bbsdata/arealist.h"
#include "bbsdata/config.h"
#include "commands/areadir.h"
#include "directory/dirfile.h"
#include "directory/textlines.h"
#include "host/console.h"
#include "host/dos.h"
#include "host/folderfiles.h"
#include "host/privatefiles.h"
#include "host/sitefiles.h"

namespace fw::admin {
namespace {

// Lets a user change one entry's descriptions in an external editor and writes the result back
// only if the entry still reads as it did. Edit drives the steps: it copies the entry,
// EditFileText turns the copy into UTF-8, the editor runs on a private file, and ParseEditedText,
// with LineToDos under it, brings the saved bytes back to code page 437 or names the line that
// stops it. An engine session starts after that, and SameEntry compares the stored entry with the
// copy. EditResult collects the outcome, and Report turns it into text or JSON.
constexpr size_t kEditedCap = 1 << 20;  // a larger saved file is refused

// UTF-8 sequences of code page 437's upper half, to their bytes.
const std::map<std::string, uint8_t>& UpperHalf() {
  // Built on the first call and kept for the rest of the run. Each byte from 128 to 255 is
  // converted by itself, so the key is its UTF-8 sequence and the value is the byte: é, the bytes
  // C3 A9, leads to 0x82.
  static const std::map<std::string, uint8_t> table = [] {
    std::map<std::string, uint8_t> t;
    for (int c = 128; c < 256; ++c) t.emplace(DosTextToUtf8(std::string(1, char(c))), uint8_t(c));
    return t;
  }();
  return table;
}

// The length of the UTF-8 sequence that starts with `lead`, 0 when it
// cannot start one.
size_t SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  // C0 and C1 could only start overlong forms of ASCII characters, so they give 0. A continuation
  // byte such as 0x80 matches none of the patterns and reaches the final return 0.
  if ((lead & 0xE0) == 0xC0) return lead >= 0xC2 ? 2 : 0;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Converts one line, given with its 1-based number for messages. Each character accepted adds
// exactly one byte to `out`, so ParseEditedText can later compare out.size() with a limit in
// characters. On false, `out` holds just the part before the refused character.
bool LineToDos(const std::string& line, int number, std::string& out, std::string& error) {
  out.clear();
  const std::string where = "line " + std::to_string(number) + ": ";
  for (size_t i = 0; i < line.size();) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    // Tested before the control characters, because TAB is 0x09 and the next check would refuse
    // it.
    if (c == '\t') {
      out += ' ';
      ++i;
      continue;
    }
    if (c < 0x20 || c == 0x7F) {
      // The two index expressions pick the hex digits of the byte's high and low half, so 0x1B is
      // shown as \x1B.
      error = where + "a control character (\\x" + "0123456789ABCDEF"[c >> 4] + "0123456789ABCDEF"[c & 15] +
              ") cannot be stored";
      return false;
    }
    const size_t n = SequenceLength(c);
    // The length test comes first and keeps the loop below from reading past the end when a line
    // stops in the middle of a sequence. Each following byte must have the form 10xxxxxx.
    bool valid = n > 0 && i + n <= line.size();
    for (size_t k = 1; valid && k < n; ++k) valid = (static_cast<unsigned char>(line[i + k]) & 0xC0) == 0x80;
    if (!valid) {
      error = where + "not UTF-8 text";
      return false;
    }
    if (n == 1) {
      out += char(c);
    } else {
      // Multi-byte characters are accepted only when the table has them. ASCII was copied as it is
      // above, so what gets here either is one of the upper 128 characters or is refused.
      const std::string seq = line.substr(i, n);
      auto it = UpperHalf().find(seq);
      if (it == UpperHalf().end()) {
        error = where + "the character '" + seq + "' has no code page 437 form";
        return false;
      }
      out += char(it->second);
    }
    i += n;
  }
  return true;
}

}  // namespace

// Must stay the counterpart of ParseEditedText. "Game" with the long lines "a" and "b" becomes
// "Game\n\na\nb\n"; without long lines it is "Game\n\n", which parses back to an empty long
// description.
std::string EditFileText(const std::string& shortText, const std::vector<std::string>& longLines) {
  std::string text = DosTextToUtf8(shortText) + "\n\n";
  for (const std::string& l : longLines) text += DosTextToUtf8(l) + "\n";
  return text;
}

bool ParseEditedText(const std::string& bytes, size_t shortCap, size_t longCap, size_t linesMax,
                     EditedText& out, std::string& error) {
  out = EditedText{};
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < bytes.size()) {
    size_t end = bytes.find('\n', at);
    // The last line may lack its line feed. When the text does end in one, `at` equals the size
    // and the loop stops, so no extra empty line is made.
    if (end == std::string::npos) end = bytes.size();
    std::string l = bytes.substr(at, end - at);
    if (!l.empty() && l.back() == '\r') l.pop_back();
    lines.push_back(l);
    at = end + 1;
  }
  std::vector<std::string> dos(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!LineToDos(lines[i], int(i + 1), dos[i], error)) return false;
    StrTrimRight(dos[i]);
  }
  if (!dos.empty()) {
    std::string s = dos[0];
    // The short description loses its leading blanks as well, before it is measured. Long lines
    // keep theirs, so indentation survives an edit.
    StrTrim(s);
    if (s.size() > shortCap) {
      error = "line 1: the short description has " + std::to_string(s.size()) + " characters, at most " +
              std::to_string(shortCap) + " fit";
      return false;
    }
    out.shortText = s;
  }
  size_t first = 1;
  if (dos.size() > 1 && dos[1].empty()) first = 2;
  size_t last = dos.size();
  while (last > first && dos[last - 1].empty()) --last;
  for (size_t i = first; i < last; ++i) {
    if (dos[i].size() > longCap) {
      error = "line " + std::to_string(i + 1) + ": " + std::to_string(dos[i].size()) + " characters, at most " +
              std::to_string(longCap) + " fit in a long description line";
      return false;
    }
    out.longLines.push_back(dos[i]);
  }
  if (out.longLines.size() > linesMax) {
    error = "line " + std::to_string(first + linesMax + 1) + ": a long description holds at most " +
            std::to_string(linesMax) + " lines";
    return false;
  }
  return true;
}

namespace {

// The limits 40 and 255 are plain words here. The check itself uses kShortCap and kLongLineCap in
// Edit, so a change to those must be carried into this text.
const char kEditIntro[] =
    "Usage: fwadmin edit [OPTIONS] AREA NAME\n"
    "Change the short and long description of the entry NAME of AREA in your\n"
    "editor ($VISUAL, else $EDITOR, else vi). The file shows the short description\n"
    "on its first line, a blank line, then the long description's lines, in UTF-8;\n"
    "it is written back in code page 437. Save it unchanged, or leave the editor\n"
    "with an error, and nothing changes.\n"
    "No lock is held while the editor runs. When a node changes the entry\n"
    "meanwhile, nothing is written and the edited text is kept in the file that\n"
    "the message names. A line too long for its field (40 characters for the short\n"
    "description, 255 for a long line) or a character code page 437 has no form\n"
    "for is refused with its line number, never cut; the text is kept too.\n"
    "\n";

const char kEditOutro[] =
    "\n"
    "Exit codes:\n"
    "  0  changed, or nothing to change\n"
    "  1  not changed: the text was refused, the entry changed meanwhile, the\n"
    "     directory stayed locked, or the editor failed (the message says which)\n"
    "  2  not done: bad arguments, no installation, no such area or entry, the\n"
    "     editor cannot be started\n";

struct EditOptions {
  std::string area, name, home;
  bool dryRun = false, json = false;
};

// What Report prints. The texts are in code page 437, `area` has the spelling of the area list,
// and "left" means that the entry was not touched. `keptIn` is filled only on paths that leave the
// private file in place, so it must stay empty wherever RemovePrivate was called.
struct EditResult {
  std::string area, name;
  std::string action;  // changed, unchanged, would change, refused, left
  std::string reason;
  std::string keptIn;  // the file the edited text stays in
  std::string oldShort, newShort;
  std::vector<std::string> oldLong, newLong;
  bool editorRan = false;
};

// Hands `code` back unchanged, so that Edit can end a path with one return statement. Failures
// found before the editor has run don't come here; they go out through ErrorLine and give no JSON
// document.
int Report(const EditOptions& o, const EditResult& r, int code) {
  if (o.json) {
    nlohmann::json doc;
    doc["command"] = "edit";
    doc["area"] = r.area;
    doc["name"] = r.name;
    doc["dryRun"] = o.dryRun;
    doc["action"] = r.action;
    // The reasons are this program's own text (UTF-8).
    doc["reason"] = r.reason.empty() ? nlohmann::json(nullptr) : nlohmann::json(r.reason);
    doc["keptIn"] = r.keptIn.empty() ? nlohmann::json(nullptr) : nlohmann::json(r.keptIn);
    auto lines = [](const std::vector<std::string>& v) {
      nlohmann::json a = nlohmann::json::array();
      for (const std::string& l : v) a.push_back(DosJson(l));
      return a;
    };
    doc["before"] = {{"description", DosJson(r.oldShort)}, {"longDescription", lines(r.oldLong)}};
    const bool after = r.action == "changed" || r.action == "would change";
    // The explicit json type gives both branches of the conditional one type. "after" is null
    // unless the texts were, or in a dry run would be, replaced.
    doc["after"] = after ? nlohmann::json{{"description", DosJson(r.newShort)}, {"longDescription", lines(r.newLong)}}
                         : nlohmann::json(nullptr);
    PrintDocument(doc);
  } else if (r.action == "changed" || r.action == "would change") {
    ReportLine((r.action == "changed" ? "Changed " : "Would change ") + r.area + " " + r.name + ": " + DosTextToUtf8(r.newShort) +
               " (" + std::to_string(r.newLong.size()) + " long line(s), were " + std::to_string(r.oldLong.size()) +
               ")");
  } else if (r.action == "unchanged") {
    ReportLine("Unchanged " + r.area + " " + r.name);
  }
  // In JSON mode the reason and the kept file are already in the document, so the error line is
  // left to the text report.
  if (!r.reason.empty() && !o.json)
    ErrorLine("edit: " + r.area + " " + r.name + ": " + r.reason +
              (r.keptIn.empty() ? "" : "; the edited text is kept in " + r.keptIn));
  return code;
}

// Whether two reads of an entry are the same but for the links (a balance
// or another entry's change moves those): a node's change of the entry
// shows in its texts, counters, date or long description block.
bool SameEntry(const ConstFileEntryView& a, const ConstFileEntryView& b) {
  // Compares field by field rather than the raw bytes, which include the links. One download
  // counted while the editor was open, 7 becoming 8, is enough to make the entry differ and stop
  // the write.
  return a.name() == b.name() && a.description() == b.description() && a.filePath() == b.filePath() &&
         a.blocks() == b.blocks() && a.uploader() == b.uploader() && a.date() == b.date() &&
         a.downloads() == b.downloads() && a.passwordHash() == b.passwordHash() && a.offline() == b.offline() &&
         a.longDescription() == b.longDescription() && a.ownPath() == b.ownPath();
}

// The editor's command: $VISUAL, else $EDITOR, else vi, split on blanks.
bool EditorCommand(std::vector<std::string>& argv, std::string& error) {
  // A variable set to an empty text counts the same as one that is not set, and the next choice is
  // tried. "vi -n" becomes two arguments, to which Edit adds the file's path.
  std::string e = Dos().GetEnv("VISUAL");
  if (e.empty()) e = Dos().GetEnv("EDITOR");
  if (e.empty()) e = "vi";
  return SplitScanCommand(e, argv, error);
}

// Each return after the folder is made must settle what happens to it: either RemovePrivate is
// called, or `keptIn` names the file so the user's text can be found. Returns up to the editor's
// start give kExitFailed; from then on a stop gives kExitProblems.
int Edit(const EditOptions& o, Installation& inst) {
  EditResult r;
  r.name = o.name;
  if (!ReadAreaList(inst)) return kExitFailed;
  const Area* area = nullptr;
  for (const Area& a : inst.areas)
    if (StrCompareNoCase(a.name, o.area) == kOrderEqual) area = &a;
  if (area == nullptr) {
    ErrorLine("edit: " + NoAreaMatches(inst.areas, o.area));
    return kExitFailed;
  }
  r.area = area->name;
  // The entry as it is now: one read under the lock, then no lock.
  AreaContents contents;
  std::string error;
  if (!ReadAreaContents(*area, true, contents, error)) {
    ErrorLine("edit: " + error);
    return kExitFailed;
  }
  const ListedEntry* found = nullptr;
  // The comparison is exact. It works for a name typed in lower case because Validate has put it
  // in upper case.
  for (const ListedEntry& e : contents.entries)
    if (EntryName(e.bytes.data()) == o.name) found = &e;
  if (found == nullptr) {
    ErrorLine("edit: area " + r.area + " has no entry " + o.name);
    return kExitFailed;
  }
  // A copy of the raw entry, held until the end of the function. The check given to ChangeEntry
  // looks at these bytes through a view, so they must outlive that call.
  const std::vector<uint8_t> before = found->bytes;
  r.oldShort = ConstFileEntryView(before.data()).description();
  r.oldLong = found->longLines;
  std::vector<std::string> argv;
  // Settled before the private folder is made, so that an unusable command leaves nothing to clean
  // up.
  if (!EditorCommand(argv, error)) {
    ErrorLine("edit: the editor: " + error);
    return kExitFailed;
  }
  std::string folder, why;
  if (!MakePrivateFolder("fwadmin-edit", folder, why)) {
    ErrorLine("edit: " + why);
    return kExitFailed;
  }
  const std::string path = folder + "/" + o.name + ".txt";
  const std::string text = EditFileText(r.oldShort, r.oldLong);
  if (!WritePrivateFile(path, text, why)) {
    RemovePrivate("", folder);
    ErrorLine("edit: " + why);
    return kExitFailed;
  }
  argv.push_back(path);
  int editorCode = 0;
  if (!RunInteractive(argv, editorCode)) {
    RemovePrivate(path, folder);
    ErrorLine("edit: the editor " + argv[0] + " cannot be started (set VISUAL or EDITOR)");
    return kExitFailed;
  }
  // An editor that ends with an error discards the text even if it was saved. This is the user's
  // way to abandon an edit.
  if (editorCode != 0 || PendingSignalFlag() != 0) {
    RemovePrivate(path, folder);
    r.action = "left";
    r.reason = PendingSignalFlag() != 0 ? "interrupted; nothing changed"
                                        : "the editor ended with code " + std::to_string(editorCode) +
                                              "; nothing changed";
    // Cleared only after the reason was chosen; done earlier, an interrupt would be reported as an
    // editor's exit code. Clearing it also ends the matter here, as the interrupt has been
    // answered.
    PendingSignalFlag() = 0;
    return Report(o, r, kExitProblems);
  }
  std::string saved;
  if (!ReadPrivateFile(path, kEditedCap, saved, why)) {
    r.action = "refused";
    r.reason = why;
    // A file above kEditedCap is still there and is kept for the user. If the editor removed it or
    // left something other than a plain file, there is no text to point to, and the folder is
    // removed.
    r.keptIn = IsPlainFile(path) ? path : "";
    if (r.keptIn.empty()) RemovePrivate(path, folder);
    return Report(o, r, kExitProblems);
  }
  // Compared before parsing, so stored text that ParseEditedText would refuse still counts as
  // unchanged when the user leaves it alone.
  if (saved == text) {
    RemovePrivate(path, folder);
    r.action = "unchanged";
    return Report(o, r, kExitOk);
  }
  EditedText edited;
  if (!ParseEditedText(saved, kShortCap, kLongLineCap, kLongLinesMax, edited, why)) {
    r.action = "refused";
    r.reason = why;
    r.keptIn = path;
    return Report(o, r, kExitProblems);
  }
  r.newShort = edited.shortText;
  r.newLong = edited.longLines;
  // Catches a save that altered only the bytes, for example an editor that wrote CR LF line ends.
  // Past this point there is a real difference to write.
  if (r.newShort == r.oldShort && r.newLong == r.oldLong) {
    RemovePrivate(path, folder);
    r.action = "unchanged";
    return Report(o, r, kExitOk);
  }
  // Placed after the parse so that a dry run reports refused text too, and before the session so
  // that no data file is opened for writing.
  if (o.dryRun) {
    RemovePrivate(path, folder);
    r.action = "would change";
    return Report(o, r, kExitOk);
  }
  // The change, in the engine, on the entry as it was read. The session
  // starts only now: nothing of the engine is open while the editor runs.
  EngineSession session;
  if (!session.Start("edit", inst, o.home)) {
    r.action = "left";
    r.reason = "the data files cannot be opened";
    r.keptIn = path;
    return Report(o, r, kExitProblems);
  }
  // The ending for paths on which the session has started. The engine's output is taken before End
  // and goes to standard error, which keeps the JSON document on standard output by itself.
  auto end = [&](int code) {
    RelayToStderr(session.Output().Take());
    session.End();
    return Report(o, r, code);
  };
  const AreaOpening opening = session.OpenArea(r.area);
  if (opening.state != AreaOpening::kOpen) {
    r.action = "left";
    r.reason = opening.state == AreaOpening::kNoDirectory ? "the area has no directory file"
                                                          : opening.entryPath + " " + opening.problem;
    r.keptIn = path;
    return end(kExitProblems);
  }
  uint8_t now[FileEntryView::kSize] = {};
  // The entry is looked up again because its record may have moved while the editor was open. 0
  // means that the name is no longer there.
  const RecordNumber at = FindEntry(o.name, now);
  TextLineList* lines = NewLineList();
  for (const std::string& l : r.newLong) AddLine(lines, l);
  EntryChange change;
  // The entry must be as it was read.
  change.wanted = [&](const ConstFileEntryView& e) { return SameEntry(e, ConstFileEntryView(before.data())); };
  change.apply = [&](const FileEntryView& e) { e.setDescription(r.newShort); };
  change.longDescription = lines;
  // ChangeEntry calls `wanted` to decide and `apply` to set the short text, while the long lines
  // come from the list. The list is released right after, whatever the status, including the case
  // where no call was made.
  const ChangeStatus c = at == 0 ? ChangeStatus::kGone : ChangeEntry(at, o.name, change);
  DisposeLineList(lines);
  // Only a completed change removes the private file. The other cases set their reason and share
  // the ending below, which keeps it. kUnchanged can be read as a change by a node, since equal
  // texts returned earlier.
  switch (c) {
    case ChangeStatus::kChanged:
      RemovePrivate(path, folder);
      r.action = "changed";
      return end(kExitOk);
    case ChangeStatus::kUnchanged:
      r.reason = "a node changed the entry while it was edited; nothing was written";
      break;
    case ChangeStatus::kGone:
      r.reason = "the entry was removed while it was edited; nothing was written";
      break;
    case ChangeStatus::kLockRefused:
      r.reason = "the directory stayed locked; nothing was written";
      break;
  }
  r.action = "left";
  r.keptIn = path;
  return end(kExitProblems);
}

// The option table of edit.
CommandSpec EditSpec(EditOptions& o) {
  return {"edit",
          kEditIntro,
          {{"dry-run", 0, Arg::kNone, "", "run the editor and say what would change; change nothing",
            [&o](const OptionUse&) {
              o.dryRun = true;
              return Took::kYes;
            }},
           JsonOption("one JSON document instead of the report (doc/fwadmin-json.md)"),
           HomeOption("the BBS home directory (default: here, then VTBBS)"),
           HelpOption()},
          {22},
          kEditOutro,
          "AREA NAME",
          Operands::kOneOrMore};
}

class EditCommand : public AdminCommand {
 public:
  CommandSpec Spec() override { return EditSpec(o_); }
  int Validate(const CommandLine& line) override {
    // The table can only ask for one operand or more; the exact count of two is enforced here.
    if (line.operands.size() != 2) return AdminUsageError("edit", "AREA and NAME are needed, and nothing else");
    o_.home = line.home;
    o_.json = line.json;
    o_.area = line.operands[0];
    o_.name = Upper(line.operands[1]);
    if (!IsDosFileName(o_.name))
      return AdminUsageError("edit", "invalid NAME '" + VisibleText(line.operands[1]) + "' (an 8.3 file name)");
    return kExitOk;
  }
  // The engine session is its own (Edit starts it once the editor has
  // ended), so that nothing is open while the editor runs.
  unsigned Needs() const override { return kNeedsInstallation; }
  int Run(CommandContext& c) override { return Edit(o_, c.inst); }

 private:
  EditOptions o_;
};

}  // namespace

std::unique_ptr<AdminCommand> MakeEditCommand() { return std::make_unique<EditCommand>(); }

}  // namespace fw::admin
