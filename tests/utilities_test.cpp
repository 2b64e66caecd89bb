// Path checks and normalisation, and the background colour parser.
#include "utilities.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace tessellor {
namespace {

namespace fs = std::filesystem;

// The check looks at the last character alone and knows just "/" as a separator, so "./out/" and
// "/" come back unchanged.
TEST(FormatPath, AppendsOneForwardSlashUnlessPresentOrEmpty) {
  EXPECT_EQ(FormatPath("./out"), "./out/");
  EXPECT_EQ(FormatPath("./out/"), "./out/");
  // A trailing backslash is an ordinary character here, so the slash still goes after it.
  EXPECT_EQ(FormatPath("out\\"), "out\\/");
  EXPECT_EQ(FormatPath("/"), "/");
  // An empty path must stay empty: with a slash added it would name the root directory.
  EXPECT_EQ(FormatPath(""), "");
}

TEST(ValidathPath, AcceptsExistingOrCreatableLocationsAndLeavesNothingBehind) {
  // The process id keeps test processes running side by side apart; the removal below clears what
  // an earlier process with the same id may have left.
  fs::path dir = fs::temp_directory_path() / ("tessellor-path-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string base = dir.string();
  std::ofstream(base + "/file") << "keep";

  EXPECT_TRUE(ValidathPath(base));            // an existing directory
  EXPECT_TRUE(ValidathPath(base + "/file"));  // an existing file passes too
  // Four bytes are the length of "keep": probing an existing file must not truncate it.
  EXPECT_EQ(fs::file_size(base + "/file"), 4u);
  EXPECT_TRUE(ValidathPath(base + "/new"));  // creatable: probed and removed
  EXPECT_FALSE(fs::exists(base + "/new"));
  // A single missing last component is creatable, a missing parent is not.
  EXPECT_FALSE(ValidathPath(base + "/missing/new"));
  EXPECT_FALSE(ValidathPath(base + "/file/new"));
  EXPECT_FALSE(ValidathPath(""));
  fs::remove_all(dir);
}

TEST(ParseHexColor, ReadsThreeAndSixDigitForms) {
  struct Case {
    std::string text;
    Rgba color;
  };
  // In the short form each digit is doubled: "#f80" reads as ff, 88, 00, which is 255, 136, 0.
  // Alpha is 255 in both forms.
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
    // This compares pointers, so a failure has to return the shared error object itself, not
    // another one with the same text.
    EXPECT_EQ(ParseHexColor(text).error, errInvalidFormat) << text;
  }
  // A missing "#" or a wrong length gives opaque black.
  EXPECT_EQ(ParseHexColor("fff0").color, (Rgba{0, 0, 0, 255}));
  EXPECT_EQ(ParseHexColor("#12345").color, (Rgba{0, 0, 0, 255}));
}

}  // namespace
}  // namespace tessellor
