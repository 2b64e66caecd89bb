// End-to-end tests of groups and parts: the real binary draws each group's share, composites
// a part at its own depth with its parent's element, names the group in the documents
// (never the part), and refuses what a grouped configuration cannot mean.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/e2e.hpp"

namespace tessellor {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Json = nlohmann::ordered_json;
using namespace test_support::icons;

// 2 x 2 pixels, one RGBA colour per pixel, rows top to bottom.
std::vector<uint8_t> Pixels(std::vector<std::array<uint8_t, 4>> colours) {
  std::vector<uint8_t> rgba;
  // The rows are laid end to end, so four colours give 16 bytes, which is what a 2 x 2 RGBA
  // picture holds. The size is not checked here: a caller must pass exactly four colours for the
  // comparisons with decoded pictures to mean anything.
  for (const auto& colour : colours) rgba.insert(rgba.end(), colour.begin(), colour.end());
  return rgba;
}

constexpr std::array<uint8_t, 4> kClear = {0, 0, 0, 0};
constexpr std::array<uint8_t, 4> kRed = {255, 0, 0, 255};
constexpr std::array<uint8_t, 4> kGreen = {0, 255, 0, 255};
constexpr std::array<uint8_t, 4> kBlue = {0, 0, 255, 255};
constexpr std::array<uint8_t, 4> kGrey = {90, 90, 90, 255};

// "Ape" (count 1): hair back, a part of hair, under the body; hair over it. "Robot" (hidden,
// by weight): its body from a folder of its own.
Json GroupsWorkspace(const test_support::TempWorkspace& ws) {
  // "long" is in both hair folders, so the part has a file to go with the hair that is drawn.
  // "bun" is only in the back folder, and the check test relies on it having no partner.
  ws.WritePngRgba8("layers/hair back/long.png", 2, 2, Pixels({kBlue, kBlue, kBlue, kBlue}));
  ws.WritePngRgba8("layers/hair back/bun.png", 2, 2, Pixels({kRed, kRed, kRed, kRed}));
  // Each picture covers less than the one beneath it: the back fills all four pixels, the fur only
  // the top row, the hair only the first pixel. Any change in the stacking order therefore changes
  // the composite.
  ws.WritePngRgba8("layers/body/fur.png", 2, 2, Pixels({kGreen, kGreen, kClear, kClear}));
  ws.WritePngRgba8("layers/hair/long.png", 2, 2, Pixels({kRed, kClear, kClear, kClear}));
  ws.WritePngRgba8("layers/robot body/tin.png", 2, 2, Pixels({kGrey, kGrey, kGrey, kGrey}));
  // "Ape" can give one artwork (one body times one hair, the part adding no choice of its own) and
  // "Robot" one, so the whole workspace has a maximum of 2. Several tests below count on these
  // numbers.
  Json config = Json::parse(R"({
    "layers_directory": "./layers", "output_directory": "./out", "delimitter": "^",
    "artwork": {"prefix": "art", "width": 2, "height": 2},
    "gif": {"export": true}, "Metadata": {"export": true},
    "groups": [
      {"name": "Ape", "count": 1, "layers": [
        {"name": "hair back", "part_of": "Hair"}, {"name": "body", "opacity": 1},
        {"name": "Hair", "folder": "hair", "opacity": 1}]},
      {"name": "Robot", "weight": 3, "hidden": true, "layers": [
        {"name": "Body", "folder": "robot body", "opacity": 1}]}]})");
  ws.WriteConfig(config.dump());
  // The parsed configuration is handed back so that a test can change a key and write the file
  // again over the first one.
  return config;
}

// Pairs are kept in a vector, not a map, so that the order of the attributes can be asserted as
// well as their contents.
std::vector<std::pair<std::string, std::string>> Traits(const Json& document) {
  std::vector<std::pair<std::string, std::string>> traits;
  for (const Json& attribute : document["Attributes"]) {
    traits.emplace_back(attribute["trait_type"], attribute["value"]);
  }
  return traits;
}

TEST(GroupsE2e, DrawsEachGroupWithItsPartsAtTheirDepthAndNamesTheGroup) {
  test_support::TempWorkspace ws;
  GroupsWorkspace(ws);
  // The answer 5 is above the maximum of 2 on purpose: the run must lower it to 2, warn, and still
  // exit 0.
  test_support::RunResult run = test_support::Run(ws.dir(), "5\n");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("enter artworks count (maximum is 2): "));
  const std::vector<std::string> lines = test_support::StripTimestamps(run.err);
  // A part counts as a layer here and its files as elements: hair back, body, hair and robot body
  // make 4, and their files 2 + 1 + 1 + 1 make 5, the never drawn "bun" included.
  EXPECT_THAT(lines, Contains(kSuccess + "4 layers and 5 elements detected."));
  // Which edition falls to which group is left open, so the loop recognises the group from the
  // document and tallies it.
  std::map<std::string, int> seen;
  for (const char* edition : {"1", "2"}) {
    const Json document =
        Json::parse(ws.ReadFile(std::string("out/json/art-") + edition + ".json"));
    const test_support::PngImage png =
        test_support::ReadPng(ws.dir() + "/out/images/art-" + edition + ".png");
    ASSERT_EQ(png.error, "");
    const test_support::GifImage gif =
        test_support::ReadGif(ws.dir() + "/out/gifs/art-" + edition + ".gif");
    ASSERT_EQ(gif.error, "");
    // The number of traits tells the groups apart: the hidden "Robot" has only its body, while
    // "Ape" has its type, body and hair.
    if (Traits(document).size() == 1) {
      ++seen["Robot"];  // hidden: its group is no trait of the documents
      EXPECT_THAT(Traits(document),
                  ElementsAre(std::pair<std::string, std::string>{"body", "tin"}));
      EXPECT_EQ(png.rgba, Pixels({kGrey, kGrey, kGrey, kGrey}));
      EXPECT_EQ(gif.frames.size(), 1u);
      continue;
    }
    ++seen["Ape"];
    // The group first, then the traits; the part is none.
    EXPECT_THAT(Traits(document), ElementsAre(std::pair<std::string, std::string>{"type", "Ape"},
                                              std::pair<std::string, std::string>{"body", "fur"},
                                              std::pair<std::string, std::string>{"hair", "long"}));
    // Hair over the body over the hair's back: the part's blue shows only where neither
    // covers it.
    EXPECT_EQ(png.rgba, Pixels({kRed, kGreen, kBlue, kBlue}));
    // One frame per layer drawn, in the group's order, the part included.
    EXPECT_EQ(gif.frames.size(), 3u);
  }
  // "Ape" has a fixed count of 1, which leaves the other of the two artworks to "Robot", the group
  // drawn by weight.
  EXPECT_EQ(seen["Ape"], 1);
  EXPECT_EQ(seen["Robot"], 1);
  EXPECT_THAT(lines, Contains(kWarning + "maximum artworks count is 2"));
}

TEST(GroupsE2e, RefusesBadGroupsAndCountsBelowTheGroupsCounts) {
  {
    test_support::TempWorkspace ws;
    Json config = GroupsWorkspace(ws);
    // An empty list is enough: the presence of the key beside "groups" is refused, whatever it
    // holds.
    config["layers"] = Json::array();
    ws.WriteConfig(config.dump());
    // The empty argument list is a plain run, the other the check command. Both must give the same
    // message, and the two streams are joined because the test does not care which one carries it.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{}, {"check"}}) {
      test_support::RunResult run = test_support::Run(ws.dir(), "1\n", {}, args);
      EXPECT_EQ(run.exit_code, 1) << run.err;
      EXPECT_THAT(run.out + run.err,
                  HasSubstr("unable to read ./config.json due to an error: \"groups\": a "
                            "configuration has either \"layers\" or \"groups\", not both"));
    }
  }
  {
    test_support::TempWorkspace ws;
    Json config = GroupsWorkspace(ws);
    config["groups"][0]["count"] = 2;  // one hair, one body: one artwork
    ws.WriteConfig(config.dump());
    // Asking for 3 leaves room for the count of 2, so the total cannot be the reason for the
    // refusal. What fails is that the group has only one distinct artwork to give.
    test_support::RunResult run = test_support::Run(ws.dir(), "3\n");
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_THAT(test_support::StripTimestamps(run.err),
                Contains(kError + "unable to draw the groups due to an error: the group \"Ape\" "
                                  "gives 1 different artworks, fewer than its count of 2"));
  }
  {
    test_support::TempWorkspace ws;
    Json config = GroupsWorkspace(ws);
    // "Robot" changes from a weight to a fixed count, so both groups now have counts and they add
    // up to 1 + 1 = 2. Asking for 1 is then too few.
    config["groups"][1].erase("weight");
    config["groups"][1]["count"] = 1;
    ws.WriteConfig(config.dump());
    test_support::RunResult run = test_support::Run(ws.dir(), "1\n");
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_THAT(test_support::StripTimestamps(run.err),
                Contains(kError + "unable to draw the groups due to an error: 1 artworks cannot "
                                  "hold the groups' counts, which add up to 2"));
    // The same configuration passes at exactly the sum of the counts, which pins the limit: 1 is
    // refused, 2 is taken.
    EXPECT_EQ(test_support::Run(ws.dir(), "2\n").exit_code, 0);
  }
}

TEST(GroupsE2e, CheckNamesUnmatchedPartsAndLookalikeHiddenGroups) {
  test_support::TempWorkspace ws;
  Json config = GroupsWorkspace(ws);
  // A third group, hidden like "Robot" and with its trait: their documents can be alike.
  ws.WritePngRgba8("layers/tin/tin.png", 2, 2, Pixels({kGrey, kGrey, kGrey, kGrey}));
  // The new group draws "tin" for its body just as "Robot" does, and neither puts its name in the
  // documents, so nothing in the attributes would tell their artworks apart. It also raises the
  // total from 2 to 1 + 1 + 1 = 3.
  config["groups"].push_back(Json::parse(
      R"({"name": "Drone", "hidden": true, "layers": [{"name": "body", "folder": "tin"}]})"));
  ws.WriteConfig(config.dump());
  test_support::RunResult check = test_support::Run(ws.dir(), "", {}, {"check"});
  EXPECT_EQ(check.exit_code, 0) << check.out;
  // These findings do not fail the check: it exits 0 and only reports them.
  EXPECT_THAT(check.out, HasSubstr("./layers/hair back/bun.png: no element of `hair` is named "
                                   "`bun`: this file of the part `hair back` is never drawn"));
  EXPECT_THAT(check.out, HasSubstr("the hidden groups `Robot` and `Drone` can give artworks with "
                                   "identical attributes"));
  EXPECT_THAT(check.out, HasSubstr("groups: 3 different artworks can be generated"));
}

TEST(GroupsE2e, SettingsAndCommandsNotTakenWithGroupsYetAreRefused) {
  test_support::TempWorkspace ws;
  Json config = GroupsWorkspace(ws);
  config["rules"] = Json::parse(R"([{"if": {"hair": "long"}, "never": {"body": "tin"}}])");
  ws.WriteConfig(config.dump());
  // One text serves both commands, but a run prints it on the error stream and check puts it in
  // its report on standard output.
  const std::string refused =
      "unable to draw the groups due to an error: \"rules\" cannot be used with groups yet";
  test_support::RunResult run = test_support::Run(ws.dir(), "1\n");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_THAT(run.err, HasSubstr(refused));
  test_support::RunResult check = test_support::Run(ws.dir(), "", {}, {"check"});
  EXPECT_EQ(check.exit_code, 1);
  EXPECT_THAT(check.out, HasSubstr(refused));
  // With the rules gone a full run of 2 must succeed first. Its output is then in place, so the
  // refusals that follow are not for want of something to continue or read.
  config.erase("rules");
  ws.WriteConfig(config.dump());
  ASSERT_EQ(test_support::Run(ws.dir(), "2\n").exit_code, 0);
  EXPECT_THAT(test_support::Run(ws.dir(), "", {}, {"--continue"}).err,
              HasSubstr("--continue cannot be used with groups yet"));
  for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
           {"report"}, {"export", "--standard", "erc721"}, {"rerender"}, {"reroll", "1"}}) {
    // The exit code is 1, not the 2 that the argument errors in these tests give: the commands are
    // well formed, and it is the configuration that rules them out.
    test_support::RunResult other = test_support::Run(ws.dir(), "", {}, command);
    EXPECT_EQ(other.exit_code, 1) << command[0];
    EXPECT_THAT(other.err, HasSubstr("this command cannot be used with groups yet")) << command[0];
  }
}

TEST(GroupsE2e, AnAnimatedPartPlaysAtItsDepth) {
  test_support::TempWorkspace ws;
  Json config = GroupsWorkspace(ws);
  // The hair's back becomes a folder of two frames: blue, then clear.
  ws.WritePngRgba8("layers/hair back/long/0.png", 2, 2, Pixels({kBlue, kBlue, kBlue, kBlue}));
  ws.WritePngRgba8("layers/hair back/long/1.png", 2, 2, Pixels({kClear, kClear, kClear, kClear}));
  // The still picture has to go, since the folder and the file would otherwise both be an element
  // called "long" in the same layer.
  std::filesystem::remove(ws.dir() + "/layers/hair back/long.png");
  // Frame 1 is the second frame, the clear one, so the still can be told from one taken at frame
  // 0, where the part is blue.
  config["animation"] = {{"fps", 10}, {"formats", {"apng"}}, {"still_frame", 1}};
  ws.WriteConfig(config.dump());
  test_support::RunResult check = test_support::Run(ws.dir(), "", {}, {"check"});
  EXPECT_EQ(check.exit_code, 0) << check.out;
  // The folder of two frames counts as one element, so the total stays at 5 as with the still
  // workspace.
  EXPECT_THAT(check.out, HasSubstr("5 of 5 element files decode"));
  test_support::RunResult run = test_support::Run(ws.dir(), "2\n", {}, {"--seed", "4"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  for (const char* edition : {"1", "2"}) {
    const Json document =
        Json::parse(ws.ReadFile(std::string("out/json/art-") + edition + ".json"));
    // APNG files carry the .png extension, which is why they are looked for in their own folder.
    // The group without an animated element must get one too, so this comes before the skip below.
    EXPECT_TRUE(ws.Exists(std::string("out/animations/art-") + edition + ".png"));
    if (Traits(document).size() == 1) continue;
    // The still is frame 1: the part shows nothing there.
    EXPECT_EQ(test_support::ReadPng(ws.dir() + "/out/images/art-" + edition + ".png").rgba,
              Pixels({kRed, kGreen, kClear, kClear}));
  }
}

TEST(GroupsE2e, GroupedSampleMakesExactlyTwoRobotsAmongTheCreatures) {
  test_support::TempWorkspace ws;
  test_support::RunResult init =
      test_support::Run(ws.dir(), "", {}, {"init", "critters", "--sample", "--groups"});
  ASSERT_EQ(init.exit_code, 0) << init.err;
  const std::string dir = ws.dir() + "/critters";
  test_support::RunResult check = test_support::Run(dir, "", {}, {"check"});
  EXPECT_EQ(check.exit_code, 0) << check.out;
  EXPECT_THAT(check.out,
              HasSubstr("group `Robot` gives 189 different artworks: its count of 2 fits"));
  // The seed comes from the environment here, where the test above passes it as an option. Of the
  // 6 artworks "Robot" takes its count of 2 and "Creature" the remaining 4.
  test_support::RunResult run = test_support::Run(dir, "6\n", {{"TESSELLOR_SEED", "5"}});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::map<std::string, int> kinds;
  for (int edition = 1; edition <= 6; ++edition) {
    const Json document =
        Json::parse(ws.ReadFile("critters/out/json/critter-" + std::to_string(edition) + ".json"));
    // The group is read from the first attribute, which works only because a group that is not
    // hidden is named ahead of the traits.
    ++kinds[document["Attributes"][0]["value"]];
  }
  EXPECT_EQ(kinds["Robot"], 2);
  EXPECT_EQ(kinds["Creature"], 4);
  // Both are argument errors with exit code 2: --groups without --sample, and --groups together
  // with --animated.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"init", "x", "--groups"}, {"init", "x", "--sample", "--groups", "--animated"}}) {
    EXPECT_EQ(test_support::Run(ws.dir(), "", {}, args).exit_code, 2);
  }
}

}  // namespace
}  // namespace tessellor
