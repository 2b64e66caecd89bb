// End-to-end tests of the run driver: the real binary in a throw-away workspace, fed a
// count on standard input; its two output streams, exit status and files are checked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/e2e.hpp"
#include "support/fixtures.hpp"

namespace tessellor {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using Json = nlohmann::ordered_json;
using test_support::DnaId;
using namespace test_support::icons;

using test_support::AddSolid;
using test_support::BaseConfig;
using test_support::Layer;

// The standard output of a complete run: Init's empty line, the prompt, the empty lines of
// the banners, "starting engine" and the summary, then the closing lines.
void ExpectCompleteStdout(const std::string& out, int64_t maximum) {
  // The prompt ends without a line break and piped input is not echoed, so the first line break
  // after the colon is already one of the empty lines of the banners.
  const std::string head = "\nenter artworks count (maximum is " + std::to_string(maximum) +
                           "): \n\n\n\n\nThanks for using this tool.\n";
  // A failed ASSERT leaves this helper and not the test that called it, but it does keep substr
  // below from being reached with a text shorter than the head.
  ASSERT_THAT(out, StartsWith(head));
  std::vector<std::string> rest = test_support::Lines(out.substr(head.size()));
  // Two credit lines in the program's own words, then the farewell and one empty line.
  ASSERT_EQ(rest.size(), 5u) << out;
  EXPECT_THAT(rest[0], Not(IsEmpty()));
  EXPECT_THAT(rest[1], Not(IsEmpty()));
  EXPECT_EQ(rest[2], "");
  EXPECT_EQ(rest[3], "Have a great day :)");
  EXPECT_EQ(rest[4], "");
  EXPECT_EQ(out.back(), '\n');
}

std::vector<std::string> Head(std::size_t layers, std::size_t elements) {
  // These four lines open standard error in every run that gets as far as the prompt. Tests that
  // index into the lines count on it: index 4 is the first line after them.
  return {kLoading + "reading ./config.json...", kSuccess + "configuration done",
          kLoading + "reading ./layers/ directory...",
          kSuccess + std::to_string(layers) + " layers and " + std::to_string(elements) +
              " elements detected."};
}

// The first list is taken by value, so it can be extended and returned while the caller's own list
// stays unchanged.
std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// ---------------------------------------------------------------------------------------

TEST(RunE2e, NoLayersOffersOneBackgroundOnlyArtwork) {
  struct Case {
    std::string input;
    std::vector<std::string> cap_lines;
  };
  // With no layers there is still one artwork, the bare background, so the maximum is 1 and not 0.
  // Asking for 5 brings the two lines that lower the count.
  const Case cases[] = {
      {"1\n", {}},
      {"5\n", {kWarning + "maximum artworks count is 1", kLoading + "defaulting value to 1..."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    test_support::TempWorkspace ws;
    Json config = BaseConfig();
    config["artwork"]["width"] = 2;
    config["artwork"]["height"] = 3;
    config["artwork"]["background"] = "#102030";
    ws.WriteConfig(config.dump());
    ws.MakeDir("layers");
    test_support::RunResult run = test_support::Run(ws.dir(), c.input);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    ExpectCompleteStdout(run.out, 1);
    // The empty DNA: its id is the digest of zero bytes.
    const std::string empty_id = "2jmj7l5rSw0yVb/vlWAYkK/YBwk=";
    // This ties the helper to a fixed text, so the DNA comparisons elsewhere do not rest on a
    // helper checked only against itself.
    EXPECT_EQ(DnaId(""), empty_id);
    EXPECT_THAT(
        test_support::StripTimestamps(run.err),
        ElementsAreArray(Concat(Concat(Head(0, 0), c.cap_lines),
                                {kLoading + "starting engine...",
                                 kSuccess + "(1) new artwork generated with dna: " + empty_id,
                                 kSuccess + "1 artworks generated successfully"})));
    EXPECT_THAT(ws.List("out/images"), ElementsAre("art-1.png"));
    test_support::PngImage png = test_support::ReadPng(ws.Path("out/images/art-1.png"));
    ASSERT_EQ(png.error, "");
    EXPECT_EQ(png.width, 2u);
    EXPECT_EQ(png.height, 3u);
    // Colour type 2 is PNG's truecolour without an alpha channel, which is what an opaque artwork
    // is written as; the 255 in the expected pixels is supplied on reading.
    EXPECT_EQ(png.colour_type, 2);
    EXPECT_EQ(png.rgba, test_support::SolidRgba(2, 3, 0x10, 0x20, 0x30, 255));
  }
}

TEST(RunE2e, EmptyLayerFolderOffersNothing) {
  test_support::TempWorkspace ws;
  Json config = BaseConfig();
  config["layers"] = Json::array({Layer("bg")});
  ws.WriteConfig(config.dump());
  // A layer with no elements makes the product 0, where having no layers at all gives 1. The run
  // still completes and exits with 0.
  ws.MakeDir("layers/bg");
  test_support::RunResult run = test_support::Run(ws.dir(), "3\n");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  ExpectCompleteStdout(run.out, 0);
  EXPECT_THAT(
      test_support::StripTimestamps(run.err),
      ElementsAreArray(Concat(
          Head(1, 0),
          {kWarning + "maximum artworks count is 0", kLoading + "defaulting value to 0...",
           kLoading + "starting engine...", kSuccess + "0 artworks generated successfully"})));
  EXPECT_THAT(ws.List("out/images"), IsEmpty());
}

// A catalogue of two layers of two elements: maximum 4, four identities.
void FourIdentities(const test_support::TempWorkspace& ws, Json config = BaseConfig()) {
  // The second layer is half transparent, which changes the pictures but not the identities. The
  // layers are set here, so a caller's config needs to carry only the other settings.
  config["layers"] = Json::array({Layer("a"), Layer("b", 0.5)});
  ws.WriteConfig(config.dump());
  AddSolid(ws, "layers/a/red.png", 255, 0, 0);
  AddSolid(ws, "layers/a/blue.png", 0, 0, 255);
  AddSolid(ws, "layers/b/green.png", 0, 255, 0);
  AddSolid(ws, "layers/b/white.png", 255, 255, 255);
}

TEST(RunE2e, CountsZeroNegativeAndAboveTheMaximum) {
  struct Case {
    std::string input;
    int generated;
    std::vector<std::string> cap_lines;
  };
  // Blank lines, spaces and tabs before the number are skipped, a sign is accepted and no line
  // break is needed at the end. Zero and negative counts, down to the lowest 64-bit value, draw
  // nothing and give no warning, and the summary then says 0 and not the number typed.
  const Case cases[] = {
      {"0\n", 0, {}},
      {"-3\n", 0, {}},
      {"  \n\n\t 2\n", 2, {}},
      {"+4", 4, {}},
      {"-9223372036854775808", 0, {}},
      {"0", 0, {}},
      {"08", 0, {}},  // a lone 0, then a character that cannot continue it
      {"9\n", 4, {kWarning + "maximum artworks count is 4", kLoading + "defaulting value to 4..."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    test_support::TempWorkspace ws;
    FourIdentities(ws);
    test_support::RunResult run = test_support::Run(ws.dir(), c.input);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    ExpectCompleteStdout(run.out, 4);
    std::vector<std::string> lines = test_support::StripTimestamps(run.err);
    std::vector<std::string> expected_head =
        Concat(Concat(Head(2, 4), c.cap_lines), {kLoading + "starting engine..."});
    // Checked first, because the range built below would run past the end of a shorter list.
    ASSERT_GE(lines.size(), expected_head.size() + 1);
    EXPECT_EQ(std::vector<std::string>(lines.begin(),
                                       lines.begin() + static_cast<long>(expected_head.size())),
              expected_head);
    // With the exports off an artwork adds one line, so the total is the head, one line per
    // artwork and the summary: for "9", 7 + 4 + 1 = 12.
    EXPECT_EQ(lines.size(), expected_head.size() + static_cast<size_t>(c.generated) + 1);
    EXPECT_EQ(lines.back(),
              kSuccess + std::to_string(c.generated) + " artworks generated successfully");
    EXPECT_EQ(ws.List("out/images").size(), static_cast<size_t>(c.generated));
  }
}

// The count reader's forms: bases, underscores, trailing characters.
TEST(RunE2e, CountInputForms) {
  struct Case {
    std::string input;
    int count;
  };
  // A leading 0 means octal, so 010 is 8; 0x1F is 31 and 0b11 is 3. An underscore between digits
  // is ignored, and in "5abc" the number ends at the first character that cannot continue it.
  const Case cases[] = {
      {"5abc\n", 5}, {"010\n", 8}, {"0x1F\n", 31}, {"0b11", 3}, {"1_000\n", 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    test_support::TempWorkspace ws;
    // Three layers of ten 1x1 elements: a thousand identities.
    Json config = BaseConfig();
    // Up to a thousand pictures are written in one case, so they are a single pixel each and
    // stored without compression.
    config["artwork"]["width"] = 1;
    config["artwork"]["height"] = 1;
    config["artwork"]["compression_level"] = 0;
    config["layers"] = Json::array({Layer("a"), Layer("b"), Layer("c")});
    ws.WriteConfig(config.dump());
    for (const char* layer : {"a", "b", "c"}) {
      for (int i = 0; i < 10; ++i) {
        // The red value reaches 9 x 20 = 180, within a byte. The last argument makes the image one
        // pixel wide and high, to match the artwork.
        AddSolid(ws, std::string("layers/") + layer + "/e" + std::to_string(i) + ".png",
                 static_cast<uint8_t>(i * 20), 0, 0, 1);
      }
    }
    test_support::RunResult run = test_support::Run(ws.dir(), c.input);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    ExpectCompleteStdout(run.out, 1000);
    std::vector<std::string> lines = test_support::StripTimestamps(run.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(),
              kSuccess + std::to_string(c.count) + " artworks generated successfully");
    EXPECT_EQ(ws.List("out/images").size(), static_cast<size_t>(c.count));
    // Even 1000, which equals the maximum, must pass without a warning: the count is lowered only
    // when it is above what can be made.
    for (const std::string& line : lines) EXPECT_THAT(line, Not(StartsWith(kWarning)));
  }
}

TEST(RunE2e, UnreadableCountEndsTheRunBeforeAnythingIsDrawn) {
  struct Case {
    std::string input;
    std::string error;
  };
  // Input that ends before any number gives EOF, while a character that cannot start one gives
  // "expected integer". The out-of-range value is one above the largest signed 64-bit integer. A
  // base prefix needs a digit after it and an underscore needs one on both sides, so these are
  // refused although "5abc" is accepted.
  const Case cases[] = {
      {"abc\n", "expected integer"},
      {"", "EOF"},
      {" \n\n  ", "EOF"},
      {"-x", "expected integer"},
      {"_1", "expected integer"},
      // The reader's own texts for the other faults.
      {"9223372036854775808", "value out of range"},
      {"0x", "base prefix without digits"},
      {"0xg", "base prefix without digits"},
      {"1__0", "underscore not between digits"},
      {"1_ ", "underscore not between digits"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    test_support::TempWorkspace ws;
    FourIdentities(ws);
    test_support::RunResult run = test_support::Run(ws.dir(), c.input);
    EXPECT_EQ(run.exit_code, 1);
    // The output stops right after the prompt: neither the banners nor the closing lines are
    // printed when the count cannot be read.
    EXPECT_EQ(run.out, "\nenter artworks count (maximum is 4): ");
    EXPECT_THAT(test_support::StripTimestamps(run.err),
                ElementsAreArray(Concat(
                    Head(2, 4), {kError + "unable to read count due to an err: " + c.error})));
    EXPECT_THAT(ws.List("out/images"), IsEmpty());
  }
}

// One element per layer so the DNA is known: the whole of both streams and the tree.
TEST(RunE2eThreaded, WholeRunWithExportsOffAndOn) {
  for (bool exports : {false, true}) {
    SCOPED_TRACE(exports ? "exports on" : "exports off");
    test_support::TempWorkspace ws;
    Json config = BaseConfig();
    // Back appears in lower case in the DNA, and eyes is hidden by the third argument, so it is
    // painted but not part of the identity.
    config["layers"] = Json::array({Layer("Back"), Layer("eyes", 1, true)});
    config["gif"] = {{"export", exports}};
    config["Metadata"] = {{"export", exports}};
    ws.WriteConfig(config.dump());
    AddSolid(ws, "layers/Back/Red^3.png", 255, 0, 0);
    AddSolid(ws, "layers/eyes/dot.png", 0, 0, 0);
    test_support::RunResult run = test_support::Run(ws.dir(), "7\n");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    ExpectCompleteStdout(run.out, 1);
    // The file is Red^3.png: the weight after the delimiter and the extension are dropped and the
    // name is put in lower case, which leaves .backred. The hidden dot adds nothing.
    const std::string id = DnaId(".backred");
    std::vector<std::string> expected =
        Concat(Head(2, 2),
               {kWarning + "maximum artworks count is 1", kLoading + "defaulting value to 1..."});
    if (exports) {
      // The export lines come after the count has been settled and before the engine starts, so
      // the order of these appends matters to the exact comparison below.
      expected = Concat(expected, {kGear + "gif export enabled.", kGear + "json export enabled."});
    }
    expected = Concat(expected, {kLoading + "starting engine...",
                                 kSuccess + "(1) new artwork generated with dna: " + id});
    if (exports) expected.push_back(kSuccess + "(1) new gif generated with dna: " + id);
    expected.push_back(kSuccess + "1 artworks generated successfully");
    EXPECT_THAT(test_support::StripTimestamps(run.err), ElementsAreArray(expected));

    if (exports) {
      // The gif-json folder appears when both exports are on; with just one of them it is not
      // made, as the next test shows.
      EXPECT_THAT(ws.List("out"), ElementsAre("gif-json", "gifs", "images", "json"));
      EXPECT_THAT(ws.List("out/gifs"), ElementsAre("art-1.gif"));
      EXPECT_THAT(ws.List("out/json"), ElementsAre("art-1.json"));
      EXPECT_THAT(ws.List("out/gif-json"), ElementsAre("art-1.json"));
    } else {
      // Folders for exports that are off are not created, not even empty.
      EXPECT_THAT(ws.List("out"), ElementsAre("images"));
    }
    EXPECT_THAT(ws.List("out/images"), ElementsAre("art-1.png"));
    // Both layers drawn: the hidden black one on top.
    test_support::PngImage png = test_support::ReadPng(ws.Path("out/images/art-1.png"));
    ASSERT_EQ(png.error, "");
    EXPECT_EQ(png.rgba, test_support::SolidRgba(4, 4, 0, 0, 0, 255));
  }
}

TEST(RunE2e, OnlyTheGifOrOnlyTheJsonExport) {
  for (bool gif : {false, true}) {
    test_support::TempWorkspace ws;
    Json config = BaseConfig();
    config["layers"] = Json::array({Layer("a")});
    config["gif"] = {{"export", gif}};
    config["metadata"] = {{"export", !gif}};  // the lower-case key fills Metadata too
    ws.WriteConfig(config.dump());
    AddSolid(ws, "layers/a/red.png", 255, 0, 0);
    test_support::RunResult run = test_support::Run(ws.dir(), "1\n");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::vector<std::string> lines = test_support::StripTimestamps(run.err);
    // Four head lines, one export line and the engine line are the least this run prints; the
    // check guards the two indexes below. A count of 1 is within the maximum, so no warning shifts
    // them.
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[4], kGear + (gif ? "gif" : "json") + " export enabled.");
    EXPECT_EQ(lines[5], kLoading + "starting engine...");
    if (gif) {
      EXPECT_THAT(ws.List("out"), ElementsAre("gifs", "images"));
    } else {
      EXPECT_THAT(ws.List("out"), ElementsAre("images", "json"));
    }
  }
}

TEST(RunE2e, ExistingOutputTreeIsReusedAndItsFilesOverwritten) {
  test_support::TempWorkspace ws;
  Json config = BaseConfig();
  config["layers"] = Json::array({Layer("a")});
  config["gif"] = {{"export", true}};
  config["Metadata"] = {{"export", true}, {"network", "sol"}};
  ws.WriteConfig(config.dump());
  AddSolid(ws, "layers/a/red.png", 255, 0, 0);
  const std::string junk(100000, 'x');  // longer than anything written: must be truncated
  // These are the paths the run writes for edition 1, so each of its four outputs meets an older
  // file that is longer than itself.
  for (const char* file : {"out/images/art-1.png", "out/gifs/art-1.gif", "out/json/art-1.json",
                           "out/gif-json/art-1.json"}) {
    ws.WriteFile(file, junk);
  }
  // Edition 2 is beyond the count of 1 and the notes are not an output at all, so neither may be
  // touched or cleaned away.
  ws.WriteFile("out/images/art-2.png", "older run");
  ws.WriteFile("out/notes.txt", "mine");
  test_support::RunResult run = test_support::Run(ws.dir(), "1\n");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  test_support::PngImage png = test_support::ReadPng(ws.Path("out/images/art-1.png"));
  ASSERT_EQ(png.error, "");
  EXPECT_EQ(png.rgba, test_support::SolidRgba(4, 4, 255, 0, 0, 255));
  EXPECT_EQ(test_support::ReadGif(ws.Path("out/gifs/art-1.gif")).error, "");
  for (const char* doc : {"out/json/art-1.json", "out/gif-json/art-1.json"}) {
    std::string text = ws.ReadFile(doc);
    // The junk was 100000 bytes, so a size under 1000 shows that the old file was cut and not
    // merely overwritten at its start.
    EXPECT_LT(text.size(), 1000u) << doc;
    EXPECT_TRUE(Json::accept(text)) << doc;  // one whole document, no junk after it
  }
  EXPECT_EQ(ws.ReadFile("out/images/art-2.png"), "older run");
  EXPECT_EQ(ws.ReadFile("out/notes.txt"), "mine");
}

TEST(RunE2eThreaded, StillBeforeGifForEveryDnaWithEditionsInOrder) {
  test_support::TempWorkspace ws;
  Json config = BaseConfig();
  config["gif"] = {{"export", true}};
  FourIdentities(ws, config);
  test_support::RunResult run = test_support::Run(ws.dir(), "4\n");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::vector<std::string> lines = test_support::StripTimestamps(run.err);
  // Head, gif banner, starting engine, then a still line and a gif line per DNA.
  ASSERT_EQ(lines.size(), 4u + 2u + 8u + 1u) << run.err;
  std::set<std::string> ids;
  for (int k = 1; k <= 4; ++k) {
    // The pairs start at index 6, after four head lines, the gif line and the engine line. Edition
    // 1 is at 6 and 7, edition 4 at 12 and 13, and the summary is at 14, the last of the 15 lines.
    const std::string& still = lines[6 + 2 * (k - 1)];
    const std::string& gif = lines[7 + 2 * (k - 1)];
    const std::string still_head =
        kSuccess + "(" + std::to_string(k) + ") new artwork generated with dna: ";
    const std::string gif_head =
        kSuccess + "(" + std::to_string(k) + ") new gif generated with dna: ";
    ASSERT_THAT(still, StartsWith(still_head));
    ASSERT_THAT(gif, StartsWith(gif_head));
    const std::string id = still.substr(still_head.size());
    // The picture and the gif of one edition must report the same DNA, which shows that a pair
    // belongs to one artwork even when frames are worked on in parallel.
    EXPECT_EQ(gif.substr(gif_head.size()), id);
    // Base64 writes a 20-byte digest as 28 characters, so a longer text would mean something
    // trailing after the id.
    EXPECT_EQ(id.size(), 28u);
    ids.insert(id);
  }
  std::set<std::string> all;
  // The four possible DNAs are built from the layer names and elements, because the order in which
  // an unseeded run draws them is unknown.
  for (const char* a : {"red", "blue"}) {
    for (const char* b : {"green", "white"}) all.insert(DnaId(std::string(".a") + a + ".b" + b));
  }
  EXPECT_EQ(ids, all);  // four different DNAs: every identity once
  EXPECT_THAT(ws.List("out/images"),
              ElementsAre("art-1.png", "art-2.png", "art-3.png", "art-4.png"));
  EXPECT_THAT(ws.List("out/gifs"), ElementsAre("art-1.gif", "art-2.gif", "art-3.gif", "art-4.gif"));
}

// Standard output is a pipe here, so no colour escapes may appear, NO_COLOR or not.
TEST(RunE2e, NoEscapeSequencesWhenStdoutIsNotATerminal) {
  for (bool no_color : {true, false}) {
    test_support::TempWorkspace ws;
    Json config = BaseConfig();
    config["gif"] = {{"export", true}};
    config["Metadata"] = {{"export", true}};
    FourIdentities(ws, config);
    test_support::EnvOverrides env;
    // nullopt removes NO_COLOR from the environment of the program, so the second pass depends on
    // the terminal test alone; the first pass overrides nothing.
    if (!no_color) env.push_back({"NO_COLOR", std::nullopt});
    // Asking for 9 of 4 with both exports on makes one run print warning, loading, export and
    // success lines, so escapes are looked for in each of these kinds.
    test_support::RunResult run = test_support::Run(ws.dir(), "9\n", env);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(run.err.find('\x1b'), std::string::npos);
    // An Error run too.
    test_support::RunResult failed = test_support::Run(ws.dir(), "abc", env);
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_EQ(failed.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(failed.err.find('\x1b'), std::string::npos);
  }
}

// On a terminal (a pseudo-terminal made by script(1)) the lines are coloured unless NO_COLOR
// is set to something; an empty NO_COLOR counts as unset.
TEST(RunE2e, ColoursOnATerminalUnlessNoColorHasAValue) {
  if (access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "script(1) is not installed";
  struct Case {
    std::optional<std::string> no_color;
    bool coloured;
  };
  // The three cases are the variable unset, set to nothing and set to a value; only the last turns
  // the colours off.
  const Case cases[] = {{std::nullopt, true}, {"", true}, {"1", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.no_color.value_or("unset"));
    test_support::TempWorkspace ws;
    ws.WriteConfig(BaseConfig().dump());
    ws.MakeDir("layers");
    // The options make script quiet (q), pass on the exit status of its command (e) and take the
    // command from the next argument (c); its recording goes to /dev/null. Both streams of the
    // program reach the pseudo-terminal, so its log lines are found in run.out.
    test_support::RunResult run =
        test_support::RunProgram("/usr/bin/script", ws.dir(), "0\n", {{"NO_COLOR", c.no_color}},
                                 {"-qec", test_support::ProgramUnderTest(), "/dev/null"});
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    // Without this the uncoloured case would pass on empty output too.
    EXPECT_NE(run.out.find("artworks generated"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find('\x1b') != std::string::npos, c.coloured) << run.out;
  }
}

// The maximum counts every element of every layer; the identities a run can make are
// fewer when a layer is hidden, names repeat or weights are 0: the count is lowered with
// the program's own warning instead of waiting for ever for a new identity.
TEST(RunE2e, CountAboveTheDistinctIdentitiesIsLowered) {
  struct Case {
    std::string name;
    std::vector<std::string> b_files;
    bool b_hidden;
    std::set<std::string> ids;
  };
  // Each case has 2 x 3 = 6 raw combinations but two identities. Hiding b drops it from the DNA,
  // x^1, x^2 and x^3 are all named x once the weight is removed, and of the three weighted files
  // only z can be drawn.
  const Case cases[] = {
      {"hidden layer", {"x.png", "y.png", "z.png"}, true, {DnaId(".ared"), DnaId(".ablue")}},
      {"equal names",
       {"x^1.png", "x^2.png", "x^3.jpg"},
       false,
       {DnaId(".ared.bx"), DnaId(".ablue.bx")}},
      {"weight 0",
       {"x^0.png", "y^0.png", "z^5.png"},
       false,
       {DnaId(".ared.bz"), DnaId(".ablue.bz")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempWorkspace ws;
    Json config = BaseConfig();
    config["layers"] = Json::array({Layer("a"), Layer("b", 1, c.b_hidden)});
    ws.WriteConfig(config.dump());
    AddSolid(ws, "layers/a/red.png", 255, 0, 0);
    AddSolid(ws, "layers/a/blue.png", 0, 0, 255);
    for (const std::string& e : c.b_files) AddSolid(ws, "layers/b/" + e, 0, 0, 0);
    // The last argument limits how long the run may take. A program that kept searching for a
    // third identity would end as a timeout, which is checked first, and not hang the whole suite.
    test_support::RunResult run = test_support::Run(ws.dir(), "6\n", {}, {}, 30);
    ASSERT_FALSE(run.timed_out);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    ExpectCompleteStdout(run.out, 6);
    std::vector<std::string> lines = test_support::StripTimestamps(run.err);
    // Four head lines, three for the lowered count and the engine, two artworks and the summary
    // make the ten lines indexed below.
    ASSERT_EQ(lines.size(), 4u + 3u + 2u + 1u) << run.err;
    // Six does not exceed the maximum of 6, so the warning about the maximum is not the one
    // expected; this one concerns how many artworks differ.
    EXPECT_EQ(lines[4], kWarning + "only 2 different artworks can be generated");
    EXPECT_EQ(lines[5], kLoading + "defaulting value to 2...");
    EXPECT_EQ(lines[6], kLoading + "starting engine...");
    // The id is the last 28 characters of its line. A set is compared because either artwork may
    // come first, and two equal ids would shrink it to one and fail.
    EXPECT_EQ(std::set<std::string>(
                  {lines[7].substr(lines[7].size() - 28), lines[8].substr(lines[8].size() - 28)}),
              c.ids);
    EXPECT_EQ(lines[9], kSuccess + "2 artworks generated successfully");
    EXPECT_THAT(ws.List("out/images"), ElementsAre("art-1.png", "art-2.png"));
  }
}

// 63 layers of two elements: the product passes the signed 64-bit range and the maximum
// stays at its largest value.
TEST(RunE2e, MaximumBeyondSixtyFourBitsSaturates) {
  test_support::TempWorkspace ws;
  Json config = BaseConfig();
  config["artwork"]["width"] = 1;
  config["artwork"]["height"] = 1;
  // Two to the power of 63 is 9223372036854775808, exactly one above the largest signed 64-bit
  // value, so 63 layers are the fewest of this size that overflow.
  for (int i = 0; i < 63; ++i) {
    const std::string name = "l" + std::to_string(i);
    config["layers"].push_back(Layer(name));
    AddSolid(ws, "layers/" + name + "/a.png", 1, 1, 1, 1);
    AddSolid(ws, "layers/" + name + "/b.png", 2, 2, 2, 1);
  }
  ws.WriteConfig(config.dump());
  test_support::RunResult run = test_support::Run(ws.dir(), "2\n");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // The prompt shows the largest signed value, not a negative or wrapped one, and a small count is
  // still drawn normally.
  ExpectCompleteStdout(run.out, 9223372036854775807);
  EXPECT_EQ(test_support::StripTimestamps(run.err).back(),
            kSuccess + "2 artworks generated successfully");
  EXPECT_EQ(ws.List("out/images").size(), 2u);
}

// Weights that add up to zero or less: no element can be drawn, the run ends before any.
TEST(RunE2e, LayerWithoutPositiveWeightSumEndsTheRun) {
  // The second catalogue adds up to -5 + 3 = -2: one element with a positive weight does not save
  // a layer whose sum is not positive.
  const std::vector<std::vector<std::string>> catalogues = {{"x^0.png", "y^0.png"},
                                                            {"x^-5.png", "y^3.png"}};
  for (const auto& files : catalogues) {
    SCOPED_TRACE(files[0]);
    test_support::TempWorkspace ws;
    Json config = BaseConfig();
    // The first layer can be drawn from, so the error has to single out the faulty one, which it
    // names in lower case.
    config["layers"] = Json::array({Layer("ok"), Layer("Zero")});
    ws.WriteConfig(config.dump());
    AddSolid(ws, "layers/ok/red.png", 255, 0, 0);
    for (const std::string& f : files) AddSolid(ws, "layers/Zero/" + f, 0, 0, 0);
    test_support::RunResult run = test_support::Run(ws.dir(), "1\n");
    EXPECT_EQ(run.exit_code, 1);
    std::vector<std::string> lines = test_support::StripTimestamps(run.err);
    // Four head lines and the error are all there is: the weights are refused before the engine
    // line is printed.
    ASSERT_EQ(lines.size(), 5u) << run.err;
    EXPECT_EQ(lines[4], kError +
                            "unable to draw from layer zero due to an error: its weights must "
                            "add up to a positive number within 64 bits");
    EXPECT_THAT(ws.List("out/images"), IsEmpty());
    // A count of 0 draws nothing, so the same catalogue completes.
    test_support::RunResult none = test_support::Run(ws.dir(), "0\n");
    EXPECT_EQ(none.exit_code, 0) << none.err;
  }
}

TEST(RunE2e, HelpAndVersionExitZeroWithoutReadingTheWorkspace) {
  // The workspace is left without config.json or layers, so a program that tried to read them
  // before answering would fail here.
  test_support::TempWorkspace ws;
  test_support::RunResult help = test_support::Run(ws.dir(), "", {}, {"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_THAT(help.out, HasSubstr("config.json"));
  EXPECT_EQ(help.err, "");
  test_support::RunResult version = test_support::Run(ws.dir(), "", {}, {"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_THAT(version.out, StartsWith("tessellor "));
  EXPECT_EQ(version.err, "");
  EXPECT_THAT(ws.List(""), IsEmpty());  // no output tree, nothing written
}

// An argument no parser takes, before any command or after one, is a bad argument: exit
// status 2 and one line naming it and the help that lists what is taken there.
TEST(RunE2e, UnknownArgumentsExitTwoWithOneText) {
  test_support::TempWorkspace ws;
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  // The help suggested is that of the command already named, or the general one when there is
  // none. In the third case 7 is taken as the value of --seed, so the complaint is about the
  // argument after it; in the fifth a stray word after a valid option is refused as well.
  const Case cases[] = {
      {{"--frobnicate"}, "unknown argument --frobnicate (try tessellor --help)"},
      {{"frobnicate"}, "unknown argument frobnicate (try tessellor --help)"},
      {{"--seed", "7", "--frobnicate"}, "unknown argument --frobnicate (try tessellor --help)"},
      {{"check", "--frobnicate"}, "unknown argument --frobnicate (try tessellor check --help)"},
      {{"check", "--json", "extra"}, "unknown argument extra (try tessellor check --help)"},
      {{"report", "--frobnicate"}, "unknown argument --frobnicate (try tessellor report --help)"},
      {{"export", "--standard", "erc721", "--frobnicate"},
       "unknown argument --frobnicate (try tessellor export --help)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    test_support::RunResult run = test_support::Run(ws.dir(), "", {}, c.args);
    // Status 2 sets a bad command line apart from a run that failed, which exits with 1.
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(test_support::StripTimestamps(run.err), ElementsAre(kWarning + c.line));
  }
  // One workspace serves all the cases, so a single look at the end shows that none of them wrote
  // anything.
  EXPECT_THAT(ws.List(""), IsEmpty());
}

}  // namespace
}  // namespace tessellor
