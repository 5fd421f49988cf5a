// fwadmin files: the file list of an installation. The areas are taken from
// FILEDIR.VT2's tree (the BBS's area order), each area's entries are read
// once under its lock (admin/areadata), and the list is then written out as
// text, JSON or a web site. Nothing of the installation is written; an
// output file appears under its name only when it is complete.
#include "admin/fileslist.h"
#include "admin/commands.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>

#include "admin/areadata.h"
#include "admin/diskcheck.h"
#include "admin/options.h"
#include "admin/report.h"
#include "admin/webindex.h"
#include "base/coding.h"
#include "base/text.h"
#include "bbsdata/arealist.h"
#include "bbsdata/users.h"
#include "directory/dirfile.h"
#include "directory/filespec.h"
#include "host/console.h"
#include "host/dos.h"
#include "host/folderfiles.h"
#include "host/sitefiles.h"

namespace fw::admin {
namespace {

// Lists the files of the matching areas as text, JSON, a ZIP of either, or a folder of web pages.
// WriteFilesList is the centre: ReadFilesList fills one FilesList, applying the date limit, the
// link check and the sort, and then TextList, JsonList or WriteSite renders that same list. The
// renderers don't filter again, so the totals in the list must match the entries it holds. An area
// that can't be read stays in the list with a note; the output is still made, and the exit code
// tells of the problem.
const char kFilesIntro[] =
    "Usage: fwadmin files [OPTIONS] [AREA-PATTERN]\n"
    "List every file of the areas whose names match AREA-PATTERN (default *), area\n"
    "by area in the BBS's area order, entries in name order: name, size, date,\n"
    "downloads, the offline and password marks, the short and the long\n"
    "description. Reads only; never writes a data file.\n"
    "\n";

struct FilesOptions {
  std::string format = "text";
  std::string output;
  std::string since;  // YYYY-MM-DD
  // -1 stands for "not given", because 0 is a usable value and means entries dated today or later.
  int newDays = -1;
  bool byDate = false;
  bool utf8 = false;
  std::string linkBase;
  std::string title;
  bool followLinks = false;  // entries whose file is a link leading outside the folder are listed too
};

using Days = std::chrono::sys_days;

// Taken from the Dos() clock, as a count of days, so that subtracting days crosses month and year
// ends correctly.
Days Today() {
  const DosDate d = Dos().GetDate();
  return Days(std::chrono::year(d.year) / std::chrono::month(unsigned(d.month)) /
              std::chrono::day(unsigned(d.day)));
}

std::string DayText(Days day) {
  const std::chrono::year_month_day ymd(day);
  char b[16];
  // The remainder keeps the year to four digits, so the text has the fixed width that the date
  // comparisons rely on and fits the buffer.
  std::snprintf(b, sizeof b, "%04d-%02u-%02u", int(ymd.year()) % 10000, unsigned(ymd.month()),
                unsigned(ymd.day()));
  return b;
}

// The shape is checked first, so stoi only sees digits and can't throw. ok() then refuses days
// that don't exist, such as 2023-02-29. `out` is changed only on success.
bool ParseDay(const std::string& text, std::string& out) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (text[i] < '0' || text[i] > '9') return false;
  const std::chrono::year_month_day ymd(std::chrono::year(std::stoi(text.substr(0, 4))),
                                        std::chrono::month(unsigned(std::stoi(text.substr(5, 2)))),
                                        std::chrono::day(unsigned(std::stoi(text.substr(8, 2)))));
  if (!ymd.ok()) return false;
  out = text;
  return true;
}

bool EndsWithNoCase(const std::string& s, const std::string& tail) {
  // The length test has to come first: for a text shorter than the tail the subtraction would wrap
  // around.
  return s.size() >= tail.size() &&
         StrCompareNoCase(s.substr(s.size() - tail.size()), tail) == kOrderEqual;
}

// Trailing slashes are dropped first, so "/srv/bbs/" gives "bbs" and not an empty name.
std::string BaseName(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ---- reading -------------------------------------------------------------------

// The list of the `matching` areas; an area that cannot be read is kept
// with its note.
void ReadFilesList(const FilesOptions& o, const Installation& site, const std::vector<Area>& matching,
                   FilesList& list) {
  // An empty home means the current folder, and "." has to become a full path before a name can be
  // taken from it. A --title replaces this name later, in WriteFilesList.
  list.board = BaseName(Dos().FullPath(site.home.empty() ? "." : site.home));
  list.made = DayText(Today());
  list.byDate = o.byDate;
  if (!o.since.empty()) list.since = o.since;
  // --new becomes the same kind of limit as --since: 7 days on 2024-03-05 gives 2024-02-27.
  // CheckFilesOptions has already refused the two together, so neither overwrites the other.
  if (o.newDays >= 0) list.since = DayText(Today() - std::chrono::days(o.newDays));
  // The areas in the BBS's area order (name order), unnamed ones left out.
  for (const Area& a : matching) {
    FilesArea fa;
    fa.area = a;
    AreaContents contents;
    std::string error;
    if (!ReadAreaContents(a, true, contents, error)) {
      // The area stays in the list with `read` false. TextList prints the note, and WriteFilesList
      // turns it into an error and an exit code.
      fa.note = error;
      list.areas.push_back(std::move(fa));
      continue;
    }
    fa.read = true;
    fa.filesPath = contents.filesPath;
    WarnFilesPathOutsideHome(site, a, contents.filesPath);
    for (ListedEntry& e : contents.entries) {
      const ConstFileEntryView v(e.bytes.data());
      const std::string date = FilesDateText(v.date());
      // Comparing as text is right because year, month and day stand in that order with fixed
      // widths. An entry without a date is left out as soon as there is a limit.
      if (!list.since.empty() && (date.empty() || date < list.since)) continue;
      // A planted link (SHADOW.TXT -> /etc/shadow) is not published.
      if (!o.followLinks && LinkLeadsOutside(contents.filesPath, v.name())) {
        NoteWarning({a.directoryPath + a.name + ".VT2", e.record,
                     v.name() + ": left out: " + kLinkOutsideText + " (--follow-links lists it)"});
        continue;
      }
      // The size is stored in blocks of 128 bytes, so 10 blocks count as 1,280. The widening comes
      // before the multiplication to avoid overflow. `v` looks into the bytes of `e`, so this must
      // be done before the entry is moved on the next line.
      fa.bytes += int64_t(v.blocks()) * 128;
      fa.entries.push_back(std::move(e));
    }
    if (o.byDate) {
      // Newest first. The stable sort keeps entries of the same day in the order they were read,
      // and entries without a date, whose text is empty, end up last.
      std::stable_sort(fa.entries.begin(), fa.entries.end(), [](const ListedEntry& x, const ListedEntry& y) {
        return FilesDateText(ConstFileEntryView(x.bytes.data()).date()) >
               FilesDateText(ConstFileEntryView(y.bytes.data()).date());
      });
    }
    // Added up after filtering, so the totals in the list's head cover just the entries that are
    // shown.
    list.files += int64_t(fa.entries.size());
    list.bytes += fa.bytes;
    list.areas.push_back(std::move(fa));
  }
}

// ---- text ----------------------------------------------------------------------

// A stored text for the list: ANSI sequences removed, other control bytes
// shown as ^X, then in UTF-8 when asked.
std::string TextField(std::string_view stored, bool utf8) {
  std::string s;
  for (char ch : StripAnsiSequences(stored)) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 32 || c == 127) {
      // Flipping bit 0x40 gives the usual caret form: 0x07 becomes ^G and 0x7F becomes ^?. Without
      // this, a stored control byte could break the line layout of the list.
      s += '^';
      s += char(c ^ 0x40);
    } else {
      s += ch;
    }
  }
  return utf8 ? DosTextToUtf8(s) : s;
}

// Only adds blanks. A longer text is returned whole, so a wide value pushes its line to the right
// instead of losing characters.
std::string PadTo(std::string s, size_t w) {
  if (s.size() < w) s.append(w - s.size(), ' ');
  return s;
}

std::string RightTo(std::string s, size_t w) {
  if (s.size() < w) s.insert(0, w - s.size(), ' ');
  return s;
}

std::string Count(int64_t n, const char* one, const char* many) {
  return GroupedNumber(n) + " " + (n == 1 ? one : many);
}

std::string TextList(const FilesList& list, bool utf8) {
  const std::string eol = utf8 ? "\n" : "\r\n";
  std::string out;
  out += "Files of " + TextField(list.board, utf8) + eol;
  out += "List made " + list.made + eol;
  if (!list.since.empty()) out += "Files dated " + list.since + " or later" + eol;
  size_t readAreas = 0;
  // Counted apart from list.areas.size(), since the list also holds the areas that could not be
  // read.
  for (const FilesArea& a : list.areas) readAreas += a.read ? 1 : 0;
  out += Count(list.files, "file", "files") + ", " + Count(list.bytes, "byte", "bytes") + " in " +
         Count(int64_t(readAreas), "area", "areas") + eol;
  for (const FilesArea& a : list.areas) {
    out += eol;
    const std::string name = TextField(a.area.name, utf8);
    if (!a.read) {
      out += "Area " + name + ": not read (" + TextField(a.note, utf8) + ")" + eol;
      continue;
    }
    out += "Area " + name + ": " + Count(int64_t(a.entries.size()), "file", "files") + ", " +
           Count(a.bytes, "byte", "bytes") + eol;
    for (const ListedEntry& fe : a.entries) {
      const ConstFileEntryView e(fe.bytes.data());
      std::string date = FilesDateText(e.date());
      // Ten dashes, as wide as YYYY-MM-DD, keep the columns after the date in place.
      if (date.empty()) date = "----------";
      std::string marks;
      if (e.offline()) marks += "[offline] ";
      if (e.hasPassword()) marks += "[password] ";
      // 12 is the width of a full 8.3 name: eight characters, the dot and three more. The marks
      // come after the number columns, so an entry that has them doesn't shift the columns before
      // them.
      out += PadTo(TextField(e.name(), utf8), 12) + " " +
             RightTo(GroupedNumber(int64_t(e.blocks()) * 128), 13) + "  " + date + "  " +
             RightTo(GroupedNumber(e.downloads()), 6) + "  " + marks +
             TextField(e.description(), utf8) + eol;
      for (const std::string& line : fe.longLines)
        out += std::string(14, ' ') + TextField(line, utf8) + eol;
    }
  }
  return out;
}

// ---- JSON ----------------------------------------------------------------------

std::string JsonList(const FilesList& list, const Installation& site) {
  UserNames users(site.dataPath);
  nlohmann::json doc;
  doc["command"] = "files";
  doc["home"] = DosJson(site.home);
  doc["dataPath"] = DosJson(site.dataPath);
  doc["board"] = list.board;
  doc["made"] = list.made;
  doc["since"] = list.since.empty() ? nlohmann::json(nullptr) : nlohmann::json(list.since);
  nlohmann::json areas = nlohmann::json::array();
  for (const FilesArea& a : list.areas) {
    nlohmann::json aj = AreaJson(a.area, a.filesPath);
    // Lets a reader tell an area that could not be read from one that has no entries; both have an
    // empty "entries" array.
    aj["read"] = a.read;
    nlohmann::json entries = nlohmann::json::array();
    for (const ListedEntry& e : a.entries)
      entries.push_back(EntryJson(e.record, e.bytes.data(), &e.longLines, users, true));
    aj["entries"] = entries;
    areas.push_back(aj);
  }
  doc["areas"] = areas;
  doc["files"] = list.files;
  doc["bytes"] = list.bytes;
  // With the replace handler, bytes that are not valid UTF-8 are written as the replacement
  // character. The library's default would throw and lose the whole document.
  return WithRunNotes(doc).dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// ---- writing -------------------------------------------------------------------

std::string DosErrorWords(int code) {
  switch (code) {
    case kDosFileNotFound: return "file not found";
    case kDosPathNotFound: return "path not found";
    case kDosAccessDenied: return "access denied";
    default: return "DOS error " + std::to_string(code);
  }
}

// Writes `bytes` to `path`: a new temporary file in the same folder (never
// through a link, never one we did not create), renamed into place; the
// old file's mode and owner are kept.
bool WriteReplacing(const std::string& path, const std::string& bytes, std::string& error) {
  const std::string host = HostPathOf(path);
  if (!WriteFileReplacing(host.empty() ? path : host, bytes, error)) {
    // The message from below names the host path. It is rebuilt with the path the user typed,
    // keeping just the reason, which starts at " (".
    const size_t why = error.find(" (");
    if (!host.empty() && host != path) error = "cannot write " + path + (why == std::string::npos ? "" : error.substr(why));
    return false;
  }
  return true;
}

la_ssize_t AppendToString(struct archive*, void* client, const void* data, size_t n) {
  // libarchive's write callback; `client` is the string that ZipOf passed to archive_write_open.
  // Returning the full count reports that everything was taken.
  static_cast<std::string*>(client)->append(static_cast<const char*>(data), n);
  return la_ssize_t(n);
}

// A ZIP of one member, made in memory; empty on failure.
std::string ZipOf(const std::string& member, const std::string& bytes) {
  std::string zip;
  struct archive* a = archive_write_new();
  // The chain stops at the first failing step. Setting the last block to 1 byte keeps libarchive
  // from padding the end of the ZIP.
  bool ok = archive_write_set_format_zip(a) == ARCHIVE_OK &&
            archive_write_set_bytes_in_last_block(a, 1) == ARCHIVE_OK &&
            archive_write_open(a, &zip, nullptr, AppendToString, nullptr) == ARCHIVE_OK;
  if (ok) {
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, member.c_str());
    // The header is written before the data, so the member's size must be known and set here.
    archive_entry_set_size(e, la_int64_t(bytes.size()));
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    const DosTime t = Dos().GetTime();
    const auto when = std::chrono::sys_seconds(Today()) + std::chrono::hours(t.hour) +
                      std::chrono::minutes(t.minute) + std::chrono::seconds(t.second);
    archive_entry_set_mtime(e, time_t(when.time_since_epoch().count()), 0);
    ok = archive_write_header(a, e) == ARCHIVE_OK &&
         archive_write_data(a, bytes.data(), bytes.size()) == la_ssize_t(bytes.size());
    archive_entry_free(e);
  }
  // The close stands first so that it runs even when a step before it failed. It writes the ZIP's
  // directory through the callback, so `zip` is complete only afterwards and its result counts as
  // well.
  ok = archive_write_close(a) == ARCHIVE_OK && ok;
  archive_write_free(a);
  // An empty string can serve as the failure mark because even a ZIP without members has an end
  // record.
  return ok ? zip : std::string();
}

// The ZIP's member: the ZIP's own name with .TXT (.txt for a lower-case name).
std::string MemberName(const std::string& zipPath) {
  std::string stem = BaseName(zipPath);
  // Relies on the caller having checked that the path ends in .zip, four characters.
  // "lists/all.zip" gives all.txt, LIST.ZIP gives LIST.TXT, and a bare ".zip" falls back to
  // ALLFILES.TXT.
  stem.resize(stem.size() - 4);
  if (stem.empty()) stem = "ALLFILES";
  return stem + (StrHasLower(stem) ? ".txt" : ".TXT");
}

int WriteSite(const FilesList& list, const std::string& dir, const std::string& linkBase) {
  const std::string host = HostPathOf(dir).empty() ? dir : HostPathOf(dir);
  // Checked before the folder is made, so that the user reads what is wrong with the path instead
  // of a DOS error.
  if (IsPlainFile(host)) {
    ErrorLine("files: " + dir + " is a file: --format html writes a folder of pages (give a folder's path)");
    return kExitFailed;
  }
  int code = Dos().MakeDirectory(dir);
  if (code != kDosOk) {
    ErrorLine("files: cannot make the folder " + dir + " (" + DosErrorWords(code) + ")");
    return kExitFailed;
  }
  WebOptions options;
  options.linkBase = linkBase;
  // Gives the page builder a way to ask for a file's exact size, as the sizes in the list are
  // multiples of 128.
  options.sizeOf = [](const std::string& folder, const std::string& name, int64_t& exact) {
    return ExactFileSize(folder, name, exact);
  };
  // The index comes last, so that it never names a page not yet in place.
  std::vector<std::pair<std::string, std::string>> pages;
  for (WebPage& p : MakeWebIndex(list, options)) pages.emplace_back(std::move(p.fileName), std::move(p.html));
  // Moves index.html behind the other pages and leaves those in their order.
  std::stable_partition(pages.begin(), pages.end(), [](const auto& p) { return p.first != "index.html"; });
  std::string error;
  if (!WriteFolderReplacing(host, pages, error)) {
    ErrorLine("files: " + error);
    return kExitFailed;
  }
  return kExitOk;
}

// The handlers write straight into `o` while the command line is parsed and keep a reference to
// it, so it must outlive the table. Each handler judges its own value; rules that involve two
// options are in CheckFilesOptions.
CommandSpec FilesSpec(FilesOptions& o) {
  return {
      "files",
      kFilesIntro,
      {{"format", 0, Arg::kValue, " text|json|html",
        "text (the default): a list for callers, in the\n"
        "BBS's code page 437 with CR LF line ends; json: one\n"
        "document shaped as 'fwadmin list --json'; html: a static\n"
        "web site (index.html and a page per area) in --output DIR",
        [&](const OptionUse& u) {
          std::string f = u.value;
          for (char& c : f) c = char(std::tolower(static_cast<unsigned char>(c)));
          if (u.missing || (f != "text" && f != "json" && f != "html"))
            return Refuse("files", "invalid format '" + u.value + "' (text, json or html)");
          o.format = f;
          return Took::kYes;
        }},
       {"output", 0, Arg::kValue, " PATH",
        "write to PATH (a name ending in .zip: a ZIP holding the\n"
        "text list) instead of standard output; the file appears\n"
        "only when complete",
        [&](const OptionUse& u) {
          if (u.missing || u.value.empty()) return Refuse("files", "option '--output' needs a path");
          o.output = u.value;
          return Took::kYes;
        }},
       {"new", 0, Arg::kValue, " DAYS", "only the entries dated DAYS days ago or later",
        [&](const OptionUse& u) {
          const std::string& v = u.value;
          // Digits only and at most five of them, so stoi can neither fail nor overflow; a minus
          // sign is refused too, which keeps -1 free for "not given".
          if (u.missing || v.empty() || v.size() > 5 || v.find_first_not_of("0123456789") != std::string::npos)
            return Refuse("files", "option '--new' needs a number of days (0 to 99999)");
          o.newDays = std::stoi(v);
          return Took::kYes;
        }},
       {"since", 0, Arg::kValue, " YYYY-MM-DD", "only the entries dated on that day or later",
        [&](const OptionUse& u) {
          if (u.missing || !ParseDay(u.value, o.since))
            return Refuse("files", "option '--since' needs a date YYYY-MM-DD");
          return Took::kYes;
        }},
       {"sort", 0, Arg::kValue, " name|date", "entries in name order (default) or newest first",
        [&](const OptionUse& u) {
          if (u.missing || (u.value != "name" && u.value != "date"))
            return Refuse("files", "invalid sort '" + u.value + "' (name or date)");
          o.byDate = u.value == "date";
          return Took::kYes;
        }},
       {"utf8", 0, Arg::kNone, "", "text in UTF-8 with LF line ends",
        [&](const OptionUse&) {
          o.utf8 = true;
          return Took::kYes;
        }},
       {"link-base", 0, Arg::kValue, " URL",
        "html: each name links to URL + the files path + the name\n"
        "(an http or https URL, or a relative path)",
        [&](const OptionUse& u) {
          if (u.missing || !IsSafeLinkBase(u.value))
            return Refuse("files", "option '--link-base' needs an http or https URL or a relative path");
          o.linkBase = u.value;
          return Took::kYes;
        }},
       {"title", 0, Arg::kValue, " TEXT",
        "the board's name on every page, the feed and the list\n"
        "(default: the home folder's name)",
        [&](const OptionUse& u) {
          if (u.missing || u.value.empty()) return Refuse("files", "option '--title' needs a text");
          o.title = u.value;
          return Took::kYes;
        }},
       {"follow-links", 0, Arg::kNone, "",
        "list entries whose file is a symbolic link leading\n"
        "outside the files folder too (left out otherwise)",
        [&](const OptionUse&) {
          o.followLinks = true;
          return Took::kYes;
        }},
       HomeOption("the BBS home directory (default: the current directory,\nthen VTBBS)")},
      {22},
      "",
      "AREA-PATTERN",
      Operands::kAtMostOne};
}

// The options taken together.
int CheckFilesOptions(const FilesOptions& o) {
  // These checks run once the whole command line is parsed, so the order in which options were
  // given doesn't matter.
  if (!o.since.empty() && o.newDays >= 0)
    return AdminUsageError("files", "give either --new or --since, not both");
  if (o.format == "html" && o.output.empty())
    return AdminUsageError("files", "--format html needs --output DIR");
  if (!o.linkBase.empty() && o.format != "html")
    return AdminUsageError("files", "--link-base is for --format html");
  if (o.format == "html" && EndsWithNoCase(o.output, ".zip"))
    return AdminUsageError("files", "--format html writes a folder, not a ZIP");
  return kExitOk;
}

}  // namespace

std::string FilesDateText(PackedDate d) {
  // A date of all default values means "no date" and gives an empty text, which callers test for.
  // The year is stored as an offset from 1900, so 95 is 1995 and 124 is 2024. The remainders bound
  // each number to its width.
  if (d == PackedDate{}) return "";
  char b[16];
  std::snprintf(b, sizeof b, "%04d-%02d-%02d", (d.year + 1900) % 10000, d.month % 100, d.day % 100);
  return b;
}

std::string GroupedNumber(int64_t n) {
  std::string digits = std::to_string(n < 0 ? -n : n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the count of digits still to come is a multiple of three: 1234567 has
    // 6 left after the first digit and 3 after the fourth, giving 1,234,567. The sign is added at
    // the end so that it isn't counted as a digit.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return n < 0 ? "-" + out : out;
}

namespace {

int WriteFilesList(const FilesOptions& o, const Installation& site, const std::vector<Area>& matching) {
  int rc = kExitOk;
  FilesList list;
  ReadFilesList(o, site, matching, list);
  if (!o.title.empty()) list.board = o.title;
  bool allRead = true;
  for (const FilesArea& a : list.areas) {
    if (!a.read) {
      // Noted before the output is built, so that the errors are already on record when JsonList
      // calls WithRunNotes.
      NoteError(Problem(a.area.directoryPath + a.area.name + ".VT2", 0, a.note, a.area.name));
      allRead = false;
    }
  }
  // The result when writing succeeds. Areas that could not be read turn it into kExitProblems,
  // while a failure to write returns its own code instead.
  const int found = allRead ? kExitOk : kExitProblems;
  if (o.format == "html") {
    rc = WriteSite(list, o.output, o.linkBase);
    return rc != kExitOk ? rc : found;
  }
  std::string bytes = o.format == "json" ? JsonList(list, site) : TextList(list, o.utf8);
  if (o.output.empty()) {
    Out(bytes);
    FlushOut();
    return found;
  }
  if (EndsWithNoCase(o.output, ".zip")) {
    std::string member = MemberName(o.output);
    // The name made by MemberName ends in four characters, .txt or .TXT, which are exchanged here:
    // all.txt becomes all.json.
    if (o.format == "json") member = member.substr(0, member.size() - 4) + ".json";
    bytes = ZipOf(member, bytes);
    if (bytes.empty()) {
      ErrorLine("files: the ZIP could not be made");
      return kExitFailed;
    }
  }
  std::string error;
  if (!WriteReplacing(o.output, bytes, error)) {
    ErrorLine("files: " + error);
    return kExitFailed;
  }
  return found;
}

// Spec ties the option handlers to the member below, parsing fills it, Validate checks the
// combination and Run reads it. The object must therefore stay alive from Spec to Run.
class FilesCommand : public AdminCommand {
 public:
  CommandSpec Spec() override { return FilesSpec(o_); }
  int Validate(const CommandLine&) override { return CheckFilesOptions(o_); }
  unsigned Needs() const override { return kNeedsAreas | kWarnsFirst; }
  int Run(CommandContext& c) override { return WriteFilesList(o_, c.inst, c.areas); }

 private:
  FilesOptions o_;
};

}  // namespace

std::unique_ptr<AdminCommand> MakeFilesCommand() { return std::make_unique<FilesCommand>(); }

}  // namespace fw::admin
