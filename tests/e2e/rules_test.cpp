// End-to-end tests of trait rules: the real binary caps the count at what the rules allow,
// draws only artworks that keep them, and refuses bad rules at start, as does the check.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "support/e2e.hpp"

namespace tessellor {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using Json = nlohmann::ordered_json;
using namespace test_support::icons;

// hat: crown, none; body: robot, cat; mask: scuba, none; and a hidden sparkle: on, off.
Json Workspace(const test_support::TempWorkspace& ws, const Json& rules) {
  // None of the files written below carries the `^` delimiter before a weight, so the two elements
  // of a layer are equally likely. The 50.00% figures in the test of the odds depend on that.
  Json config = {{"layers_directory", "./layers"},
                 {"output_directory", "./out"},
                 {"delimitter", "^"},
                 {"artwork", {{"prefix", "art"}, {"width", 2}, {"height", 2}}},
                 {"layers", Json::array()}};
  // The order of this list is the order of the layers in the DNA strings the tests expect, such as
  // .hatnone.bodycat.maskscuba. Reordering it changes the digests.
  const std::vector<std::pair<std::string, std::vector<std::string>>> layers = {
      {"hat", {"crown", "none"}},
      {"body", {"robot", "cat"}},
      {"mask", {"scuba", "none"}},
      {"sparkle", {"on", "off"}}};
  for (const auto& [layer, names] : layers) {
    // With by_pass_dna set, sparkle stays out of the identity: the layers give 2 x 2 x 2 = 8
    // different artworks, not 16. The counts 4, 6 and 8 used below all start from those 8.
    config["layers"].push_back(
        {{"name", layer}, {"opacity", 1}, {"by_pass_dna", layer == "sparkle"}});
    for (const std::string& name : names) {
      // All elements are painted the same, so pictures cannot tell artworks apart here; the tests
      // go by DNA lines and documents instead.
      ws.WritePngRgba8("layers/" + layer + "/" + name + ".png", 2, 2,
                       test_support::SolidRgba(2, 2, 10, 20, 30, 255));
    }
  }
  // A null argument leaves the key out of the configuration altogether, which gives a workspace
  // without rules; an array is copied in as it is.
  if (!rules.is_null()) config["rules"] = rules;
  ws.WriteConfig(config.dump());
  // Returned so that a test can add keys such as Metadata or new rules and write the file again
  // over this one.
  return config;
}

TEST(RulesE2e, CapsTheCountAndDrawsOnlyWhatTheRulesAllow) {
  test_support::TempWorkspace ws;
  // Of the 8 identities the first rule removes crown with robot under both masks, leaving 6, and
  // the second removes cat without scuba under both hats, leaving 4. Its demand on sparkle changes
  // no count, since that layer is hidden.
  Workspace(ws, Json::parse(R"([
      {"if": {"hat": "crown"}, "never": {"body": "robot"}},
      {"if": {"body": "cat"}, "always": {"mask": "scuba", "sparkle": "on"}}])"));
  test_support::RunResult run = test_support::Run(ws.dir(), "10\n");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::vector<std::string> lines = test_support::StripTimestamps(run.err);
  // Ten is below the 2 x 2 x 2 x 2 = 16 raw combinations of the four layers but above the 4 that
  // the rules leave, so the warning expected is the one about different artworks.
  EXPECT_THAT(lines, Contains(kWarning + "only 4 different artworks can be generated"));
  EXPECT_THAT(lines, Contains(kLoading + "defaulting value to 4..."));
  // hat none with body robot and either mask, and body cat with mask scuba under either hat.
  std::set<std::string> expected;
  for (const char* clean : {".hatnone.bodyrobot.maskscuba", ".hatnone.bodyrobot.masknone",
                            ".hatnone.bodycat.maskscuba", ".hatcrown.bodycat.maskscuba"}) {
    // The edition is written as # because no seed is given and the order of the draws is not
    // known; the four DNAs are known, since asking for every allowed artwork must give them all.
    expected.insert(kSuccess + "(#) new artwork generated with dna: " + test_support::DnaId(clean));
  }
  std::set<std::string> seen;
  for (std::string line : lines) {
    // Both positions are npos on a line without brackets. They are used only after the filter
    // below has let the line through, so the replacement must stay behind that check.
    const std::size_t open = line.find('('), close = line.find(')');
    if (line.find("new artwork generated") == std::string::npos) continue;
    // The edition between the brackets is swapped for #, so "(3) new artwork" becomes "(#) new
    // artwork" and matches the expected text. The loop variable is a copy, and lines itself keeps
    // its numbers.
    line.replace(open + 1, close - open - 1, "#");
    seen.insert(line);
  }
  EXPECT_EQ(seen, expected);
  // A set hides repeats, so the number of files completes the proof: four different lines and four
  // pictures mean that no artwork was drawn twice.
  EXPECT_EQ(ws.List("out/images").size(), 4u);
}

// The traits of every document by edition, read here from the files.
std::map<int, std::map<std::string, std::string>> Documents(const test_support::TempWorkspace& ws) {
  // The integer key sorts editions by number, where file names would put 10 before 2. Callers rely
  // on begin() being the lowest edition.
  std::map<int, std::map<std::string, std::string>> documents;
  for (const std::string& file : ws.List("out/json")) {
    const Json document = Json::parse(ws.ReadFile("out/json/" + file));
    // The documents hold the edition as a string, so it is read as text and then converted;
    // std::stoi throws on text that does not start with a number, which fails the test.
    auto& traits = documents[std::stoi(document.at("edition").get<std::string>())];
    for (const Json& attribute : document.at("Attributes")) {
      // Hidden layers are listed among the attributes too, so the map also holds sparkle and the
      // rules on it can be checked from here.
      traits[attribute.at("trait_type")] = attribute.at("value");
    }
  }
  return documents;
}

// Sparkle is left out because two artworks that differ only in it count as the same one. A
// document that lacks one of the three traits makes at() throw instead of passing as a new
// identity.
std::string Identity(const std::map<std::string, std::string>& traits) {
  return traits.at("hat") + "." + traits.at("body") + "." + traits.at("mask");
}

// Extending under rules: the prompt offers the allowed artworks not made yet, and every
// new artwork keeps the rules and differs from all before it, until none is left.
TEST(RulesE2e, ContinuingUnderRulesGivesEveryOtherAllowedArtworkOnce) {
  test_support::TempWorkspace ws;
  Json config =
      Workspace(ws, Json::parse(R"([{"if": {"hat": "crown"}, "never": {"body": "robot"}}])"));
  // Documents() reads out/json, and that folder is made only when the metadata export is on.
  config["Metadata"] = {{"export", true}};
  ws.WriteConfig(config.dump());
  ASSERT_EQ(test_support::Run(ws.dir(), "2\n", {{"TESSELLOR_SEED", "3"}}).exit_code, 0);
  test_support::RunResult more =
      test_support::Run(ws.dir(), "10\n", {{"TESSELLOR_SEED", "4"}}, {"--continue"});
  ASSERT_EQ(more.exit_code, 0) << more.err;
  // The rule leaves 8 - 2 = 6 identities and 2 are made, so the prompt offers 4. The 10 typed in
  // are cut to those, which gives the 6 documents counted below.
  EXPECT_THAT(more.out, HasSubstr("enter artworks count (maximum is 4)"));
  const auto documents = Documents(ws);
  ASSERT_EQ(documents.size(), 6u);
  std::set<std::string> identities;
  for (const auto& [edition, traits] : documents) {
    EXPECT_FALSE(traits.at("hat") == "crown" && traits.at("body") == "robot") << edition;
    // insert() reports false for an identity already in the set, so this catches both a repeat
    // among the new artworks and a repeat of an old one.
    EXPECT_TRUE(identities.insert(Identity(traits)).second) << edition;
  }
  // With all 6 made, one more is asked for. An exhausted collection is no failure: the run offers
  // 0, exits with 0 and leaves the six documents alone.
  test_support::RunResult none = test_support::Run(ws.dir(), "1\n", {}, {"--continue"});
  EXPECT_EQ(none.exit_code, 0) << none.err;
  EXPECT_THAT(none.out, HasSubstr("enter artworks count (maximum is 0)"));
  EXPECT_EQ(ws.List("out/json").size(), 6u);
}

// A rule added after the collection was made: the artworks that break it are named by the
// check and kept by --continue, which draws only artworks that keep it, none twice.
TEST(RulesE2e, ArtworksMadeBeforeARuleAreNamedByTheCheckAndKept) {
  test_support::TempWorkspace ws;
  // nullptr becomes a null Json, so this collection starts with no rules and any of the 8
  // identities may be drawn.
  Json config = Workspace(ws, nullptr);
  config["Metadata"] = {{"export", true}};
  ws.WriteConfig(config.dump());
  ASSERT_EQ(test_support::Run(ws.dir(), "5\n", {{"TESSELLOR_SEED", "5"}}).exit_code, 0);
  // A rule the first artwork breaks.
  const auto before = Documents(ws);
  // A reference into before, which must outlive it: the rule, the set of breaking editions and the
  // last checks all read its hat and body.
  const auto& first = before.begin()->second;
  // Json::array keeps the outer list an array, while the inner braces of key and value become
  // objects. For a first artwork with crown and cat the result is [{"if": {"hat": "crown"},
  // "never": {"body": "cat"}}].
  config["rules"] =
      Json::array({{{"if", {{"hat", first.at("hat")}}}, {"never", {{"body", first.at("body")}}}}});
  ws.WriteConfig(config.dump());
  std::set<int> breaking;
  for (const auto& [edition, traits] : before) {
    // The pair leaves just the mask free, so one or two of the five artworks match, and the first
    // is among them by construction. The set is therefore never empty.
    if (traits.at("hat") == first.at("hat") && traits.at("body") == first.at("body")) {
      breaking.insert(edition);
    }
  }

  test_support::RunResult check = test_support::Run(ws.dir(), "", {}, {"check", "--json"});
  // Old artworks that break a rule are reported as warnings, and warnings leave the exit status of
  // the check at 0.
  EXPECT_EQ(check.exit_code, 0) << check.out;
  const nlohmann::json report = nlohmann::json::parse(check.out);
  std::set<std::string> named;
  for (const auto& warning : report.at("warnings")) {
    // Other kinds of warning may be in the report as well and are passed over; the comparison
    // below is then exact, so a kept rule named as broken would fail it.
    if (warning.at("kind") != "collection-breaks-rules") continue;
    for (const auto& detail : warning.at("details")) named.insert(detail);
  }
  std::set<std::string> expected;
  for (int edition : breaking)
    expected.insert("edition " + std::to_string(edition) + " breaks rules[0]");
  EXPECT_EQ(named, expected) << check.out;

  // 8 identities, 2 of them now ruled out; the 5 made hold |breaking| of those 2.
  const size_t left = 6 - (5 - breaking.size());
  // One breaking artwork means 4 of the 6 allowed are made and 2 are left; two breaking mean 3
  // made and 3 left. The 100 asked for exceeds both, so the run goes on until nothing allowed
  // remains.
  test_support::RunResult more =
      test_support::Run(ws.dir(), "100\n", {{"TESSELLOR_SEED", "6"}}, {"--continue"});
  ASSERT_EQ(more.exit_code, 0) << more.err;
  EXPECT_THAT(more.out,
              HasSubstr("enter artworks count (maximum is " + std::to_string(left) + ")"));
  EXPECT_THAT(test_support::StripTimestamps(more.err),
              Contains(kWarning + std::to_string(breaking.size()) +
                       " artworks already made break a rule (made before it was added?): they "
                       "are kept, and no artwork is drawn twice"));
  const auto after = Documents(ws);
  ASSERT_EQ(after.size(), 5 + left);
  std::set<std::string> identities;
  for (const auto& [edition, traits] : after) {
    EXPECT_TRUE(identities.insert(Identity(traits)).second) << edition;
    // The first five editions must keep their traits, even those that break the rule; the rule is
    // tested on the new ones alone. The uniqueness check above spans both groups.
    if (edition <= 5) {
      EXPECT_EQ(traits, before.at(edition));
    } else {
      EXPECT_FALSE(traits.at("hat") == first.at("hat") && traits.at("body") == first.at("body"));
    }
  }
}

// What the check says about each rule's effect on the odds, in words and in numbers, and
// the trait a rule leaves no artwork for.
TEST(RulesE2e, CheckTellsHowEachRuleMovesTheOdds) {
  test_support::TempWorkspace ws;
  // The second rule has no "if", so it holds for every artwork. What remains is mask none with
  // crown and cat, none and robot, or none and cat: three equally likely artworks.
  Workspace(ws, Json::parse(R"([{"if": {"hat": "crown"}, "never": {"body": "robot"}},
                                {"never": {"mask": "scuba"}}])"));
  test_support::RunResult text = test_support::Run(ws.dir(), "", {}, {"check"});
  EXPECT_EQ(text.exit_code, 0) << text.out;
  // Crown is in one of the three remaining artworks and cat in two, hence 33.33% and 66.67%. The
  // mask is missing from this list because the other rule is the one that moves it.
  EXPECT_THAT(text.out, HasSubstr("  rules[0]: it moves the odds of 4 traits by more than a tenth\n"
                                  "      hat crown: 50.00% -> 33.33% under the rules\n"
                                  "      hat none: 50.00% -> 66.67% under the rules\n"
                                  "      body cat: 50.00% -> 66.67% under the rules\n"
                                  "      body robot: 50.00% -> 33.33% under the rules\n"));
  EXPECT_THAT(text.out, HasSubstr("  rules: no artwork the rules allow has `mask` `scuba` "
                                  "(configured 50.00%): it is never drawn\n"));

  test_support::RunResult json = test_support::Run(ws.dir(), "", {}, {"check", "--json"});
  const nlohmann::json report = nlohmann::json::parse(json.out);
  std::map<std::string, nlohmann::json> odds;
  for (const auto& fact : report.at("facts")) {
    // Facts of other kinds share the list. Keying by subject, such as rules[0], lets each rule be
    // looked up without depending on where its fact stands.
    if (fact.at("kind") == "rule-odds") odds[fact.at("subject")] = fact.at("odds");
  }
  ASSERT_EQ(odds.size(), 2u) << json.out;
  const nlohmann::json& crown = odds.at("rules[0]").at(0);
  EXPECT_EQ(crown.at("layer"), "hat");
  EXPECT_EQ(crown.at("value"), "crown");
  EXPECT_DOUBLE_EQ(crown.at("configured").get<double>(), 0.5);
  EXPECT_NEAR(crown.at("under_rules").get<double>(), 1.0 / 3, 1e-12);
  // Both figures are a third because rules[1] acts on the mask alone and leaves hat and body as
  // rules[0] made them. The tolerance absorbs the rounding of a third.
  EXPECT_NEAR(crown.at("under_this_rule").get<double>(), 1.0 / 3, 1e-12);
  // Elements are listed by name and not in the order Workspace was given them, as cat before robot
  // shows in the text above, so scuba comes second after none.
  const nlohmann::json& scuba = odds.at("rules[1]").at(1);
  EXPECT_EQ(scuba.at("value"), "scuba");
  // Compared exactly, unlike the third above: a trait no allowed artwork has must come out as a
  // true zero.
  EXPECT_EQ(scuba.at("under_rules").get<double>(), 0);

  // The report names the ruled-out trait instead of drawing a bare 0% bar.
  Json config = Json::parse(ws.ReadFile("config.json"));
  config["Metadata"] = {{"export", true}};
  ws.WriteConfig(config.dump());
  // Three is exactly what the two rules allow, so the collection holds every permitted artwork and
  // no scuba.
  ASSERT_EQ(test_support::Run(ws.dir(), "3\n").exit_code, 0);
  test_support::RunResult reported =
      test_support::Run(ws.dir(), "", {}, {"report", "--thumb", "16"});
  ASSERT_EQ(reported.exit_code, 0) << reported.err;
  // The line break in front ties the match to the start of a row. Scuba was made 0 times against a
  // configured share of 0.5, which gives the difference of -0.5.
  EXPECT_THAT(ws.ReadFile("out/report/traits.csv"),
              HasSubstr("\nmask,scuba,0,0.000000,0.500000,-0.500000,0.000000,0.000000,0,0,0\n"));
  EXPECT_THAT(ws.ReadFile("out/report/index.html"), HasSubstr("0 · 0.00% / 50.00% / ruled out"));

  // A rule added since leaves fewer artworks than the collection holds: no band, and why.
  config["rules"].push_back({{"never", {{"hat", "none"}}}});
  // Forbidding hat none as well leaves crown with cat and no mask, a single artwork, while the
  // collection on disk still holds three.
  ws.WriteConfig(config.dump());
  reported = test_support::Run(ws.dir(), "", {}, {"report", "--thumb", "16"});
  ASSERT_EQ(reported.exit_code, 0) << reported.err;
  EXPECT_THAT(test_support::StripTimestamps(reported.err),
              Contains(kSuccess +
                       "report written to ./out/report/; no expected counts: the collection holds "
                       "3 artworks, but the layers and rules allow only 1 different ones (rules "
                       "added since it was made?)"));
}

TEST(RulesE2e, BadRulesEndTheRunAtStartAndTheCheckNamesThem) {
  struct Case {
    std::string rules;
    std::string fault;
  };
  // Names of layers are matched without regard to case: "HAT" finds the hat layer, and asking it
  // for crown and none at once can never hold. Two cases have rules that are possible alone but
  // together empty a layer, and the last shows that hidden layers take part, since sparkle is
  // forced on and that forbids both hats.
  const Case cases[] = {
      {R"([{"if": {"hat": "crown"}, "never": {"body": "robot"}},
           {"if": {"helmet": "crown"}, "never": {"body": "robot"}}])",
       "rules[1]: no layer is named \"helmet\""},
      {R"([{"if": {"hat": "crown"}, "never": {"body": "dragon"}}])",
       "rules[0]: layer \"body\" has no element \"dragon\""},
      {R"([{"if": {"hat": ["crown"], "HAT": "none"}, "never": {"body": "robot"}}])",
       "rules[0]: its \"if\" can never hold (layer \"HAT\" never draws the names it asks for)"},
      {R"([{"never": {"mask": "none"}}, {"never": {"mask": "scuba"}}])",
       "rules[1]: with the rules before it, it leaves no artwork that can be drawn"},
      {R"([{"if": {"hat": "crown"}, "always": {"mask": "scuba"}},
           {"if": {"body": "cat"}, "always": {"mask": "none"}}])",
       "rules[1]: its \"always\" on layer \"mask\" contradicts rules[0]"},
      {R"([{"always": {"sparkle": "on"}},
           {"if": {"sparkle": "on"}, "never": {"hat": ["crown", "none"]}}])",
       "rules[1]: with the rules before it, it leaves no artwork that can be drawn"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rules);
    test_support::TempWorkspace ws;
    Workspace(ws, Json::parse(c.rules));
    // The run and the check must give the same words, so one expected line serves for the last
    // line of the run and for an entry in the check's errors.
    const std::string line = "unable to follow the rules due to an error: " + c.fault;
    test_support::RunResult run = test_support::Run(ws.dir(), "1\n");
    EXPECT_EQ(run.exit_code, 1);
    const std::vector<std::string> lines = test_support::StripTimestamps(run.err);
    ASSERT_FALSE(lines.empty());
    // The fault is the last line because the run stops there.
    EXPECT_EQ(lines.back(), kError + line);
    // Nothing was asked: the rules are settled before the count.
    EXPECT_THAT(run.out, ::testing::Not(HasSubstr("enter artworks count")));

    test_support::RunResult check = test_support::Run(ws.dir(), "", {}, {"check", "--json"});
    EXPECT_EQ(check.exit_code, 1);
    // The check exits with 1 but still writes a whole JSON report to standard output.
    const nlohmann::json report = nlohmann::json::parse(check.out);
    bool named = false;
    // The flag stays true once set, so the message may stand anywhere among the errors.
    for (const auto& error : report.at("errors")) named = named || error.at("message") == line;
    EXPECT_TRUE(named) << check.out;
  }
}

TEST(RulesE2e, CheckStatesTheCapacityUnderTheRules) {
  test_support::TempWorkspace ws;
  // The rule removes crown with robot under both masks, 2 of the 8 identities, which leaves the 6
  // stated below.
  Workspace(ws, Json::parse(R"([{"if": {"hat": "crown"}, "never": {"body": "robot"}}])"));
  test_support::RunResult check = test_support::Run(ws.dir(), "", {}, {"check", "--json"});
  EXPECT_EQ(check.exit_code, 0) << check.out;
  const nlohmann::json report = nlohmann::json::parse(check.out);
  bool stated = false;
  for (const auto& fact : report.at("facts")) {
    stated =
        stated || fact.at("message") == "6 different artworks can be generated under the rules";
  }
  EXPECT_TRUE(stated) << check.out;
}

// The sample workspace's two rules show in its artworks: a crowned creature is never a ghost
// or a bunny, and a night background always has the hidden sparkle layer's stars.
TEST(RulesE2e, SampleWorkspaceArtworksKeepItsRules) {
  test_support::TempWorkspace ws;
  // The element images are produced by the separate layer-making program, so its exit status is
  // checked before anything relies on the folder.
  test_support::RunResult made = test_support::RunProgram(TESSELLOR_MAKE_LAYERS, ws.dir(), "", {},
                                                          {"sample", ws.Path("layers")});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  std::ifstream in(TESSELLOR_SOURCE_DIR "/examples/config.json");
  // A file that did not open gives an empty string, which the parser refuses with an exception, so
  // a missing example fails the test here.
  Json config = Json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
  // The checks below are written for the example's own two rules; a third rule added there must be
  // given its check here.
  ASSERT_EQ(config.at("rules").size(), 2u);
  // Without gifs and at 8 x 8 pixels there is far less to encode for 300 artworks, and the checks
  // need nothing but the documents.
  config["gif"]["export"] = false;
  config["artwork"]["width"] = 8;
  config["artwork"]["height"] = 8;
  ws.WriteConfig(config.dump());
  // The fixed seed gives the same artworks on every run, so the two counts at the end cannot fail
  // by chance.
  test_support::RunResult run = test_support::Run(ws.dir(), "300\n", {{"TESSELLOR_SEED", "7"}});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  int crowns = 0, nights = 0;
  for (int edition = 1; edition <= 300; ++edition) {
    const Json document =
        Json::parse(ws.ReadFile("out/json/creature-" + std::to_string(edition) + ".json"));
    std::map<std::string, std::string> traits;
    for (const Json& attribute : document.at("Attributes")) {
      traits[attribute.at("trait_type")] = attribute.at("value");
    }
    if (traits.at("hat") == "crown") {
      ++crowns;
      EXPECT_NE(traits.at("body"), "ghost");
      EXPECT_NE(traits.at("body"), "bunny");
    }
    if (traits.at("background") == "night") {
      ++nights;
      EXPECT_EQ(traits.at("sparkle"), "stars");
    }
  }
  // Without a crowned creature and a night background the checks in the loop would pass without
  // having tested either rule.
  EXPECT_GT(crowns, 0);
  EXPECT_GT(nights, 0);
}

}  // namespace
}  // namespace tessellor
