// The pages of the web index. Every text that comes from the data files
// goes through HtmlText (code page 437 to UTF-8, ANSI sequences removed,
// markup characters escaped, control bytes shown as their pictures), so no
// stored byte can become markup. The one script of a page carries a nonce
// derived from the page's content, and the page's security policy runs no
// other script.
#include "admin/webindex.h"

#include <algorithm>
#include <set>

#include "base/digest.h"
#include "base/text.h"
#include "directory/dirfile.h"

namespace fw::admin {
namespace {

constexpr size_t kNewestShown = 25;

const char kStyle[] = R"(
:root { color-scheme: light dark; --line: #8884; --mark: #b45309; }
body { font: 16px/1.45 system-ui, sans-serif; margin: 0 auto; max-width: 72em; padding: 0 1em 2em; }
header { border-bottom: 1px solid var(--line); margin-bottom: 1em; }
h1 { font-size: 1.5em; margin: .6em 0 .2em; }
h2 { font-size: 1.2em; margin: 1.4em 0 .4em; }
.made, .note { color: #777; margin: .2em 0 .8em; }
form { margin: .6em 0 1em; display: flex; flex-wrap: wrap; gap: .5em; align-items: center; }
input[type=search] { font: inherit; padding: .3em .5em; flex: 1 1 16em; max-width: 30em; }
table { border-collapse: collapse; width: 100%; }
th, td { text-align: left; vertical-align: baseline; padding: .3em .5em; border-bottom: 1px solid var(--line); }
td.num, th.num { text-align: right; white-space: nowrap; }
td.name { font-family: ui-monospace, monospace; white-space: nowrap; }
td.date { white-space: nowrap; }
.mark { font-size: .8em; color: var(--mark); border: 1px solid var(--mark); border-radius: .3em; padding: 0 .3em; margin-right: .3em; }
details pre { white-space: pre-wrap; font: .9em/1.35 ui-monospace, monospace; margin: .3em 0; }
summary { cursor: pointer; color: #777; }
tr[hidden] { display: none !important; }
@media (max-width: 40em) {
  table.files thead { display: none; }
  table.files tr { display: block; padding: .4em 0; border-bottom: 1px solid var(--line); }
  table.files td { display: inline-block; border: 0; padding: .1em .4em .1em 0; }
  table.files td.desc { display: block; }
  table.files td[data-label]::before { content: attr(data-label) " "; color: #777; font-size: .85em; }
}
)";

// Filters the rows of class "entry" by the words in the search box (all of
// them, case-blind), and starts from ?q= of the page's address.
const char kScript[] = R"(
(function () {
  var box = document.getElementById('q');
  var shown = document.getElementById('shown');
  var rows = Array.prototype.slice.call(document.querySelectorAll('tr.entry'));
  function apply() {
    var words = box.value.toLowerCase().split(/\s+/).filter(function (w) { return w; });
    var n = 0;
    rows.forEach(function (row) {
      var text = row.textContent.toLowerCase();
      var hit = words.every(function (w) { return text.indexOf(w) >= 0; });
      row.hidden = !hit;
      if (hit) n++;
    });
    shown.textContent = words.length ? n + ' of ' + rows.length + ' shown' : '';
  }
  var q = new URLSearchParams(window.location.search).get('q');
  if (q) box.value = q;
  box.addEventListener('input', apply);
  apply();
})();
)";

void AppendUtf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// One byte of text (below 128) for a page.
void AppendEscaped(std::string& out, unsigned char c) {
  switch (c) {
    case '&': out += "&amp;"; return;
    case '<': out += "&lt;"; return;
    case '>': out += "&gt;"; return;
    case '"': out += "&quot;"; return;
    case '\'': out += "&#39;"; return;
    default: break;
  }
  if (c < 32) {
    AppendUtf8(out, 0x2400 + c);  // the control picture
  } else if (c == 127) {
    AppendUtf8(out, 0x2421);
  } else {
    out += char(c);
  }
}

std::string Page(const std::string& title, const std::string& heading, const std::string& made,
                 const std::string& content) {
  std::string body;
  body += "<header>\n<h1>" + heading + "</h1>\n" + made;
  body += "<form role=\"search\" method=\"get\"><label for=\"q\">Search</label>"
          " <input type=\"search\" id=\"q\" name=\"q\" placeholder=\"name or description\">"
          " <output id=\"shown\" for=\"q\"></output></form>\n</header>\n<main>\n";
  body += content;
  body += "</main>\n";
  Sha1 digest;
  digest.Add(body.data(), body.size());
  const std::string nonce = digest.Hex().substr(0, 32);
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "style-src 'unsafe-inline'; script-src 'nonce-" +
      nonce + "'; base-uri 'none'\">\n<title>" + title + "</title>\n<style>" + kStyle +
      "</style>\n</head>\n<body>\n";
  page += body;
  page += "<script nonce=\"" + nonce + "\">" + kScript + "</script>\n</body>\n</html>\n";
  return page;
}

std::string MadeLine(const FilesList& list, int64_t files, int64_t bytes) {
  std::string s = "<p class=\"made\">" + GroupedNumber(files) + (files == 1 ? " file, " : " files, ") +
                  GroupedNumber(bytes) + " bytes";
  if (!list.since.empty()) s += ", dated " + list.since + " or later";
  return s + "; list made " + list.made + "</p>\n";
}

std::string Marks(const ConstFileEntryView& e) {
  std::string s;
  if (e.offline()) s += "<span class=\"mark offline\">offline</span>";
  if (e.hasPassword()) s += "<span class=\"mark password\">password</span>";
  return s;
}

std::string NameCell(const FilesArea& a, const ConstFileEntryView& e, const std::string& linkBase) {
  const std::string name = HtmlText(e.name());
  if (linkBase.empty()) return "<td class=\"name\">" + name + "</td>";
  const std::string folder = e.ownPath() == 1 ? e.filePath() : a.filesPath;
  return "<td class=\"name\"><a href=\"" + HtmlEscape(DownloadUrl(linkBase, folder, e.name())) +
         "\">" + name + "</a></td>";
}

std::string DateCell(const ConstFileEntryView& e) {
  const std::string date = FilesDateText(e.date());
  return date.empty() ? "<td class=\"date\">&ndash;</td>" : "<td class=\"date\"><time>" + date + "</time></td>";
}

std::string AreaPage(const FilesList& list, const FilesArea& a, const std::string& linkBase) {
  const std::string name = HtmlText(a.area.name);
  std::string content;
  if (!a.read) {
    content += "<p class=\"note\">This area could not be read: " + HtmlText(a.note) + "</p>\n";
  } else {
    content += "<table class=\"files\">\n<thead><tr><th>Name</th><th class=\"num\">Size</th>"
               "<th>Date</th><th class=\"num\">Downloads</th><th>Description</th></tr></thead>\n"
               "<tbody>\n";
    for (const ListedEntry& fe : a.entries) {
      const ConstFileEntryView e(fe.bytes.data());
      content += "<tr class=\"entry\">" + NameCell(a, e, linkBase) + "<td class=\"num\">" +
                 GroupedNumber(int64_t(e.blocks()) * 128) + "</td>" + DateCell(e) +
                 "<td class=\"num\" data-label=\"Downloads\">" + GroupedNumber(e.downloads()) +
                 "</td><td class=\"desc\">" +
                 Marks(e) + "<span class=\"short\">" + HtmlText(e.description()) + "</span>";
      if (!fe.longLines.empty()) {
        content += "<details><summary>More</summary><pre>";
        for (size_t i = 0; i < fe.longLines.size(); ++i)
          content += (i ? "\n" : "") + HtmlText(fe.longLines[i]);
        content += "</pre></details>";
      }
      content += "</td></tr>\n";
    }
    content += "</tbody>\n</table>\n";
  }
  content += "<p><a href=\"index.html\">All areas</a></p>\n";
  const std::string board = HtmlEscape(list.board);
  return Page(name + " &ndash; files of " + board, "Area " + name + " <small>&ndash; " + board + "</small>",
              a.read ? MadeLine(list, int64_t(a.entries.size()), a.bytes) : std::string(), content);
}

std::string IndexPage(const FilesList& list, const std::vector<std::string>& pageNames,
                      const std::string& linkBase) {
  std::string content = "<h2>Areas</h2>\n<table class=\"areas\">\n<thead><tr><th>Area</th>"
                        "<th class=\"num\">Files</th><th class=\"num\">Bytes</th>"
                        "<th>Newest</th></tr></thead>\n<tbody>\n";
  struct Newest {
    const FilesArea* area;
    size_t page;
    const ListedEntry* entry;
    std::string date;
  };
  std::vector<Newest> newest;
  for (size_t i = 0; i < list.areas.size(); ++i) {
    const FilesArea& a = list.areas[i];
    content += "<tr class=\"entry\"><td><a href=\"" + HtmlEscape(pageNames[i]) + "\">" +
               HtmlText(a.area.name) + "</a></td>";
    if (!a.read) {
      content += "<td colspan=\"3\" class=\"note\">not read: " + HtmlText(a.note) + "</td></tr>\n";
      continue;
    }
    std::string latest;
    for (const ListedEntry& fe : a.entries) {
      const std::string d = FilesDateText(ConstFileEntryView(fe.bytes.data()).date());
      latest = std::max(latest, d);
      newest.push_back(Newest{&a, i, &fe, d});
    }
    content += "<td class=\"num\">" + GroupedNumber(int64_t(a.entries.size())) +
               "</td><td class=\"num\">" + GroupedNumber(a.bytes) + "</td><td class=\"date\">" +
               (latest.empty() ? "&ndash;" : latest) + "</td></tr>\n";
  }
  content += "</tbody>\n</table>\n";
  std::stable_sort(newest.begin(), newest.end(),
                   [](const Newest& x, const Newest& y) { return x.date > y.date; });
  if (newest.size() > kNewestShown) newest.resize(kNewestShown);
  content += "<h2>Newest files</h2>\n<table class=\"files newest\">\n<thead><tr><th>Name</th>"
             "<th>Area</th><th class=\"num\">Size</th><th>Date</th><th>Description</th></tr>"
             "</thead>\n<tbody>\n";
  for (const Newest& n : newest) {
    const ConstFileEntryView e(n.entry->bytes.data());
    content += "<tr class=\"entry\">" + NameCell(*n.area, e, linkBase) + "<td><a href=\"" +
               HtmlEscape(pageNames[n.page]) + "\">" + HtmlText(n.area->area.name) +
               "</a></td><td class=\"num\">" + GroupedNumber(int64_t(e.blocks()) * 128) + "</td>" +
               DateCell(e) + "<td class=\"desc\">" + Marks(e) + "<span class=\"short\">" +
               HtmlText(e.description()) + "</span></td></tr>\n";
  }
  content += "</tbody>\n</table>\n";
  const std::string board = HtmlEscape(list.board);
  return Page("Files of " + board, "Files of " + board, MadeLine(list, list.files, list.bytes),
              content);
}

}  // namespace

std::string StripAnsiSequences(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != 27) {
      out += s[i];
      continue;
    }
    if (i + 1 < s.size() && s[i + 1] == '[') {
      // ESC [ parameters and intermediates, then one final byte (@ to ~).
      size_t j = i + 2;
      while (j < s.size() && s[j] >= 0x20 && s[j] <= 0x3F) ++j;
      i = j < s.size() && s[j] >= 0x40 && s[j] <= 0x7E ? j : j - 1;
    } else if (i + 1 < s.size()) {
      ++i;  // ESC and one byte
    }
  }
  return out;
}

std::string HtmlText(std::string_view dosText) {
  std::string out;
  for (char ch : StripAnsiSequences(dosText)) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 128) {
      out += DosTextToUtf8(std::string(1, ch));
    } else {
      AppendEscaped(out, c);
    }
  }
  return out;
}

std::string HtmlEscape(std::string_view utf8) {
  std::string out;
  for (char ch : utf8) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 128) {
      out += ch;
    } else {
      AppendEscaped(out, c);
    }
  }
  return out;
}

std::string AreaPageName(const Area& area) {
  std::string name = area.name;
  bool plain = !name.empty();
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) plain = false;
  }
  if (!plain || name == "index") return "area-" + std::to_string(area.record) + ".html";
  return name + ".html";
}

std::string DownloadUrl(const std::string& base, const std::string& folder, const std::string& name) {
  auto encode = [](const std::string& dos, bool keepSlash) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : DosTextToUtf8(dos)) {
      const unsigned char c = static_cast<unsigned char>(ch);
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '.' || c == '_' || c == '~' || (keepSlash && c == '/')) {
        out += ch;
      } else {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
    }
    return out;
  };
  std::string path = folder;
  std::replace(path.begin(), path.end(), '\\', '/');
  if (path.size() >= 2 && path[1] == ':') path.erase(0, 2);
  if (!path.empty() && path.back() != '/') path += '/';
  std::string url = base;
  const bool baseSlash = !url.empty() && url.back() == '/';
  const bool pathSlash = !path.empty() && path.front() == '/';
  if (baseSlash && pathSlash) path.erase(0, 1);
  if (!baseSlash && !pathSlash && !url.empty()) url += '/';
  return url + encode(path, true) + encode(name, false);
}

std::vector<WebPage> MakeWebIndex(const FilesList& list, const std::string& linkBase) {
  std::vector<std::string> names;
  std::set<std::string> taken = {"index.html"};
  for (const FilesArea& a : list.areas) {
    std::string n = AreaPageName(a.area);
    if (!taken.insert(n).second) {
      n = "area-" + std::to_string(a.area.record) + ".html";
      taken.insert(n);
    }
    names.push_back(n);
  }
  std::vector<WebPage> pages;
  pages.push_back(WebPage{"index.html", IndexPage(list, names, linkBase)});
  for (size_t i = 0; i < list.areas.size(); ++i)
    pages.push_back(WebPage{names[i], AreaPage(list, list.areas[i], linkBase)});
  return pages;
}

}  // namespace fw::admin
