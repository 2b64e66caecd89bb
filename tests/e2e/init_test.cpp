// End-to-end tests of `tessellor init`: the starting workspace it writes (every key the
// configuration reader knows, a folder per layer, a clean check), the sample workspace
// byte for byte as make_layers draws it, and its refusals: it never replaces a file,
// never writes through a symbolic link, and writes nothing when it refuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "imaging/animation.hpp"
#include "imaging/timeline.hpp"
#include "support/e2e.hpp"
#include "workspace/config.hpp"

namespace tessellor {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Json = nlohmann::json;

// Reads the raw bytes through the stream buffer, so neither line ends nor white space are altered
// and files can be compared exactly. A file that cannot be opened gives an empty string, not a
// failure.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every path under `dir`, links not followed, with its kind and, for files, its bytes.
std::map<std::string, std::string> Tree(const std::string& dir) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    const std::string relative = std::filesystem::relative(entry.path(), dir).string();
    // The link test has to come first, because is_directory follows links: a link to a folder
    // would be recorded as a plain folder, and a test could not see that one had replaced the
    // other.
    if (entry.is_symlink()) {
      tree[relative] = "link to " + std::filesystem::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      tree[relative] = "folder";
    } else {
      tree[relative] = Slurp(entry.path().string());
    }
  }
  return tree;
}

// Runs the binary in `dir` with "init" before the given arguments and nothing on standard input,
// so a folder named in the arguments is relative to `dir`.
test_support::RunResult Init(const std::string& dir, const std::vector<std::string>& args) {
  std::vector<std::string> all = {"init"};
  all.insert(all.end(), args.begin(), args.end());
  return test_support::Run(dir, "", {}, all);
}

// The key paths the configuration reader takes, asked from the reader itself: a key it
// does not know, put in each record, comes back with the keys that record takes.
std::set<std::string> KeysTheReaderKnows() {
  // The "?" stands once in every kind of record, the nested ones and a layer in its list included.
  // A record added to the configuration needs a "?" here too, or its keys are not asked for.
  const std::string probe = R"({"?": 0, "gif": {"?": 0}, "artwork": {"?": 0},
      "layers": [{"?": 0}], "Metadata": {"?": 0, "solana": {"?": 0}}})";
  Config config;
  ConfigKeys keys;
  // Unknown keys do not make decoding fail: they are listed in `keys`, which is what this function
  // lives on.
  EXPECT_TRUE(DecodeConfig(probe, config, &keys).ok());
  std::set<std::string> paths;
  for (const ConfigKeys::Unknown& unknown : keys.unknown) {
    for (const std::string& key : unknown.known) {
      // Keys of the outermost record stand alone, such as "rules"; the others get their record in
      // front, such as "Metadata.solana.creators". The paths must be spelled as in `keys.filled`
      // for the comparison in the next test to work.
      paths.insert(unknown.record.empty() ? key : unknown.record + "." + key);
    }
  }
  return paths;
}

TEST(InitE2e, StartingWorkspaceHasEveryKeyAndChecksClean) {
  test_support::TempWorkspace ws;
  test_support::RunResult run = Init(ws.dir(), {});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(run.err, AllOf(HasSubstr("wrote ./config.json and 6 empty layer folders under "
                                       "./layers/ (background, body, eyes, mouth, hat, accessory)"),
                             HasSubstr("then run tessellor\n")));

  // Plain JSON every key of which the reader takes; no key left out.
  const std::string text = ws.ReadFile("config.json");
  // The strict parser is asked as well, since it takes no comments or trailing commas, whatever
  // the program's own reader may allow.
  EXPECT_TRUE(Json::accept(text));
  Config config;
  ConfigKeys keys;
  ASSERT_TRUE(DecodeConfig(text, config, &keys).ok());
  EXPECT_THAT(keys.unknown, IsEmpty());
  const std::set<std::string> filled(keys.filled.begin(), keys.filled.end());
  const std::set<std::string> known = KeysTheReaderKnows();
  // Guards the loop below: if the probe brought back nothing, the loop would have nothing to check
  // and would pass. One key from the outermost record and one from the innermost show that both
  // depths answered.
  ASSERT_TRUE(known.contains("rules") && known.contains("Metadata.solana.creators"));
  for (const std::string& path : known) {
    EXPECT_TRUE(filled.contains(path)) << "config.json lacks " << path;
  }
  EXPECT_EQ(config.LayersDirectory, "./layers");
  EXPECT_EQ(config.OutputDirectory, "./out");
  EXPECT_FALSE(config.Gif.Export);
  EXPECT_TRUE(config.Metadata.Export);
  EXPECT_EQ(config.Metadata.Network, "eth");
  EXPECT_THAT(config.Rules, IsEmpty());

  // One empty folder per configured layer, nothing else.
  ASSERT_EQ(config.Layers.size(), 6u);
  // The text read at the start goes into the expected tree, so the last comparison also shows that
  // check left config.json byte for byte as it was.
  std::map<std::string, std::string> expected = {{"config.json", text}, {"layers", "folder"}};
  for (const LayerSettings& layer : config.Layers) {
    expected["layers/" + layer.Name] = "folder";
    EXPECT_GT(layer.Opacity, 0) << layer.Name;
  }
  EXPECT_EQ(Tree(ws.dir()), expected);

  // A run would not fail; the only warnings are the empty layers (and so a count of 0),
  // and nothing is written.
  test_support::RunResult check = test_support::Run(ws.dir(), "", {}, {"check", "--json"});
  EXPECT_EQ(check.exit_code, 0) << check.out;
  const Json report = Json::parse(check.out);
  EXPECT_THAT(report["errors"], IsEmpty());
  // The kinds are filtered rather than counted, so the number of warnings is free, but a warning
  // of another kind fails the test.
  for (const Json& warning : report["warnings"]) {
    EXPECT_TRUE(warning["kind"] == "empty-layer" || warning["kind"] == "zero-count") << warning;
  }
  EXPECT_EQ(Tree(ws.dir()), expected);
}

TEST(InitE2e, FolderIsMadeWithItsParents) {
  test_support::TempWorkspace ws;
  test_support::RunResult run = Init(ws.dir(), {"shop/summer"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(run.err, AllOf(HasSubstr("wrote shop/summer/config.json"),
                             HasSubstr("under shop/summer/layers/"),
                             HasSubstr("then run tessellor in shop/summer")));
  EXPECT_TRUE(ws.IsDirectory("shop/summer/layers/accessory"));
  // The whole workspace goes under the named folder: nothing may appear beside it in the folder
  // the program was started from.
  EXPECT_THAT(ws.List(""), ElementsAre("shop"));
}

// The sample is the workspace `make workspace` makes: examples/config.json and the
// layers of make_layers, byte for byte; it checks clean and a run of five succeeds.
TEST(InitE2e, SampleIsTheWorkspaceOfMakeWorkspace) {
  test_support::TempWorkspace ws;
  test_support::RunResult run = Init(ws.dir(), {"--sample", "creatures"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(run.err, HasSubstr("wrote creatures/config.json and 40 pictures in 6 layer folders "
                                 "under creatures/layers/: run tessellor in creatures"));
  // The separate drawing program writes the same layers to made/layers, so that both trees have
  // their paths relative to a workspace folder and can be compared key by key.
  test_support::RunResult drawn = test_support::RunProgram(TESSELLOR_MAKE_LAYERS, ws.dir(), "", {},
                                                           {"sample", ws.Path("made/layers")});
  ASSERT_EQ(drawn.exit_code, 0) << drawn.err;

  std::map<std::string, std::string> made = Tree(ws.Path("made"));
  // The example configuration is put into the map only, not on disk, to complete the tree that
  // init is expected to write.
  made["config.json"] = Slurp(TESSELLOR_SOURCE_DIR "/examples/config.json");
  const std::map<std::string, std::string> written = Tree(ws.Path("creatures"));
  ASSERT_EQ(written.size(), 1u + 1u + 6u + 40u);  // config.json, layers/, 6 folders, 40 files
  // The maps are compared inside EXPECT_TRUE, so a difference prints this one message and not the
  // bytes of 40 pictures.
  EXPECT_TRUE(written == made) << "init --sample differs from make_layers and examples/";

  const std::string dir = ws.Path("creatures");
  test_support::RunResult check = test_support::Run(dir, "", {}, {"check"});
  EXPECT_EQ(check.exit_code, 0) << check.out;
  // The sample's publishing settings are placeholders: the two warnings.
  EXPECT_THAT(check.out, HasSubstr("0 errors, 2 warnings: a run would succeed."));

  test_support::RunResult five = test_support::Run(dir, "5\n");
  ASSERT_EQ(five.exit_code, 0) << five.err;
  EXPECT_THAT(five.err, HasSubstr("5 artworks generated successfully"));
  for (int edition = 1; edition <= 5; ++edition) {
    const std::string still = "creatures/out/images/creature-" + std::to_string(edition) + ".png";
    const test_support::PngImage image = test_support::ReadPng(ws.Path(still));
    EXPECT_EQ(image.error, "") << still;
    EXPECT_EQ(image.width, 512u);
    EXPECT_TRUE(ws.Exists("creatures/out/gifs/creature-" + std::to_string(edition) + ".gif"));
  }
}

// An artist's existing layer folders: init writes config.json for them (by name, or in the
// order given), each at opacity 1, the canvas from the first picture, other sizes named,
// the art untouched; the run then draws from them.
TEST(InitE2e, AdoptsExistingLayerFolders) {
  test_support::TempWorkspace ws;
  // "2 Body" is made first, yet the canvas must come from "1 Back Drop": the folders are taken by
  // name and not by when they were made. "Tall.png" is 6 x 4 like the others in spite of its name.
  for (const char* file : {"layers/2 Body/Round^3.png", "layers/2 Body/Tall.png",
                           "layers/1 Back Drop/Deep Ocean.png", "layers/3 Red Hats/Cap.png"}) {
    ws.WritePngRgba8(file, 6, 4, test_support::SolidRgba(6, 4, 90, 20, 200, 255));
  }
  // This is the one picture of another size, so the report must count 1 and name it with its 12 x
  // 8. It must not stop init from writing the configuration.
  ws.WritePngRgba8("layers/3 Red Hats/Big.png", 12, 8,
                   test_support::SolidRgba(12, 8, 9, 9, 9, 255));
  ws.WriteFile("layers/3 Red Hats/notes.txt", "not a picture");
  // The snapshot is taken after the last file is laid down and before init runs, with contents and
  // not just names, so a picture rewritten in place would show.
  const auto art = Tree(ws.Path("layers"));
  test_support::RunResult run = Init(ws.dir(), {});  // layers/ there: adopted
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(run.err, AllOf(HasSubstr("wrote ./config.json for the 3 layer folders under "
                                       "./layers/ (1 Back Drop, 2 Body, 3 Red Hats), canvas 6x4 "
                                       "from ./layers/1 Back Drop/Deep Ocean.png"),
                             HasSubstr("1 pictures are not 6x4"),
                             HasSubstr("./layers/3 Red Hats/Big.png (12x8)"),
                             HasSubstr("./layers/3 Red Hats/notes.txt")));
  EXPECT_EQ(Tree(ws.Path("layers")), art);
  const Json config = Json::parse(ws.ReadFile("config.json"));
  // The folder names become layer names unchanged, number and spaces included. The pictures are
  // not listed here: only folders are configured.
  EXPECT_EQ(config["layers"], Json::parse(R"([
      {"name": "1 Back Drop", "opacity": 1, "by_pass_dna": false},
      {"name": "2 Body", "opacity": 1, "by_pass_dna": false},
      {"name": "3 Red Hats", "opacity": 1, "by_pass_dna": false}])"));
  EXPECT_EQ(config["artwork"]["width"], 6);
  EXPECT_EQ(config["artwork"]["height"], 4);
  // Every file of a layer folder is an element: the named non-picture goes before a run.
  std::filesystem::remove(ws.Path("layers/3 Red Hats/notes.txt"));
  // One back drop, two bodies and two hats allow 1 x 2 x 2 = 4 artworks, so 2 can be made without
  // running out.
  test_support::RunResult made = test_support::Run(ws.dir(), "2\n");
  EXPECT_EQ(made.exit_code, 0) << made.err;
  EXPECT_THAT(made.err, HasSubstr("2 artworks generated successfully"));

  // Again: config.json is in the way now. With --order, in that order, the others left out.
  EXPECT_EQ(Init(ws.dir(), {"--adopt"}).exit_code, 1);
  std::filesystem::remove(ws.Path("config.json"));
  // The names are split at the comma alone, so the spaces inside them stay. "3 Red Hats" is not
  // listed and is left out, which gives 2 layers with "2 Body" first.
  ASSERT_EQ(Init(ws.dir(), {"--adopt", "--order", "2 Body,1 Back Drop"}).exit_code, 0);
  EXPECT_EQ(Json::parse(ws.ReadFile("config.json"))["layers"].size(), 2u);
  EXPECT_EQ(Json::parse(ws.ReadFile("config.json"))["layers"][0]["name"], "2 Body");
  std::filesystem::remove(ws.Path("config.json"));
  // "Hats" is only the end of a folder name. A name in the order must match a whole folder name,
  // and when one does not, no configuration is written at all.
  test_support::RunResult unknown = Init(ws.dir(), {"--adopt", "--order", "Hats"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_THAT(unknown.err, HasSubstr("--order: \"Hats\" is not a folder in ./layers/"));
  EXPECT_FALSE(ws.Exists("config.json"));
  EXPECT_EQ(Init(ws.dir(), {"--order", "Hats"}).exit_code, 2);  // --order needs --adopt

  // A second, empty workspace: with no layers folder to adopt, init must fail and must not create
  // one.
  test_support::TempWorkspace bare;
  test_support::RunResult none = Init(bare.dir(), {"--adopt"});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_THAT(none.err, HasSubstr("./layers is not a folder of layer folders"));
  EXPECT_THAT(bare.List(""), IsEmpty());
}

// The animated sample: each layer holds what its description says, every animation decodes
// with giflib or libspng (frames, delays, loop) and with the program's own decoders, and
// the configuration's timeline is the one its elements' loops call for. Whatever a run
// makes of the animation, five artworks of it succeed.
TEST(InitE2e, AnimatedSampleHoldsEachFormOfAnimation) {
  test_support::TempWorkspace ws;
  test_support::RunResult run = Init(ws.dir(), {"blinkers", "--sample", "--animated"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(run.err, HasSubstr("wrote blinkers/config.json and 15 elements (6 of them animated) "
                                 "in 5 layer folders under blinkers/layers/: run tessellor in "
                                 "blinkers"));

  const Json config = Json::parse(ws.ReadFile("blinkers/config.json"));
  const Json& animation = config.at("animation");
  EXPECT_EQ(animation.at("fps"), 10);
  // 20 frames at 10 per second last 2 seconds, the length that the loops decoded below must fit
  // into.
  EXPECT_EQ(animation.at("frames"), 20);
  EXPECT_EQ(animation.at("formats"), Json::array({"gif", "apng"}));
  EXPECT_EQ(animation.at("still_frame"), 0);
  EXPECT_EQ(animation.at("repeat"), 0);
  // Only the type is checked, so the quality can be tuned without touching this test.
  EXPECT_TRUE(animation.at("quality").is_number_integer());
  std::vector<std::string> layer_names;
  for (const Json& layer : config.at("layers")) layer_names.push_back(layer.at("name"));
  EXPECT_THAT(layer_names, ElementsAre("sky", "stars", "body", "eyes", "hat"));

  // What each animated element should decode to. The loop is the time of one full pass through all
  // its frames, not the delay of a single frame.
  struct Expected {
    std::string path;  // under blinkers/layers/
    imaging::AnimationKind kind;
    size_t frames;
    uint64_t milliseconds;  // the loop
  };
  // All three forms of animation appear twice. The frame folders' loops follow from the configured
  // rate: 20 frames at 10 per second are 2000 ms, and 10 frames are 1000 ms.
  const std::vector<Expected> expected = {
      {"stars/Twinkle^10.gif", imaging::AnimationKind::kGif, 5, 1000},
      {"stars/Snow^6.gif", imaging::AnimationKind::kGif, 10, 1000},
      {"eyes/Blink^12", imaging::AnimationKind::kFrameFolder, 20, 2000},
      {"eyes/Look^8", imaging::AnimationKind::kFrameFolder, 10, 1000},
      {"hat/Balloon^8.png", imaging::AnimationKind::kApng, 20, 2000},
      {"hat/Propeller^6.png", imaging::AnimationKind::kApng, 4, 400},
  };
  std::vector<imaging::ElementLoop> loops;
  for (const Expected& element : expected) {
    SCOPED_TRACE(element.path);
    const std::string path = ws.Path("blinkers/layers/" + element.path);
    // Starts out as an error, so a form that no branch decodes would fail at the check after the
    // branches instead of passing unnoticed.
    Result<imaging::AnimatedElement> decoded = Status::Error("not decoded");
    if (element.kind == imaging::AnimationKind::kFrameFolder) {
      // The folder must hold exactly as many entries as there are frames. As the loop then opens
      // 0.png, 1.png and so on up to that number, there is no gap and no stray file.
      EXPECT_EQ(ws.List("blinkers/layers/" + element.path).size(), element.frames);
      for (size_t i = 0; i < element.frames; ++i) {
        const test_support::PngImage frame =
            test_support::ReadPng(path + "/" + std::to_string(i) + ".png");
        EXPECT_EQ(frame.error, "");
        EXPECT_EQ(frame.width, 256u);
      }
      Result<Folder> folder = Folder::Open(path);
      ASSERT_TRUE(folder.ok()) << folder.message();
      // Separate pictures carry no delays, so the rate has to be given: the 10 is the
      // configuration's fps. The 256 x 256 is the sample's canvas.
      decoded = imaging::DecodeFrameFolder(*folder, 10, 256, 256);
    } else {
      const std::string bytes = ws.ReadFile("blinkers/layers/" + element.path);
      // The view only points into `bytes`, which therefore has to live as long as the view is
      // used.
      const std::span<const uint8_t> view(reinterpret_cast<const uint8_t*>(bytes.data()),
                                          bytes.size());
      if (element.kind == imaging::AnimationKind::kGif) {
        const test_support::GifImage gif = test_support::ReadGifBytes(view);
        ASSERT_EQ(gif.error, "");
        EXPECT_EQ(gif.width, 256);
        ASSERT_EQ(gif.frames.size(), element.frames);
        int hundredths = 0;
        for (const test_support::GifFrame& frame : gif.frames) hundredths += frame.delay;
        // GIF delays are in hundredths of a second, hence the factor of 10: the 5 frames of
        // Twinkle must add up to 100 hundredths to make 1000 ms.
        EXPECT_EQ(hundredths * 10, static_cast<int>(element.milliseconds));
        // A loop count of 0 in a GIF means that it repeats for ever.
        EXPECT_EQ(gif.loop_count, 0);
      } else {
        const test_support::PngImage png = test_support::ReadPngBytes(view);
        ASSERT_EQ(png.error, "");
        EXPECT_EQ(png.width, 256u);
        // An APNG states its number of frames at the start of its acTL chunk and has one fcTL
        // chunk per frame. The two are counted apart and must agree; a plain PNG would leave both
        // at 0 and fail.
        size_t controls = 0;
        uint32_t declared = 0;
        for (const test_support::PngChunk& chunk : png.chunks) {
          if (chunk.type == "fcTL") ++controls;
          if (chunk.type == "acTL") declared = test_support::BigEndian32(chunk.data.data());
        }
        EXPECT_EQ(declared, element.frames);
        EXPECT_EQ(controls, element.frames);
      }
      // The kind is told from the bytes alone, without the file name, so an APNG has to be
      // recognised although it ends in .png.
      EXPECT_EQ(imaging::DetectAnimation(view), element.kind);
      decoded = imaging::DecodeAnimation(view, 256, 256);
    }
    ASSERT_TRUE(decoded.ok()) << decoded.message();
    EXPECT_EQ(decoded->frames.size(), element.frames);
    // Ticks over time base is the loop in seconds. Multiplying crosswise avoids a division that
    // could round: with a time base of 100, a loop of 2000 ms needs 200 ticks, and both sides are
    // 200000.
    EXPECT_EQ(imaging::LoopTicks(*decoded) * 1000, element.milliseconds * decoded->time_base);
    loops.emplace_back(*decoded);
  }
  // The configured length is the default one: the least common multiple of the loops.
  EXPECT_EQ(imaging::DefaultFrameCount(loops, 10), 20u);
  for (const imaging::ElementLoop& loop : loops) EXPECT_TRUE(imaging::LoopFitsLength(loop, 20, 10));

  const std::string dir = ws.Path("blinkers");
  test_support::RunResult five = test_support::Run(dir, "5\n");
  ASSERT_EQ(five.exit_code, 0) << five.err;
  EXPECT_THAT(five.err, HasSubstr("5 artworks generated successfully"));
  for (int edition = 1; edition <= 5; ++edition) {
    const std::string still = "blinkers/out/images/blinker-" + std::to_string(edition) + ".png";
    EXPECT_EQ(test_support::ReadPng(ws.Path(still)).width, 256u) << still;
  }
}

// Whatever is in the way, init exits 1 naming it and leaves the folder as it was.
TEST(InitE2e, RefusesWhatIsInTheWayAndWritesNothing) {
  // `lay` puts the obstacle in place and is a plain function pointer, so the lambdas in the table
  // cannot capture anything and get the workspace as their argument.
  struct Case {
    const char* name;
    void (*lay)(const test_support::TempWorkspace&);
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {"config.json exists",
       [](const test_support::TempWorkspace& ws) {
         ws.WriteFile("w/config.json", "{\"mine\": 1}\n");
       },
       {"w"},
       "w/config.json already exists"},
      {"config.json exists, sample",
       [](const test_support::TempWorkspace& ws) { ws.WriteFile("w/config.json", "{}"); },
       {"w", "--sample"},
       "w/config.json already exists"},
      {"config.json a dangling link",
       [](const test_support::TempWorkspace& ws) {
         ws.MakeDir("w");
         // The target does not exist, so a test that follows the link would find nothing there.
         // The link itself is in the way all the same, and writing through it would create
         // nowhere.json.
         std::filesystem::create_symlink("nowhere.json", ws.Path("w/config.json"));
       },
       {"w"},
       "w/config.json already exists"},
      {"a file in the layers folder",
       [](const test_support::TempWorkspace& ws) {
         // The refusal names the layer folder, not the file inside it and not the layers folder
         // above it.
         ws.WriteFile("w/layers/hat/Crown^5.png", "png");
       },
       {"w", "--sample"},
       "w/layers/hat already exists"},
      {"an empty layer folder of an earlier init",
       [](const test_support::TempWorkspace& ws) { ws.MakeDir("w/layers/background"); },
       {"w"},
       "w/layers/background already exists"},
      {"a file where the layers folder goes",
       [](const test_support::TempWorkspace& ws) { ws.WriteFile("w/layers", "not a folder"); },
       {"w"},
       "w/layers already exists"},
      {"the layers folder a link to an empty folder",
       [](const test_support::TempWorkspace& ws) {
         ws.MakeDir("w");
         ws.MakeDir("elsewhere");
         // The target is relative to the folder that holds the link, so "../elsewhere" from w/ is
         // the empty folder made just before. Being empty, it holds nothing that could be in the
         // way: the link is the reason.
         std::filesystem::create_directory_symlink("../elsewhere", ws.Path("w/layers"));
       },
       {"w", "--sample"},
       "w/layers is a symbolic link, which init does not follow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a workspace of its own, so no obstacle is left over for the next one.
    test_support::TempWorkspace ws;
    c.lay(ws);
    const auto before = Tree(ws.dir());
    test_support::RunResult run = Init(ws.dir(), c.args);
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_THAT(run.err, AllOf(HasSubstr(c.message), HasSubstr("nothing was written")));
    // The tree covers the whole workspace, not just w/. A file written through the link would turn
    // up under elsewhere/, and a link replaced by a folder would change its entry.
    EXPECT_EQ(Tree(ws.dir()), before);
  }
}

// A folder that cannot be made: the reason, exit 1, nothing written.
TEST(InitE2e, UnusableFolderFails) {
  test_support::TempWorkspace ws;
  ws.WriteFile("plain-file", "x");
  // The first name is the file itself, the second would need a folder made inside it. Both must
  // end in the system's own reason, with the path that was asked for.
  for (const char* dir : {"plain-file", "plain-file/sub"}) {
    SCOPED_TRACE(dir);
    test_support::RunResult run = Init(ws.dir(), {dir});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_THAT(run.err, AllOf(HasSubstr(dir), HasSubstr("Not a directory")));
    EXPECT_THAT(ws.List(""), ElementsAre("plain-file"));
  }
}

TEST(InitE2e, HelpAndBadArguments) {
  test_support::TempWorkspace ws;
  test_support::RunResult help = Init(ws.dir(), {"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_THAT(help.out,
              AllOf(HasSubstr("config.json"), HasSubstr("--sample"), HasSubstr("Never overwrites"),
                    HasSubstr("Exit status"), HasSubstr("tessellor init")));
  // Two folders, an unknown long option, --animated without --sample, an option that init does not
  // take put before it, and an unknown short option. All are argument errors: exit code 2 and a
  // pointer to --help.
  const std::vector<std::vector<std::string>> bad = {{"init", "one", "two"},
                                                     {"init", "--force"},
                                                     {"init", "--animated"},
                                                     {"--seed", "3", "init"},
                                                     {"init", "-x"}};
  for (const std::vector<std::string>& args : bad) {
    SCOPED_TRACE(args.back());
    test_support::RunResult run = test_support::Run(ws.dir(), "", {}, args);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_THAT(run.err, HasSubstr("--help"));
    // The workspace is shared by all the cases, so it must still be empty after each one.
    EXPECT_THAT(ws.List(""), IsEmpty());
  }
  test_support::RunResult usage = test_support::Run(ws.dir(), "", {}, {"--help"});
  EXPECT_THAT(usage.out, HasSubstr("tessellor init [DIR] [--sample]"));
}

}  // namespace
}  // namespace tessellor
