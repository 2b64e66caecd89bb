// End-to-end tests of one-of-ones: hand-made PNGs of a folder placed on given or drawn
// editions of a run, written unchanged with documents in the run's shapes and a SHA-1 as
// their dna; then read back by check, report, export, rerender and reroll; and every
// refusal before anything is written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "support/e2e.hpp"

namespace tessellor {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Json = nlohmann::json;

// Each test builds a throwaway workspace of layers, hand-made pictures and a configuration, starts
// the program in it with the artwork count on standard input, and judges it by exit code, messages
// and the files left under out/. The helpers up to Traits prepare or read those files, and kSide
// is both the canvas size and the size a placed picture must have. Commands within a test share
// one workspace, so their order matters: later ones read the collection that the first run made.
// Placed pictures are recognised by comparing bytes with the source file, or by the SHA-1 of those
// bytes.
constexpr uint32_t kSide = 8;

// Works out the expected dna apart from the program: the 20 digest bytes become 40 lower-case hex
// characters, so the tests can compare it as plain text.
std::string Sha1(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha1(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    static constexpr char kHex[] = "0123456789abcdef";
    // The high four bits come first, then the low four: a byte 0xAF adds "a" and then "f".
    // Swapping the two lines would give a string of the right length that matches no dna.
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xF];
  }
  return hex;
}

// Two layers of three elements (9 identities), stills and GIFs with documents.
Json BaseConfig(const std::string& network = "eth") {
  // The network decides the shape of the documents: under "eth" they carry a dna, under "sol" they
  // do not. The names "back" and "eyes" must match the folders WriteLayers fills, and the prefix
  // "s" is what makes the output names s-1, s-2 and so on.
  return Json{{"artwork", {{"prefix", "s"}, {"width", kSide}, {"height", kSide}}},
              {"gif", {{"export", true}, {"delay", 5}}},
              {"layers", Json::array({{{"name", "back"}}, {{"name", "eyes"}}})},
              {"Metadata", {{"export", true}, {"network", network}}}};
}

void WriteLayers(const test_support::TempWorkspace& ws) {
  // The elements of a layer differ in one colour channel: red 0, 60, 120 for back, green 0, 70,
  // 140 for eyes. A back covers the whole canvas while the eyes are only 2x2.
  for (int e = 0; e < 3; ++e) {
    ws.WritePngRgba8(
        "layers/back/b" + std::to_string(e) + ".png", kSide, kSide,
        test_support::SolidRgba(kSide, kSide, static_cast<uint8_t>(60 * e), 20, 20, 255));
    ws.WritePngRgba8("layers/eyes/e" + std::to_string(e) + ".png", 2, 2,
                     test_support::SolidRgba(2, 2, 0, static_cast<uint8_t>(70 * e), 200, 255));
  }
}

// gold.png with a document and its own GIF, plain.png alone.
void WriteOneOfOnes(const test_support::TempWorkspace& ws,
                    const std::string& folder = "one-of-ones") {
  // The names matter as well as the colours: gold sorts before plain, and listed editions are
  // handed out in that order.
  ws.WritePngRgba8(folder + "/gold.png", kSide, kSide,
                   test_support::SolidRgba(kSide, kSide, 250, 200, 10, 255));
  // The trait "back" shares its name with a layer but has a value no layer file provides, and
  // "artist" is no layer at all. Together they show how report and export treat traits that were
  // not drawn.
  ws.WriteFile(folder + "/gold.json",
               R"({"name": "The Golden One", "attributes": [{"trait_type": "back",
                   "value": "gold leaf"}, {"trait_type": "artist", "value": "A. Hand"}]})");
  test_support::GifSpec gif;
  gif.width = kSide;
  gif.height = kSide;
  gif.global_colours = {{250, 200, 10}, {0, 0, 0}};
  test_support::GifFrameSpec frame;
  frame.width = kSide;
  frame.height = kSide;
  // All 64 pixels use index 0, the gold entry of the global table, so the animation matches the
  // still in colour.
  frame.indices.assign(kSide * kSide, 0);
  gif.frames = {frame};
  ws.WriteGif(folder + "/gold.gif", gif);
  ws.WritePngRgba8(folder + "/plain.png", kSide, kSide,
                   test_support::SolidRgba(kSide, kSide, 10, 160, 90, 255));
}

// A document that is not valid JSON makes parse throw, which fails the calling test.
Json ReadJson(const test_support::TempWorkspace& ws, const std::string& relative) {
  return Json::parse(ws.ReadFile(relative));
}

// The document must have an "Attributes" member, because operator[] on a const Json cannot add a
// missing one. Comparing the result checks the order of the traits, but not the order of the
// members inside a trait, since this Json type keeps its keys sorted.
std::vector<Json> Traits(const Json& document) {
  return document["Attributes"].get<std::vector<Json>>();
}

TEST(OneOfOnesE2e, PlacedOnListedEditionsWithDocumentsAndGifs) {
  test_support::TempWorkspace ws;
  WriteLayers(ws);
  WriteOneOfOnes(ws);
  Json config = BaseConfig();
  // The list is deliberately not ascending: had the program sorted it, gold would land on 2 and
  // plain on 5, and the byte comparisons below would fail.
  config["one_of_ones"] = {{"directory", "./one-of-ones"}, {"editions", {5, 2}}};
  ws.WriteConfig(config.dump());
  // The count on standard input includes the one-of-ones: 6 artworks are 2 placed and 4 drawn.
  test_support::RunResult run = test_support::Run(ws.dir(), "6\n", {}, {"--seed", "3"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // Listed editions go to the PNGs in file-name order: gold takes 5, plain takes 2.
  const std::string gold = ws.ReadFile("one-of-ones/gold.png");
  const std::string plain = ws.ReadFile("one-of-ones/plain.png");
  // Equal bytes, not just equal pixels: decoding and encoding the picture again could break this,
  // and the dna would then no longer be the SHA-1 of the source file.
  EXPECT_EQ(ws.ReadFile("out/images/s-5.png"), gold);
  EXPECT_EQ(ws.ReadFile("out/images/s-2.png"), plain);
  EXPECT_THAT(run.err,
              HasSubstr("(5) one-of-one ./one-of-ones/gold.png placed with dna: " + Sha1(gold)));

  const Json gold_document = ReadJson(ws, "out/json/s-5.json");
  EXPECT_EQ(gold_document["name"], "The Golden One");
  EXPECT_EQ(gold_document["dna"], Sha1(gold));
  EXPECT_EQ(gold_document["edition"], "5");
  EXPECT_EQ(gold_document["image"], "s-5.png");
  // The document's lower-case "attributes" come out under the run's own "Attributes" member, in
  // the order they were written.
  EXPECT_EQ(Traits(gold_document),
            (std::vector<Json>{{{"trait_type", "back"}, {"value", "gold leaf"}},
                               {{"trait_type", "artist"}, {"value", "A. Hand"}}}));
  const Json plain_document = ReadJson(ws, "out/json/s-2.json");
  // Without a document beside the picture, the name falls back to prefix and edition, and the list
  // of attributes is present but empty.
  EXPECT_EQ(plain_document["name"], "s-2");
  EXPECT_EQ(plain_document["dna"], Sha1(plain));
  EXPECT_TRUE(plain_document["Attributes"].empty());
  EXPECT_EQ(ReadJson(ws, "out/gif-json/s-5.json")["image"], "s-5.gif");

  // gold's own GIF is published as it is; plain's still becomes a one-frame GIF.
  EXPECT_EQ(ws.ReadFile("out/gifs/s-5.gif"), ws.ReadFile("one-of-ones/gold.gif"));
  const test_support::GifImage plain_gif = test_support::ReadGif(ws.Path("out/gifs/s-2.gif"));
  ASSERT_EQ(plain_gif.error, "");
  ASSERT_EQ(plain_gif.frames.size(), 1u);
  EXPECT_EQ(plain_gif.width, static_cast<int>(kSide));
  // A frame's local colour table takes precedence over the global one, so the first pixel's index
  // is looked up in whichever applies.
  const auto& colour = plain_gif.frames[0].local_colours.empty()
                           ? plain_gif.global_colours[plain_gif.frames[0].indices[0]]
                           : plain_gif.frames[0].local_colours[plain_gif.frames[0].indices[0]];
  // A GIF holds palette colours, which may be off from the still's, hence the margin of 40: red
  // may reach 50 and green must lie from 120 to 200. Gold's red of 250 would fail.
  EXPECT_NEAR(colour[0], 10, 40);
  EXPECT_NEAR(colour[1], 160, 40);

  // The four drawn artworks fill the other editions, all different.
  std::set<std::string> dnas;
  for (int edition : {1, 3, 4, 6}) {
    const Json document = ReadJson(ws, "out/json/s-" + std::to_string(edition) + ".json");
    EXPECT_EQ(document["Attributes"].size(), 2u);
    // The length tells the two kinds apart: a drawn artwork's dna has 28 characters, a
    // one-of-one's SHA-1 has 40.
    EXPECT_EQ(document["dna"].get<std::string>().size(), 28u);
    dnas.insert(document["dna"].get<std::string>());
    EXPECT_EQ(
        test_support::ReadPng(ws.Path("out/images/s-" + std::to_string(edition) + ".png")).error,
        "");
  }
  EXPECT_EQ(dnas.size(), 4u);

  // Every command reads the collection as whole.
  test_support::RunResult check = test_support::Run(ws.dir(), "", {}, {"check", "--json"});
  EXPECT_EQ(check.exit_code, 0) << check.out;
  EXPECT_THAT(check.out, Not(HasSubstr("collection-")));
  EXPECT_THAT(check.out, HasSubstr("2 one-of-ones in ./one-of-ones/"));

  test_support::RunResult report = test_support::Run(ws.dir(), "", {}, {"report"});
  ASSERT_EQ(report.exit_code, 0) << report.err;
  const std::string rarity = ws.ReadFile("out/report/rarity.csv");
  // The line breaks on both sides pin the whole row. Plain has no traits, so its trait columns are
  // empty, while gold shows "gold leaf" under back; its "artist" trait gets no value in the row
  // because no layer has that name.
  EXPECT_THAT(rarity, HasSubstr("\n2,s-2,,,,one-of-one,,one-of-one\n"));
  EXPECT_THAT(rarity, HasSubstr("\n5,The Golden One,gold leaf,,,one-of-one,,one-of-one\n"));
  // The drawn artworks are ranked among themselves: ranks 1 to 4 at most.
  const std::string traits = ws.ReadFile("out/report/traits.csv");
  int counted = 0;
  for (const std::string& line : test_support::Lines(traits)) {
    // The search for a comma starts at 5, just past "back,", so it finds the one that ends the
    // value, and stoi reads the number after it: "back,b1,2" gives 2. The sum is 4 because gold's
    // "gold leaf" is not counted; with it the sum would be 5.
    if (line.starts_with("back,")) counted += std::stoi(line.substr(line.find(',', 5) + 1));
  }
  EXPECT_EQ(counted, 4);
  EXPECT_THAT(ws.ReadFile("out/report/index.html"), HasSubstr("id=\"one-of-ones\""));

  test_support::RunResult exported =
      test_support::Run(ws.dir(), "", {}, {"export", "--standard", "erc721"});
  EXPECT_EQ(exported.exit_code, 0) << exported.err;
  // Gold's "gold leaf" is not an element of the back layer, yet it must not set off the warning
  // about artworks that differ from the layers.
  EXPECT_THAT(exported.err, Not(HasSubstr("do not match the layers")));
  // --name keeps a one-of-one's own name, unless --rename-one-of-ones.
  for (const bool rename : {false, true}) {
    // The placeholder {n} becomes the edition, so edition 5 turns into "S #5". The two passes
    // write to separate folders, so neither reads the other's documents.
    std::vector<std::string> args = {"export",     "--standard", "erc721",
                                     "--base-uri", "ipfs://cid", "--name",
                                     "S #{n}",     "--out",      rename ? "renamed" : "named"};
    if (rename) args.push_back("--rename-one-of-ones");
    const test_support::RunResult named = test_support::Run(ws.dir(), "", {}, args);
    ASSERT_EQ(named.exit_code, 0) << named.err;
    const std::string folder = rename ? "renamed/metadata/" : "named/metadata/";
    EXPECT_EQ(ReadJson(ws, folder + "5.json")["name"], rename ? "S #5" : "The Golden One");
    // Edition 1 was drawn, so it takes the new name in both passes; the flag makes a difference to
    // one-of-ones alone.
    EXPECT_EQ(ReadJson(ws, folder + "1.json")["name"], "S #1");
  }

  test_support::RunResult rerender = test_support::Run(ws.dir(), "", {}, {"rerender", "--all"});
  EXPECT_EQ(rerender.exit_code, 0) << rerender.err;
  EXPECT_THAT(rerender.err, HasSubstr("(5) left as it is: a one-of-one"));
  EXPECT_EQ(ws.ReadFile("out/images/s-5.png"), gold);

  // The range mixes a one-of-one, edition 2, with a drawn artwork, edition 3: the command must
  // skip the first and still succeed. It comes last because it replaces an artwork the earlier
  // checks rely on.
  test_support::RunResult reroll =
      test_support::Run(ws.dir(), "", {}, {"reroll", "2-3", "--seed", "1"});
  EXPECT_EQ(reroll.exit_code, 0) << reroll.err;
  EXPECT_THAT(reroll.err, HasSubstr("(2) left as it is: a one-of-one"));
  EXPECT_EQ(ws.ReadFile("out/images/s-2.png"), plain);
  EXPECT_EQ(ReadJson(ws, "out/json/s-2.json")["dna"], Sha1(plain));
}

// The files of a run, the documents' dates left out.
std::vector<std::pair<std::string, std::string>> Files(const test_support::TempWorkspace& ws) {
  // Paths are kept beside the contents, so two runs compare equal only if the same files exist
  // with the same bytes.
  std::vector<std::pair<std::string, std::string>> files;
  for (const char* folder : {"images", "gifs", "json", "gif-json"}) {
    for (const std::string& name : ws.List(std::string("out/") + folder)) {
      const std::string path = std::string("out/") + folder + "/" + name;
      std::string bytes = ws.ReadFile(path);
      if (name.ends_with(".json")) {
        // The date can differ between two runs of the same seed, so it is removed before
        // comparing. Writing the document out again also drops differences in spacing and member
        // order.
        Json document = Json::parse(bytes);
        document.erase("date");
        bytes = document.dump();
      }
      files.emplace_back(path, bytes);
    }
  }
  return files;
}

TEST(OneOfOnesE2e, RandomEditionsRepeatWithTheSeedAndSolDocumentsAreRecognised) {
  std::vector<std::vector<std::pair<std::string, std::string>>> runs;
  std::set<std::string> gold_editions;
  // Seed 11 appears twice to prove that a run repeats; 12 and 13 are there to show that the
  // placement moves with the seed.
  for (const char* seed : {"11", "11", "12", "13"}) {
    test_support::TempWorkspace ws;
    WriteLayers(ws);
    WriteOneOfOnes(ws);
    Json config = BaseConfig("sol");
    config["one_of_ones"] = {{"directory", "one-of-ones"}, {"editions", "random"}};
    ws.WriteConfig(config.dump());
    test_support::RunResult run = test_support::Run(ws.dir(), "8\n", {}, {"--seed", seed});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::string gold = ws.ReadFile("one-of-ones/gold.png");
    int golds = 0;
    for (int edition = 1; edition <= 8; ++edition) {
      const std::string still = "out/images/s-" + std::to_string(edition) + ".png";
      // The edition is not known beforehand, so gold is searched for by its bytes, and the count
      // after the loop demands exactly one match.
      if (ws.ReadFile(still) != gold) continue;
      ++golds;
      gold_editions.insert(std::to_string(edition));
      const Json document = ReadJson(ws, "out/json/s-" + std::to_string(edition) + ".json");
      EXPECT_FALSE(document.contains("dna"));
      EXPECT_EQ(document["name"], "The Golden One");
    }
    EXPECT_EQ(golds, 1);
    // The contents are copied out here because the workspace belongs to this pass of the loop,
    // while the comparison happens after the last one.
    runs.push_back(Files(ws));
    // Without a dna, the reader knows the one-of-ones by their stills' bytes.
    test_support::RunResult check = test_support::Run(ws.dir(), "", {}, {"check", "--json"});
    EXPECT_EQ(check.exit_code, 0) << check.out;
    EXPECT_THAT(check.out, Not(HasSubstr("collection-")));
  }
  // Comparing inside EXPECT_TRUE keeps a failure from printing the raw bytes of all the pictures.
  EXPECT_TRUE(runs[0] == runs[1]) << "the same seed placed or drew differently";
  EXPECT_GT(gold_editions.size(), 1u) << "three seeds put the one-of-one on one edition";
}

TEST(OneOfOnesE2e, ContinuePlacesOnlyTheNewOnesAndKeepsIdentitiesUnique) {
  test_support::TempWorkspace ws;
  WriteLayers(ws);
  ws.WritePngRgba8("ooo/first.png", kSide, kSide,
                   test_support::SolidRgba(kSide, kSide, 1, 2, 3, 255));
  Json config = BaseConfig();
  // No "editions" member is given, so the test assumes no particular place and looks for the
  // pictures by their bytes.
  config["one_of_ones"] = {{"directory", "ooo"}};
  ws.WriteConfig(config.dump());
  test_support::RunResult first = test_support::Run(ws.dir(), "4\n", {}, {"--seed", "5"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  // Added between the two runs, so the folder holds both pictures when the collection is extended,
  // and first.png must not be placed again.
  ws.WritePngRgba8("ooo/second.png", kSide, kSide,
                   test_support::SolidRgba(kSide, kSide, 4, 5, 6, 255));
  // All nine identities remain for the extension: 3 of them were drawn, 6 are left.
  test_support::RunResult more =
      test_support::Run(ws.dir(), "7\n", {}, {"--continue", "--seed", "6"});
  ASSERT_EQ(more.exit_code, 0) << more.err;
  EXPECT_THAT(more.err, HasSubstr("continuing after edition 4"));
  const std::string first_png = ws.ReadFile("ooo/first.png");
  const std::string second_png = ws.ReadFile("ooo/second.png");
  int firsts = 0, seconds = 0;
  std::set<std::string> identities;
  // The second count is the number to add, not the total: 4 + 7 = 11 editions, made of 2
  // one-of-ones and 3 + 6 = 9 drawn artworks.
  for (int edition = 1; edition <= 11; ++edition) {
    const std::string still = ws.ReadFile("out/images/s-" + std::to_string(edition) + ".png");
    if (still == first_png) {
      ++firsts;
      // First.png must stay among the editions of the first run, and second.png must fall among
      // those added, 5 to 11.
      EXPECT_LE(edition, 4);
    } else if (still == second_png) {
      ++seconds;
      EXPECT_GE(edition, 5);
    } else {
      identities.insert(ReadJson(ws, "out/json/s-" + std::to_string(edition) + ".json")["dna"]
                            .get<std::string>());
    }
  }
  EXPECT_EQ(firsts, 1);
  EXPECT_EQ(seconds, 1);
  EXPECT_EQ(identities.size(), 9u);  // every identity once: the catalogue is used up
  test_support::RunResult check = test_support::Run(ws.dir(), "", {}, {"check", "--json"});
  EXPECT_THAT(check.out, Not(HasSubstr("collection-")));
}

TEST(OneOfOnesE2e, RefusedBeforeAnythingIsWrittenWithTheFileNamed) {
  // One refusal: setup fills the folder, one_of_ones goes into the configuration as it stands,
  // count is typed on standard input, and expected must appear somewhere in the error output.
  struct Case {
    const char* what;
    std::function<void(const test_support::TempWorkspace&)> setup;
    Json one_of_ones;
    const char* count;
    std::string expected;
  };
  const Json folder_only = {{"directory", "ooo"}};
  const auto good = [](const test_support::TempWorkspace& ws) {
    ws.WritePngRgba8("ooo/a.png", kSide, kSide,
                     test_support::SolidRgba(kSide, kSide, 1, 2, 3, 255));
  };
  // Each case breaks one thing, so its message cannot come from another fault. Editions fail in
  // two ways: 4 is checked against the count and is outside 1 to 3, while 0 is wrong for any count
  // and is reported by its place in the list, editions[0].
  const std::vector<Case> cases = {
      {"wrong size",
       [](const test_support::TempWorkspace& ws) {
         ws.WritePngRgba8("ooo/a.png", kSide, 4, test_support::SolidRgba(kSide, 4, 1, 2, 3, 255));
       },
       folder_only, "3\n",
       "unable to use ooo/a.png due to an error: it is 8x4 pixels, not the canvas size 8x8"},
      {"not a png",
       [](const test_support::TempWorkspace& ws) { ws.WriteFile("ooo/a.png", "GIF89a, really"); },
       folder_only, "3\n", "unable to use ooo/a.png due to an error: not a PNG picture"},
      {"cut png",
       [](const test_support::TempWorkspace& ws) {
         test_support::PngSpec spec;
         spec.width = kSide;
         spec.height = kSide;
         spec.data = test_support::SolidRgba(kSide, kSide, 1, 2, 3, 255);
         const std::vector<uint8_t> png = test_support::EncodePngFixture(spec);
         // The start of the file is intact. Dropping 20 bytes removes the 12-byte IEND chunk and
         // cuts 8 bytes into what precedes it, so looking at the signature alone would not catch
         // this.
         ws.WriteFile("ooo/a.png", std::string(png.begin(), png.end() - 20));
       },
       folder_only, "3\n", "unable to use ooo/a.png due to an error: not a PNG picture"},
      {"more than the run", good, folder_only, "0\n",
       "ooo/ holds 1 one-of-ones, more than the 0 artworks of the run"},
      {"edition out of range",
       good,
       {{"directory", "ooo"}, {"editions", {4}}},
       "3\n",
       "edition 4 of one_of_ones.editions is outside this run's editions 1 to 3"},
      {"edition repeated",
       [](const test_support::TempWorkspace& ws) {
         // Two pictures for two listed editions make the counts agree, leaving the repeated 2 as
         // the sole fault.
         ws.WritePngRgba8("ooo/a.png", kSide, kSide,
                          test_support::SolidRgba(kSide, kSide, 1, 2, 3, 255));
         ws.WritePngRgba8("ooo/b.png", kSide, kSide,
                          test_support::SolidRgba(kSide, kSide, 3, 2, 1, 255));
       },
       {{"directory", "ooo"}, {"editions", {2, 2}}},
       "3\n",
       "edition 2 is listed twice in one_of_ones.editions"},
      {"editions for another count",
       good,
       {{"directory", "ooo"}, {"editions", {1, 2}}},
       "3\n",
       "2 editions are listed in one_of_ones.editions for the 1 one-of-ones of ooo/"},
      {"document not an object",
       [good](const test_support::TempWorkspace& ws) {
         good(ws);
         ws.WriteFile("ooo/a.json", "[1]");
       },
       folder_only, "3\n", "unable to use ooo/a.json due to an error: not a JSON object"},
      {"attributes not a list",
       [good](const test_support::TempWorkspace& ws) {
         good(ws);
         ws.WriteFile("ooo/a.json", R"({"attributes": {"trait_type": "x"}})");
       },
       folder_only, "3\n",
       "unable to use ooo/a.json due to an error: \"attributes\" is not a list"},
      {"attribute without value",
       [good](const test_support::TempWorkspace& ws) {
         good(ws);
         // The message counts attributes from 1, so the first entry is "attribute 1".
         ws.WriteFile("ooo/a.json", R"({"attributes": [{"trait_type": "x"}]})");
       },
       folder_only, "3\n", "ooo/a.json due to an error: attribute 1: no \"value\" member"},
      {"unknown member",
       [good](const test_support::TempWorkspace& ws) {
         good(ws);
         // "name" is accepted; "dna" is refused because it is derived from the picture's bytes.
         ws.WriteFile("ooo/a.json", R"({"name": "x", "dna": "y"})");
       },
       folder_only, "3\n", "ooo/a.json due to an error: \"dna\" is not a member it takes"},
      {"document without picture",
       [good](const test_support::TempWorkspace& ws) {
         good(ws);
         // A.png is a valid one-of-one here, and the stray document beside it still stops the run.
         ws.WriteFile("ooo/b.json", "{}");
       },
       folder_only, "3\n", "unable to use ooo/b.json due to an error: there is no b.png beside it"},
      {"gif not a gif",
       [good](const test_support::TempWorkspace& ws) {
         good(ws);
         ws.WriteFile("ooo/a.gif", "not a gif");
       },
       folder_only, "3\n", "unable to use ooo/a.gif due to an error: not a GIF picture"},
      {"folder missing", [](const test_support::TempWorkspace&) {}, folder_only, "3\n",
       "unable to open ooo/"},
      {"link out of the folder",
       [](const test_support::TempWorkspace& ws) {
         ws.WritePngRgba8("elsewhere.png", kSide, kSide,
                          test_support::SolidRgba(kSide, kSide, 1, 2, 3, 255));
         ws.MakeDir("ooo");
         // The target is resolved from the link's own folder, so it reaches a valid picture of the
         // right size: the refusal is for being a link, not for its contents.
         ASSERT_EQ(::symlink("../elsewhere.png", ws.Path("ooo/a.png").c_str()), 0);
       },
       folder_only, "3\n", "unable to use ooo/a.png due to an error: a symbolic link"},
      {"fifo",
       [](const test_support::TempWorkspace& ws) {
         ws.MakeDir("ooo");
         // Opening a fifo to read waits for a writer, and there is none, so a program that opened
         // the file before checking its kind would hang instead of refusing.
         ASSERT_EQ(::mkfifo(ws.Path("ooo/a.png").c_str(), 0644), 0);
       },
       folder_only, "3\n", "unable to use ooo/a.png due to an error: not a regular file"},
      {"editions of a wrong kind",
       good,
       {{"directory", "ooo"}, {"editions", 3}},
       "3\n",
       "\"one_of_ones.editions\": expected \"random\" or a list of editions, found a number"},
      {"edition zero",
       good,
       {{"directory", "ooo"}, {"editions", {0}}},
       "3\n",
       "\"one_of_ones.editions[0]\": expected an edition"},
      {"no directory",
       good,
       {{"editions", "random"}},
       "3\n",
       "\"one_of_ones\": no \"directory\" naming the folder of the one-of-ones"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::TempWorkspace ws;
    WriteLayers(ws);
    // Runs after WriteLayers and before the program starts. A failed ASSERT inside a setup leaves
    // only that lambda, so the rest of the case still runs.
    c.setup(ws);
    Json config = BaseConfig();
    config["one_of_ones"] = c.one_of_ones;
    ws.WriteConfig(config.dump());
    // No seed is passed, since a refusal must not depend on what would have been drawn.
    test_support::RunResult run = test_support::Run(ws.dir(), c.count);
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_THAT(run.err, HasSubstr(c.expected));
    // An empty images folder is allowed, a file in it is not. The existence test comes first so
    // that a missing folder is not listed.
    EXPECT_FALSE(ws.Exists("out/images") && !ws.List("out/images").empty());
  }
}

}  // namespace
}  // namespace tessellor
