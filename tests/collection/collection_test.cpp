// The shared collection reader in-process: file pairing, trait mapping, identities and
// duplicates, read from small output folders written by hand.
#include "collection/collection.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "draw/dna.hpp"
#include "support/e2e.hpp"
#include "support/written_collection.hpp"

namespace tessellor {
namespace {

using ::testing::ElementsAre;
using Json = nlohmann::json;

// A refused name gives 0, which can't be mistaken for an edition because editions start at 1. The
// prefix is passed without its dash, so the function itself asks for exactly one dash between
// prefix and number: "t1.png" and "t--1.png" both fail.
TEST(EditionOfFileName, TakesOnlyTheNamesARunWrites) {
  struct Case {
    const char* name;
    uint64_t edition;
  };
  // The number must be written in its one plain form. If "t-01.png" counted as well as "t-1.png",
  // two files could claim edition 1. The largest edition taken is 2^63 - 1, and one more already
  // gives 0.
  const Case cases[] = {
      {"t-1.png", 1},
      {"t-12.png", 12},
      {"t-9223372036854775807.png", 9223372036854775807u},
      {"t-9223372036854775808.png", 0},  // leaves no number for a further edition
      {"t-99999999999999999999.png", 0},
      {"t-0.png", 0},
      {"t-01.png", 0},
      {"t-.png", 0},
      {"t-1.PNG", 0},
      {"t-1.png.bak", 0},
      {"u-1.png", 0},
      {"t1.png", 0},
      {"t-1a.png", 0},
      {"t--1.png", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(EditionOfFileName(c.name, "t", ".png"), c.edition) << c.name;
}

class CollectionTest : public test_support::WrittenCollectionTest {
 protected:
  // Faults in single files are expected in `problems`; a failed Result means the read as a whole
  // broke down. That case is recorded and an empty collection returned, so the failed Result is
  // not dereferenced. Changes to layers_ must come before this call.
  Collection Read() const {
    Result<Collection> read = ReadCollection(config_, layers_);
    EXPECT_TRUE(read.ok()) << read.message();
    return read.ok() ? std::move(*read) : Collection{};
  }
};

TEST_F(CollectionTest, AMissingOutputFolderIsAnEmptyCollection) {
  const Collection collection = Read();
  EXPECT_TRUE(collection.empty());
  EXPECT_TRUE(collection.problems.empty());
}

// WriteEdition takes one element name per layer. `elements` holds each one's index within its
// layer, so {"y", "x"} becomes {1, 0}, and the identity joins "." with layer and element name:
// ".ay" and ".bx".
TEST_F(CollectionTest, MapsTraitsOntoTheCatalogueAndNamesEachIdentity) {
  WriteEdition(1, {"y", "x"});
  WriteEdition(2, {"x", "x"});
  ws_.WriteFile("out/images/notes.txt", "not the run's");  // foreign names are not editions
  const Collection collection = Read();
  EXPECT_TRUE(collection.problems.empty()) << SummariseProblems(collection);
  ASSERT_EQ(collection.artworks.size(), 2u);
  const CollectionArtwork& first = collection.artworks[0];
  EXPECT_EQ(first.edition, 1u);
  EXPECT_EQ(first.files.still, "images/t-1.png");
  EXPECT_EQ(first.files.document, "json/t-1.json");
  EXPECT_EQ(first.name, "t-1");
  EXPECT_THAT(first.elements, ElementsAre(1u, 0u));
  EXPECT_EQ(first.identity, ".ay.bx");
  EXPECT_EQ(collection.highest_edition(), 2u);
  EXPECT_FALSE(collection.has_gifs);
}

TEST_F(CollectionTest, HiddenLayersStayOutOfTheIdentitySoTheyCannotHideADuplicate) {
  // With the second layer left out of the identity, editions 1 and 3 both count as x alone, while
  // edition 2 counts as y.
  layers_[1].ByPassDNA = true;
  WriteEdition(1, {"x", "x"});
  WriteEdition(2, {"y", "x"});
  WriteEdition(3, {"x", "y"});  // the same artwork as edition 1 for the supply
  const Collection collection = Read();
  EXPECT_THAT(collection.duplicates, ElementsAre(std::pair<uint64_t, uint64_t>{1, 3}));
  EXPECT_EQ(DescribeDuplicates(collection), "editions 1 and 3 describe the same artwork (" +
                                                ws_.Path("out") + "/json/t-1.json, " +
                                                ws_.Path("out") + "/json/t-3.json)");
}

TEST_F(CollectionTest, ADnaThatIsNotTheTraitsIdIsAProblem) {
  WriteEdition(1, {"x", "y"});
  Json document = Json::parse(ws_.ReadFile("out/json/t-1.json"));
  DNA dna;
  // The id is built by GetId from y and y while the traits say x and y, so it is well formed and
  // only its value disagrees.
  dna.Bases = {Base{"y", "", 0, false, "a"}, Base{"y", "", 0, false, "b"}};
  document["dna"] = dna.GetId();
  ws_.WriteFile("out/json/t-1.json", document.dump());
  const Collection collection = Read();
  ASSERT_EQ(collection.problems.size(), 1u);
  EXPECT_EQ(collection.problems[0].kind, "dna-mismatch");
  // The artwork stays in the list, but without elements, so a doubtful mapping is not passed on.
  EXPECT_TRUE(collection.artworks[0].elements.empty());
}

TEST_F(CollectionTest, GapsAreOneProblemPerRangeWhateverTheirSize) {
  WriteEdition(1, {"x", "x"});
  WriteEdition(4, {"y", "x"});
  // This number needs more than 32 bits, and a problem per missing edition would mean billions of
  // entries.
  WriteEdition(9000000000, {"x", "y"});
  const Collection collection = Read();
  std::vector<std::string> gaps;
  for (const CollectionProblem& problem : collection.problems) {
    if (problem.kind == "missing-editions") gaps.push_back(problem.message);
  }
  EXPECT_THAT(gaps,
              ElementsAre("editions 2 to 3 are missing", "editions 5 to 8999999999 are missing"));
}

TEST_F(CollectionTest, AnimationsAndTheirDocumentsAreExpectedOnceAnyIsThere) {
  WriteEdition(1, {"x", "x"});
  WriteEdition(2, {"y", "y"});
  // The zero bytes come from the count constructor because a string literal would end at the first
  // of them.
  ws_.WriteFile("out/gifs/t-1.gif", std::string("GIF89a") + std::string(8, '\0') + "\x3B");
  ws_.WriteFile("out/gif-json/t-1.json", ws_.ReadFile("out/json/t-2.json"));
  const Collection collection = Read();
  EXPECT_TRUE(collection.has_gifs);
  std::vector<std::string> kinds;
  for (const CollectionProblem& problem : collection.problems) kinds.push_back(problem.kind);
  // Edition 1's animation document is edition 2's; edition 2 has neither animation file.
  EXPECT_THAT(kinds, ElementsAre("edition-mismatch", "missing-file", "missing-file"));
}

}  // namespace
}  // namespace tessellor
