// End-to-end tests of the one rule every command keeps: what `check --count N` accepts, a
// run of N makes; what a run makes, report, export, rerender, reroll and --continue accept;
// and what any of them refuses, check names first in the same words. One table of named
// conditions, then the quota-keeping reroll and the rerender journal on their own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/e2e.hpp"

namespace tessellor {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Json = nlohmann::ordered_json;
using namespace test_support::icons;
using test_support::TempWorkspace;

constexpr int kQuick = 60;

test_support::RunResult Command(const TempWorkspace& ws, const std::vector<std::string>& args,
                                const std::string& input = "") {
  return test_support::Run(ws.dir(), input, {}, args, kQuick);
}

// The console's last line without its time and icon.
std::string LastLine(const test_support::RunResult& run) {
  const std::vector<std::string> lines = test_support::StripTimestamps(run.err);
  if (lines.empty()) return {};
  const std::string& last = lines.back();
  return last.rfind(kError, 0) == 0 ? last.substr(kError.size()) : last;
}

// hat: crown, cap, none; body: robot, cat, dog; a hidden sparkle: on, off. 9 identities.
Json Workspace(const TempWorkspace& ws) {
  Json config = {{"layers_directory", "./layers"},
                 {"output_directory", "./out"},
                 {"delimitter", "^"},
                 {"artwork", {{"prefix", "art"}, {"width", 2}, {"height", 2}}},
                 {"Metadata", {{"export", true}}},
                 {"layers", Json::array()}};
  const std::vector<std::pair<std::string, std::vector<std::string>>> layers = {
      {"hat", {"crown", "cap", "none"}},
      {"body", {"robot", "cat", "dog"}},
      {"sparkle", {"on", "off"}}};
  int shade = 0;
  for (const auto& [layer, names] : layers) {
    config["layers"].push_back(
        {{"name", layer}, {"opacity", 1}, {"by_pass_dna", layer == "sparkle"}});
    for (const std::string& name : names) {
      shade += 20;
      ws.WritePngRgba8("layers/" + layer + "/" + name + ".png", 2, 2,
                       test_support::SolidRgba(2, 2, static_cast<uint8_t>(shade), 20, 30, 255));
    }
  }
  return config;
}

void OneOfOne(const TempWorkspace& ws, const std::string& name, uint8_t shade) {
  ws.WritePngRgba8("ooo/" + name, 2, 2, test_support::SolidRgba(2, 2, 1, shade, 250, 255));
}

// How many artworks of the collection hold `layer` `value`.
int Holding(const TempWorkspace& ws, const std::string& layer, const std::string& value) {
  int held = 0;
  for (const std::string& file : ws.List("out/json")) {
    if (file.front() == '.') continue;
    const Json document = Json::parse(ws.ReadFile("out/json/" + file));
    for (const Json& attribute : document.at("Attributes")) {
      held += attribute.at("trait_type") == layer && attribute.at("value") == value;
    }
  }
  return held;
}

struct Condition {
  const char* name;
  // Changes the workspace (its configuration given) before anything runs.
  std::function<void(const TempWorkspace&, Json&)> plant;
  int count;
  // Empty: check accepts and the run makes the collection. Otherwise the words check
  // names and the run ends with.
  std::string refusal;
};

TEST(OneTruthE2e, CheckTheRunAndEveryCommandAfterItAgree) {
  const Json one_of_ones = {{"directory", "ooo"}};
  const std::vector<Condition> conditions = {
      {"plain", [](const TempWorkspace&, Json&) {}, 4, ""},
      {"rules",
       [](const TempWorkspace&, Json& config) {
         config["rules"] = Json::parse(R"([{"if": {"hat": "crown"}, "never": {"body": "robot"}}])");
       },
       4, ""},
      {"quotas",
       [](const TempWorkspace&, Json& config) {
         config["quotas"] = Json::parse(R"({"hat": {"crown": 1}})");
       },
       5, ""},
      {"quotas above the count",
       [](const TempWorkspace&, Json& config) {
         config["quotas"] = Json::parse(R"({"hat": {"crown": 2, "cap": 3}})");
       },
       4,
       "unable to meet the quotas due to an error: quotas: layer \"hat\" needs 5 artworks for "
       "its quotas (crown 2, cap 3), more than a run of 4"},
      {"quotas leaving a layer nothing to draw",
       [](const TempWorkspace&, Json& config) {
         config["quotas"] = Json::parse(R"({"hat": {"crown": 0, "cap": 0, "none": 0}})");
       },
       3,
       "unable to meet the quotas due to an error: quotas: layer \"hat\" has a quota for every "
       "element it can draw, adding up to 0 artworks (crown 0, cap 0, none 0), not a run of 1"},
      {"one-of-ones",
       [&](const TempWorkspace& ws, Json& config) {
         OneOfOne(ws, "a.png", 1);
         OneOfOne(ws, "b.png", 2);
         config["one_of_ones"] = one_of_ones;
       },
       5, ""},
      {"one-of-ones and quotas",  // the one-of-ones hold no quota'd element
       [&](const TempWorkspace& ws, Json& config) {
         OneOfOne(ws, "a.png", 1);
         OneOfOne(ws, "b.png", 2);
         config["one_of_ones"] = one_of_ones;
         config["quotas"] = Json::parse(R"({"hat": {"crown": 3}})");
       },
       4,
       "unable to meet the quotas due to an error: quotas: layer \"hat\" needs 3 artworks for "
       "its quotas (crown 3), more than a run of 2"},
      {"two one-of-ones of the same bytes",
       [&](const TempWorkspace& ws, Json& config) {
         OneOfOne(ws, "a.png", 1);
         OneOfOne(ws, "b.png", 1);
         config["one_of_ones"] = one_of_ones;
       },
       4,
       "unable to use ooo/b.png due to an error: it has the same bytes as ooo/a.png: each "
       "one-of-one is placed once, keep one of them"},
      {"a one-of-one linked to another",
       [&](const TempWorkspace& ws, Json& config) {
         OneOfOne(ws, "a.png", 1);
         std::filesystem::create_symlink("a.png", ws.Path("ooo/b.png"));
         config["one_of_ones"] = one_of_ones;
       },
       4, "unable to use ooo/b.png due to an error: it has the same bytes as ooo/a.png"},
      {"a damaged element file",
       [](const TempWorkspace& ws, Json&) { ws.WriteFile("layers/hat/cap.png", "not a picture"); },
       9, "unable to read ./layers/hat/cap.png due to an error:"},
  };
  for (const Condition& c : conditions) {
    SCOPED_TRACE(c.name);
    TempWorkspace ws;
    Json config = Workspace(ws);
    c.plant(ws, config);
    ws.WriteConfig(config.dump());
    const std::string count = std::to_string(c.count);
    const test_support::RunResult check = Command(ws, {"check", "--count", count});
    const test_support::RunResult run = Command(ws, {"--seed", "3"}, count + "\n");
    if (!c.refusal.empty()) {
      EXPECT_EQ(check.exit_code, 1) << check.out;
      EXPECT_THAT(check.out, HasSubstr(c.refusal));
      EXPECT_EQ(run.exit_code, 1) << run.err;
      EXPECT_THAT(LastLine(run), HasSubstr(c.refusal));
      continue;
    }
    ASSERT_EQ(check.exit_code, 0) << check.out;
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(ws.List("out/images").size(), static_cast<size_t>(c.count));
    // What the run made, every other command takes as it is, and check still accepts.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"report"},
                                               {"export", "--standard", "erc721", "--out", "x"},
                                               {"rerender", "--all"},
                                               {"reroll", "1-2", "--seed", "4"},
                                               {"--continue", "--seed", "5"},
                                               {"check"}}) {
      SCOPED_TRACE(args.front());
      const test_support::RunResult after = Command(ws, args, "1\n");
      EXPECT_EQ(after.exit_code, 0) << after.out << after.err;
    }
  }
}

// A quota the collection misses (the configuration changed since the run) is an error
// check names and export refuses in the same words.
TEST(OneTruthE2e, AMissedQuotaIsNamedByCheckAndRefusedByExport) {
  TempWorkspace ws;
  Json config = Workspace(ws);
  config["quotas"] = Json::parse(R"({"hat": {"crown": 2}})");
  ws.WriteConfig(config.dump());
  ASSERT_EQ(Command(ws, {"--seed", "3"}, "5\n").exit_code, 0);
  config["quotas"] = Json::parse(R"({"hat": {"crown": 3}})");
  ws.WriteConfig(config.dump());
  const std::string missed =
      "the collection holds 2 artworks with hat \"crown\", not the 3 its quota asks for";
  const test_support::RunResult check = Command(ws, {"check"});
  EXPECT_EQ(check.exit_code, 1);
  EXPECT_THAT(check.out, HasSubstr(missed));
  const test_support::RunResult exported = Command(ws, {"export", "--standard", "erc721"});
  EXPECT_EQ(exported.exit_code, 1);
  EXPECT_EQ(LastLine(exported), "nothing exported: " + missed);
}

// Issue case 5: with two one-of-ones beside the quota, the counts check states and the
// count the run offers include them.
TEST(OneTruthE2e, TheCountsOfARunUnderQuotasIncludeTheOneOfOnes) {
  TempWorkspace ws;
  Json config = Workspace(ws);
  OneOfOne(ws, "a.png", 1);
  OneOfOne(ws, "b.png", 2);
  config["one_of_ones"] = {{"directory", "ooo"}};
  config["quotas"] = Json::parse(R"({"hat": {"crown": 3}})");
  ws.WriteConfig(config.dump());
  const test_support::RunResult check = Command(ws, {"check", "--count", "5"});
  EXPECT_EQ(check.exit_code, 0) << check.out;
  // crown 3 and the other 6 identities: 3 to 9 drawn, 5 to 11 with the one-of-ones.
  EXPECT_THAT(check.out, HasSubstr("a run under the quotas takes from 5 to 11 artworks"));
  EXPECT_THAT(check.out, HasSubstr("a run offers at most 11 artworks"));
  EXPECT_THAT(check.out, HasSubstr("a run of 5 meets every quota"));
  const test_support::RunResult run = Command(ws, {"--seed", "1"}, "5\n");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(Holding(ws, "hat", "crown"), 3);
}

// The editions of the collection holding `layer` `value`, as a LIST.
std::string EditionsWith(const TempWorkspace& ws, int count, const std::string& layer,
                         const std::string& value, bool holding = true) {
  std::string list;
  for (int edition = 1; edition <= count; ++edition) {
    const Json document =
        Json::parse(ws.ReadFile("out/json/art-" + std::to_string(edition) + ".json"));
    bool holds = false;
    for (const Json& attribute : document.at("Attributes")) {
      holds = holds || (attribute.at("trait_type") == layer && attribute.at("value") == value);
    }
    if (holds == holding) list += (list.empty() ? "" : ",") + std::to_string(edition);
  }
  return list;
}

// Rerolling the editions that carry a quota'd element draws it again: every quota stays
// exact. A reroll the quotas cannot allow is refused, naming the quota, with nothing written.
TEST(OneTruthE2e, RerollKeepsEveryQuotaExact) {
  TempWorkspace ws;
  Json config = Workspace(ws);
  config["quotas"] = Json::parse(R"({"hat": {"crown": 1, "cap": 1}, "sparkle": {"on": 2}})");
  ws.WriteConfig(config.dump());
  ASSERT_EQ(Command(ws, {"--seed", "3"}, "5\n").exit_code, 0);
  for (const char* seed : {"1", "2", "3"}) {
    SCOPED_TRACE(seed);
    // The hidden sparkle's quota is kept whichever editions hold it.
    const std::string listed =
        EditionsWith(ws, 5, "hat", "crown") + "," + EditionsWith(ws, 5, "hat", "cap");
    const test_support::RunResult reroll = Command(ws, {"reroll", listed, "--seed", seed});
    ASSERT_EQ(reroll.exit_code, 0) << reroll.err;
    EXPECT_EQ(Holding(ws, "hat", "crown"), 1);
    EXPECT_EQ(Holding(ws, "hat", "cap"), 1);
    EXPECT_EQ(Holding(ws, "sparkle", "on"), 2);
    EXPECT_EQ(Command(ws, {"check"}).exit_code, 0);
  }
  // No crown asked for while an edition kept holds one: no reroll of the others keeps that.
  config["quotas"] = Json::parse(R"({"hat": {"crown": 0, "cap": 1}})");
  ws.WriteConfig(config.dump());
  const std::string before = ws.ReadFile("out/json/art-1.json");
  const std::string others = EditionsWith(ws, 5, "hat", "crown", /*holding=*/false);
  const test_support::RunResult refused =
      Command(ws, {"reroll", others.substr(0, others.find(',')), "--seed", "9"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(LastLine(refused),
            "unable to meet the quotas due to an error: quotas: layer \"hat\" element \"crown\" "
            "asks for 0 artworks, but the collection already has 1");
  EXPECT_EQ(ws.ReadFile("out/json/art-1.json"), before);
}

// A forced rerender names what it redraws in a journal until it is done: one stopped half
// way leaves it, check names those editions, export refuses them, and the next rerender
// redraws them and clears it.
TEST(OneTruthE2e, AnInterruptedRerenderIsNamedAndResumed) {
  TempWorkspace ws;
  Json config = Workspace(ws);
  ws.WriteConfig(config.dump());
  ASSERT_EQ(Command(ws, {"--seed", "3"}, "9\n").exit_code, 0);
  const std::string crown = ws.ReadFile("layers/hat/crown.png");
  // Every artwork is redrawn in edition order; the one with a crown that cannot be read
  // stops the rerender after the others before it are written.
  config["layers"][1]["opacity"] = 0.5;
  ws.WriteConfig(config.dump());
  ws.WriteFile("layers/hat/crown.png", "not a picture");
  const test_support::RunResult stopped = Command(ws, {"rerender", "--all"});
  ASSERT_EQ(stopped.exit_code, 1);
  ASSERT_TRUE(ws.Exists("out/.rerender-journal"));
  ws.WriteFile("layers/hat/crown.png", crown);

  const test_support::RunResult check = Command(ws, {"check"});
  EXPECT_THAT(check.out, HasSubstr("a rerender was interrupted while redrawing it"));
  const test_support::RunResult exported = Command(ws, {"export", "--standard", "erc721"});
  EXPECT_EQ(exported.exit_code, 1);
  EXPECT_THAT(LastLine(exported), HasSubstr("a rerender was interrupted"));
  EXPECT_EQ(Command(ws, {"--continue"}, "1\n").exit_code, 1);
  EXPECT_EQ(Command(ws, {"report"}).exit_code, 1);

  const test_support::RunResult resumed = Command(ws, {"rerender"});
  ASSERT_EQ(resumed.exit_code, 0) << resumed.err;
  EXPECT_THAT(resumed.err, HasSubstr("redraw: an interrupted rerender left it"));
  EXPECT_FALSE(ws.Exists("out/.rerender-journal"));
  EXPECT_THAT(Command(ws, {"check"}).out, Not(HasSubstr("interrupted")));
  // Every still is now what a rerender of all of them under the new opacity draws.
  std::map<std::string, std::string> stills;
  for (const std::string& file : ws.List("out/images"))
    stills[file] = ws.ReadFile("out/images/" + file);
  ASSERT_EQ(Command(ws, {"rerender", "--all"}).exit_code, 0);
  for (const auto& [file, bytes] : stills)
    EXPECT_EQ(ws.ReadFile("out/images/" + file), bytes) << file;
  EXPECT_EQ(Command(ws, {"export", "--standard", "erc721"}).exit_code, 0);
}

}  // namespace
}  // namespace tessellor
