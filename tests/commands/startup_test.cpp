// The commands' start-up: ReadConfig's checks and messages, its fatal lines, the output
// tree and the run's start-up order.
#include "commands/startup.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/console.hpp"
#include "support/workspace.hpp"
#include "workspace/startup.hpp"

namespace tessellor::commands {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// ReadConfig runs in a fresh working directory; the messages it writes are compared
// without their timestamps.
class ReadConfigTest : public ::testing::Test {
 protected:
  // The old folder has to be noted before the change, or TearDown would have nowhere to return to.
  void SetUp() override {
    old_cwd_ = fs::current_path();
    dir_ = temp_.path();
    fs::current_path(dir_);
  }
  // Runs before the members are destroyed, so the process has left the temporary folder by the
  // time temp_ goes.
  void TearDown() override { fs::current_path(old_cwd_); }

  // Writes into the current folder, so it relies on SetUp having run. Each call replaces the
  // earlier file, which lets a test loop over several configurations, and binary mode keeps the
  // bytes exactly as given.
  static void WriteConfig(std::string_view text) {
    std::ofstream("config.json", std::ios::binary) << text;
  }

  // ReadConfig's lines with the timestamps checked and cut off.
  static std::vector<std::string> Read(Config& config) {
    ::testing::internal::CaptureStderr();
    // ReadConfig ends the process on a fatal fault, so this helper suits only configurations it
    // can recover from; the death tests call ReadConfig directly.
    config = ReadConfig();
    return test_support::StripTimestamps(::testing::internal::GetCapturedStderr());
  }

  test_support::TempDir temp_{"tessellor-config"};
  fs::path old_cwd_;
  fs::path dir_;
};

using test_support::icons::kLoading;
using test_support::icons::kSuccess;
using test_support::icons::kWarning;

// Each refused setting gives two lines, a warning and then the default taken, in the order
// delimiter, output folder, layers folder. The default layers folder is accepted although it
// doesn't exist here. The messages show the folders without the trailing slash that the stored
// values carry.
TEST_F(ReadConfigTest, EmptyObjectDefaultsEverythingWithItsMessages) {
  WriteConfig("{}");
  Config config;
  EXPECT_THAT(
      Read(config),
      ::testing::ElementsAre(
          kLoading + "reading ./config.json...", kWarning + "invalid delimitter detected",
          kLoading + "defaulting value to `^`...", kWarning + "invalid output-directory detected",
          kLoading + "defaulting value to ./out...", kWarning + "invalid layers-directory detected",
          kLoading + "defaulting value to ./layers...", kSuccess + "configuration done"));
  EXPECT_EQ(config.Delimitter, "^");
  EXPECT_EQ(config.OutputDirectory, "./out/");
  EXPECT_EQ(config.LayersDirectory, "./layers/");
  EXPECT_EQ(config.Artwork.CompressionLevel, 0);
  EXPECT_FALSE(config.Gif.Export);
  EXPECT_FALSE(config.Metadata.Export);
  EXPECT_TRUE(config.Layers.empty());
  EXPECT_FALSE(fs::exists("out"));  // the check of the default creates nothing
}

TEST_F(ReadConfigTest, KeepsValidSettingsSilently) {
  // The layers folder must exist before the read, or it would be reported and replaced by the
  // default.
  fs::create_directory("layers");
  fs::create_directory("out");
  WriteConfig(R"({"layers_directory": "./layers", "output_directory": "./out/",
                  "delimitter": "-", "artwork": {"compression_level": 3}})");
  Config config;
  EXPECT_THAT(Read(config), ::testing::ElementsAre(kLoading + "reading ./config.json...",
                                                   kSuccess + "configuration done"));
  EXPECT_EQ(config.Delimitter, "-");
  // A slash already there is not doubled, while "./layers" gains one.
  EXPECT_EQ(config.OutputDirectory, "./out/");
  EXPECT_EQ(config.LayersDirectory, "./layers/");
  EXPECT_EQ(config.Artwork.CompressionLevel, 3);
}

// Only an empty delimiter, a single "." and a single "," are refused; ".." passes, so the
// comparison is with the whole text and not with each character.
TEST_F(ReadConfigTest, ReplacesRefusedDelimitersOnly) {
  struct Case {
    std::string delimiter;
    std::string expected;
  };
  for (const Case& c : std::vector<Case>{
           {".", "^"}, {",", "^"}, {"", "^"}, {"-", "-"}, {"__", "__"}, {" ", " "}, {"..", ".."}}) {
    // Both folders are ".", which exists, so any warning can only come from the delimiter. The
    // delimiter is pasted into the JSON unescaped; a case with a quote or backslash would need
    // escaping first.
    WriteConfig(R"({"layers_directory": ".", "output_directory": ".", "delimitter": ")" +
                c.delimiter + "\"}");
    Config config;
    std::vector<std::string> lines = Read(config);
    EXPECT_EQ(config.Delimitter, c.expected) << c.delimiter;
    if (c.expected == c.delimiter) {
      // Two lines are the opening and closing messages alone; a replaced setting adds two more.
      EXPECT_EQ(lines.size(), 2u) << c.delimiter;
    } else {
      ASSERT_EQ(lines.size(), 4u) << c.delimiter;
      EXPECT_EQ(lines[1], kWarning + "invalid delimitter detected");
      EXPECT_EQ(lines[2], kLoading + "defaulting value to `^`...");
    }
  }
}

TEST_F(ReadConfigTest, CompressionLevelAboveThreeBecomesTwo) {
  // The values sit at the edges: 3 is the highest kept, 4 the first replaced, and 255 the highest
  // that can be read at all, since 256 is a fatal fault.
  for (int level : {0, 3, 4, 255}) {
    WriteConfig(R"({"layers_directory": ".", "output_directory": ".", "delimitter": "^",
                    "artwork": {"compression_level": )" +
                std::to_string(level) + "}}");
    Config config;
    std::vector<std::string> lines = Read(config);
    if (level <= 3) {
      EXPECT_EQ(config.Artwork.CompressionLevel, level);
      EXPECT_EQ(lines.size(), 2u);
    } else {
      // A level too high becomes 2, not the nearest allowed value 3, and not the 0 that an absent
      // setting gives.
      EXPECT_EQ(config.Artwork.CompressionLevel, 2);
      ASSERT_EQ(lines.size(), 4u);
      EXPECT_EQ(lines[1], kWarning + "invalid artwork-compression-level detected");
      EXPECT_EQ(lines[2], kLoading + "defaulting value to 2...");
    }
  }
}

TEST_F(ReadConfigTest, OutputDirectoryThatCanBeCreatedPassesAndLeavesNothingBehind) {
  // The folder is absent but its parent exists, which is enough for the setting to be kept.
  WriteConfig(R"({"layers_directory": ".", "output_directory": "./results", "delimitter": "^"})");
  Config config;
  EXPECT_EQ(Read(config).size(), 2u);
  EXPECT_EQ(config.OutputDirectory, "./results/");
  EXPECT_FALSE(fs::exists("results"));

  // Here the parent is absent too, so the setting is refused: only the last folder of the path may
  // be missing.
  WriteConfig(
      R"({"layers_directory": ".", "output_directory": "./missing/results", "delimitter": "^"})");
  std::vector<std::string> lines = Read(config);
  EXPECT_EQ(config.OutputDirectory, "./out/");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], kWarning + "invalid output-directory detected");
  EXPECT_EQ(lines[2], kLoading + "defaulting value to ./out...");
  EXPECT_FALSE(fs::exists("missing"));
}

TEST_F(ReadConfigTest, LayersDirectoryFallsBackWhenUnusable) {
  WriteConfig(R"({"layers_directory": "./no/where", "output_directory": ".", "delimitter": "^"})");
  Config config;
  std::vector<std::string> lines = Read(config);
  EXPECT_EQ(config.LayersDirectory, "./layers/");
  // Even "." is stored with a trailing slash.
  EXPECT_EQ(config.OutputDirectory, "./");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], kWarning + "invalid layers-directory detected");
  EXPECT_EQ(lines[2], kLoading + "defaulting value to ./layers...");
}

using ReadConfigDeathTest = ReadConfigTest;

// GoogleTest runs suites whose names end in DeathTest ahead of the others, which is why the
// fixture has this second name. EXPECT_EXIT runs ReadConfig in a child process and matches its
// stderr against a regular expression, so the dots in the paths are escaped.
TEST_F(ReadConfigDeathTest, EndsTheRunOnAFileItCannotRead) {
  const std::string prefix = "\xF0\x9F\x92\xA5  unable to read \\./config\\.json due to an error: ";
  // This must come first, while no config.json exists; the folder of that name made next gives the
  // other error.
  EXPECT_EXIT(ReadConfig(), ::testing::ExitedWithCode(1),
              "reading \\./config\\.json\\.\\.\\.\n.*" + prefix + "No such file or directory\n$");
  fs::create_directory("config.json");
  EXPECT_EXIT(ReadConfig(), ::testing::ExitedWithCode(1), prefix + "Is a directory\n$");
}

TEST_F(ReadConfigDeathTest, EndsTheRunOnAFaultInTheJson) {
  const std::string prefix = "unable to read \\./config\\.json due to an error: ";
  struct Case {
    std::string json;
    std::string fault;
  };
  // The column points at the character that can't be accepted: after the trailing comma in the
  // first case, the closing brace is the 20th character. Levels 256 and -1 end the run, whereas 4
  // to 255 only bring a warning and the default.
  for (const Case& c : std::vector<Case>{
           {"{\"delimitter\": \"^\",}", "line 1, column 20: syntax error"},
           {"\xEF\xBB\xBF{}", "line 1, column 1: a byte-order mark"},
           {R"({"artwork": {"width": "1000"}})",
            R"("artwork\.width": expected a number, found a text)"},
           {R"({"artwork": {"compression_level": 256}})",
            "\"artwork\\.compression_level\": 256 is out of range"},
           {R"({"artwork": {"compression_level": -1}})",
            "\"artwork\\.compression_level\": -1 is out of range"},
       }) {
    WriteConfig(c.json);
    EXPECT_EXIT(ReadConfig(), ::testing::ExitedWithCode(1), prefix + c.fault) << c.json;
  }
}

// The output tree: the output directory and "images" always, the other folders by export.
TEST_F(ReadConfigTest, CreateOutputTreeMakesTheFoldersOfTheEnabledExports) {
  // The Config is filled by hand, so its output folder has to end in a slash, the form ReadConfig
  // leaves it in.
  Config config;
  config.OutputDirectory = "./plain/";
  CreateOutputTree(config);
  EXPECT_TRUE(fs::is_directory("plain/images"));
  // Counts the entries, so any folder besides "images" would fail here.
  EXPECT_EQ(std::distance(fs::directory_iterator("plain"), fs::directory_iterator()), 1);

  config.OutputDirectory = "./both/";
  config.Gif.Export = true;
  config.Metadata.Export = true;
  CreateOutputTree(config);
  for (const char* folder : {"both/images", "both/json", "both/gifs", "both/gif-json"}) {
    EXPECT_TRUE(fs::is_directory(folder)) << folder;
  }

  // Gif.Export is still on from the block above. With metadata off, "gif-json" is left out as well
  // as "json", because it needs both exports.
  config.OutputDirectory = "./gif-only/";
  config.Metadata.Export = false;
  CreateOutputTree(config);
  EXPECT_TRUE(fs::is_directory("gif-only/gifs"));
  EXPECT_FALSE(fs::exists("gif-only/json"));
  EXPECT_FALSE(fs::exists("gif-only/gif-json"));

  // Existing entries stay as they are, a file of a folder's name included; a folder whose
  // parent is missing is not made and nothing is reported.
  fs::create_directory("kept");
  // The temporary stream closes at the end of the statement, so the file is complete before
  // CreateOutputTree meets it.
  std::ofstream("kept/images") << "x";
  config.OutputDirectory = "./kept/";
  CreateOutputTree(config);
  EXPECT_TRUE(fs::is_regular_file("kept/images"));
  config.OutputDirectory = "./a/b/";
  CreateOutputTree(config);
  EXPECT_FALSE(fs::exists("a"));
}

TEST_F(ReadConfigTest, StartRunReadsConfigMakesTheTreeReadsLayersAndEndsWithAnEmptyLine) {
  fs::create_directories("layers/eyes");
  std::ofstream("layers/eyes/blue^2.png") << "x";
  WriteConfig(R"({"layers_directory": "./layers", "output_directory": "./out",
                  "delimitter": "^", "layers": [{"name": "Eyes"}]})");
  // The folder now has the same capital as the layer's name in the configuration. The layer's Name
  // still comes out as "eyes", while the element's Path keeps "Eyes" as it is on disk.
  fs::rename("layers/eyes", "layers/Eyes");
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  StartedRun result = StartRun();
  std::string err = ::testing::internal::GetCapturedStderr();
  // The empty line is all that goes to standard output; the messages go to standard error.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\n");
  EXPECT_THAT(err, HasSubstr("configuration done\n"));
  EXPECT_THAT(err, HasSubstr("1 layers and 1 elements detected.\n"));
  EXPECT_TRUE(fs::is_directory("out/images"));
  EXPECT_EQ(result.config.OutputDirectory, "./out/");
  ASSERT_EQ(result.layers.size(), 1u);
  EXPECT_EQ(result.layers[0].Name, "eyes");
  ASSERT_EQ(result.layers[0].Elements.size(), 1u);
  EXPECT_EQ(result.layers[0].Elements[0].Path, "./layers/Eyes/blue^2.png");
}

}  // namespace
}  // namespace tessellor::commands
