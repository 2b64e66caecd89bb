// End-to-end tests of --continue: a collection extended after its highest edition with
// identities it does not hold yet, its earlier files left as they were, and the refusals
// when the documents cannot say what the collection holds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "support/e2e.hpp"

namespace tessellor {
namespace {

using ::testing::HasSubstr;
using Json = nlohmann::json;

// Two drawn layers of four and three elements and a hidden one of two: twelve identities,
// while the prompt of a fresh run offers 24 combinations.
Json MakeConfig(const std::string& network, bool metadata) {
  // The by_pass_dna flag on "mark" is what separates the two counts: 4 backs times 3 faces are 12
  // identities, and the 2 marks bring the combinations to 24. The maxima expected by the tests
  // below (7, 2 and 0) are 12 less the artworks already made, so changing a layer here changes
  // them too.
  return Json{{"artwork", {{"prefix", "p"}, {"width", 4}, {"height", 4}}},
              {"gif", {{"export", true}, {"delay", 5}}},
              {"layers",
               {{{"name", "back"}, {"opacity", 1}},
                {{"name", "mark"}, {"opacity", 0.6}, {"by_pass_dna", true}},
                {{"name", "face"}, {"opacity", 0.8}}}},
              {"Metadata", {{"export", metadata}, {"network", network}}}};
}

void MakeWorkspace(const test_support::TempWorkspace& ws, const std::string& network = "eth",
                   bool metadata = true) {
  // An element is named after its layer and a number from 0, such as "face2". The refusal case
  // that writes "face9" relies on that number staying outside the range used here.
  const std::map<std::string, int> layers = {{"back", 4}, {"mark", 2}, {"face", 3}};
  for (const auto& [layer, count] : layers) {
    for (int element = 0; element < count; ++element) {
      // Red tells the elements of one layer apart: 0, 60, 120 and 180 for the four backs. The
      // three layer names are equally long, so green is 80 in each of them; the tests tell
      // artworks apart by their documents, not by colour.
      ws.WritePngRgba8("layers/" + layer + "/" + layer + std::to_string(element) + ".png", 4, 4,
                       test_support::SolidRgba(4, 4, static_cast<uint8_t>(60 * element),
                                               static_cast<uint8_t>(layer.size() * 20), 40, 255));
    }
  }
  ws.WriteConfig(MakeConfig(network, metadata).dump());
}

// Every file of the run's four folders with its bytes and modification time.
struct FileState {
  std::string bytes;
  // Kept to the nanosecond, so a file rewritten with the same bytes still shows as touched.
  timespec mtime{};
};
std::map<std::string, FileState> Snapshot(const test_support::TempWorkspace& ws) {
  std::map<std::string, FileState> files;
  for (const char* folder : {"images", "gifs", "json", "gif-json"}) {
    // A folder that is not there adds no entries. The case with nothing to continue needs this, as
    // no run has made any folder yet when its snapshot is taken.
    if (!ws.IsDirectory(std::string("out/") + folder)) continue;
    for (const std::string& name : ws.List(std::string("out/") + folder)) {
      const std::string path = std::string("out/") + folder + "/" + name;
      struct stat status {};
      EXPECT_EQ(::stat(ws.Path(path).c_str(), &status), 0);
      files[path] = FileState{ws.ReadFile(path), status.st_mtim};
    }
  }
  return files;
}

// The identity a still's document describes, worked out here from its attributes: the
// drawn layers' trait and value, the hidden one left out.
std::string CleanStringOf(const Json& document) {
  // Attributes are joined in document order as "." + trait + value: back with "back1" and face
  // with "face2" give ".backback1.faceface2". The order matters, because DnaId is taken over this
  // text.
  std::string clean;
  for (const Json& attribute : document.at("Attributes")) {
    const std::string type = attribute.at("trait_type");
    if (type != "mark") clean += "." + type + attribute.at("value").get<std::string>();
  }
  return clean;
}

// The count is fed to standard input, so it must end with a newline like a typed answer. The
// default seed differs from the seed 1 of the first test's opening run, so the continuation does
// not simply replay that run's draws.
test_support::RunResult Continue(const test_support::TempWorkspace& ws, const std::string& count,
                                 const std::string& seed = "2") {
  return test_support::Run(ws.dir(), count, {}, {"--continue", "--seed", seed});
}

TEST(ContinueE2e, ExtendsAfterTheHighestEditionWithNewIdentitiesInBothShapes) {
  for (const std::string network : {"eth", "sol"}) {
    SCOPED_TRACE(network);
    test_support::TempWorkspace ws;
    MakeWorkspace(ws, network);
    const test_support::RunResult first = test_support::Run(ws.dir(), "5\n", {}, {"--seed", "1"});
    ASSERT_EQ(first.exit_code, 0) << first.err;
    const std::map<std::string, FileState> before = Snapshot(ws);
    // Five editions, each with one file in images, gifs, json and gif-json.
    ASSERT_EQ(before.size(), 20u);

    const test_support::RunResult next = Continue(ws, "5\n");
    ASSERT_EQ(next.exit_code, 0) << next.err;
    // The offer is what is left of the twelve identities.
    EXPECT_THAT(next.out, HasSubstr("enter artworks count (maximum is 7): "));
    // Numbering goes on from the highest edition found, so the five new artworks are announced as
    // (6) to (10).
    EXPECT_THAT(next.err, HasSubstr("continuing after edition 5 (5 artworks found)"));
    EXPECT_THAT(next.err, HasSubstr("(6) new artwork generated with dna: "));
    EXPECT_THAT(next.err, HasSubstr("(10) new artwork generated with dna: "));
    EXPECT_THAT(next.err, HasSubstr("5 artworks generated successfully"));

    const std::map<std::string, FileState> after = Snapshot(ws);
    EXPECT_EQ(after.size(), 40u);
    // Only the paths of the first run are compared; the 20 new files are covered by the size above
    // and by the loop over editions below.
    for (const auto& [path, state] : before) {
      SCOPED_TRACE(path);
      // An ASSERT, since at() below would throw on a missing path.
      ASSERT_TRUE(after.count(path));
      EXPECT_TRUE(after.at(path).bytes == state.bytes);
      EXPECT_EQ(after.at(path).mtime.tv_sec, state.mtime.tv_sec);
      EXPECT_EQ(after.at(path).mtime.tv_nsec, state.mtime.tv_nsec);
    }
    std::set<std::string> identities;
    for (int edition = 1; edition <= 10; ++edition) {
      const std::string stem = "p-" + std::to_string(edition);
      for (const std::string& path : {"out/images/" + stem + ".png", "out/gifs/" + stem + ".gif",
                                      "out/gif-json/" + stem + ".json"}) {
        EXPECT_TRUE(ws.Exists(path)) << path;
      }
      const Json document = Json::parse(ws.ReadFile("out/json/" + stem + ".json"));
      // The document holds the edition as text, so 7 is compared as "7".
      EXPECT_EQ(document.at("edition"), std::to_string(edition));
      const std::string clean = CleanStringOf(document);
      identities.insert(clean);
      // The dna is compared for the eth shape only; for sol the attributes alone prove that the
      // identities differ.
      if (network == "eth") {
        EXPECT_EQ(document.at("dna"), test_support::DnaId(clean));
      }
    }
    // The set drops duplicates, so one identity drawn again by the continuation would leave 9
    // here.
    EXPECT_EQ(identities.size(), 10u);
  }
}

TEST(ContinueE2e, OffersOnlyTheIdentitiesLeftUntilTheCatalogueIsExhausted) {
  test_support::TempWorkspace ws;
  MakeWorkspace(ws);
  // Ten of the twelve identities are used up, so the request for five below can only be met with
  // two.
  ASSERT_EQ(test_support::Run(ws.dir(), "10\n").exit_code, 0);

  const test_support::RunResult rest = Continue(ws, "5\n");
  ASSERT_EQ(rest.exit_code, 0) << rest.err;
  EXPECT_THAT(rest.out, HasSubstr("(maximum is 2): "));
  EXPECT_THAT(rest.err, HasSubstr("maximum artworks count is 2"));
  EXPECT_THAT(rest.err, HasSubstr("defaulting value to 2"));
  EXPECT_THAT(rest.err, HasSubstr("2 artworks generated successfully"));
  std::set<std::string> identities;
  // With all twelve editions made, twelve distinct identities mean that each possible one appears
  // exactly once.
  for (int edition = 1; edition <= 12; ++edition) {
    identities.insert(
        CleanStringOf(Json::parse(ws.ReadFile("out/json/p-" + std::to_string(edition) + ".json"))));
  }
  EXPECT_EQ(identities.size(), 12u);

  const std::map<std::string, FileState> full = Snapshot(ws);
  // With nothing left to draw, the run still prompts, offers 0 and succeeds: an exhausted
  // collection is not an error.
  const test_support::RunResult none = Continue(ws, "3\n", "3");
  ASSERT_EQ(none.exit_code, 0) << none.err;
  EXPECT_THAT(none.out, HasSubstr("(maximum is 0): "));
  EXPECT_THAT(none.err, HasSubstr("continuing after edition 12 (12 artworks found)"));
  EXPECT_THAT(none.err, HasSubstr("0 artworks generated successfully"));
  EXPECT_EQ(Snapshot(ws).size(), full.size());
}

TEST(ContinueE2e, RefusesWhenTheDocumentsCannotSayWhatTheCollectionHolds) {
  struct Case {
    const char* name;
    bool run_first;  // a collection of three is made before the change
    // Applied after the optional first run and before the snapshot, so the damage itself is part
    // of the state that must stay as it was.
    std::function<void(const test_support::TempWorkspace&)> change;
    std::string message;
  };
  // Rewrites a document after changing one member, so that it stays valid JSON and only the
  // intended check can object to it.
  auto edit = [](const test_support::TempWorkspace& ws, const std::string& path,
                 const std::function<void(Json&)>& how) {
    Json document = Json::parse(ws.ReadFile(path));
    how(document);
    ws.WriteFile(path, document.dump());
  };
  const std::vector<Case> cases = {
      {"nothing to continue", false, [](const test_support::TempWorkspace&) {},
       "unable to continue the collection due to an error: no documents in ./out/json/"},
      {"metadata export off now", true,
       [](const test_support::TempWorkspace& ws) {
         ws.WriteConfig(MakeConfig("eth", false).dump());
       },
       "unable to continue the collection due to an error: metadata export is off"},
      {"metadata export off before", true,
       [](const test_support::TempWorkspace& ws) {
         // The stills stay while every document goes, which is what a run with metadata export off
         // would leave. This must be told apart from an empty output folder.
         for (int edition = 1; edition <= 3; ++edition) {
           std::remove(ws.Path("out/json/p-" + std::to_string(edition) + ".json").c_str());
         }
       },
       "unable to continue the collection due to an error: the stills in ./out/images/ have no "
       "documents in ./out/json/"},
      {"not JSON", true,
       [](const test_support::TempWorkspace& ws) {
         ws.WriteFile("out/json/p-2.json", "{\"name\":");
       },
       "unable to use ./out/json/p-2.json due to an error: not a JSON document"},
      {"a layer added since", true,
       [](const test_support::TempWorkspace& ws) {
         Json config = MakeConfig("eth", true);
         config["layers"].push_back({{"name", "back"}, {"opacity", 1}});
         ws.WriteConfig(config.dump());
       },
       "unable to use ./out/json/p-1.json due to an error: it has 3 attributes for 4 configured "
       "layers"},
      {"an element gone", true,
       [edit](const test_support::TempWorkspace& ws) {
         // Index 2 is the "face" attribute, as attributes follow the configured order back, mark,
         // face.
         edit(ws, "out/json/p-3.json", [](Json& d) { d["Attributes"][2]["value"] = "face9"; });
       },
       "unable to use ./out/json/p-3.json due to an error: trait \"face\" has the value "
       "\"face9\", which is not an element of that layer"},
      {"dna not of its attributes", true,
       [edit](const test_support::TempWorkspace& ws) {
         edit(ws, "out/json/p-2.json", [](Json& d) { d["dna"] = test_support::DnaId(".backx"); });
       },
       "unable to use ./out/json/p-2.json due to an error: its \"dna\" "},
      {"an edition its file name does not say", true,
       [](const test_support::TempWorkspace& ws) {
         // Edition 3 now repeats edition 2 in full, yet the expected complaint is the wrong
         // edition number and not the repeated artwork.
         ws.WriteFile("out/json/p-3.json", ws.ReadFile("out/json/p-2.json"));
       },
       "unable to use ./out/json/p-3.json due to an error: its \"edition\" is \"2\", not 3 as "
       "its file name says"},
      {"an artwork twice", true,
       [edit](const test_support::TempWorkspace& ws) {
         // All four files of edition 1 are copied to edition 4 and the edition is corrected in
         // both documents below, so the repeated artwork is the only thing left to refuse.
         for (const char* file :
              {"images/p-4.png", "gifs/p-4.gif", "json/p-4.json", "gif-json/p-4.json"}) {
           std::string from = std::string("out/") + file;
           from.replace(from.find("p-4"), 3, "p-1");
           ws.WriteFile(std::string("out/") + file, ws.ReadFile(from));
         }
         edit(ws, "out/json/p-4.json", [](Json& d) { d["edition"] = "4"; });
         edit(ws, "out/gif-json/p-4.json", [](Json& d) { d["edition"] = "4"; });
       },
       "editions 1 and 4 describe the same artwork (./out/json/p-1.json, ./out/json/p-4.json)"},
      {"a later still without document", true,
       [](const test_support::TempWorkspace& ws) {
         // No document speaks of edition 4; only the still does. The highest edition must
         // therefore be sought among the stills as well.
         ws.WriteFile("out/images/p-4.png", ws.ReadFile("out/images/p-1.png"));
       },
       "edition 4: ./out/json/p-4.json is missing"},
      {"an earlier document removed, its still kept", true,
       [](const test_support::TempWorkspace& ws) {
         std::remove(ws.Path("out/json/p-2.json").c_str());
       },
       "edition 2: ./out/json/p-2.json is missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempWorkspace ws;
    MakeWorkspace(ws);
    if (c.run_first) {
      ASSERT_EQ(test_support::Run(ws.dir(), "3\n").exit_code, 0);
    }
    c.change(ws);
    const std::map<std::string, FileState> before = Snapshot(ws);
    const test_support::RunResult run = Continue(ws, "2\n");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_THAT(run.err, HasSubstr(test_support::icons::kError + c.message)) << run.err;
    // The refusal comes before the prompt, so nobody is asked for a count that cannot be used.
    EXPECT_THAT(run.out, ::testing::Not(HasSubstr("enter artworks count")));
    const std::map<std::string, FileState> after = Snapshot(ws);
    EXPECT_EQ(after.size(), before.size());
    // Equal sizes and equal bytes for each earlier path together show that no file was added,
    // removed or altered.
    for (const auto& [path, state] : before) EXPECT_TRUE(after.at(path).bytes == state.bytes);
  }
}

}  // namespace
}  // namespace tessellor
