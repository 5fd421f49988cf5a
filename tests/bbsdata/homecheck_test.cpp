// Stored paths that lead into another installation, and home paths that do
// not fit their field.
#include "bbsdata/homecheck.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "host/console.h"
#include "host/resolvedpath.h"
#include "tests/support/testutil.h"

namespace fw::test {
namespace {

namespace fs = std::filesystem;

TEST(HomePathFitsTest, CountsTheClosingSeparator) {
  const struct {
    std::string home;
    bool fits;
  } cases[] = {
      {"", true},
      {std::string(59, 'h'), true},
      {std::string(60, 'h'), false},  // its separator would be the 61st character
      {std::string(59, 'h') + "/", true},
      {std::string(59, 'h') + "\\", true},
      {std::string(59, 'h') + ":", true},
      {std::string(61, 'h') + "/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(HomePathFits(c.home), c.fits) << c.home.size() << " " << c.home;
}

// home/ and other/ hold a CONFIG.VT2, plain/ none, home/nested/ one of its
// own; links lead to them.
class OtherInstallationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetConsole();
    ForgetResolvedPaths();
    for (const char* d : {"home/areas/GAMES", "other/areas/GAMES", "plain/areas", "home/nested/areas",
                          "lower/files", "mixed/files"})
      fs::create_directories(tmp_.path() + "/" + d);
    for (const char* f : {"home/CONFIG.VT2", "other/CONFIG.VT2", "home/nested/CONFIG.VT2", "lower/config.vt2",
                         "mixed/Config.Vt2"})
      WriteFileBytes(tmp_.path() + "/" + f, std::string(6858, '\0'));
    fs::create_directory_symlink(tmp_.path() + "/other", tmp_.path() + "/tolink");
    fs::create_directory_symlink(tmp_.path() + "/home", tmp_.path() + "/homelink");
  }
  void TearDown() override { ResetConsole(); }
  std::string P(const std::string& rel) const { return tmp_.path() + "/" + rel; }
  TempDir tmp_;
};

TEST_F(OtherInstallationTest, FindsTheInstallationAPathLeadsInto) {
  ScopedEnv drive("VTBBS_DRIVE_C", tmp_.path().c_str());
  ScopedEnv unmapped("VTBBS_DRIVE_Q", nullptr);
  const std::string home = P("home") + "/";
  const struct {
    std::string stored, home, other;
  } cases[] = {
      {P("home/areas/GAMES/"), home, ""},
      {P("home/areas/NOTYET/"), home, ""},  // a folder that is not there yet
      {P("plain/areas/"), home, ""},        // outside, but no installation
      {P("other/areas/GAMES/"), home, P("other")},
      {P("other/"), home, P("other")},
      {P("home/../other/areas/GAMES/"), home, P("other")},
      {P("tolink/areas/GAMES/"), home, P("other")},  // through a link
      {P("home/nested/areas/"), home, P("home/nested")},
      {P("lower/files/"), home, P("lower")},  // config.vt2 in lower case
      {P("mixed/files/"), home, ""},  // Config.Vt2: only the usual spellings are looked up
      {"C:\\OTHER\\AREAS\\GAMES\\", home, P("other")},
      {"c:\\home\\areas\\games\\", home, ""},
      {"Q:\\OTHER\\AREAS\\", home, ""},  // a drive that is not mapped
      {P("home/areas/GAMES/"), P("homelink"), ""},  // the home reached through a link
      {P("homelink/areas/GAMES/"), home, ""},
      {P("home/areas/GAMES/"), "C:\\HOME\\", ""},  // a DOS home
      {P("other/areas/GAMES/"), "C:\\HOME", P("other")},
      {"", home, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OtherInstallationOf(c.stored, c.home), c.other) << c.stored << " from " << c.home;
  }
  // Relative paths are the current directory's, as the run opens them; an
  // empty home is the current directory.
  ScopedCwd here(P("home"));
  EXPECT_EQ(OtherInstallationOf("areas/GAMES/", ""), "");
  EXPECT_EQ(OtherInstallationOf("../other/areas/", ""), P("other"));
  EXPECT_EQ(OtherInstallationOf("nested/areas/", ""), P("home/nested"));
}

TEST_F(OtherInstallationTest, TheRefusalNamesThePathTheInstallationAndRelocate) {
  EXPECT_EQ(OtherInstallationRefusal("area GAMES's directory path", P("other/areas/GAMES/"), P("other"),
                                     P("homelink")),
            "area GAMES's directory path " + P("other/areas/GAMES/") + " leads into another installation, " +
                P("other") + "/ (it holds its own CONFIG.VT2), not into the home " + P("home") +
                "/; nothing there is changed. 'fwadmin relocate' points the stored paths inside the home");
}

}  // namespace
}  // namespace fw::test
