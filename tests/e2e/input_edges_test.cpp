// End-to-end tests of odd input at the edges of the program: configured texts that cannot
// be paths (a NUL byte, a "/" in the prefix) and what is left of standard input after
// the count.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/e2e.hpp"
#include "support/fixtures.hpp"

namespace tessellor {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::IsEmpty;
using Json = nlohmann::ordered_json;
using namespace test_support::icons;

const std::string kNul(1, '\0');
const std::string kReading = kLoading + "reading ./config.json...";

// A run without layers: one artwork of background only, 1x1, metadata on.
Json BaseConfig() {
  Json config = test_support::BaseConfig(1, 1);
  config.erase("layers");
  config["artwork"]["background"] = "#123";
  config["Metadata"] = {{"export", true}};
  return config;
}

// A configured text that holds a NUL byte is a path the system refuses, never the
// shorter path before the NUL: the user's notes.txt is not touched, whichever key it is.
TEST(InputEdgesE2e, NulByteInAConfiguredPathIsRefusedNotCutShort) {
  const std::string warning_out = kWarning + "invalid output-directory detected";
  const std::string warning_layers = kWarning + "invalid layers-directory detected";
  struct Case {
    std::string name;
    std::string key_path;  // JSON pointer of the text
    std::string value;
    int exit_code;
    std::vector<std::string> must_have;  // lines of standard error, timestamps cut
    std::vector<std::string> written;    // files in out/images after the run
  };
  const std::vector<Case> cases = {
      {"output directory",
       "/output_directory",
       "notes.txt" + kNul + "/x",
       0,
       {warning_out, kLoading + "defaulting value to ./out..."},
       {"art-1.png"}},
      {"layers directory",
       "/layers_directory",
       "notes.txt" + kNul,
       0,
       {warning_layers, kLoading + "defaulting value to ./layers..."},
       {"art-1.png"}},
      {"layer name",
       "/layers/0/name",
       "a" + kNul + "b",
       1,
       {"unable to list ./layers/a" + kNul + "b: Invalid argument"},
       {}},
      {"prefix",
       "/artwork/prefix",
       "notes.txt" + kNul,
       1,
       {kError + "unable to create ./out/images/notes.txt" + kNul +
        "-1.png due to an error: Invalid argument"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempWorkspace ws;
    ws.WriteFile("notes.txt", "keep");
    ws.WriteFile("out/images/notes.txt", "keep");
    ws.WriteFile("layers/a/red.png", "not read");
    Json config = BaseConfig();
    if (c.name == "layer name") config["layers"] = Json::array({{{"name", "a"}}});
    config[Json::json_pointer(c.key_path)] = c.value;
    ws.WriteConfig(config.dump());  // the NUL is written as \u0000
    ASSERT_NE(config.dump().find("\\u0000"), std::string::npos);

    test_support::RunResult run = test_support::Run(ws.dir(), "1\n");
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    const std::vector<std::string> lines = test_support::StripTimestamps(run.err);
    for (const std::string& line : c.must_have) EXPECT_THAT(lines, testing::Contains(line));
    EXPECT_EQ(ws.ReadFile("notes.txt"), "keep");
    EXPECT_EQ(ws.ReadFile("out/images/notes.txt"), "keep");
    std::vector<std::string> expected = c.written;
    expected.push_back("notes.txt");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ws.List("out/images"), expected);
  }
}

// A prefix with "/" would put files outside their folders, where the still's and the
// GIF's documents could land on one another: refused before anything is written.
TEST(InputEdgesE2e, PrefixHoldingASlashEndsTheRunAtTheConfiguration) {
  for (const std::string prefix : {"../esc/x", "a/b", "/tmp/x", "x/"}) {
    SCOPED_TRACE(prefix);
    test_support::TempWorkspace ws;
    ws.MakeDir("esc");
    Json config = BaseConfig();
    config["artwork"]["prefix"] = prefix;
    config["gif"] = {{"export", true}};
    ws.WriteConfig(config.dump());
    test_support::RunResult run = test_support::Run(ws.dir(), "1\n");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(
        test_support::StripTimestamps(run.err),
        ElementsAre(kReading, kError + "unable to read ./config.json due to an error: "
                                       "\"artwork.prefix\": a file name prefix cannot hold \"/\""));
    EXPECT_FALSE(ws.Exists("out"));
    EXPECT_THAT(ws.List("esc"), IsEmpty());
  }
}

// The count is read from standard input without taking what follows it: a program that
// reads the same input next (here cat, in `tessellor; cat`) still gets it.
TEST(InputEdgesE2e, InputAfterTheCountIsLeftForTheNextReader) {
  test_support::TempWorkspace ws;
  Json config = BaseConfig();
  config["Metadata"]["export"] = false;
  ws.WriteConfig(config.dump());
  test_support::RunResult run =
      test_support::RunProgram("/bin/sh", ws.dir(), "1\nNEXT\nand more\n", {},
                               {"-c", "\"$0\" && cat", test_support::ProgramUnderTest()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(run.out, EndsWith("Have a great day :)\n\nNEXT\nand more\n"));
  EXPECT_THAT(ws.List("out/images"), ElementsAre("art-1.png"));
}

}  // namespace
}  // namespace tessellor
