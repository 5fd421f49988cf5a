// The pages of the web index. Every text that comes from the data files
// goes through HtmlText (code page 437 to UTF-8, ANSI sequences removed,
// markup characters escaped, control bytes shown as their pictures), so no
// stored byte can become markup; the search data scripts hold the texts as
// JavaScript strings with every character outside printable ASCII and
// every markup character escaped. The one script of a page carries a nonce
// derived from the page's content, and the page's security policy runs no
// other script (the index page's script gives the same nonce to the search
// data scripts it loads). Nothing is fetched: the pages work opened from
// disk as well as served.
#include "admin/webindex.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "admin/stats.h"
#include "base/digest.h"
#include "base/text.h"
#include "directory/dirfile.h"

namespace fw::admin {
namespace {

// Both limits are applied after sorting by date, so they cut the oldest entries.
constexpr size_t kNewestShown = 25;
constexpr size_t kFeedEntries = 50;

// Goes into the style element of every page unescaped. The [hidden] rule needs its !important: on
// narrow screens the table rows are set to display: block, which would otherwise bring back rows
// that the search has hidden. There the column heads vanish too, and cells show their data-label
// instead.
const char kStyle[] = R"(
:root { color-scheme: light dark; --fg: #1a1a1a; --bg: #fff; --muted: #666; --line: #8884; --mark: #b45309;
  --link: #0645ad; --bar: #2f6fb3; --head: #f3f3f3; }
@media (prefers-color-scheme: dark) {
  :root { --fg: #e6e6e6; --bg: #15171a; --muted: #a0a0a0; --line: #fff3; --mark: #f0a04b;
    --link: #8ab4f8; --bar: #6ea8ea; --head: #22252a; }
}
html { background: var(--bg); color: var(--fg); }
body { font: 16px/1.45 system-ui, sans-serif; margin: 0 auto; max-width: 72em; padding: 0 1em 2em;
  overflow-wrap: anywhere; word-break: break-word; }
a { color: var(--link); }
header { border-bottom: 1px solid var(--line); margin-bottom: 1em; }
nav { margin: .3em 0 .6em; }
h1 { font-size: 1.5em; margin: .6em 0 .2em; }
h2 { font-size: 1.2em; margin: 1.4em 0 .4em; }
.made, .note { color: var(--muted); margin: .2em 0 .8em; }
form { margin: .6em 0 1em; display: flex; flex-wrap: wrap; gap: .5em; align-items: center; }
input[type=search] { font: inherit; padding: .3em .5em; flex: 1 1 12em; max-width: 30em; min-width: 0; }
table { border-collapse: collapse; width: 100%; }
th, td { text-align: left; vertical-align: baseline; padding: .3em .5em; border-bottom: 1px solid var(--line); }
thead th { background: var(--head); }
th a.sort { color: inherit; text-decoration: none; }
th a.sort[aria-current]::after { content: " \25BE"; }
td.num, th.num { text-align: right; white-space: nowrap; }
td.name { font-family: ui-monospace, monospace; white-space: nowrap; }
td.date { white-space: nowrap; }
.mark { font-size: .8em; color: var(--mark); border: 1px solid var(--mark); border-radius: .3em; padding: 0 .3em; margin-right: .3em; }
pre { white-space: pre-wrap; font: .9em/1.35 ui-monospace, monospace; margin: .3em 0; max-width: 100%; overflow-wrap: anywhere; }
pre.art { white-space: pre; overflow-x: auto; overflow-wrap: normal; word-break: normal; line-height: 1.15; }
summary { cursor: pointer; color: var(--muted); }
tr[hidden], section[hidden] { display: none !important; }
figure { margin: 1em 0 2em; }
figcaption { font-weight: 600; margin-bottom: .4em; }
svg.chart { width: 100%; height: auto; max-width: 30em; display: block; }
svg.chart text { fill: currentColor; font: 14px system-ui, sans-serif; }
svg.chart rect.bar { fill: var(--bar); }
@media (max-width: 40em) {
  body { padding: 0 .6em 2em; }
  table.files thead, table.stats thead { display: none; }
  table.files tr, table.stats tr { display: block; padding: .4em 0; border-bottom: 1px solid var(--line); }
  table.files td, table.stats td { display: inline-block; border: 0; padding: .1em .4em .1em 0; }
  table.files td.desc { display: block; }
  table.files td[data-label]::before, table.stats td[data-label]::before { content: attr(data-label) " "; color: var(--muted); font-size: .85em; }
  table.files.sortable thead { display: block; }
  table.files.sortable thead tr { border: 0; padding: 0; }
  table.files.sortable thead th { display: inline-block; border: 0; padding: .1em .5em .1em 0; background: none; }
  table.files.sortable thead th.desc { display: none; }
}
)";

// Area pages: filters the rows of class "entry" by the words in the search
// box (all of them, case-blind) and sorts them by a column (name and size
// ascending, date and downloads largest first); starts from ?q=
// and ?sort= of the page's address.
const char kAreaScript[] = R"(
(function () {
  var box = document.getElementById('q');
  var shown = document.getElementById('shown');
  var body = document.querySelector('table.files tbody');
  var rows = Array.prototype.slice.call(document.querySelectorAll('tr.entry'));
  var links = Array.prototype.slice.call(document.querySelectorAll('a.sort'));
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
  function number(row, key) { return Number(row.getAttribute('data-' + key)) || 0; }
  var order = {
    name: function (a, b) { var x = a.getAttribute('data-name'), y = b.getAttribute('data-name'); return x < y ? -1 : x > y ? 1 : 0; },
    date: function (a, b) { var x = a.getAttribute('data-date'), y = b.getAttribute('data-date'); return x < y ? 1 : x > y ? -1 : 0; },
    size: function (a, b) { return number(a, 'size') - number(b, 'size'); },
    downloads: function (a, b) { return number(b, 'downloads') - number(a, 'downloads'); }
  };
  function sortBy(key) {
    if (!body || !order[key]) return;
    var sorted = rows.slice().sort(function (a, b) { return order[key](a, b) || number(a, 'i') - number(b, 'i'); });
    sorted.forEach(function (row) { body.appendChild(row); });
    links.forEach(function (a) {
      if (a.getAttribute('data-sort') === key) a.setAttribute('aria-current', 'true'); else a.removeAttribute('aria-current');
    });
  }
  function address() {
    var p = new URLSearchParams(window.location.search);
    return p;
  }
  links.forEach(function (a) {
    a.addEventListener('click', function (event) {
      event.preventDefault();
      var key = a.getAttribute('data-sort');
      sortBy(key);
      var p = address();
      p.set('sort', key);
      try { history.replaceState(null, '', '?' + p.toString()); } catch (e) {}
    });
  });
  var p = address();
  if (p.get('q')) box.value = p.get('q');
  if (p.get('sort')) sortBy(p.get('sort'));
  box.addEventListener('input', apply);
  apply();
})();
)";

// The index page: filters the areas by the words in the search box and
// searches every entry of every area: the area's search data script is
// loaded on demand (a script element works from disk, where a fetch does
// not) and hands its rows to fwSearchData.
const char kIndexScript[] = R"(
(function () {
  var me = document.currentScript;
  var nonce = me ? (me.nonce || me.getAttribute('nonce')) : '';
  var box = document.getElementById('q');
  var shown = document.getElementById('shown');
  var areaRows = Array.prototype.slice.call(document.querySelectorAll('table.areas tr.entry'));
  var newest = document.getElementById('newest');
  var found = document.getElementById('found');
  var hitTable = null, hitBody = null;
  var data = Object.create(null), wanted = 0, loaded = 0, started = false, shownMax = 500;
  window.fwSearchData = function (page, area, entries) {
    data[page] = { page: page, area: area, entries: entries };
  };
  function load() {
    if (started) return;
    started = true;
    areaRows.forEach(function (row) {
      var src = row.getAttribute('data-search');
      if (!src) return;
      wanted++;
      var s = document.createElement('script');
      s.nonce = nonce;
      s.src = src;
      s.onload = s.onerror = function () { loaded++; if (loaded === wanted) apply(); };
      document.head.appendChild(s);
    });
  }
  function cell(row, text, cls, href) {
    var td = document.createElement('td');
    if (cls) td.className = cls;
    if (href) {
      var a = document.createElement('a');
      a.href = href;
      a.textContent = text;
      td.appendChild(a);
    } else {
      td.textContent = text;
    }
    row.appendChild(td);
  }
  function apply() {
    var words = box.value.toLowerCase().split(/\s+/).filter(function (w) { return w; });
    var n = 0;
    areaRows.forEach(function (row) {
      var text = row.textContent.toLowerCase();
      var hit = words.every(function (w) { return text.indexOf(w) >= 0; });
      row.hidden = !hit;
    });
    newest.hidden = words.length > 0;
    found.hidden = words.length === 0;
    if (hitTable) found.removeChild(hitTable);
    hitTable = null;
    if (!words.length) { shown.textContent = ''; return; }
    load();
    if (loaded < wanted) { shown.textContent = 'searching\u2026'; return; }
    var total = 0;
    hitTable = document.createElement('table');
    hitTable.className = 'files hits';
    var head = hitTable.createTHead().insertRow();
    ['Name', 'Area', 'Description'].forEach(function (t) {
      var th = document.createElement('th');
      th.textContent = t;
      head.appendChild(th);
    });
    hitBody = hitTable.createTBody();
    found.appendChild(hitTable);
    // In the areas' order, whatever order their data came in.
    areaRows.forEach(function (areaRow) {
      var link = areaRow.querySelector('a');
      var d = link && data[link.getAttribute('href')];
      if (!d) return;
      d.entries.forEach(function (e) {
        total++;
        var text = (e[0] + ' ' + e[1] + ' ' + e[2]).toLowerCase();
        if (!words.every(function (w) { return text.indexOf(w) >= 0; })) return;
        n++;
        if (n > shownMax) return;
        var row = document.createElement('tr');
        row.className = 'hit';
        cell(row, e[0], 'name', d.page + '?q=' + encodeURIComponent(e[0]));
        cell(row, d.area, 'area', d.page);
        cell(row, e[1], 'desc');
        hitBody.appendChild(row);
      });
    });
    shown.textContent = n + ' of ' + total + ' files found' + (n > shownMax ? ', the first ' + shownMax + ' shown' : '');
  }
  var q = new URLSearchParams(window.location.search).get('q');
  if (q) box.value = q;
  box.addEventListener('input', apply);
  apply();
})();
)";

// Writes one to three bytes, so `cp` must lie below 0x10000. U+2421 becomes E2 90 A1: the top 4
// bits, the middle 6 and the low 6.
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
  // Both kinds of quote are escaped, so the result fits into an attribute value as well as between
  // tags.
  switch (c) {
    case '&': out += "&amp;"; return;
    case '<': out += "&lt;"; return;
    case '>': out += "&gt;"; return;
    case '"': out += "&quot;"; return;
    case '\'': out += "&#39;"; return;
    default: break;
  }
  // Covers tab and newline too: a newline shows as U+240A and breaks no line. Callers that want a
  // line break, such as DescCell, add it between calls.
  if (c < 32) {
    AppendUtf8(out, 0x2400 + c);  // the control picture
  } else if (c == 127) {
    AppendUtf8(out, 0x2421);
  } else {
    out += char(c);
  }
}

// Stored text as a JavaScript string literal: printable ASCII but the
// quote, backslash and markup characters as is, everything else \uXXXX.
std::string JsString(std::string_view dosText) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  // Writes exactly four hex digits, highest first: 0x2421 gives 2, 4, 2, 1.
  auto unicode = [&](unsigned cp) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 15];
  };
  for (char ch : StripAnsiSequences(dosText)) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 128) {
      // Code page 437 maps into the basic plane: one 2- or 3-byte sequence.
      const std::string u = DosTextToUtf8(std::string(1, ch));
      // The question mark stands in when the converted text is neither two nor three bytes long.
      unsigned cp = '?';
      // Takes the code point back out of the UTF-8 bytes. Byte 0x82 is e with acute, C3 A9 in
      // UTF-8: 3 << 6 plus 0x29 gives 0xE9. The masks also remove the sign bits that a negative
      // char brings along.
      if (u.size() == 2) cp = ((unsigned(u[0]) & 0x1F) << 6) | (unsigned(u[1]) & 0x3F);
      if (u.size() == 3) cp = ((unsigned(u[0]) & 0x0F) << 12) | ((unsigned(u[1]) & 0x3F) << 6) | (unsigned(u[2]) & 0x3F);
      unicode(cp);
    } else if (c == '\n') {
      unicode(c);  // between the long lines
    } else if (c < 32 || c == 127) {
      // The same pictures as in AppendEscaped, so a name reads alike in the search results and on
      // its area page.
      unicode(c == 127 ? 0x2421 : 0x2400 + c);
    } else if (c == '"' || c == '\\' || c == '<' || c == '>' || c == '&' || c == '\'') {
      unicode(c);
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

// The first 32 hex digits of the SHA-1, or 128 bits. Equal text gives an equal nonce, so making
// the index again from the same data yields the same page.
std::string Nonce(const std::string& text) {
  Sha1 digest;
  digest.Add(text.data(), text.size());
  return digest.Hex().substr(0, 32);
}

// The strings are finished HTML: Page puts them in without escaping. Whoever fills them must send
// stored text through HtmlText and UTF-8 text through HtmlEscape first.
struct PageParts {
  std::string title, heading, made, content;
  const char* script = nullptr;  // none: no search box either
  std::string head;              // more of the head (links)
};

std::string Page(const PageParts& p) {
  // The body is put together before the head because the policy in the head needs the nonce, which
  // is computed from the body.
  std::string body;
  body += "<header>\n<h1>" + p.heading + "</h1>\n" + p.made;
  body += "<nav><a href=\"index.html\">Areas</a> &middot; <a href=\"stats.html\">Statistics</a> &middot; "
          "<a href=\"feed.xml\">Feed</a></nav>\n";
  // The scripts look up the elements with the ids `q` and `shown` and use them without a test, so
  // the form must come with every script.
  if (p.script)
    body += "<form role=\"search\" method=\"get\"><label for=\"q\">Search</label>"
            " <input type=\"search\" id=\"q\" name=\"q\" placeholder=\"name or description\">"
            " <output id=\"shown\" for=\"q\"></output></form>\n";
  body += "</header>\n<main>\n" + p.content + "</main>\n";
  const std::string nonce = Nonce(body);
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "style-src 'unsafe-inline'; script-src 'nonce-" +
      nonce + "'; base-uri 'none'\">\n<title>" + p.title + "</title>\n" + p.head + "<style>" + kStyle +
      "</style>\n</head>\n<body>\n";
  page += body;
  // Placed after the body's content, so that the elements the script looks up exist when it runs.
  // A page without a script still states the policy, with a nonce that nothing carries.
  if (p.script) page += "<script nonce=\"" + nonce + "\">" + p.script + "</script>\n";
  page += "</body>\n</html>\n";
  return page;
}

// What the pages show of an entry, worked out once.
struct Shown {
  // Points into the FilesList, as `entry` does, so the list must stay alive and unchanged while
  // these are in use.
  const FilesArea* area = nullptr;
  // The area's place in list_.areas, which is also its place in pageNames_ and shown_.
  size_t areaIndex = 0;
  const ListedEntry* entry = nullptr;
  // Empty for an entry without a date. Dates are compared as text throughout, so an empty one
  // counts as older than the rest.
  std::string date;
  int64_t size = 0;
  bool onDisk = true;  // false: the stored size, the file was not found
};

// Builds the whole set of pages from one list. The constructor settles page names and sizes once,
// and the page methods are const and only read them, so links, totals and charts agree with each
// other whatever order the pages are made in.
class Site {
 public:
  Site(const FilesList& list, const WebOptions& o) : list_(list), o_(o) {
    // The fixed pages are reserved first, so that no area can take their names.
    std::set<std::string> taken = {"index.html", "stats.html"};
    for (size_t i = 0; i < list.areas.size(); ++i) {
      const FilesArea& a = list.areas[i];
      std::string n = AreaPageName(a.area);
      // insert reports false when the name is in use. Areas GAMES and Games both ask for
      // games.html: the first gets it, and the second, with record 7, becomes area-7.html.
      if (!taken.insert(n).second) {
        n = "area-" + std::to_string(a.area.record) + ".html";
        taken.insert(n);
      }
      pageNames_.push_back(n);
      // Added for an area that could not be read as well, so that shown_ keeps the same indexes as
      // list_.areas.
      shown_.emplace_back();
      for (const ListedEntry& fe : a.entries) {
        const ConstFileEntryView e(fe.bytes.data());
        // Starts from the stored size, which counts blocks of 128 bytes: 10 blocks give 1280. It
        // is replaced below when the exact size is known.
        Shown s{&a, i, &fe, FilesDateText(e.date()), int64_t(e.blocks()) * 128, true};
        // Without this callback the disk is not consulted: onDisk stays true and no entry is
        // marked as missing.
        if (o.sizeOf) {
          // An entry with a path of its own is looked for there and not in the area's folder.
          // NameCell makes the same choice for the link, and the two must stay in step.
          const std::string folder = e.ownPath() == 1 ? e.filePath() : a.filesPath;
          int64_t exact = 0;
          s.onDisk = o.sizeOf(folder, e.name(), exact);
          // `exact` is used only after a successful lookup; otherwise the stored size stays and
          // SizeCell marks it.
          if (s.onDisk) s.size = exact;
        }
        shown_.back().push_back(s);
      }
    }
  }

  std::vector<WebPage> Pages() {
    std::vector<WebPage> pages;
    for (size_t i = 0; i < list_.areas.size(); ++i) {
      pages.push_back(WebPage{pageNames_[i], AreaPage(i)});
      // An area that was not read still gets its page, which says why, but no search data.
      // IndexPage leaves out the data-search attribute on the same condition, so its script does
      // not ask for a script that was not made.
      if (list_.areas[i].read) pages.push_back(WebPage{SearchName(i), SearchData(i)});
    }
    pages.push_back(WebPage{"stats.html", StatsPage()});
    pages.push_back(WebPage{"feed.xml", Feed()});
    pages.push_back(WebPage{"index.html", IndexPage()});
    return pages;
  }

 private:
  // The board's name is handled as UTF-8, hence HtmlEscape; texts from the entries are code page
  // 437 and go through HtmlText.
  std::string Board() const { return HtmlEscape(list_.board); }
  std::string SearchName(size_t i) const {
    const std::string& page = pageNames_[i];
    // Cuts the five characters of ".html", so games.html gives search-games.js. The names in
    // pageNames_ all end that way.
    return "search-" + page.substr(0, page.size() - 5) + ".js";
  }
  // Adds up the sizes as shown: exact where the file was found, stored where it was not.
  int64_t Bytes(size_t i) const {
    int64_t n = 0;
    for (const Shown& s : shown_[i]) n += s.size;
    return n;
  }

  std::string MadeLine(int64_t files, int64_t bytes) const {
    std::string s = "<p class=\"made\">" + GroupedNumber(files) + (files == 1 ? " file, " : " files, ") +
                    GroupedNumber(bytes) + " bytes";
    // The clause appears only for a list limited by date; an empty `since` means that there was no
    // limit.
    if (!list_.since.empty()) s += ", dated " + list_.since + " or later";
    return s + "; list made " + list_.made + "</p>\n";
  }

  static std::string Marks(const Shown& s) {
    const ConstFileEntryView e(s.entry->bytes.data());
    std::string m;
    if (e.offline()) m += "<span class=\"mark offline\">offline</span>";
    if (e.hasPassword()) m += "<span class=\"mark password\">password</span>";
    // An offline entry is not expected in the folder, so it gets its own mark and not this one as
    // well.
    if (!s.onDisk && !e.offline())
      m += "<span class=\"mark missing\" title=\"not in the files folder: the size is the stored one\">not on disk</span>";
    return m;
  }

  std::string NameCell(const Shown& s) const {
    const ConstFileEntryView e(s.entry->bytes.data());
    const std::string name = HtmlText(e.name());
    // Without a link base the pages offer no downloads, and the name stays plain text.
    if (o_.linkBase.empty()) return "<td class=\"name\">" + name + "</td>";
    const std::string folder = e.ownPath() == 1 ? e.filePath() : s.area->filesPath;
    // DownloadUrl encodes the folder and the name but copies the base as it is, so the whole
    // address is escaped again for the attribute.
    return "<td class=\"name\"><a href=\"" + HtmlEscape(DownloadUrl(o_.linkBase, folder, e.name())) + "\">" + name +
           "</a></td>";
  }

  static std::string SizeCell(const Shown& s) {
    return std::string("<td class=\"num size") + (s.onDisk ? "" : " stored") + "\" data-label=\"Size\">" +
           GroupedNumber(s.size) + "</td>";
  }

  static std::string DateCell(const Shown& s) {
    // The dash keeps an undated row's cell from being empty.
    return s.date.empty() ? "<td class=\"date\">&ndash;</td>" : "<td class=\"date\"><time>" + s.date + "</time></td>";
  }

  // The descriptions: box art (in the short or a long line) as one
  // monospace block, short line first; else the short line with the long
  // ones behind "More".
  static std::string DescCell(const Shown& s) {
    const ConstFileEntryView e(s.entry->bytes.data());
    const std::vector<std::string>& lines = s.entry->longLines;
    // One art byte anywhere turns the whole description into a single block, since drawings often
    // run from the short line into the long ones and would fall apart if split.
    bool art = LooksLikeArt(e.description());
    for (const std::string& l : lines) art = art || LooksLikeArt(l);
    std::string c = "<td class=\"desc\">" + Marks(s);
    if (art) {
      c += "<pre class=\"art\"><span class=\"short\">" + HtmlText(e.description()) + "</span>";
      // The line break is added outside HtmlText, which would turn it into a visible control
      // picture.
      for (const std::string& l : lines) c += "\n" + HtmlText(l);
      return c + "</pre></td>";
    }
    c += "<span class=\"short\">" + HtmlText(e.description()) + "</span>";
    if (!lines.empty()) {
      c += "<details><summary>More</summary><pre>";
      // The break goes between the lines, not before the first, so the block does not open with an
      // empty line.
      for (size_t i = 0; i < lines.size(); ++i) c += (i ? "\n" : "") + HtmlText(lines[i]);
      c += "</pre></details>";
    }
    return c + "</td>";
  }

  std::string AreaPage(size_t i) const {
    const FilesArea& a = list_.areas[i];
    const std::string name = HtmlText(a.area.name);
    std::string content;
    // Three cases: an area that could not be read shows its note, an empty one says so, and only
    // one with entries gets a table.
    if (!a.read) {
      content += "<p class=\"note\">This area could not be read: " + HtmlText(a.note) + "</p>\n";
    } else if (a.entries.empty()) {
      content += "<p class=\"note\">No files.</p>\n";
    } else {
      content += "<table class=\"files sortable\">\n<thead><tr>"
                 "<th><a class=\"sort\" href=\"?sort=name\" data-sort=\"name\">Name</a></th>"
                 "<th class=\"num\"><a class=\"sort\" href=\"?sort=size\" data-sort=\"size\">Size</a></th>"
                 "<th><a class=\"sort\" href=\"?sort=date\" data-sort=\"date\">Date</a></th>"
                 "<th class=\"num\"><a class=\"sort\" href=\"?sort=downloads\" data-sort=\"downloads\">Downloads</a></th>"
                 "<th class=\"desc\">Description</th></tr></thead>\n<tbody>\n";
      // Numbers the rows in the list's order. The page's script falls back on data-i when two rows
      // compare equal, so sorting by date leaves files of the same day in this order.
      size_t n = 0;
      for (const Shown& s : shown_[i]) {
        const ConstFileEntryView e(s.entry->bytes.data());
        // The data attributes hold bare values for sorting. The visible cells use GroupedNumber,
        // whose text the script could not turn back into a number reliably.
        content += "<tr class=\"entry\" data-i=\"" + std::to_string(n++) + "\" data-name=\"" +
                   HtmlText(e.name()) + "\" data-size=\"" + std::to_string(s.size) + "\" data-date=\"" + s.date +
                   "\" data-downloads=\"" + std::to_string(e.downloads()) + "\">" + NameCell(s) + SizeCell(s) +
                   DateCell(s) + "<td class=\"num\" data-label=\"Downloads\">" + GroupedNumber(e.downloads()) +
                   "</td>" + DescCell(s) + "</tr>\n";
      }
      content += "</tbody>\n</table>\n";
    }
    content += "<p><a href=\"index.html\">All areas</a></p>\n";
    PageParts p;
    p.title = name + " &ndash; files of " + Board();
    p.heading = "Area " + name + " <small>&ndash; " + Board() + "</small>";
    // No file count for an area that was not read: a zero would pass for an empty area.
    p.made = a.read ? MadeLine(int64_t(a.entries.size()), Bytes(i)) : std::string();
    p.content = content;
    // Also set when there is no table. The script then finds no rows, and its sort returns early
    // for want of a table body.
    p.script = kAreaScript;
    return Page(p);
  }

  // fwSearchData(page, area, [[name, short, long lines], ...]);
  std::string SearchData(size_t i) const {
    // The page name is the key of the data: the index script looks it up by the href of the area's
    // link, so both must come from pageNames_.
    std::string js = "fwSearchData(" + JsString(pageNames_[i]) + ", " + JsString(list_.areas[i].area.name) + ", [\n";
    for (const Shown& s : shown_[i]) {
      const ConstFileEntryView e(s.entry->bytes.data());
      std::string lines;
      // Long lines are joined with a newline, which JsString keeps as one, so the last word of a
      // line does not run into the first word of the next.
      for (const std::string& l : s.entry->longLines) lines += (lines.empty() ? "" : "\n") + l;
      // The comma after the last row is allowed in a JavaScript array and adds no element.
      js += "[" + JsString(e.name()) + "," + JsString(e.description()) + "," + JsString(lines) + "],\n";
    }
    return js + "]);\n";
  }

  std::string IndexPage() const {
    std::string content = "<h2>Areas</h2>\n<table class=\"areas\">\n<thead><tr><th>Area</th>"
                          "<th class=\"num\">Files</th><th class=\"num\">Bytes</th>"
                          "<th>Newest</th></tr></thead>\n<tbody>\n";
    // Holds pointers into shown_, which does not change after the constructor.
    std::vector<const Shown*> newest;
    int64_t bytes = 0;
    for (size_t i = 0; i < list_.areas.size(); ++i) {
      const FilesArea& a = list_.areas[i];
      // The search file is named in the row itself. The index script collects these attributes
      // when a search begins, so no separate list of scripts has to be kept in step.
      content += "<tr class=\"entry\"" + (a.read ? " data-search=\"" + HtmlEscape(SearchName(i)) + "\"" : std::string()) +
                 "><td><a href=\"" + HtmlEscape(pageNames_[i]) + "\">" + HtmlText(a.area.name) + "</a></td>";
      if (!a.read) {
        content += "<td colspan=\"3\" class=\"note\">not read: " + HtmlText(a.note) + "</td></tr>\n";
        // An unread area adds nothing to the byte total or to the newest files.
        continue;
      }
      std::string latest;
      for (const Shown& s : shown_[i]) {
        // The largest date as text. It starts empty, below any date, and stays so when no entry is
        // dated, which shows as a dash.
        latest = std::max(latest, s.date);
        newest.push_back(&s);
      }
      bytes += Bytes(i);
      content += "<td class=\"num\">" + GroupedNumber(int64_t(a.entries.size())) + "</td><td class=\"num\">" +
                 GroupedNumber(Bytes(i)) + "</td><td class=\"date\">" + (latest.empty() ? "&ndash;" : latest) +
                 "</td></tr>\n";
    }
    content += "</tbody>\n</table>\n";
    // Newest first. The sort is stable, so files of one day stay in the order of the areas and
    // their entries, and undated files go to the end.
    std::stable_sort(newest.begin(), newest.end(), [](const Shown* x, const Shown* y) { return x->date > y->date; });
    // Cut after sorting; resize would also lengthen a shorter list, hence the test.
    if (newest.size() > kNewestShown) newest.resize(kNewestShown);
    // Starts hidden. The page's script finds this section and the next by their ids, shows one and
    // hides the other, and puts its table of hits in here.
    content += "<section id=\"found\" hidden>\n<h2>Found</h2>\n</section>\n";
    content += "<section id=\"newest\">\n<h2>Newest files</h2>\n<table class=\"files newest\">\n<thead><tr><th>Name</th>"
               "<th>Area</th><th class=\"num\">Size</th><th>Date</th><th>Description</th></tr>"
               "</thead>\n<tbody>\n";
    for (const Shown* s : newest) {
      const ConstFileEntryView e(s->entry->bytes.data());
      content += "<tr class=\"entry\">" + NameCell(*s) + "<td><a href=\"" + HtmlEscape(pageNames_[s->areaIndex]) +
                 "\">" + HtmlText(s->area->area.name) + "</a></td>" + SizeCell(*s) + DateCell(*s) +
                 "<td class=\"desc\">" + Marks(*s) + "<span class=\"short\">" + HtmlText(e.description()) +
                 "</span></td></tr>\n";
    }
    content += "</tbody>\n</table>\n</section>\n";
    PageParts p;
    p.title = "Files of " + Board();
    p.heading = p.title;
    // The bytes are the sum of the sizes shown in the rows above, while the file count is the
    // list's own.
    p.made = MadeLine(list_.files, bytes);
    p.content = content;
    p.script = kIndexScript;
    // Lets feed readers find the feed from the index page; the other pages only link to it in
    // their navigation.
    p.head = "<link rel=\"alternate\" type=\"application/atom+xml\" title=\"Newest files of " + Board() +
             "\" href=\"feed.xml\">\n";
    return Page(p);
  }

  // A horizontal bar chart of labelled values, drawn in the page's colours;
  // `stacked`: each label on its own line above its bar (long labels).
  static std::string BarChart(const std::string& id, const std::string& caption,
                              const std::vector<std::pair<std::string, int64_t>>& bars, bool stacked) {
    // The units are those of the viewBox, so the chart scales with the page. kValue is the room
    // kept at the right for the number after the longest bar.
    constexpr int kWidth = 420, kValue = 60;
    const int label = stacked ? 0 : 90, row = stacked ? 38 : 22;
    // At least one row high, so that the "none" of an empty chart has room: 26 units, or 42 when
    // stacked.
    const int height = std::max<int>(1, int(bars.size())) * row + 4;
    // Starts at 1 so that the division below holds when every value is zero.
    int64_t most = 1;
    for (const auto& b : bars) most = std::max(most, b.second);
    std::string svg = "<figure>\n<figcaption id=\"" + id + "-t\">" + caption + "</figcaption>\n" +
                      "<svg class=\"chart\" id=\"" + id + "\" role=\"img\" aria-labelledby=\"" + id +
                      "-t\" viewBox=\"0 0 " + std::to_string(kWidth) + " " + std::to_string(height) +
                      "\" xmlns=\"http://www.w3.org/2000/svg\">\n<title>" + caption + "</title>\n";
    if (bars.empty()) svg += "<text x=\"0\" y=\"16\">none</text>\n";
    auto n = [](int64_t v) { return std::to_string(v); };
    for (size_t i = 0; i < bars.size(); ++i) {
      // For the second stacked bar y is 1 * 38 + 2 = 40: its label sits at 54, the bar at 60 and
      // the value at 73.
      const int y = int(i) * row + 2, barY = stacked ? y + 20 : y + 3, textY = stacked ? y + 33 : y + 16;
      // The largest value fills the width that is left, 420 - 90 - 60 = 270 with labels at the
      // side. A value of 5 against a most of 20 gives 5 * 270 / 20 = 67, rounded down.
      const int64_t w = bars[i].second * (kWidth - label - kValue) / most;
      // The labels go in unescaped, as the caption does, so callers must pass HTML.
      svg += stacked ? "<text x=\"0\" y=\"" + n(y + 14) + "\">" + bars[i].first + "</text>"
                     : "<text x=\"" + n(label - 6) + "\" y=\"" + n(textY) + "\" text-anchor=\"end\">" + bars[i].first +
                           "</text>";
      // A value too small for the scale still gets a bar one unit wide; a zero gets none, so the
      // two can be told apart.
      svg += "<rect class=\"bar\" x=\"" + n(label) + "\" y=\"" + n(barY) + "\" width=\"" +
             n(std::max<int64_t>(w, bars[i].second ? 1 : 0)) + "\" height=\"16\"/><text x=\"" + n(label + w + 4) +
             "\" y=\"" + n(textY) + "\">" + GroupedNumber(bars[i].second) + "</text>\n";
    }
    return svg + "</svg>\n</figure>\n";
  }

  std::string StatsPage() const {
    const BoardStats st = ComputeStats(list_, list_.made, [this](const FilesArea& a, const ListedEntry& fe) {
      // Works out the indexes from the addresses of the area and the entry. This needs references
      // to the list's own elements: a copy would give a meaningless distance. In return the
      // statistics count the same sizes as the area pages.
      const size_t i = size_t(&a - list_.areas.data());
      return shown_[i][size_t(&fe - a.entries.data())].size;
    });
    // Shared by the area rows and the total row, so both keep the column order of the heading
    // below.
    auto cells = [](const AreaStats& s) {
      return "<td class=\"num\" data-label=\"Files\">" + GroupedNumber(s.entries) +
             "</td><td class=\"num\" data-label=\"Bytes\">" + GroupedNumber(s.bytes) +
             "</td><td class=\"num\" data-label=\"Downloads\">" + GroupedNumber(s.downloads) +
             "</td><td class=\"num\" data-label=\"Offline\">" + GroupedNumber(s.offline) +
             "</td><td class=\"num\" data-label=\"New in 7 days\">" + GroupedNumber(s.new7) +
             "</td><td class=\"num\" data-label=\"New in 30 days\">" + GroupedNumber(s.new30) + "</td>";
    };
    std::string content = "<h2>Areas</h2>\n<table class=\"stats\">\n<thead><tr><th>Area</th><th class=\"num\">Files</th>"
                          "<th class=\"num\">Bytes</th><th class=\"num\">Downloads</th><th class=\"num\">Offline</th>"
                          "<th class=\"num\">New in 7 days</th><th class=\"num\">New in 30 days</th></tr></thead>\n<tbody>\n";
    std::vector<std::pair<std::string, int64_t>> perArea, months, top;
    for (size_t i = 0; i < list_.areas.size(); ++i) {
      // st.areas is indexed like list_.areas, so unread areas are skipped here and not renumbered.
      if (!list_.areas[i].read) continue;
      const std::string name = HtmlText(list_.areas[i].area.name);
      content += "<tr><td><a href=\"" + HtmlEscape(pageNames_[i]) + "\">" + name + "</a></td>" + cells(st.areas[i]) +
                 "</tr>\n";
      // Cut to 16 bytes before HtmlText; a cut afterwards could split an escape such as &amp; in
      // two.
      perArea.push_back({HtmlText(list_.areas[i].area.name.substr(0, 16)), st.areas[i].downloads});
    }
    content += "<tr class=\"total\"><td>All areas</td>" + cells(st.total) + "</tr>\n</tbody>\n</table>\n";
    for (size_t m = 0; m < st.months.size(); ++m) months.push_back({st.months[m], st.uploads[m]});
    // Files never downloaded are left out, so the chart can have fewer bars than its caption
    // names, or none.
    for (const TopFile& t : st.total.top)
      if (t.downloads > 0) top.push_back({HtmlText(t.name) + " (" + HtmlText(list_.areas[t.area].area.name.substr(0, 8)) + ")", t.downloads});
    content += "<h2>Charts</h2>\n";
    content += BarChart("uploads", "Uploads per month, the last 12 months", months, false);
    content += BarChart("downloads", "Downloads per area", perArea, true);
    content += BarChart("top", "The 20 most downloaded files", top, true);
    PageParts p;
    p.title = "Statistics &ndash; files of " + Board();
    p.heading = "Statistics <small>&ndash; " + Board() + "</small>";
    p.made = MadeLine(list_.files, st.total.bytes);
    p.content = content;
    // No script is set, so this page has no search box either.
    return Page(p);
  }

  // urn:uuid: of a name-based (SHA-1) UUID: the same on the same data.
  static std::string StableId(const std::string& text) {
    Sha1 digest;
    digest.Add(text.data(), text.size());
    // A UUID has 32 hex digits, so the last 8 of the 40 in a SHA-1 are dropped.
    std::string h = digest.Hex().substr(0, 32);
    // The first digit of the third group is the version; 5 stands for a name hashed with SHA-1.
    h[12] = '5';
    // The first digit of the fourth group must be 8, 9, a or b. Its two low bits are kept: e is
    // 14, 14 & 3 is 2, which picks a.
    h[16] = "89ab"[std::stoi(h.substr(16, 1), nullptr, 16) & 3];
    return "urn:uuid:" + h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
           "-" + h.substr(20, 12);
  }

  // Atom: the newest entries (date, then name), each linking to its area's
  // page with the name as the search.
  std::string Feed() const {
    // Takes only entries whose date text has ten characters, since a time is appended to it below
    // to form the feed's timestamps.
    std::vector<const Shown*> entries;
    for (const auto& area : shown_)
      for (const Shown& s : area)
        if (s.date.size() == 10) entries.push_back(&s);
    auto name = [](const Shown* s) { return ConstFileEntryView(s->entry->bytes.data()).name(); };
    std::stable_sort(entries.begin(), entries.end(), [&](const Shown* x, const Shown* y) {
      // Within one day the names decide, so which entries fall within the limit does not depend on
      // the order of the areas unless names are equal too.
      if (x->date != y->date) return x->date > y->date;
      return name(x) < name(y);
    });
    if (entries.size() > kFeedEntries) entries.resize(kFeedEntries);
    // The newest entry comes first after the sort, so the feed's own time changes with the entries
    // and not with each run; an empty feed falls back on the list's date.
    const std::string updated = (entries.empty() ? list_.made : entries.front()->date) + "T00:00:00Z";
    std::string x = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<feed xmlns=\"http://www.w3.org/2005/Atom\">\n";
    x += "<id>" + StableId("feed\n" + list_.board) + "</id>\n<title>Newest files of " + Board() + "</title>\n";
    x += "<updated>" + updated + "</updated>\n<author><name>" + Board() + "</name></author>\n";
    x += "<link rel=\"alternate\" type=\"text/html\" href=\"index.html\"/>\n";
    x += "<generator>fwadmin</generator>\n";
    for (const Shown* s : entries) {
      const ConstFileEntryView e(s->entry->bytes.data());
      const std::string page = pageNames_[s->areaIndex];
      // The newlines keep the parts apart, so that area AB with file C and area A with file BC
      // differ. The date is part of the id: a file with a new date appears to feed readers as a
      // new entry.
      x += "<entry>\n<id>" + StableId(s->area->area.name + "\n" + e.name() + "\n" + s->date) + "</id>\n";
      x += "<title>" + HtmlText(e.name()) + " (" + HtmlText(s->area->area.name) + ")</title>\n";
      x += "<updated>" + s->date + "T00:00:00Z</updated>\n";
      // With an empty base and folder DownloadUrl returns just the percent-encoded name, which
      // serves as the search word here. The area page's script reads it from ?q= and filters to
      // the file.
      x += "<link rel=\"alternate\" type=\"text/html\" href=\"" + HtmlEscape(page + "?q=" + DownloadUrl("", "", e.name())) + "\"/>\n";
      x += "<summary>" + HtmlText(e.description()) + "</summary>\n</entry>\n";
    }
    return x + "</feed>\n";
  }

  // Held by reference, like the options: both must outlive the Site, as they do in MakeWebIndex.
  const FilesList& list_;
  const WebOptions& o_;
  // One name for each area, in the order of list_.areas.
  std::vector<std::string> pageNames_;
  // One list for each area and one item for each of its entries, in the same order; StatsPage
  // relies on this to find a size by index.
  std::vector<std::vector<Shown>> shown_;
};

}  // namespace

// Works on the raw bytes, before any conversion. Each branch leaves `i` on the last byte of the
// sequence, and the loop's own step then moves past it. ESC [1;31m followed by Hi gives Hi.
std::string StripAnsiSequences(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != 27) {
      out += s[i];
      continue;
    }
    if (i + 1 >= s.size()) break;  // a lone ESC at the end
    const char kind = s[i + 1];
    if (kind == '[') {
      // ESC [ parameters and intermediates, then one final byte (@ to ~).
      size_t j = i + 2;
      while (j < s.size() && s[j] >= 0x20 && s[j] <= 0x3F) ++j;
      // With a proper final byte the whole sequence goes. Otherwise only the part read so far
      // does, and the byte that broke it is looked at again as text or as a new ESC.
      i = j < s.size() && s[j] >= 0x40 && s[j] <= 0x7E ? j : j - 1;
    } else if (kind == ']' || kind == 'P' || kind == 'X' || kind == '^' || kind == '_') {
      // A string sequence: up to BEL or ESC \ (the text's end when cut).
      size_t j = i + 2;
      while (j < s.size() && s[j] != 7 && !(s[j] == 27 && j + 1 < s.size() && s[j + 1] == '\\')) ++j;
      // A BEL ends the sequence as one byte, ESC with a backslash as two. When neither comes, `j`
      // is at the end and the rest of the text is dropped.
      i = j < s.size() && s[j] == 27 ? j + 1 : j;
    } else {
      ++i;  // ESC and one byte
    }
  }
  return out;
}

std::string HtmlText(std::string_view dosText) {
  std::string out;
  // Sequences are removed first, because escaping would turn each ESC into a picture and leave its
  // parameters behind as text.
  for (char ch : StripAnsiSequences(dosText)) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 128) {
      // Converted one byte at a time, which works because each code page 437 byte is a whole
      // character.
      out += DosTextToUtf8(std::string(1, ch));
    } else {
      AppendEscaped(out, c);
    }
  }
  return out;
}

std::string HtmlEscape(std::string_view utf8) {
  std::string out;
  // The loop has no step of its own: each branch must move `i`, by one byte or by the whole
  // sequence.
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 128) {
      AppendEscaped(out, c);
      ++i;
      continue;
    }
    // A whole, shortest-form sequence is kept; anything else becomes U+FFFD
    // (so that a page and the feed stay valid whatever the text holds).
    const size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    // The length is checked before the following bytes are read, so a sequence cut off by the end
    // of the text is never read past it. Each of those bytes must have the form 10xxxxxx.
    bool whole = n > 0 && i + n <= utf8.size();
    for (size_t k = 1; whole && k < n; ++k) whole = (static_cast<unsigned char>(utf8[i + k]) & 0xC0) == 0x80;
    if (whole && n >= 3) {
      const unsigned char d = static_cast<unsigned char>(utf8[i + 1]);
      // The second byte rules out what the first alone cannot: longer forms than needed after E0
      // and F0, surrogates after ED, and values above U+10FFFF after F4. ED A0 80 therefore comes
      // out as three U+FFFD, one for each byte.
      whole = !(c == 0xE0 && d < 0xA0) && !(c == 0xED && d >= 0xA0) && !(c == 0xF0 && d < 0x90) && !(c == 0xF4 && d >= 0x90);
    }
    if (whole) {
      out.append(utf8.substr(i, n));
      i += n;
    } else {
      AppendUtf8(out, 0xFFFD);
      // Moves on by one byte only, so that a good character after a broken one is kept: E2
      // followed by A gives U+FFFD and then A.
      ++i;
    }
  }
  return out;
}

// Works from the name alone and can give two areas the same result; the Site constructor settles
// that. Games gives games.html, while C++ with record 12 gives area-12.html.
std::string AreaPageName(const Area& area) {
  std::string name = area.name;
  bool plain = !name.empty();
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    // Other characters do not get replaced: one of them is enough to give up the name for the
    // record number, so no slash, dot or blank gets into a file name.
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) plain = false;
  }
  if (!plain || name == "index" || name == "stats") return "area-" + std::to_string(area.record) + ".html";
  return name + ".html";
}

std::string DownloadUrl(const std::string& base, const std::string& folder, const std::string& name) {
  // Converts to UTF-8 first and then encodes each byte, so 0x82 becomes %C3%A9. Slashes are kept
  // for the folder but encoded in a file name, where they would add a path level.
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
  // Drops the drive letter, which means nothing in an address: D:\FILES becomes /FILES.
  if (path.size() >= 2 && path[1] == ':') path.erase(0, 2);
  if (!path.empty() && path.back() != '/') path += '/';
  std::string url = base;
  const bool baseSlash = !url.empty() && url.back() == '/';
  const bool pathSlash = !path.empty() && path.front() == '/';
  // Leaves exactly one slash where base and folder meet. Base /dl/ with D:\FILES\GAMES and A B.ZIP
  // gives /dl/FILES/GAMES/A%20B.ZIP.
  if (baseSlash && pathSlash) path.erase(0, 1);
  // An empty base gets no slash, so the result stays relative; Feed depends on this to get a bare
  // name.
  if (!baseSlash && !pathSlash && !url.empty()) url += '/';
  return url + encode(path, true) + encode(name, false);
}

bool IsSafeLinkBase(std::string_view base) {
  for (char ch : base) {
    const unsigned char c = static_cast<unsigned char>(ch);
    // Browsers ignore tabs and line breaks inside an address and read a backslash as a slash, so
    // these could make the scheme they see differ from the one tested below.
    if (c < 32 || c == 127 || c == '\\') return false;
  }
  // A scheme is letters, digits, + - . before the first ':' that comes
  // before any '/', '?' or '#'; without one the link is relative.
  const size_t colon = base.find(':');
  const size_t cut = base.find_first_of("/?#");
  // A colon after a slash, question mark or hash belongs to the path or query, so files/a:b is
  // relative and accepted, as is an empty base.
  if (colon == std::string_view::npos || (cut != std::string_view::npos && cut < colon)) return true;
  std::string scheme(base.substr(0, colon));
  for (char& c : scheme) c = char(std::tolower(static_cast<unsigned char>(c)));
  // Compared in lower case, so HTTPS passes, while javascript and data are refused. A base that
  // ends at the colon fails as well: substr then returns an empty view.
  return (scheme == "http" || scheme == "https") && base.substr(colon + 1, 2) == "//";
}

bool LooksLikeArt(std::string_view dosText) {
  for (char ch : dosText) {
    const unsigned char c = static_cast<unsigned char>(ch);
    // In code page 437 this range holds the shades, box lines and blocks. The test needs the
    // stored bytes, so it must run before any conversion to UTF-8; a single one is enough.
    if (c >= 176 && c <= 223) return true;
  }
  return false;
}

std::vector<WebPage> MakeWebIndex(const FilesList& list, const WebOptions& options) {
  // The Site lives only for this call. The pages own their text, so the list and the options need
  // not be kept for them afterwards.
  return Site(list, options).Pages();
}

}  // namespace fw::admin
