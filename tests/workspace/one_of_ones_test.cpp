// One-of-ones: the folder read as one received from outside (every picture decoded and
// sized, every document checked, nothing but regular files beneath it), the fingerprints
// the reader recognises them by, and their placement on a run's editions.
#include "workspace/one_of_ones.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/e2e.hpp"

namespace tessellor {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

// "abc" is a standard SHA-1 test vector, so the second line pins the algorithm itself as well as
// the lowercase spelling that the fingerprint comparisons below rely on.
TEST(Sha1Hex, IsTheLowercaseHexDigest) {
  EXPECT_EQ(Sha1Hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(Sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

// Each test gets a fresh workspace whose "ones" folder is the one under test. The Add helpers
// write into it, and Read runs the reader for a 2x2 canvas, so a side other than 2 makes a picture
// or animation of the wrong size.
class OneOfOnesTest : public ::testing::Test {
 protected:
  // A picture of the 2x2 canvas at `relative` beneath the folder, each in a colour of its
  // own (pictures of the same bytes are refused).
  void AddPicture(const std::string& relative, uint32_t side = 2) const {
    // Only the green channel changes between calls. It is 8 bits wide, so the 257th picture of the
    // same side would repeat the bytes of the first.
    ws_.WritePngRgba8("ones/" + relative, side, side,
                      test_support::SolidRgba(side, side, 200, next_shade_++, 10, 255));
  }
  void AddGif(const std::string& relative, uint16_t side = 2) const {
    test_support::GifSpec gif;
    gif.width = gif.height = side;
    gif.global_colours = {{0, 0, 0}, {255, 255, 255}};
    // One frame covering the whole picture, with every pixel set to colour index 1, the white
    // entry. Unlike pictures, two GIFs of the same side are identical.
    gif.frames.push_back({0, 0, side, side, {}, std::vector<uint8_t>(size_t{side} * side, 1)});
    ws_.WriteGif("ones/" + relative, gif);
  }
  Result<std::vector<OneOfOne>> Read() const { return ReadOneOfOnes(settings_, 2, 2); }
  std::string PathOf(const std::string& name) const { return ws_.Path("ones/" + name); }

  // Must stay declared before settings_, whose initialiser calls ws_.Path: members are initialised
  // in declaration order.
  test_support::TempWorkspace ws_;
  OneOfOnesSettings settings_{ws_.Path("ones"), {}};
  // Mutable because AddPicture is const yet has to advance it.
  mutable uint8_t next_shade_ = 0;
};

TEST_F(OneOfOnesTest, ReadsEachPictureWithItsDocumentAndAnimationInNameOrder) {
  // Written in reverse, so the order a, b expected below cannot simply be the order of creation.
  AddPicture("b.png");
  AddPicture("a.png");
  ws_.WriteFile("ones/a.json",
                R"({"name": "The A", "attributes": [{"trait_type": "kind", "value": "rare"}]})");
  AddGif("a.gif");
  // Its side of 3 does not fit the canvas, so if the reader did look at it, the whole read would
  // fail instead of returning an extra entry.
  AddPicture(".hidden.png", 3);           // names starting with "." are left alone
  ws_.WriteFile("ones/notes.txt", "hi");  // so are other extensions

  const Result<std::vector<OneOfOne>> read = Read();
  ASSERT_TRUE(read.ok()) << read.message();
  ASSERT_EQ(read->size(), 2u);
  const OneOfOne& a = (*read)[0];
  EXPECT_EQ(a.stem, "a");
  EXPECT_EQ(a.path, PathOf("a.png"));
  EXPECT_EQ(a.name, "The A");
  EXPECT_THAT(a.attributes, ElementsAre(Pair("kind", "rare")));
  // The picture is kept as the exact bytes of the file, and the fingerprint is taken over those
  // bytes, not over decoded pixels.
  EXPECT_EQ(a.png, ws_.ReadFile("ones/a.png"));
  EXPECT_EQ(a.sha1, Sha1Hex(a.png));
  EXPECT_EQ(a.gif, ws_.ReadFile("ones/a.gif"));
  const OneOfOne& b = (*read)[1];
  EXPECT_EQ(b.stem, "b");
  // Without a document the name is absent, which is distinct from an empty text.
  EXPECT_FALSE(b.name.has_value());
  EXPECT_TRUE(b.attributes.empty());
  EXPECT_TRUE(b.gif.empty());
}

// Every fault names its file: "unable to use <path> due to an error: <reason>".
TEST_F(OneOfOnesTest, RefusesABadPictureOrDocumentNamingTheFile) {
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string file;
    std::string reason;
  };
  const auto document = [&](const std::string& text) {
    // The text is captured by copy because the returned function runs later, in the loop, when the
    // string that `text` refers to is gone.
    return [&, text] {
      AddPicture("x.png");
      ws_.WriteFile("ones/x.json", text);
    };
  };
  const Case cases[] = {
      {"wrong size", [&] { AddPicture("x.png", 3); }, "x.png",
       "it is 3x3 pixels, not the canvas size 2x2 (artwork.width and artwork.height)"},
      {"not a PNG", [&] { ws_.WriteFile("ones/x.png", "GIF89a"); }, "x.png", "not a PNG picture"},
      {"a document alone", [&] { ws_.WriteFile("ones/x.json", "{}"); }, "x.json",
       "there is no x.png beside it"},
      {"an animation alone", [&] { AddGif("x.gif"); }, "x.gif", "there is no x.png beside it"},
      {"an animation of another size",
       [&] {
         // The picture fits the canvas, so the animation is the only thing left to refuse.
         AddPicture("x.png");
         AddGif("x.gif", 3);
       },
       "x.gif", "it is 3x3 pixels"},
      {"a PNG as the animation",
       [&] {
         // Both files hold PNG bytes of the right size. The second differs only in its extension,
         // so the refusal must come from its content.
         AddPicture("x.png");
         AddPicture("x.gif");
       },
       "x.gif", "not a GIF picture: it does not start like one"},
      {"not JSON", document("{"), "x.json", "not a JSON document"},
      {"not an object", document("[]"), "x.json", "not a JSON object"},
      {"another member", document(R"({"image": "x"})"), "x.json",
       "\"image\" is not a member it takes"},
      {"a name that is no text", document(R"({"name": 1})"), "x.json", "\"name\" is not a text"},
      {"attributes not a list", document(R"({"attributes": {}})"), "x.json",
       "\"attributes\" is not a list"},
      {"an attribute not an object", document(R"({"attributes": [1]})"), "x.json",
       "attribute 1 is not an object"},
      {"no trait_type", document(R"({"attributes": [{"value": "v"}]})"), "x.json",
       "attribute 1: no \"trait_type\" member"},
      {"no value", document(R"({"attributes": [{"trait_type": "t", "value": "v"},
                                                {"trait_type": "t"}]})"),
       "x.json", "attribute 2: no \"value\" member"},
      {"a value that is no text", document(R"({"attributes": [{"trait_type": "t", "value": 3}]})"),
       "x.json", "attribute 1: \"value\" is not a text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Start from an empty folder, otherwise a faulty file left by the previous case could be the
    // one reported.
    std::filesystem::remove_all(ws_.Path("ones"));
    ws_.MakeDir("ones");
    c.make();
    const Result<std::vector<OneOfOne>> read = Read();
    ASSERT_FALSE(read.ok());
    EXPECT_THAT(read.message(), ::testing::StartsWith("unable to use " + PathOf(c.file) +
                                                      " due to an error: " + c.reason));
  }
}

// The folder is received from outside: only regular files beneath it are read, never a
// link leading out of it, never a FIFO (which would block) or a file beyond the size a
// picture of the canvas can take. Fingerprints are taken of what can be read.
TEST_F(OneOfOnesTest, HostileFilesAreRefusedUnreadAndFingerprintsSkipThem) {
  const struct {
    const char* what;
    std::function<void()> make;
    std::string file;
    // Counts a.png too, so 1 means that x.png was skipped. The oversized picture still counts,
    // giving 2: fingerprinting is given no canvas size to judge it by.
    size_t fingerprints;  // a.png, and x.png where it can be read
  } cases[] = {
      {"a link leading out",
       [&] {
         // Lands beside the folder, not in it. The picture itself is valid and of canvas size, so
         // only the link can be the reason for refusal.
         AddPicture("../real.png");
         ASSERT_EQ(::symlink(ws_.Path("real.png").c_str(), PathOf("x.png").c_str()), 0);
       },
       "x.png", 1},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(PathOf("x.png").c_str(), 0600), 0); }, "x.png", 1},
      {"a folder", [&] { ws_.MakeDir("ones/x.png"); }, "x.png", 1},
      {"a picture far beyond the canvas",
       [&] { ws_.WriteFile("ones/x.png", std::string(3 << 20, '\0')); }, "x.png", 2},
      {"a document beyond its limit",
       [&] {
         AddPicture("x.png");
         // One byte more than 1 MiB (1048577). The picture beside it is sound, so both
         // fingerprints are still expected.
         ws_.WriteFile("ones/x.json", std::string((1 << 20) + 1, ' '));
       },
       "x.json", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(ws_.Path("ones"));
    ws_.MakeDir("ones");
    // A sound neighbour in every case: one bad file fails the whole read, but must not cost the
    // others their fingerprints.
    AddPicture("a.png");
    c.make();
    const Result<std::vector<OneOfOne>> read = Read();
    ASSERT_FALSE(read.ok());
    EXPECT_THAT(read.message(),
                ::testing::StartsWith("unable to use " + PathOf(c.file) + " due to an error: "));

    const std::vector<OneOfOneFingerprint> prints = FingerprintOneOfOnes(settings_);
    // Stops the test before prints[0] is used if the list is shorter than expected.
    ASSERT_EQ(prints.size(), c.fingerprints);
    EXPECT_EQ(prints[0].stem, "a");
    EXPECT_EQ(prints[0].sha1, Sha1Hex(ws_.ReadFile("ones/a.png")));
    EXPECT_EQ(prints[0].size, ws_.ReadFile("ones/a.png").size());
  }
}

// The fixture does not create "ones" by itself, so the folder is absent here.
TEST_F(OneOfOnesTest, AMissingFolderIsAFailureToReadButHasNoFingerprints) {
  EXPECT_FALSE(Read().ok());
  EXPECT_THAT(Read().message(), ::testing::HasSubstr(ws_.Path("ones")));
  EXPECT_TRUE(FingerprintOneOfOnes(settings_).empty());
}

TEST(PlaceOneOfOnes, ListedEditionsAreCheckedAgainstTheRun) {
  std::mt19937_64 random(1);
  const auto place = [&](std::vector<uint64_t> editions, size_t ones) {
    // First edition 11 and 5 artworks give the last edition as 11 + 5 - 1 = 15.
    return PlaceOneOfOnes({"ones", std::move(editions)}, ones, 11, 5, random);  // 11 .. 15
  };
  const Result<std::vector<uint64_t>> placed = place({15, 11}, 2);
  ASSERT_TRUE(placed.ok()) << placed.message();
  // The listed order is kept, not sorted: the first one-of-one gets 15 and the second 11.
  EXPECT_EQ(*placed, (std::vector<uint64_t>{15, 11}));

  // Each row breaks one rule only. {12, 12} has the right length for 2 one-of-ones, so the repeat
  // is what fails, and 10 and 16 lie just outside either end of the run. The empty list asks for a
  // draw, which 5 artworks cannot satisfy for 6.
  const struct {
    std::vector<uint64_t> editions;
    size_t ones;
    std::string message;
  } cases[] = {
      {{11}, 2, "1 editions are listed in one_of_ones.editions for the 2 one-of-ones of ones/"},
      {{12, 12}, 2, "edition 12 is listed twice in one_of_ones.editions"},
      {{10}, 1, "edition 10 of one_of_ones.editions is outside this run's editions 11 to 15"},
      {{16}, 1, "edition 16 of one_of_ones.editions is outside this run's editions 11 to 15"},
      {{}, 6, "ones/ holds 6 one-of-ones, more than the 5 artworks of the run"},
  };
  for (const auto& c : cases) {
    const Result<std::vector<uint64_t>> refused = place(c.editions, c.ones);
    ASSERT_FALSE(refused.ok()) << c.message;
    EXPECT_EQ(refused.message(), c.message);
  }
}

TEST(PlaceOneOfOnes, DrawsDistinctEditionsWithinTheRun) {
  // With 5 one-of-ones in a run of 5, the draw has to use every edition from 11 to 15 exactly
  // once.
  for (const size_t ones : {size_t{1}, size_t{3}, size_t{5}}) {
    std::mt19937_64 random(ones);
    const Result<std::vector<uint64_t>> placed = PlaceOneOfOnes({"ones", {}}, ones, 11, 5, random);
    ASSERT_TRUE(placed.ok()) << placed.message();
    ASSERT_EQ(placed->size(), ones);
    // The set drops repeats, so an equal size proves the editions distinct. Being sorted, its
    // first and last elements are the smallest and largest drawn.
    const std::set<uint64_t> distinct(placed->begin(), placed->end());
    EXPECT_EQ(distinct.size(), ones);
    EXPECT_GE(*distinct.begin(), 11u);
    EXPECT_LE(*distinct.rbegin(), 15u);
  }
  // Equal seeds must give equal placements, in the same order. Drawing from 1000 editions makes a
  // match by chance very unlikely.
  std::mt19937_64 first(7), second(7);
  EXPECT_EQ(*PlaceOneOfOnes({"ones", {}}, 3, 1, 1000, first),
            *PlaceOneOfOnes({"ones", {}}, 3, 1, 1000, second));
}

}  // namespace
}  // namespace tessellor
