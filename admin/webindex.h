// The static web site of 'fwadmin files --format html': an index page of the
// areas and the newest files, and one page per area. Pure text work: the
// pages are returned, the caller writes them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "admin/fileslist.h"

namespace fw::admin {

struct WebPage {
  std::string fileName;  // "index.html", or the area's page
  std::string html;
};

// `linkBase` empty: names are not links.
std::vector<WebPage> MakeWebIndex(const FilesList& list, const std::string& linkBase);

// Stored text (code page 437) for a page: ANSI sequences removed, turned
// into UTF-8, HTML-escaped; control bytes are shown as U+2400 pictures.
std::string HtmlText(std::string_view dosText);
// A host-side text (UTF-8) HTML-escaped.
std::string HtmlEscape(std::string_view utf8);
// ANSI escape sequences (ESC [ ... final byte, ESC and one byte) removed.
std::string StripAnsiSequences(std::string_view s);
// The page file name of an area.
std::string AreaPageName(const Area& area);
// The download link of an entry: `base`, then the folder (the entry's own
// path, else the area's files path) with '\' as '/' and no drive letter,
// then the name; every byte outside the unreserved set percent-encoded
// (after CP437 to UTF-8).
std::string DownloadUrl(const std::string& base, const std::string& folder, const std::string& name);

}  // namespace fw::admin
