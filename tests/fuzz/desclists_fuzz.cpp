// Description lists (FILES.BBS and DESCRIPT.ION) made of arbitrary bytes:
// a list is either refused with a reason or read into descriptions that keep
// their limits, and a list written from what was read reads back the same.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "admin/desclists.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using fw::admin::ListKind;
using Lists = std::map<std::string, std::vector<std::string>>;

// A short description cut to its capacity may end in blanks that a list
// line does not keep: descriptions are compared without trailing blanks.
std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fw::admin;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  for (ListKind kind : {ListKind::kFilesBbs, ListKind::kDescriptIon}) {
    Lists out;
    std::string error;
    if (!ParseDescriptionList(bytes, kind, out, error)) {
      if (error.empty()) fw::fuzz::Fail();
      continue;
    }
    std::vector<DescribedFile> entries;
    for (const auto& [name, lines] : out) {
      if (name.empty()) fw::fuzz::Fail();
      const Description d = SplitDescription(lines);
      fw::fuzz::CheckDescription(d);
      if (d.present && name.find_first_of(" \t\r\n") == std::string::npos)
        entries.push_back({name, d.shortText, d.longLines});
    }
    // What was read, written and read again, gives the same descriptions.
    Lists again;
    if (!ParseDescriptionList(WriteDescriptionList(entries, kind), kind, again, error)) fw::fuzz::Fail();
    for (const DescribedFile& e : entries) {
      auto it = again.find(e.name);
      if (it == again.end()) fw::fuzz::Fail();
      const Description d = SplitDescription(it->second);
      if (Trimmed(d.shortText) != Trimmed(e.shortText)) fw::fuzz::Fail();
      if (kind == ListKind::kFilesBbs && d.longLines != e.longLines) fw::fuzz::Fail();
    }
  }
  return 0;
}
