// The static web site of 'fwadmin files --format html': an index page of the
// areas and the newest files with a search of every entry, one page per
// area, a statistics page with charts, an Atom feed of the newest entries
// and one search data script per area. Pure text work: the pages are
// returned, the caller writes them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "admin/fileslist.h"

namespace fw::admin {

struct WebPage {
  std::string fileName;  // "index.html", an area's page, "stats.html", "feed.xml", "search-….js"
  std::string html;
};

struct WebOptions {
  std::string linkBase;  // empty: names are not links
  // The exact size of the file `name` of the folder `folder` (a DOS or host
  // path) when it is on disk; not set: every size is the stored one.
  std::function<bool(const std::string& folder, const std::string& name, int64_t& size)> sizeOf;
};

std::vector<WebPage> MakeWebIndex(const FilesList& list, const WebOptions& options);

// Stored text (code page 437) for a page: ANSI sequences removed, turned
// into UTF-8, HTML-escaped; control bytes are shown as U+2400 pictures.
std::string HtmlText(std::string_view dosText);
// A host-side text (UTF-8) HTML-escaped.
std::string HtmlEscape(std::string_view utf8);
// Terminal escape sequences removed whole: ESC [ ... final byte; the string
// sequences ESC ] (OSC), ESC P, ESC X, ESC ^ and ESC _ up to BEL or the
// string terminator ESC backslash (or the text's end); ESC and one byte.
std::string StripAnsiSequences(std::string_view s);
// The page file name of an area.
std::string AreaPageName(const Area& area);
// The download link of an entry: `base`, then the folder (the entry's own
// path, else the area's files path) with '\' as '/' and no drive letter,
// then the name; every byte outside the unreserved set percent-encoded
// (after CP437 to UTF-8).
std::string DownloadUrl(const std::string& base, const std::string& folder, const std::string& name);
// Whether a --link-base may be used: a relative path, or an http or https
// URL; no other scheme (javascript:, data:, file: ...), no control bytes.
bool IsSafeLinkBase(std::string_view base);
// True when a text holds code page 437 box-drawing or block characters
// (bytes 176 to 223), so that it is drawn as art in a monospace block.
bool LooksLikeArt(std::string_view dosText);

}  // namespace fw::admin
