// Path checks and normalisation, and the background colour parser.
#include "base/utilities.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "support/workspace.hpp"

namespace tessellor {
namespace {

namespace fs = std::filesystem;

TEST(FormatPath, AppendsOneForwardSlashUnlessPresentOrEmpty) {
  EXPECT_EQ(FormatPath("./out"), "./out/");
  EXPECT_EQ(FormatPath("./out/"), "./out/");
  EXPECT_EQ(FormatPath("out\\"), "out\\/");
  EXPECT_EQ(FormatPath("/"), "/");
  EXPECT_EQ(FormatPath(""), "");
}

TEST(ValidathPath, AcceptsExistingOrCreatableLocationsAndLeavesNothingBehind) {
  const test_support::TempDir temp("tessellor-path");
  const fs::path dir = temp.path();
  fs::create_directories(dir);
  const std::string base = dir.string();
  std::ofstream(base + "/file") << "keep";

  EXPECT_TRUE(ValidathPath(base));            // an existing directory
  EXPECT_TRUE(ValidathPath(base + "/file"));  // an existing file passes too
  EXPECT_EQ(fs::file_size(base + "/file"), 4u);
  EXPECT_TRUE(ValidathPath(base + "/new"));  // creatable: probed and removed
  EXPECT_FALSE(fs::exists(base + "/new"));
  EXPECT_FALSE(ValidathPath(base + "/missing/new"));
  EXPECT_FALSE(ValidathPath(base + "/file/new"));
  EXPECT_FALSE(ValidathPath(""));
}

// A symbolic link whose target is missing cannot hold the output tree (no folder can be
// made through it), so it fails; the probe must neither land at the target nor remove
// the link. A link to an existing folder passes like the folder.
TEST(ValidathPath, LeavesSymbolicLinksAndTheirTargetsAlone) {
  const test_support::TempDir temp("tessellor-link");
  const fs::path dir = temp.path();
  fs::create_directories(dir / "elsewhere");
  const std::string base = dir.string();
  fs::create_symlink(base + "/elsewhere/run1", base + "/out");  // target's folder exists
  fs::create_symlink(base + "/missing/run1", base + "/lost");   // target's folder missing
  fs::create_directory_symlink(base + "/elsewhere", base + "/good");

  EXPECT_FALSE(ValidathPath(base + "/out"));
  EXPECT_FALSE(ValidathPath(base + "/lost"));
  EXPECT_TRUE(ValidathPath(base + "/good"));
  for (const char* link : {"/out", "/lost", "/good"}) {
    EXPECT_TRUE(fs::is_symlink(base + link)) << link;
  }
  EXPECT_EQ(fs::read_symlink(base + "/out"), base + "/elsewhere/run1");
  EXPECT_TRUE(fs::is_empty(base + "/elsewhere"));
  EXPECT_FALSE(fs::exists(base + "/missing"));
}

// A NUL byte would end the path early when handed to the system: "file\0/x" would name
// the existing file. Such a path fails every call, as an unusable one, with EINVAL.
TEST(PathCalls, RefuseATextHoldingANulByte) {
  const test_support::TempDir temp("tessellor-nul");
  const fs::path dir = temp.path();
  fs::create_directories(dir / "sub");
  const std::string base = dir.string();
  std::ofstream(base + "/file") << "keep";
  const std::string through_nul = base + "/file" + std::string(1, '\0') + "/x";
  const std::string dir_nul = base + "/sub" + std::string(1, '\0');

  EXPECT_FALSE(ValidathPath(through_nul));
  EXPECT_FALSE(ValidathPath(base + std::string(1, '\0')));
  errno = 0;
  EXPECT_EQ(OpenPath(through_nul, O_WRONLY | O_TRUNC), -1);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(OpenDirectory(dir_nul), nullptr);
  EXPECT_EQ(errno, EINVAL);
  struct stat status {};
  errno = 0;
  EXPECT_EQ(StatPath(dir_nul, status), -1);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(LstatPath(dir_nul, status), -1);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(MakeDirectory(base + "/new" + std::string(1, '\0') + "x", 0777), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(fs::file_size(base + "/file"), 4u);
  EXPECT_FALSE(fs::exists(base + "/new"));

  const int fd = OpenPath(base + "/file", O_RDONLY);  // a plain path goes through
  EXPECT_GE(fd, 0);
  if (fd >= 0) ::close(fd);
}

TEST(ParseHexColor, ReadsThreeAndSixDigitForms) {
  struct Case {
    std::string text;
    Rgba color;
  };
  for (const Case& c : std::vector<Case>{
           {"#f80", {255, 136, 0, 255}},
           {"#FFF", {255, 255, 255, 255}},
           {"#000", {0, 0, 0, 255}},
           {"#f2d3a2", {0xf2, 0xd3, 0xa2, 255}},
           {"#A0b1C2", {0xa0, 0xb1, 0xc2, 255}},
       }) {
    ParsedColor parsed = ParseHexColor(c.text);
    EXPECT_EQ(parsed.error, nullptr) << c.text;
    EXPECT_EQ(parsed.color, c.color) << c.text;
  }
}

TEST(ParseHexColor, EveryFailureIsTheOneErrorValue) {
  EXPECT_EQ(std::string(errInvalidFormat->text),
            "invalid background color provided!!! please add like `#f2d3a2`");
  for (std::string_view text :
       {"f2d3a2", "#", "#ff", "#ffff", "#f2d3a2ff", "#g00", "#12345z", " #fff", "#ff f", ""}) {
    EXPECT_EQ(ParseHexColor(text).error, errInvalidFormat) << text;
  }
  // A missing "#" or a wrong length gives opaque black.
  EXPECT_EQ(ParseHexColor("fff0").color, (Rgba{0, 0, 0, 255}));
  EXPECT_EQ(ParseHexColor("#12345").color, (Rgba{0, 0, 0, 255}));
}

}  // namespace
}  // namespace tessellor
