// The intent of a move: read back only when whole.
#include <gtest/gtest.h>

#include "admin/move.h"

namespace fw::admin {
namespace {

MoveIntent Sample() {
  MoveIntent m;
  m.source = "UPLOADS";
  m.target = "GAMES";
  m.name = "NEW.ZIP";
  m.hostFile = "new.zip";
  m.entry.assign(256, 0);
  for (size_t i = 0; i < m.entry.size(); ++i) m.entry[i] = uint8_t(i * 7);
  m.longLines = {"First line", std::string("\x01\x0d\xff", 3), ""};
  return m;
}

TEST(MoveIntent, RoundTripsEveryByte) {
  const MoveIntent m = Sample();
  MoveIntent back;
  ASSERT_TRUE(DecodeMoveIntent(EncodeMoveIntent(m), back));
  EXPECT_EQ(back.source, m.source);
  EXPECT_EQ(back.target, m.target);
  EXPECT_EQ(back.name, m.name);
  EXPECT_EQ(back.hostFile, m.hostFile);
  EXPECT_EQ(back.entry, m.entry);
  EXPECT_EQ(back.longLines, m.longLines);
}

// An intent cut short by a kill while it was written, or damaged, is
// never taken for one.
TEST(MoveIntent, AnythingButAWholeIntentIsRefused) {
  const std::string whole = EncodeMoveIntent(Sample());
  MoveIntent back;
  for (size_t n = 0; n < whole.size(); ++n)
    EXPECT_FALSE(DecodeMoveIntent(whole.substr(0, n), back)) << "cut at " << n;
  for (size_t at = 0; at < whole.size(); at += 7) {
    std::string bad = whole;
    bad[at] = char(bad[at] ^ 0x20);
    EXPECT_FALSE(DecodeMoveIntent(bad, back)) << "changed at " << at;
  }
  // A file name with a folder in it is never a name in a files folder.
  for (const char* name : {"../x", "a/b", "..", "."}) {
    MoveIntent m = Sample();
    m.hostFile = name;
    EXPECT_FALSE(DecodeMoveIntent(EncodeMoveIntent(m), back)) << name;
  }
  MoveIntent shortEntry = Sample();
  shortEntry.entry.resize(255);
  EXPECT_FALSE(DecodeMoveIntent(EncodeMoveIntent(shortEntry), back));
}

}  // namespace
}  // namespace fw::admin
