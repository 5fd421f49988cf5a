/*
 * Turns the results of admin commands into text lines and JSON, and remembers the problems met
 * during a run. NoteError and NoteWarning print a problem at once and also store it in one shared
 * list, which WithRunNotes copies into a document, so a document has to be wrapped after the last
 * problem is noted. While an EngineOutput is alive it stands in as the current Dos and holds back
 * standard output; ReportText writes past it to the Dos it wraps, and through Out when there is
 * none.
 */
#include "admin/report.h"

#include <cstdio>

#include "admin/exitcodes.h"
#include "bbsdata/users.h"
#include "directory/dirfile.h"
#include "recfile/tree.h"
#include "base/text.h"
#include "host/console.h"
#include "host/dos.h"

namespace fw::admin {

namespace {

// An empty string becomes null, so a reader of the JSON cannot tell an empty field from an absent
// one.
nlohmann::json TextOrNull(const std::string& s) {
  return s.empty() ? nlohmann::json(nullptr) : DosJson(s);
}

struct RunNotes {
  std::vector<Problem> errors, warnings;
};
// Built on first use and shared by the whole process; the notes pile up until ResetRunNotes
// replaces them.
RunNotes& Notes() {
  static RunNotes n;
  return n;
}

}  // namespace

nlohmann::json ProblemJson(const Problem& p) {
  nlohmann::json j;
  j["area"] = TextOrNull(p.area);
  j["file"] = TextOrNull(p.file);
  // Record 0 stands for the file as a whole and is written as null.
  j["record"] = p.record > 0 ? nlohmann::json(p.record) : nlohmann::json(nullptr);
  j["text"] = DosJson(p.text);
  return j;
}

// File "USER.VT2", record 3 and text "bad name" give "USER.VT2 record 3: bad name". Without a file
// the record number is dropped as well.
std::string ProblemText(const Problem& p) {
  if (p.file.empty()) return p.text;
  return p.file + (p.record > 0 ? " record " + std::to_string(p.record) : std::string()) + ": " +
         p.text;
}

void Line(std::string_view text) { Out(VisibleText(text) + '\n'); }

void PrintJson(const nlohmann::json& document) {
  // The replace handler puts a substitute character where a string is not valid UTF-8; the default
  // handler would throw and lose the whole document.
  Out(document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + '\n');
}

nlohmann::json DosJson(std::string_view text) { return DosTextToUtf8(text); }

nlohmann::json AreaJson(const Area& area, std::string_view filesPath) {
  nlohmann::json j;
  j["name"] = DosJson(area.name);
  j["record"] = area.record;
  j["directoryPath"] = DosJson(area.directoryPath);
  j["filesPath"] = filesPath.empty() ? nlohmann::json(nullptr) : DosJson(filesPath);
  return j;
}

// The header is probed before the file is opened, and the record must reach at least to the end of
// the name. If either step fails, open_ stays false and every lookup gives "".
UserNames::UserNames(const std::string& dataPath) {
  InitRecordFile(users_);
  SetRecordFilePath(users_, dataPath + "USER.VT2");
  const HeaderCheck h = ProbeRecordFile(dataPath + "USER.VT2", UserRecordView::kMaxSize,
                                        TreeHeaderView::kFileOffset + TreeHeaderView::kSize,
                                        UserRecordView::kNameEnd);
  bool readOnly = false;  // the names are read the same without write access
  open_ = h.state == HeaderState::Ok && OpenForReading(users_, readOnly);
  if (!open_) IoStatus() = 0;  // a missing user file leaves the names out, no more
}

UserNames::~UserNames() {
  if (open_) CloseRecordFile(users_);
}

std::string UserNames::Name(RecordNumber u) {
  // The size check keeps a record longer than the buffer below from being read into it. Numbers
  // outside 1 to the record count, such as an uploader of 0, give an empty name.
  if (!open_ || u < 1 || u > RecordCount(users_) || users_.recordSize > UserRecordView::kMaxSize)
    return "";
  uint8_t rec[UserRecordView::kMaxSize] = {};
  ReadRecord(users_, u, rec);
  return ConstUserRecordView(rec).name();
}

std::string IsoDate(PackedDate date) {
  if (date == PackedDate{}) return "";
  char b[16];
  // The year counts from 1900, so 124 prints as 2024. The remainders hold the fields to their
  // widths and the text to ten characters; they do not check the date, and a month of 13 prints as
  // 13.
  std::snprintf(b, sizeof b, "%04d-%02d-%02d", (date.year + 1900) % 10000, date.month % 100,
                date.day % 100);
  return b;
}

// A null longLines gives a null long description, while an empty list gives an empty array, so the
// two cases stay distinct.
nlohmann::json EntryJson(RecordNumber record, const uint8_t* bytes,
                         const std::vector<std::string>* longLines, UserNames& users,
                         bool withLinks) {
  const ConstFileEntryView e(bytes);
  nlohmann::json j;
  j["record"] = record;
  j["name"] = DosJson(e.name());
  j["description"] = DosJson(e.description());
  if (longLines) {
    nlohmann::json lines = nlohmann::json::array();
    for (const std::string& line : *longLines) lines.push_back(DosJson(line));
    j["longDescription"] = lines;
  } else {
    j["longDescription"] = nullptr;
  }
  j["blocks"] = e.blocks();
  // Widened before multiplying: 20,000,000 blocks make 2,560,000,000 bytes, more than a signed
  // 32-bit number holds.
  j["bytesAtLeast"] = int64_t(e.blocks()) * 128;
  const std::string date = IsoDate(e.date());
  j["date"] = TextOrNull(date);
  j["downloads"] = e.downloads();
  const RecordNumber u = e.uploader();
  // The record number is kept even when no name is found for it; the name is then null.
  j["uploader"] = {{"record", u}, {"name", TextOrNull(users.Name(u))}};
  // Only whether a password is set is told, not the password.
  j["protected"] = e.hasPassword();
  j["offline"] = e.offline() != 0;
  j["ownPath"] = e.ownPath() == 1;
  j["filePath"] = TextOrNull(e.filePath());
  if (withLinks) {
    j["longDescriptionBlock"] = e.longDescription();
    j["links"] = {{"left", e.left()}, {"right", e.right()}, {"prev", e.prev()}, {"next", e.next()}};
  }
  return j;
}

// When described is false both descriptions are null; when it is true, a missing long text shows
// as an empty array. The action and source go in without DosJson, unlike the other texts.
nlohmann::json ActionJson(const FileAction& a) {
  nlohmann::json j;
  j["name"] = DosJson(a.name);
  j["action"] = a.action;
  j["source"] = a.source.empty() ? "none" : a.source;
  j["via"] = TextOrNull(a.via);
  j["note"] = TextOrNull(a.note);
  j["reason"] = TextOrNull(a.reason);
  j["description"] = a.described ? DosJson(a.shortText) : nlohmann::json(nullptr);
  nlohmann::json lines = nlohmann::json::array();
  for (const std::string& l : a.longLines) lines.push_back(DosJson(l));
  j["longDescription"] = a.described ? lines : nlohmann::json(nullptr);
  nlohmann::json messages = nlohmann::json::array();
  for (const std::string& m : a.messages) messages.push_back(DosJson(m));
  j["messages"] = messages;
  return j;
}

void NoteError(const Problem& p) {
  ErrLine(VisibleText(ProblemText(p)));
  Notes().errors.push_back(p);
}

// A non-empty `said` changes only the printed line; the stored warning is still p.
void NoteWarning(const Problem& p, const std::string& said) {
  ErrLine(VisibleText(said.empty() ? ProblemText(p) : said));
  Notes().warnings.push_back(p);
}

bool HaveErrors() { return !Notes().errors.empty(); }

// Works on its own copy and overwrites any "errors" or "warnings" already there. The document must
// be an object or null, as a string key on an array throws.
nlohmann::json WithRunNotes(nlohmann::json document) {
  nlohmann::json errors = nlohmann::json::array(), warnings = nlohmann::json::array();
  for (const Problem& p : Notes().errors) errors.push_back(ProblemJson(p));
  for (const Problem& p : Notes().warnings) warnings.push_back(ProblemJson(p));
  document["errors"] = errors;
  document["warnings"] = warnings;
  return document;
}

void PrintDocument(nlohmann::json document) { ReportDocument(WithRunNotes(std::move(document))); }

void ResetRunNotes() { Notes() = RunNotes{}; }

std::string FullHome(const Installation& inst) {
  std::string h = Dos().FullPath(inst.home.empty() ? "." : inst.home);
  if (h.empty() || h.back() != '/') h += '/';
  return h;
}

// fullHome must end in '/', as FullHome gives it. With "/srv/bbs/", the path "/srv/bbs2" becomes
// "/srv/bbs2/" and differs at the ninth character, so it is outside; "/srv/bbs" gains its slash
// and is inside.
bool LiesOutside(const std::string& fullHome, const std::string& stored) {
  if (stored.empty() || stored[0] != '/') return false;  // relative or a DOS drive: not compared
  std::string p = Dos().FullPath(stored);
  if (p.empty() || p.back() != '/') p += '/';
  return p.compare(0, fullHome.size(), fullHome) != 0;
}

namespace {
// Said once per path (the engine, run by import, says the same once).
void WarnOutside(const std::string& home, const std::string& file, RecordNumber record,
                 const std::string& what, const std::string& path, const std::string& area) {
  const Problem p{file, record,
                  what + " " + path + " lies outside the home " + home +
                      " (a copied installation? 'fwadmin relocate' points the stored paths "
                      "inside its home)",
                  area};
  // The key is the path alone: two areas sharing one path print one line, yet both warnings are
  // stored for the document.
  ErrLineOnce("outside:" + path, VisibleText(ProblemText(p)));
  Notes().warnings.push_back(p);
}
}  // namespace

void WarnOutsideHome(const Installation& inst, const std::vector<Area>& areas) {
  const std::string home = FullHome(inst);
  if (LiesOutside(home, inst.dataPath))
    WarnOutside(home, inst.configPath, 0, "the data path", inst.dataPath, "");
  for (const Area& a : areas)
    if (LiesOutside(home, a.directoryPath))
      WarnOutside(home, inst.dataPath + "FILEDIR.VT2", a.record,
                  "area " + a.name + "'s directory path", a.directoryPath, a.name);
}

void WarnFilesPathOutsideHome(const Installation& inst, const Area& area,
                              const std::string& filesPath) {
  const std::string home = FullHome(inst);
  if (LiesOutside(home, filesPath))
    WarnOutside(home, area.directoryPath + area.name + ".VT2", 0,
                "area " + area.name + "'s files path", filesPath, area.name);
}


// The base and previous_ take the current Dos before SetDos replaces it; afterwards Dos() would be
// this object, forwarding to itself. Only one may live at a time, since Active holds a single
// pointer.
EngineOutput::EngineOutput() : ForwardingDos(Dos()), previous_(&Dos()) {
  SetDos(this);
  Active() = this;
}

// The held text is taken first and relayed last, once the previous Dos is back, so output nobody
// took still reaches standard error.
EngineOutput::~EngineOutput() {
  std::vector<std::string> rest = Take();
  Active() = nullptr;
  SetDos(previous_);
  RelayToStderr(rest);
}

int EngineOutput::StdoutWrite(const void* d, size_t n) {
  held_.append(static_cast<const char*>(d), n);
  return kDosOk;
}

int EngineOutput::StdoutFlush() { return kDosOk; }

// Either '\r' or '\n' ends a line and empty lines are dropped, so "a\r\n\r\nb" gives "a" and "b".
// An unfinished last line is returned too, so a call between two writes of one line splits it.
std::vector<std::string> EngineOutput::Take() {
  std::vector<std::string> lines;
  std::string line;
  for (char c : held_) {
    if (c == '\r' || c == '\n') {
      if (!line.empty()) lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  held_.clear();
  return lines;
}

// Writes to the wrapped Dos directly; going through this object's StdoutWrite would only add the
// text to held_.
void EngineOutput::Emit(const std::string& text) {
  const int rc = inner_.StdoutWrite(text.data(), text.size());
  if (rc == kDosOk) return;
  if (StdoutReaderGone()) Halt(rc);  // the reader closed the pipe: a quiet end
  RuntimeError(kDosWriteFault);
}

EngineOutput*& EngineOutput::Active() {
  static EngineOutput* active = nullptr;
  return active;
}

// The text goes out as it stands, so the caller supplies the newline and any VisibleText
// conversion.
void ReportText(const std::string& text) {
  if (EngineOutput* e = EngineOutput::Active()) {
    e->Emit(text);
    return;
  }
  Out(text);
}

void ReportLine(const std::string& line) { ReportText(VisibleText(line) + "\n"); }

void ReportDocument(const nlohmann::json& document) {
  ReportText(document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

void ErrorLine(const std::string& line) { ErrLine(VisibleText(line)); }

void RelayToStderr(const std::vector<std::string>& lines) {
  for (const std::string& l : lines) ErrLine(VisibleText(l));
}

// Only prints and returns the exit code; the caller must return it to stop the command. With an
// empty command the hint reads "try 'fwadmin --help'".
int AdminUsageError(const std::string& command, const std::string& message) {
  ErrLine((command.empty() ? "" : command + ": ") + message);
  ErrLine("try 'fwadmin " + (command.empty() ? "" : command + " ") + "--help'");
  return kExitFailed;
}

}  // namespace fw::admin
