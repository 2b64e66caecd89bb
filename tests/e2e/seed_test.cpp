// End-to-end tests of repeatable runs: --seed N and TESSELLOR_SEED give byte-identical
// pictures, the same DNAs and the same documents but for their date.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/e2e.hpp"

namespace tessellor {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Json = nlohmann::json;

// Five layers of four elements: 1024 combinations, so two seeds practically never agree.
void MakeWorkspace(const test_support::TempWorkspace& ws) {
  Json layers = Json::array();
  for (int layer = 0; layer < 5; ++layer) {
    const std::string name = "l" + std::to_string(layer);
    layers.push_back({{"name", name}, {"opacity", 0.7}});
    for (int element = 0; element < 4; ++element) {
      ws.WritePngRgba8("layers/" + name + "/e" + std::to_string(element) + "^" +
                           std::to_string(element + 1) + ".png",
                       6, 6,
                       test_support::SolidRgba(6, 6, static_cast<uint8_t>(50 * element),
                                               static_cast<uint8_t>(40 * layer), 90, 200));
    }
  }
  ws.WriteConfig(Json{{"artwork", {{"prefix", "s"}, {"width", 6}, {"height", 6}}},
                      {"gif", {{"export", true}, {"delay", 5}}},
                      {"layers", layers},
                      {"Metadata", {{"export", true}}}}
                     .dump());
}

// Everything a run leaves: the DNA ids of its console lines, its files with "date" removed
// from the documents.
struct Outcome {
  std::vector<std::string> dnas;
  std::vector<std::pair<std::string, std::string>> files;
};

Outcome RunOnce(const test_support::EnvOverrides& env, const std::vector<std::string>& args) {
  test_support::TempWorkspace ws;
  MakeWorkspace(ws);
  test_support::RunResult run = test_support::Run(ws.dir(), "6\n", env, args);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  Outcome outcome;
  for (const std::string& line : test_support::StripTimestamps(run.err)) {
    const std::size_t at = line.find("with dna: ");
    if (at != std::string::npos) outcome.dnas.push_back(line.substr(at + 10));
  }
  for (const char* folder : {"images", "gifs", "json", "gif-json"}) {
    for (const std::string& name : ws.List(std::string("out/") + folder)) {
      const std::string path = std::string("out/") + folder + "/" + name;
      std::string bytes = ws.ReadFile(path);
      if (name.ends_with(".json")) {
        Json document = Json::parse(bytes);
        EXPECT_TRUE(document.contains("date"));
        document.erase("date");
        bytes = document.dump();
      }
      outcome.files.emplace_back(path, bytes);
    }
  }
  EXPECT_EQ(outcome.files.size(), 24u);
  return outcome;
}

TEST(SeedE2e, SameSeedSameCollectionByOptionOrVariable) {
  const Outcome first = RunOnce({}, {"--seed", "12345"});
  ASSERT_EQ(first.dnas.size(), 12u);  // a still and a GIF line per artwork
  const Outcome again = RunOnce({}, {"--seed", "12345"});
  EXPECT_EQ(again.dnas, first.dnas);
  EXPECT_TRUE(again.files == first.files) << "pictures or documents differ";
  const Outcome by_variable = RunOnce({{"TESSELLOR_SEED", "12345"}}, {});
  EXPECT_EQ(by_variable.dnas, first.dnas);
  EXPECT_TRUE(by_variable.files == first.files);
  // The option wins over the variable, which is then not even read.
  const Outcome both = RunOnce({{"TESSELLOR_SEED", "not a number"}}, {"--seed", "12345"});
  EXPECT_EQ(both.dnas, first.dnas);

  const Outcome other = RunOnce({}, {"--seed", "18446744073709551615"});
  EXPECT_NE(other.dnas, first.dnas);
  const Outcome zero = RunOnce({}, {"--seed", "0"});
  EXPECT_NE(zero.dnas, first.dnas);
}

TEST(SeedE2e, BadSeedsExitTwoBeforeAnythingIsRead) {
  test_support::TempWorkspace ws;
  for (const std::string& bad :
       std::vector<std::string>{"-1", "+1", "1.5", "0x10", "1e3", "", " 7", "7 ",
                                "18446744073709551616", "99999999999999999999999"}) {
    SCOPED_TRACE(bad);
    test_support::RunResult option = test_support::Run(ws.dir(), "1\n", {}, {"--seed", bad});
    EXPECT_EQ(option.exit_code, 2);
    EXPECT_THAT(option.err, HasSubstr("--seed: \"" + bad +
                                      "\" is not an unsigned 64-bit integer (try --help)"));
    EXPECT_EQ(option.out, "");
    if (bad.empty()) continue;  // an empty variable counts as unset
    test_support::RunResult variable =
        test_support::Run(ws.dir(), "1\n", {{"TESSELLOR_SEED", bad}});
    EXPECT_EQ(variable.exit_code, 2);
    EXPECT_THAT(variable.err,
                HasSubstr("TESSELLOR_SEED: \"" + bad + "\" is not an unsigned 64-bit integer"));
    EXPECT_EQ(variable.out, "");
  }
  EXPECT_THAT(ws.List(""), IsEmpty());
  // Commands other than the run never look at the variable.
  test_support::RunResult help =
      test_support::Run(ws.dir(), "", {{"TESSELLOR_SEED", "x"}}, {"export", "--help"});
  EXPECT_EQ(help.exit_code, 0);
}

// --seed and --continue shape the run: given with a command they are refused, not ignored.
TEST(SeedE2e, RunOptionsWithACommandExitTwo) {
  test_support::TempWorkspace ws;
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"--seed", "7", "check"}, "--seed applies to the run, not to check (try --help)"},
      {{"--continue", "report"}, "--continue applies to the run, not to report (try --help)"},
      {{"check", "--seed", "7"}, "(try tessellor check --help)"},  // the command's own parser
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    test_support::RunResult run = test_support::Run(ws.dir(), "", {}, c.args);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_THAT(run.err, HasSubstr(c.message));
    EXPECT_EQ(run.out, "");
  }
  EXPECT_THAT(ws.List(""), IsEmpty());
}

}  // namespace
}  // namespace tessellor
