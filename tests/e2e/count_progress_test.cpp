// End-to-end tests of the run's --count N (TESSELLOR_COUNT) and --progress
// (TESSELLOR_PROGRESS=1): the count given is the answer typed at the prompt, and the
// progress line shows on a terminal only.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/e2e.hpp"

namespace tessellor {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Json = nlohmann::json;

void MakeWorkspace(const test_support::TempWorkspace& ws) {
  Json layers = Json::array();
  for (int layer = 0; layer < 3; ++layer) {
    const std::string name = "l" + std::to_string(layer);
    layers.push_back({{"name", name}, {"opacity", 1}});
    for (int element = 0; element < 4; ++element) {
      ws.WritePngRgba8("layers/" + name + "/e" + std::to_string(element) + ".png", 4, 4,
                       test_support::SolidRgba(4, 4, static_cast<uint8_t>(60 * element),
                                               static_cast<uint8_t>(70 * layer), 90, 255));
    }
  }
  ws.WriteConfig(Json{{"artwork", {{"prefix", "c"}, {"width", 4}, {"height", 4}}},
                      {"layers", layers},
                      {"Metadata", {{"export", true}}}}
                     .dump());
}

// Standard output as written and standard error without its timestamps.
struct Console {
  int exit_code;
  std::string out;
  std::vector<std::string> err;
};

Console RunWith(const std::string& stdin_text, const test_support::EnvOverrides& env,
                std::vector<std::string> args) {
  test_support::TempWorkspace ws;
  MakeWorkspace(ws);
  args.insert(args.begin(), {"--seed", "7"});
  test_support::RunResult run = test_support::Run(ws.dir(), stdin_text, env, args);
  return {run.exit_code, run.out, test_support::StripTimestamps(run.err)};
}

// Every spelling the prompt reads gives the run the prompt would: same console, byte for
// byte, whether typed, given with --count or in TESSELLOR_COUNT.
TEST(CountOption, AnswersThePromptAsTyped) {
  for (const std::string count : {"5", "0x5", "1_0", "0", "-3", "99999"}) {
    SCOPED_TRACE(count);
    const Console typed = RunWith(count + "\n", {{"TESSELLOR_COUNT", std::nullopt}}, {});
    const Console given = RunWith("", {{"TESSELLOR_COUNT", std::nullopt}}, {"--count", count});
    const Console variable = RunWith("", {{"TESSELLOR_COUNT", count}}, {});
    EXPECT_EQ(given.exit_code, typed.exit_code);
    EXPECT_EQ(given.out, typed.out);
    EXPECT_EQ(given.err, typed.err);
    EXPECT_EQ(variable.exit_code, typed.exit_code);
    EXPECT_EQ(variable.out, typed.out);
    EXPECT_EQ(variable.err, typed.err);
  }
  // --count wins over the variable; an empty variable is unset, so the prompt is read.
  EXPECT_EQ(RunWith("", {{"TESSELLOR_COUNT", "4"}}, {"--count", "2"}).err,
            RunWith("2\n", {{"TESSELLOR_COUNT", std::nullopt}}, {}).err);
  EXPECT_EQ(RunWith("3\n", {{"TESSELLOR_COUNT", ""}}, {}).err,
            RunWith("3\n", {{"TESSELLOR_COUNT", std::nullopt}}, {}).err);
}

// A count the reader refuses is a bad argument: exit 2 before the configuration is read,
// nothing on standard output (no prompt), nothing written.
TEST(CountOption, BadValueExitsTwoBeforeAnythingIsRead) {
  for (const std::string count : {"", "five", "5 6", "5x", "0x", "1__0", "99999999999999999999"}) {
    SCOPED_TRACE(count);
    for (const bool variable : {false, true}) {
      if (variable && count.empty()) continue;  // empty is unset there
      test_support::TempWorkspace ws;
      MakeWorkspace(ws);
      const test_support::RunResult run =
          variable ? test_support::Run(ws.dir(), "3\n", {{"TESSELLOR_COUNT", count}})
                   : test_support::Run(ws.dir(), "3\n", {}, {"--count", count});
      EXPECT_EQ(run.exit_code, 2) << run.err;
      EXPECT_EQ(run.out, "");
      EXPECT_THAT(run.err, HasSubstr("is not an artworks count"));
      EXPECT_FALSE(ws.Exists("out"));
    }
  }
  test_support::TempWorkspace ws;
  const test_support::RunResult run = test_support::Run(ws.dir(), "", {}, {"--progress", "check"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_THAT(run.err, HasSubstr("--progress applies to the run, not to check"));
}

// Without a terminal, --progress and TESSELLOR_PROGRESS change nothing at all.
TEST(ProgressOption, WithoutATerminalNothingChanges) {
  const Console plain = RunWith("6\n", {{"TESSELLOR_PROGRESS", std::nullopt}}, {});
  ASSERT_EQ(plain.exit_code, 0);
  for (const auto& [env, args] :
       std::vector<std::pair<test_support::EnvOverrides, std::vector<std::string>>>{
           {{{"TESSELLOR_PROGRESS", std::nullopt}}, {"--progress"}},
           {{{"TESSELLOR_PROGRESS", "1"}}, {}}}) {
    const Console with = RunWith("6\n", env, args);
    EXPECT_EQ(with.out, plain.out);
    EXPECT_EQ(with.err, plain.err);
  }
}

// On a terminal (script(1) gives the run a pseudo-terminal), the line is drawn and
// erased on standard error while every specified line is still printed; without
// --progress no line is drawn.
TEST(ProgressOption, OnATerminalOneUpdatingLine) {
  test_support::TempWorkspace ws;
  MakeWorkspace(ws);
  auto under_terminal = [&](const std::string& options) {
    const std::string command = "cd '" + ws.dir() + "' && exec '" +
                                test_support::ProgramUnderTest() + "' --seed 3 --count 6 " +
                                options + " </dev/null";
    return test_support::RunProgram("/usr/bin/script", ws.dir(), "",
                                    {{"NO_COLOR", "1"}, {"TESSELLOR_PROGRESS", std::nullopt}},
                                    {"-qec", command, "/dev/null"});
  };
  const test_support::RunResult shown = under_terminal("--progress");
  ASSERT_EQ(shown.exit_code, 0) << shown.out << shown.err;
  EXPECT_THAT(shown.out, HasSubstr("\r\x1b[Kartworks 0/6, estimating time left"));
  size_t made = 0;
  for (const std::string& line : test_support::Lines(shown.out)) {
    if (line.find("with dna: ") != std::string::npos) ++made;
  }
  EXPECT_EQ(made, 6u);
  EXPECT_THAT(shown.out, HasSubstr("6 artworks generated"));

  const test_support::RunResult plain = under_terminal("");
  ASSERT_EQ(plain.exit_code, 0) << plain.out << plain.err;
  EXPECT_THAT(plain.out, Not(HasSubstr("\x1b[K")));
}

}  // namespace
}  // namespace tessellor
