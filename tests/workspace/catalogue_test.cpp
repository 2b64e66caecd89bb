// The layer catalogue: file names to elements, ordering, lower-casing, and the two ways
// the listing ends the run.
#include "workspace/catalogue.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "support/workspace.hpp"

namespace tessellor {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// Each test works in a fresh directory holding "layers/".
class ReadLayersTest : public ::testing::Test {
 protected:
  // MakeConfig gives the relative directory "./layers/", so the process has to stand in the
  // temporary directory while a test runs. The old working directory is saved before the switch,
  // since TearDown needs it to get back.
  void SetUp() override {
    old_cwd_ = fs::current_path();
    dir_ = temp_.path();
    fs::create_directories(dir_ / "layers");
    fs::current_path(dir_);
  }
  // Runs before the fixture's members are destroyed, so the process has left the directory by the
  // time temp_ removes it, and the next test does not start in a deleted one.
  void TearDown() override { fs::current_path(old_cwd_); }

  // Writes one byte that is no image. The catalogue still has to list such a file, as names and
  // weights come from the file name alone. The path needs a parent directory, because that is
  // created first.
  static void Touch(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << "x";
  }

  // The opacity 0.5 and the false DNA flag are fillers; a test that cares about them sets its own
  // values on the returned record.
  static Config MakeConfig(std::vector<std::string> names, std::string delimiter = "^") {
    Config config;
    config.LayersDirectory = "./layers/";
    config.Delimitter = std::move(delimiter);
    for (std::string& name : names) config.Layers.push_back({std::move(name), 0.5f, false});
    return config;
  }

  // The catalogue and the message lines without their timestamps.
  static std::vector<Layer> Read(const Config& config, std::vector<std::string>* lines = nullptr) {
    ::testing::internal::CaptureStderr();
    // The check below is an EXPECT because ASSERT returns without a value and so needs a void
    // function. A failed read therefore continues, ends the capture and gives an empty list.
    Result<std::vector<Layer>> read = ReadCatalogue(config);
    EXPECT_TRUE(read.ok()) << read.message();
    std::vector<Layer> layers = read.ok() ? std::move(*read) : std::vector<Layer>{};
    std::istringstream out(::testing::internal::GetCapturedStderr());
    for (std::string line; std::getline(out, line);) {
      // Cuts the 20 bytes of timestamp in front of the message. A line shorter than that would
      // make substr throw std::out_of_range.
      if (lines != nullptr) lines->push_back(line.substr(20));
    }
    return layers;
  }

  static std::vector<std::string> Names(const Layer& layer) {
    std::vector<std::string> names;
    for (const Element& element : layer.Elements) names.push_back(element.Name);
    return names;
  }

  test_support::TempDir temp_{"tessellor-layers"};
  fs::path old_cwd_;
  fs::path dir_;
};

TEST_F(ReadLayersTest, FileNamesGiveNamesAndWeights) {
  struct Row {
    std::string file;
    std::string name;
    int64_t weight;
  };
  // The stem ends at the first dot, so "red.old^9.png" is just "red" with weight 1. One delimiter
  // splits it into name and weight: "Blue^20" gives "blue" and 20. With no delimiter, with several
  // ("red^1^2") or with nothing after it ("red^"), the whole stem is the name and the weight is 1.
  // Signs and leading zeros are accepted up to the limits of int64_t.
  const std::vector<Row> rows = {
      {"Blue^20.png", "blue", 20},
      {"blue.png", "blue", 1},
      {"Dark Red^5.PNG", "dark red", 5},
      {"red^+7.png", "red", 7},
      {"red^-3.png", "red", -3},
      {"red^007.png", "red", 7},
      {"red^0.png", "red", 0},
      {"red", "red", 1},
      {"red^9", "red", 9},
      {"red^.png", "red^", 1},
      {"red^1^2.png", "red^1^2", 1},
      {"^5.png", "", 5},
      {".keep", "", 1},
      {"red.old^9.png", "red", 1},
      {"w^9223372036854775807", "w", INT64_MAX},
      {"w^-9223372036854775808", "w", INT64_MIN},
      {"w^000000000000000000000000042", "w", 42},
  };
  for (const Row& row : rows) Touch("layers/colours/" + row.file);
  std::vector<Layer> layers = Read(MakeConfig({"colours"}));
  ASSERT_EQ(layers.size(), 1u);
  ASSERT_EQ(layers[0].Elements.size(), rows.size());
  // Looked up by path because several files share the name "red" and the list is ordered by
  // weight, not as in the table.
  std::map<std::string, const Element*> by_path;
  for (const Element& element : layers[0].Elements) by_path[element.Path] = &element;
  for (const Row& row : rows) {
    // For an absent path operator[] inserts a null pointer, which the assertion below catches
    // before it is dereferenced.
    const Element* element = by_path["./layers/colours/" + row.file];
    ASSERT_NE(element, nullptr) << row.file;
    EXPECT_EQ(element->Name, row.name) << row.file;
    EXPECT_EQ(element->Weight, row.weight) << row.file;
  }
}

TEST_F(ReadLayersTest, DelimiterOfSeveralCharacters) {
  for (const char* file : {"red__5.png", "blue_5.png", "green____3.png", "x__y__2.png"}) {
    Touch(std::string("layers/l/") + file);
  }
  // "red__5" splits once into "red" and 5, while the single underscore in "blue_5" is no
  // delimiter. The three names of weight 1 come first, in byte order, and "red" with 5 last.
  std::vector<Layer> layers = Read(MakeConfig({"l"}, "__"));
  std::vector<std::pair<std::string, int64_t>> got;
  for (const Element& e : layers[0].Elements) got.emplace_back(e.Name, e.Weight);
  // "green____3": three pieces (the middle one empty), so the whole stem is the name.
  EXPECT_THAT(got, ElementsAre(std::pair<std::string, int64_t>{"blue_5", 1},
                               std::pair<std::string, int64_t>{"green____3", 1},
                               std::pair<std::string, int64_t>{"x__y__2", 1},
                               std::pair<std::string, int64_t>{"red", 5}));
}

TEST_F(ReadLayersTest, SortsByWeightKeepingListingOrderAmongEqualWeights) {
  for (const char* file : {"a^5.png", "b^1.png", "c^3.png"}) Touch(std::string("layers/x/") + file);
  // Listed in byte order: "B" < "a" < "b" < "d"; equal weights keep that order.
  for (const char* file : {"d^2.png", "b^2.png", "a^2.png", "B^2.png", "z^-1.png"}) {
    Touch(std::string("layers/y/") + file);
  }
  std::vector<Layer> layers = Read(MakeConfig({"x", "y"}));
  EXPECT_THAT(Names(layers[0]), ElementsAre("b", "c", "a"));
  // Paths are compared instead of names, since lower-casing turns both "B" and "b" into "b" and
  // would hide their order.
  std::vector<std::string> paths;
  for (const Element& e : layers[1].Elements) paths.push_back(e.Path);
  EXPECT_THAT(paths, ElementsAre("./layers/y/z^-1.png", "./layers/y/B^2.png", "./layers/y/a^2.png",
                                 "./layers/y/b^2.png", "./layers/y/d^2.png"));
}

TEST_F(ReadLayersTest, LayersKeepConfigurationOrderAndTheirSettings) {
  Touch("layers/Back/one.png");
  Touch("layers/Back/sub/two.png");  // inside a sub-directory: never an element
  // Has the form of an element with weight 5, but a directory is skipped whatever its name.
  fs::create_directories("layers/Back/dir^5.png");
  Touch("layers/Back/Thumbs.db");
  fs::create_directories("layers/empty");
  Config config = MakeConfig({"Back", "empty"});
  config.Layers[0].Opacity = 70;
  config.Layers[0].ByPassDNA = true;
  std::vector<std::string> lines;
  std::vector<Layer> layers = Read(config, &lines);
  ASSERT_EQ(layers.size(), 2u);
  EXPECT_EQ(layers[0].Name, "back");
  EXPECT_EQ(layers[0].Opacity, 70.0f);
  EXPECT_TRUE(layers[0].ByPassDNA);
  // Both weights are 1, so the listing order decides, and it uses the names as they are on disk:
  // "T" sorts before "o" in bytes. Sorting after lower-casing would put "one" first.
  EXPECT_THAT(Names(layers[0]), ElementsAre("thumbs", "one"));
  EXPECT_EQ(layers[0].Elements[1].Path, "./layers/Back/one.png");
  EXPECT_EQ(layers[1].Name, "empty");
  EXPECT_TRUE(layers[1].Elements.empty());
  EXPECT_THAT(lines, ElementsAre("\xE2\x8C\x9B  reading ./layers/ directory...",
                                 "\xE2\x9C\x85  2 layers and 2 elements detected."));
}

TEST_F(ReadLayersTest, NoLayersConfigured) {
  std::vector<std::string> lines;
  EXPECT_TRUE(Read(MakeConfig({}), &lines).empty());
  EXPECT_THAT(lines, ElementsAre("\xE2\x8C\x9B  reading ./layers/ directory...",
                                 "\xE2\x9C\x85  0 layers and 0 elements detected."));
}

TEST_F(ReadLayersTest, EmptyLayerNameUsesTheLayersDirectoryItself) {
  Touch("layers/top^3.png");
  Touch("layers/sub/inner.png");
  std::vector<Layer> layers = Read(MakeConfig({""}));
  ASSERT_EQ(layers[0].Elements.size(), 1u);
  // The doubled slash comes from joining "./layers/", the empty layer name, "/" and the file name.
  // The path is kept as joined, not normalised.
  EXPECT_EQ(layers[0].Elements[0].Path, "./layers//top^3.png");
  EXPECT_EQ(layers[0].Elements[0].Weight, 3);
}

TEST_F(ReadLayersTest, LowerCasesBySimpleMappingAndReplacesBadBytes) {
  Touch("layers/\xC3\x84UGEN/\xC3\x84PFEL\xCE\xA3^2.png");  // ÄPFELΣ
  Touch(
      "layers/\xC3\x84UGEN/\xC4\xB0"
      "x.png");  // İx
  Touch(
      "layers/\xC3\x84UGEN/A\xFF"
      "B.png");  // not UTF-8
  std::vector<Layer> layers = Read(MakeConfig({"\xC3\x84UGEN"}));
  EXPECT_EQ(layers[0].Name, "\xC3\xA4ugen");
  EXPECT_THAT(Names(layers[0]), ElementsAre("a\xEF\xBF\xBD"
                                            "b",
                                            "ix", "\xC3\xA4pfel\xCF\x83"));
  // The path keeps the raw byte 0xFF, unlike the name: with the replacement character in it, it
  // would no longer lead to the file.
  EXPECT_EQ(layers[0].Elements[0].Path,
            "./layers/\xC3\x84UGEN/A\xFF"
            "B.png");
}

// A failure is the fault's fatal line, after the reading line and before any success line.
TEST_F(ReadLayersTest, FailsWhenALayerCannotBeListed) {
  Touch("layers/file");
  for (const auto& [layer, fault] : std::vector<std::pair<std::string, std::string>>{
           {"missing", "unable to list ./layers/missing: No such file or directory"},
           {"file", "unable to list ./layers/file: Not a directory"}}) {
    ::testing::internal::CaptureStderr();
    Result<std::vector<Layer>> read = ReadCatalogue(MakeConfig({layer}));
    const std::string console = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(read.ok()) << layer;
    EXPECT_EQ(read.message(), fault);
    EXPECT_EQ(console.find("detected"), std::string::npos) << console;
  }
}

TEST_F(ReadLayersTest, FailsOnTheFirstBadWeight) {
  struct Case {
    std::string file;
    std::string fault;
  };
  for (const Case& c : std::vector<Case>{
           {"red^x.png", "invalid weight \"x\" of \\./layers/w/red\\^x\\.png: not a number"},
           {"red^ 9.png", "invalid weight \" 9\" of .*: not a number"},
           {"red^+.png", "invalid weight \"\\+\" of .*: not a number"},
           {"red^--1.png", "invalid weight \"--1\" of .*: not a number"},
           {"red^1x.png", "invalid weight \"1x\" of .*: not a number"},
           {"red^9223372036854775808.png",
            "invalid weight \"9223372036854775808\" of .*: out of range"},
           {"red^-9223372036854775809.png",
            "invalid weight \"-9223372036854775809\" of .*: out of range"},
       }) {
    // Starts each case with an empty folder; otherwise the bad file of the case before would still
    // be there and could be the one reported. The valid "a^1.png" shows that the fault belongs to
    // the other file.
    fs::remove_all("layers/w");
    Touch("layers/w/a^1.png");
    Touch("layers/w/" + c.file);
    ::testing::internal::CaptureStderr();
    Result<std::vector<Layer>> read = ReadCatalogue(MakeConfig({"w"}));
    ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(read.ok()) << c.file;
    // regex_match has to cover the whole message, so the patterns escape "^", "." and "+" where
    // these stand for themselves.
    EXPECT_TRUE(std::regex_match(read.message(), std::regex(c.fault))) << read.message();
  }
}

// The configuration never hands over an empty delimiter; the rule itself must still end.
TEST(ParseElementFileName, EmptyDelimiterSplitsNothing) {
  const ElementFileName parsed = ParseElementFileName("Red^5.png", "");
  // The whole stem "Red^5" is the name, lower-cased as usual, and the weight falls back to 1
  // because nothing was split off.
  EXPECT_EQ(parsed.Name, "red^5");
  EXPECT_EQ(parsed.Weight, 1);
  EXPECT_EQ(parsed.Fault, "");
}

}  // namespace
}  // namespace tessellor
