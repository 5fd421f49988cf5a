// The description member of an archive: which member is taken, what is
// refused (nested, "..", absolute, over the cap, encrypted, damaged), and
// the external tool behind the ZIP methods libarchive does not read.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "admin/archive.h"
#include "base/coding.h"
#include "base/checksum.h"
#include "tests/support/testutil.h"

namespace fw::admin {
namespace {

using fw::test::FileExists;
using fw::test::ReadFileBytes;
using fw::test::ScopedEnv;
using fw::test::TempDir;
using fw::test::WriteFileBytes;
using Members = std::vector<std::pair<std::string, std::string>>;

// A one-member ZIP stored by hand, with the method number given: 0 stored,
// 1 shrunk, 6 imploded (which libarchive does not read).
std::string HandMadeZip(const std::string& name, const std::string& data, uint16_t method) {
  // The checksum covers `data` as it stands, and `data` is copied in unpacked whatever `method`
  // says. Header and contents therefore agree for method 0 alone; with 6 the entry only claims to
  // be imploded.
  const uint32_t crc = Crc32(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  // ZIP fields are little-endian, so the low byte goes first: 0x2821 is appended as 21 28.
  auto u16 = [](std::string& s, uint16_t v) {
    s += char(v & 0xFF);
    s += char(v >> 8);
  };
  auto u32 = [&](std::string& s, uint32_t v) {
    u16(s, uint16_t(v & 0xFFFF));
    u16(s, uint16_t(v >> 16));
  };
  std::string local = "PK\x03\x04";
  u16(local, 10);
  u16(local, 0);
  u16(local, method);
  u16(local, 0);
  u16(local, 0x2821);
  u32(local, crc);
  // Compressed size, then uncompressed size. They are equal because nothing is packed.
  u32(local, uint32_t(data.size()));
  u32(local, uint32_t(data.size()));
  u16(local, uint16_t(name.size()));
  u16(local, 0);
  local += name + data;
  std::string central = "PK\x01\x02";
  u16(central, 20);
  u16(central, 10);
  u16(central, 0);
  u16(central, method);
  u16(central, 0);
  u16(central, 0x2821);
  u32(central, crc);
  u32(central, uint32_t(data.size()));
  u32(central, uint32_t(data.size()));
  u16(central, uint16_t(name.size()));
  // Extra length, comment length, disk number and internal attributes, all unused here.
  for (int i = 0; i < 4; ++i) u16(central, 0);
  u32(central, 0);
  // Offset of the local header: 0, because the one entry starts the file.
  u32(central, 0);
  central += name;
  std::string end = "PK\x05\x06";
  u16(end, 0);
  u16(end, 0);
  // Entries on this disk, then entries in all.
  u16(end, 1);
  u16(end, 1);
  // Size and offset of the central directory, which starts right where the local entry ends. For
  // FILE_ID.DIZ holding "stored", local is 30 + 11 + 6 = 47 bytes and central 46 + 11 = 57, so
  // these fields are 57 and 47; the 22 bytes of the end record bring the file to 126.
  u32(end, uint32_t(central.size()));
  u32(end, uint32_t(local.size()));
  u16(end, 0);
  return local + central + end;
}

// GoogleTest builds a new fixture object for each test, so no test finds files that another one
// left in `dir`.
class Archives : public ::testing::Test {
 protected:
  std::string Put(const std::string& name, const std::string& bytes) {
    std::string path = dir / name;
    WriteFileBytes(path, bytes);
    return path;
  }
  // Both formats go under the name TEST.ARC, so the extension gives no hint of which one it is.
  // The check on MakeArchive is an EXPECT because a fatal ASSERT cannot be used in a function that
  // returns a value.
  ArchiveDescription Read(const std::string& format, const Members& members) {
    std::string bytes = MakeArchive(format, members);
    EXPECT_FALSE(bytes.empty());
    return ReadArchiveDescription(Put("TEST.ARC", bytes));
  }
  TempDir dir;
};

TEST_F(Archives, TheTopLevelDescriptionMemberIsTaken) {
  // `member` is the name as the archive spells it, with its case and any leading "./" kept. In the
  // precedence rows the preferred member is stored last, so taking the first match in archive
  // order would fail them; order decides only between two names that differ in case.
  const struct {
    const char* what;
    const char* format;
    Members members;
    ArchiveDescription::Outcome outcome;
    std::string member, text;
  } cases[] = {
      {"upper case", "zip", {{"GAME.EXE", "MZ"}, {"FILE_ID.DIZ", "Game"}},
       ArchiveDescription::kFound, "FILE_ID.DIZ", "Game"},
      {"lower case", "zip", {{"file_id.diz", "lower"}}, ArchiveDescription::kFound, "file_id.diz", "lower"},
      {"7z", "7zip", {{"File_Id.Diz", "seven"}}, ArchiveDescription::kFound, "File_Id.Diz", "seven"},
      {"DIZ before SDI before ANS", "zip",
       {{"FILE_ID.ANS", "ans"}, {"DESC.SDI", "sdi"}, {"FILE_ID.DIZ", "diz"}},
       ArchiveDescription::kFound, "FILE_ID.DIZ", "diz"},
      {"SDI before ANS", "zip", {{"FILE_ID.ANS", "ans"}, {"DESC.SDI", "sdi"}},
       ArchiveDescription::kFound, "DESC.SDI", "sdi"},
      {"first of a name", "zip", {{"FILE_ID.DIZ", "one"}, {"file_id.diz", "two"}},
       ArchiveDescription::kFound, "FILE_ID.DIZ", "one"},
      {"./ is the top level", "zip", {{"./FILE_ID.DIZ", "dot"}}, ArchiveDescription::kFound,
       "./FILE_ID.DIZ", "dot"},
      {"nested only", "zip", {{"DOCS/FILE_ID.DIZ", "nested"}, {"DOCS\\FILE_ID.DIZ", "dos"}},
       ArchiveDescription::kNoMember, "", ""},
      {"dot-dot and absolute", "zip", {{"../FILE_ID.DIZ", "escape"}, {"/FILE_ID.DIZ", "root"}},
       ArchiveDescription::kNoMember, "", ""},
      {"no member", "zip", {{"README.TXT", "text"}}, ArchiveDescription::kNoMember, "", ""},
  };
  for (const auto& c : cases) {
    ArchiveDescription d = Read(c.format, c.members);
    EXPECT_EQ(d.outcome, c.outcome) << c.what << ": " << d.reason;
    EXPECT_EQ(d.member, c.member) << c.what;
    EXPECT_EQ(d.text, c.text) << c.what;
  }
}

TEST_F(Archives, AnsMemberIsMarked) {
  ArchiveDescription d = Read("zip", {{"FILE_ID.ANS", "\x1B[1mx"}});
  ASSERT_EQ(d.outcome, ArchiveDescription::kFound);
  EXPECT_TRUE(d.ansi);
}

// Tests both sides of the limit: one byte over is refused, exactly kMemberCap bytes are still
// returned whole.
TEST_F(Archives, AMemberOverTheCapIsRefused) {
  // Compresses to almost nothing: the size, not the archive, is what counts.
  ArchiveDescription d = Read("zip", {{"FILE_ID.DIZ", std::string(kMemberCap + 1, 'x')}});
  EXPECT_EQ(d.outcome, ArchiveDescription::kUnreadable);
  EXPECT_NE(d.reason.find("larger than 64 KiB"), std::string::npos) << d.reason;
  d = Read("zip", {{"FILE_ID.DIZ", std::string(kMemberCap, 'x')}});
  EXPECT_EQ(d.outcome, ArchiveDescription::kFound);
  EXPECT_EQ(d.text.size(), kMemberCap);
}

TEST_F(Archives, DamagedAndPlainFiles) {
  // Two members put the central directory far behind byte 60, so both ZIP cuts below lose it. The
  // cut at 10 even ends inside the 30-byte local header.
  std::string zip = MakeArchive("zip", {{"FILE_ID.DIZ", std::string(5000, 'd') + "end"},
                                        {"GAME.EXE", std::string(20000, 'g')}});
  // A 7z file keeps the header that describes its members at the end, so half a file has lost it.
  std::string sevenZip = MakeArchive("7zip", {{"FILE_ID.DIZ", std::string(5000, 'd')}});
  const struct {
    const char* what;
    std::string bytes;
    ArchiveDescription::Outcome outcome;
  } cases[] = {
      {"truncated", zip.substr(0, 60), ArchiveDescription::kUnreadable},
      {"header only", zip.substr(0, 10), ArchiveDescription::kUnreadable},
      {"truncated 7z", sevenZip.substr(0, sevenZip.size() / 2), ArchiveDescription::kUnreadable},
      {"RAR signature only", std::string("Rar!\x1A\x07\x00") + std::string(30, '\x01'),
       ArchiveDescription::kUnreadable},
      {"plain text", "Just a text file.\r\n", ArchiveDescription::kNotArchive},
      {"empty file", "", ArchiveDescription::kNotArchive},
  };
  for (const auto& c : cases) {
    // Each row is written as CASE.ZIP, so plain text and an empty file must be told from an
    // archive by their contents, not by the extension.
    ArchiveDescription d = ReadArchiveDescription(Put("CASE.ZIP", c.bytes));
    EXPECT_EQ(d.outcome, c.outcome) << c.what << ": " << d.reason;
    if (c.outcome == ArchiveDescription::kUnreadable) {
      EXPECT_FALSE(d.reason.empty()) << c.what;
    }
  }
}

TEST_F(Archives, EncryptedMemberIsReported) {
  // GTEST_SKIP leaves the test at once, so a machine without zip reports a skip and not a failure.
  if (!FileExists("/usr/bin/zip")) GTEST_SKIP() << "zip is not installed";
  WriteFileBytes(dir / "FILE_ID.DIZ", "Secret game\r\n");
  // The password is given as an argument so that zip does not prompt for it. Running inside `dir`
  // lets the member be named without a folder, which keeps it at the top level.
  auto r = fw::test::RunProgram("/usr/bin/zip", {"-q", "-P", "pw", "ENC.ZIP", "FILE_ID.DIZ"}, {},
                                dir.path());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ArchiveDescription d = ReadArchiveDescription(dir / "ENC.ZIP");
  EXPECT_EQ(d.outcome, ArchiveDescription::kUnreadable);
  EXPECT_NE(d.reason.find("encrypted"), std::string::npos) << d.reason;
}

// What libarchive does not read goes to an external tool: here stand-ins
// that record their arguments, for an archive in a folder whose name a
// shell would expand.
TEST_F(Archives, OldMethodsAndArjGoToTheToolsWithoutAShell) {
  const std::string tools = dir / "tools";
  mkdir(tools.c_str(), 0755);
  const std::string log = dir / "args.log";
  const std::string odd = dir / "x $(touch PWNED) ;y";
  mkdir(odd.c_str(), 0755);
  // `args` is the exact argument list, one per line. unzip must be given the member name in the
  // archive's own spelling, lower case here; the ARJ bytes hold no name, so there the fixed
  // FILE_ID.DIZ is expected.
  const struct {
    const char* tool;
    std::string file, bytes, args;
  } cases[] = {
      {"unzip", "OLD.ZIP", HandMadeZip("file_id.diz", "imploded bytes", 6),
       "-p\n-C\n" + odd + "/OLD.ZIP\nfile_id.diz\n"},
      {"arj", "OLD.ARJ", std::string("\x60\xEA") + std::string(40, '\x01'),
       "p\n-y\n" + odd + "/OLD.ARJ\nFILE_ID.DIZ\n"},
  };
  for (const auto& c : cases) {
    const std::string tool = tools + "/" + c.tool;
    // "$@" keeps each argument whole, so a path split at its spaces would show up as extra lines
    // in the log. The log is overwritten by each run and holds the latest call only.
    WriteFileBytes(tool, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + log +
                             "'\nprintf 'From the tool\\r\\n'\n");
    chmod(tool.c_str(), 0755);
    WriteFileBytes(odd + "/" + c.file, c.bytes);
    {
      ScopedEnv env("PATH", (tools + ":/usr/bin:/bin").c_str());
      ArchiveDescription d = ReadArchiveDescription(odd + "/" + c.file);
      ASSERT_EQ(d.outcome, ArchiveDescription::kFound) << c.tool << ": " << d.reason;
      EXPECT_EQ(d.via, c.tool);
      EXPECT_EQ(d.text, "From the tool\r\n");
      EXPECT_EQ(ReadFileBytes(log), c.args) << c.tool;
      EXPECT_FALSE(FileExists(dir / "PWNED"));
      EXPECT_FALSE(FileExists(odd + "/PWNED"));
    }
    {
      ScopedEnv env("PATH", tools.c_str());
      std::remove(tool.c_str());
      ArchiveDescription d = ReadArchiveDescription(odd + "/" + c.file);
      EXPECT_EQ(d.outcome, ArchiveDescription::kUnreadable);
      EXPECT_EQ(d.reason, std::string("needs ") + c.tool + ", which is not installed");
    }
  }
}

// A tool that writes without end is stopped at the cap.
TEST_F(Archives, AToolsOutputIsCapped) {
  const std::string tools = dir / "tools";
  mkdir(tools.c_str(), 0755);
  // `exec` turns the shell into cat, so the process that was started is the one that writes, with
  // no child behind it. The output has no end: a reader that waited for it would hang this test.
  WriteFileBytes(tools + "/unzip", "#!/bin/sh\nexec cat /dev/zero\n");
  chmod((tools + "/unzip").c_str(), 0755);
  // The header declares a single byte, so the cap has to be applied to what the tool writes and
  // not to the declared size.
  const std::string path = Put("OLD.ZIP", HandMadeZip("FILE_ID.DIZ", "x", 6));
  // The system folders stay on the PATH because the script needs to find cat.
  ScopedEnv env("PATH", (tools + ":/usr/bin:/bin").c_str());
  ArchiveDescription d = ReadArchiveDescription(path);
  EXPECT_EQ(d.outcome, ArchiveDescription::kUnreadable);
  EXPECT_EQ(d.reason, "FILE_ID.DIZ is larger than 64 KiB");
}

// Shows that the layout from HandMadeZip is readable in itself, so in the tool tests it is the
// method number that sends the archive to unzip. The empty `via` tells that no tool was used.
TEST_F(Archives, AStoredHandMadeZipIsReadByTheLibrary) {
  ArchiveDescription d =
      ReadArchiveDescription(Put("STORED.ZIP", HandMadeZip("FILE_ID.DIZ", "stored", 0)));
  ASSERT_EQ(d.outcome, ArchiveDescription::kFound) << d.reason;
  EXPECT_EQ(d.text, "stored");
  EXPECT_TRUE(d.via.empty());
}

}  // namespace
}  // namespace fw::admin
