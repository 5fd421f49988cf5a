// TIC files made of arbitrary bytes: a TIC is either refused with a reason
// or read into values that keep their limits: a File that is a plain 8.3
// name, Replaces patterns without a folder part, and no control byte in
// any value.
#include <cstdint>
#include <string>

#include "admin/tic.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void CheckText(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) fw::fuzz::Fail();
  if (s.size() > fw::admin::kTicLineCap) fw::fuzz::Fail();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fw::admin;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  Tic tic;
  std::string error;
  if (!ParseTic(bytes, tic, error)) {
    if (error.empty()) fw::fuzz::Fail();
    return 0;
  }
  if (tic.file.empty() || tic.file.size() > 12 || tic.file.find_first_of("/\\\\:") != std::string::npos)
    fw::fuzz::Fail();
  if (tic.area.empty() || !tic.crc) fw::fuzz::Fail();
  CheckText(tic.area);
  CheckText(tic.file);
  CheckText(tic.origin);
  CheckText(tic.from);
  if (tic.desc) CheckText(*tic.desc);
  if (tic.ldesc.size() > kTicLinesMax || tic.replaces.size() > kTicReplacesMax) fw::fuzz::Fail();
  for (const std::string& l : tic.ldesc) CheckText(l);
  for (const std::string& r : tic.replaces) {
    CheckText(r);
    if (r.size() > 12 || r.find_first_of("/\\\\:") != std::string::npos) fw::fuzz::Fail();
  }
  for (const std::string& n : tic.notes) CheckText(n);
  return 0;
}
