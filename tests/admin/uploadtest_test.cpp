// The pieces of the upload checks and the disk findings that need no
// installation: the scanner command's split, the names that can never be
// entries, and the full read of an archive.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <archive.h>
#include <archive_entry.h>

#include <random>

#include "admin/archive.h"
#include "admin/diskcheck.h"
#include "admin/uploadtest.h"
#include "tests/support/testutil.h"

namespace fw::admin {
namespace {

using fw::test::ScopedEnv;
using fw::test::TempDir;
using fw::test::WriteFileBytes;

std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string data;
  for (size_t i = 0; i < n; ++i) data += char(rng());
  return data;
}

la_ssize_t Append(struct archive*, void* out, const void* bytes, size_t n) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(bytes), n);
  return la_ssize_t(n);
}

// The bytes of an archive of `format` in `filter` holding a description
// and 20,000 random bytes, without padding after the compressed stream
// (as a compressing tar writes it).
std::string ArchiveBytes(const std::string& format, const std::string& filter) {
  std::string out;
  struct archive* a = archive_write_new();
  bool ok = archive_write_set_format_by_name(a, format.c_str()) == ARCHIVE_OK &&
            (filter.empty() || archive_write_add_filter_by_name(a, filter.c_str()) == ARCHIVE_OK) &&
            archive_write_set_bytes_in_last_block(a, 1) == ARCHIVE_OK &&
            archive_write_open2(a, &out, nullptr, Append, nullptr, nullptr) == ARCHIVE_OK;
  const std::pair<std::string, std::string> members[] = {{"FILE_ID.DIZ", "x\r\n"},
                                                         {"DATA.BIN", RandomBytes(20000, 5)}};
  for (const auto& [name, bytes] : members) {
    if (!ok) break;
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_size(e, la_int64_t(bytes.size()));
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    ok = archive_write_header(a, e) == ARCHIVE_OK &&
         archive_write_data(a, bytes.data(), bytes.size()) == la_ssize_t(bytes.size());
    archive_entry_free(e);
  }
  if (archive_write_close(a) != ARCHIVE_OK) ok = false;
  archive_write_free(a);
  return ok ? out : std::string();
}

// Cut in the middle of the member data where it is stored as it is (an
// ISO image is mostly padding), else half-way.
std::string CutOff(const std::string& bytes) {
  const size_t at = bytes.find(RandomBytes(20000, 5).substr(0, 64));
  return bytes.substr(0, at != std::string::npos ? at + 10000 : bytes.size() / 2);
}

// Checks three independent functions from tables: SplitScanCommand and NameProblem work on strings
// alone, while TestArchive reads files the test writes into a temporary folder. NameProblem and
// TestArchive answer with a reason, and an empty string means that nothing is wrong.
// SplitScanCommand returns false and sets an error instead.
TEST(ScanCommand, SplitsOnBlanksWithQuotes) {
  struct Case {
    std::string text;
    bool ok;
    // Quotes can make an empty argument, so "scan ''" has two words, but the program name itself
    // may not be empty.
    std::vector<std::string> argv;
  } cases[] = {
      {"clamscan --no-summary", true, {"clamscan", "--no-summary"}},
      {"  scan   -q\t-x ", true, {"scan", "-q", "-x"}},
      {"'/opt/my scanner/scan' --db \"a b\"", true, {"/opt/my scanner/scan", "--db", "a b"}},
      {"scan ''", true, {"scan", ""}},
      {"scan 'open", false, {}},
      {"   ", false, {}},
      {"'' -x", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> argv;
    std::string error;
    EXPECT_EQ(SplitScanCommand(c.text, argv, error), c.ok) << error;
    if (c.ok) {
      EXPECT_EQ(argv, c.argv);
    } else {
      EXPECT_FALSE(error.empty());
    }
  }
}

// Names come in as UTF-8 and there are two separate refusals: É exists in code page 437 and fails
// only the 8.3 rule, while the euro sign and a stray 0xFF cannot be converted at all. Lower case
// is accepted.
TEST(DiskFindings, NamesThatCanNeverBeEntries) {
  struct Case {
    std::string name;
    std::string problem;
  } cases[] = {
      {"GAME.ZIP", ""},
      {"readme.txt", ""},
      {"A-B_C$.Z", ""},
      {"My Long Game.zip", "not an 8.3 name"},
      {"LONGERNAME.ZIP", "not an 8.3 name"},
      {"A.TOOLONG", "not an 8.3 name"},
      {"TWO.DOTS.Z", "not an 8.3 name"},
      {"PLUS+.ZIP", "not an 8.3 name"},
      {"CAF\xC3\x89.ZIP", "not an 8.3 name"},               // É is in code page 437
      {"\xE2\x82\xAC.ZIP", "not representable in code page 437"},  // the euro sign is not
      {"BAD\xFF.ZIP", "not representable in code page 437"},      // not UTF-8 at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NameProblem(c.name), c.problem);
  }
}

TEST(ArchiveTest, ReadsEveryMemberToItsEnd) {
  TempDir dir;
  // The fixed seed gives the same bytes on every run.
  std::mt19937 rng(3);
  std::string data;
  for (int i = 0; i < 20000; ++i) data += char(rng());
  const std::string zip = MakeArchive("zip", {{"FILE_ID.DIZ", "x\r\n"}, {"DATA.BIN", data}});
  const std::string seven = MakeArchive("7zip", {{"DATA.BIN", data}});
  ASSERT_FALSE(zip.empty());
  std::string crc = zip;
  // Flips one bit inside DATA.BIN and leaves the archive's structure whole, so only the checksum
  // can tell. The 16 bytes searched for must stand unpacked in the archive, or find has no
  // position to give.
  crc[crc.find(data.substr(10000, 16))] ^= 1;
  struct Case {
    const char* name;
    std::string bytes;
    const char* failure;  // part of the reason; "" = passes
  } cases[] = {
      {"GOOD.ZIP", zip, ""},
      {"GOOD.7Z", seven, ""},
      {"CUT.ZIP", zip.substr(0, 100), "damaged"},
      {"HALF.ZIP", zip.substr(0, zip.size() / 2), "damaged"},
      {"CRC.ZIP", crc, "CRC"},
      {"CUT.7Z", seven.substr(0, seven.size() / 2), "archive"},
      {"TEXT.ZIP", "only text", "named as an archive"},
      {"NOTES.TXT", "only text", ""},
      {"EMPTY.TXT", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.path() + "/" + c.name;
    WriteFileBytes(path, c.bytes);
    const std::string why = TestArchive(path);
    if (*c.failure == 0) {
      EXPECT_EQ(why, "");
    } else {
      EXPECT_NE(why.find(c.failure), std::string::npos) << why;
    }
  }
  EXPECT_EQ(TestArchive(dir.path() + "/MISSING.ZIP"), "the file cannot be read");
}

// Every format import reads is read through, whole and cut off: known by
// its signature (a tar's is 257 bytes in, an ISO image's 32 KiB in), so a
// name that says nothing does not let a damaged one pass.
TEST(ArchiveTest, EveryFormatImportReadsIsTested) {
  TempDir dir;
  struct Case {
    const char* name;  // the good one's; the cut one is named CUT-<name>
    const char* format;
    const char* filter;
  } cases[] = {
      {"GOOD.TAR", "ustar", ""},      {"OLD.TAR", "v7tar", ""},     {"PAX.TAR", "pax", ""},
      {"GOOD.TGZ", "ustar", "gzip"},  {"GOOD.TBZ", "ustar", "bzip2"}, {"GOOD.TXZ", "ustar", "xz"},
      {"GOOD.TLZ", "ustar", "lzip"},  {"LZMA.TAR", "ustar", "lzma"}, {"ZSTD.TAR", "ustar", "zstd"},
      {"GOOD.TAZ", "ustar", "compress"}, {"GOOD.UUE", "ustar", "uuencode"},
      {"ODC.CPI", "cpio", ""},        {"NEWC.CPI", "newc", ""},     {"GOOD.ISO", "iso9660", ""},
      {"GOOD.ZIP", "zip", ""},        {"GOOD.7Z", "7zip", ""},
      // Named as nothing in particular: the bytes decide.
      {"TARBALL.BIN", "ustar", "bzip2"}, {"TAPE.DAT", "ustar", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string good = ArchiveBytes(c.format, c.filter);
    ASSERT_FALSE(good.empty()) << "cannot make " << c.format << " " << c.filter;
    WriteFileBytes(dir / c.name, good);
    EXPECT_EQ(TestArchive(dir / c.name), "");
    const std::string cut = dir / (std::string("CUT-") + c.name);
    WriteFileBytes(cut, CutOff(good));
    EXPECT_NE(TestArchive(cut), "") << "a cut-off " << c.name << " passed";
  }
  // Cut before its signature: named as an archive, it fails all the same.
  for (const char* name : {"SHORT.TAR", "SHORT.TBZ", "SHORT.TXZ", "SHORT.ISO"}) {
    WriteFileBytes(dir / name, ArchiveBytes("ustar", "").substr(0, 200));
    EXPECT_EQ(TestArchive(dir / name), "named as an archive, but it is not one that can be read")
        << name;
  }
  // Text that merely starts like a weak signature is not an archive.
  for (const std::string& text : {std::string("begin the day\n"), std::string("BZh? Bolzano\n"),
                                  std::string("]\0\0\x03\x01 not lzma, 13 bytes or more", 32)}) {
    WriteFileBytes(dir / "NOTES.TXT", text);
    EXPECT_EQ(TestArchive(dir / "NOTES.TXT"), "") << text;
  }
}

// 64 MiB of zeros in a tar.bz2 of a few hundred bytes: the read stops at
// the bound of data (lowered here from its 4 GiB so the bomb stays small).
TEST(ArchiveTest, ABzip2BombStopsAtTheDataBound) {
  TempDir dir;
  ResetUploadTests();
  UploadTests().maxBytes = int64_t(16) << 20;
  for (const char* filter : {"bzip2", "xz", "gzip"}) {
    SCOPED_TRACE(filter);
    const std::string path = dir / "BOMB.BIN";
    ASSERT_TRUE(WriteArchiveFile(path, "ustar", filter, {{"FILE_ID.DIZ", "x"}}, "ZEROS.BIN",
                                 int64_t(64) << 20));
    struct stat st = {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_LT(st.st_size, 1 << 20);
    EXPECT_EQ(TestArchive(path), "more than 16 MiB of data");
  }
  ResetUploadTests();
}

// ARJ, which import reads with arj, and a ZIP member in a method only
// unzip reads (Implode here): tested by that tool (a stand-in on PATH that
// passes an archive whose name has GOOD in it); without the tool the
// archive cannot pass.
TEST(ArchiveTest, WhatOnlyAToolReadsIsTestedWithIt) {
  TempDir dir;
  const std::string bin = dir / "bin";
  ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
  const std::string arj = std::string("\x60\xEA") + "arj archive";
  std::string imploded = MakeArchive("zip", {{"FILE_ID.DIZ", "x\r\n"}, {"DATA.BIN", RandomBytes(3000, 7)}});
  ASSERT_FALSE(imploded.empty());
  imploded[8] = 6;  // the local header's method, and the central directory's
  for (size_t at = 0; (at = imploded.find("PK\x01\x02", at)) != std::string::npos; at += 4)
    imploded[at + 10] = 6;
  for (const char* name : {"GOOD.ARJ", "BAD.ARJ"}) WriteFileBytes(dir / name, arj);
  for (const char* name : {"GOODOLD.ZIP", "BADOLD.ZIP"}) WriteFileBytes(dir / name, imploded);
  {
    ScopedEnv path("PATH", bin.c_str());
    EXPECT_EQ(TestArchive(dir / "GOOD.ARJ"), "an ARJ archive, and arj (needed to test it) is not installed");
    EXPECT_EQ(TestArchive(dir / "GOODOLD.ZIP"),
              "a ZIP in a method only unzip reads, and unzip (needed to test it) is not installed");
  }
  for (const char* tool : {"arj", "unzip"}) {
    const std::string path = bin + "/" + tool;
    WriteFileBytes(path, std::string("#!/bin/sh\n[ \"$1\" = ") + (tool == std::string("arj") ? "t" : "-tqq") +
                             " ] || exit 9\nfor last; do :; done\n"
                             "case \"$(basename \"$last\")\" in GOOD*) exit 0;; esac\nexit 3\n");
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
  }
  ScopedEnv path("PATH", (bin + ":/usr/bin:/bin").c_str());
  EXPECT_EQ(TestArchive(dir / "GOOD.ARJ"), "");
  EXPECT_EQ(TestArchive(dir / "BAD.ARJ"), "damaged archive: arj t ended with code 3");
  EXPECT_EQ(TestArchive(dir / "GOODOLD.ZIP"), "");
  EXPECT_EQ(TestArchive(dir / "BADOLD.ZIP"), "damaged archive: unzip -tqq ended with code 3");
}

}  // namespace
}  // namespace fw::admin
