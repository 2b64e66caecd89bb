// End-to-end tests of `tessellor check`: small workspaces holding the mistakes new users
// make, checked by the real binary. Every test also makes sure the check leaves the
// workspace exactly as it found it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/e2e.hpp"

namespace tessellor {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using Json = nlohmann::json;

// Every path under `dir` with its kind, size and modification time.
std::map<std::string, std::string> Listing(const std::string& dir) {
  // Keyed by path in an ordered map, so two listings compare equal whatever order the directory
  // iterator returns the entries in.
  std::map<std::string, std::string> listing;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    // lstat describes a symbolic link itself rather than its target, so links to a FIFO, a device
    // or a file outside the workspace are listed without being followed or opened.
    struct stat status {};
    ::lstat(entry.path().c_str(), &status);
    // The mode holds both the file type and the permission bits. Contents are not read: a rewrite
    // that keeps the size shows up through the modification time, which is why the nanoseconds are
    // included.
    listing[entry.path().string()] =
        std::to_string(status.st_mode) + " " + std::to_string(status.st_size) + " " +
        std::to_string(status.st_mtim.tv_sec) + "." + std::to_string(status.st_mtim.tv_nsec);
  }
  return listing;
}

// Runs `tessellor check` with `args`, and fails the test when anything on disk changed.
test_support::RunResult Check(const test_support::TempWorkspace& ws,
                              const std::vector<std::string>& args = {}) {
  // The subcommand has to come first on the command line; the caller's options follow it in the
  // order given.
  std::vector<std::string> all = {"check"};
  all.insert(all.end(), args.begin(), args.end());
  // Taken right before the run, so whatever a test prepared earlier belongs to the baseline and
  // only changes made during the check count.
  const auto before = Listing(ws.dir());
  test_support::RunResult result = test_support::Run(ws.dir(), "", {}, all);
  // A path added, removed, resized, touched or given another mode makes the maps differ. This is
  // an EXPECT, so the result is still returned and the caller's own checks run as well.
  EXPECT_EQ(Listing(ws.dir()), before) << "the check changed the workspace";
  return result;
}

// The findings of one severity ("errors", "warnings", "facts") of a --json report.
std::vector<Json> Findings(const Json& report, const std::string& group, const std::string& kind) {
  // Keeps the report's order, which tests rely on when they index the result, as in `unknown[0]`
  // and `unknown[1]`.
  std::vector<Json> found;
  // at() throws when the group or a finding's kind is absent, so a report of another shape fails
  // the test instead of passing as "no findings".
  for (const Json& item : report.at(group)) {
    if (item.at("kind") == kind) found.push_back(item);
  }
  return found;
}

// Runs the check with --json alone; tests that need more options call Check() and parse the output
// themselves. The expected status is 1 when the report is meant to hold errors and 0 when it holds
// at most warnings.
Json CheckJson(const test_support::TempWorkspace& ws, int expected_status) {
  test_support::RunResult run = Check(ws, {"--json"});
  EXPECT_EQ(run.exit_code, expected_status) << run.out << run.err;
  // Standard output must be the JSON document and nothing may go to standard error, so a script
  // can parse the output as it is.
  EXPECT_EQ(run.err, "");
  return Json::parse(run.out);
}

// A file that cannot be opened gives an empty string, not a failure, so a wrong path shows up only
// in the checks that use the text.
std::string ReadWholeFileForTest(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes one opaque picture of a single colour. The tests here depend on its path and its size,
// not on what it shows.
void Layer(const test_support::TempWorkspace& ws, const std::string& file, uint32_t w, uint32_t h) {
  ws.WritePngRgba8(file, w, h, test_support::SolidRgba(w, h, 200, 40, 40, 255));
}

// The nine mistakes at once: the delimiter under its usual spelling and weights written
// with "#", a layer block under "layer", a layer without opacity, a fractional weight,
// desktop files and a JPEG among the layers, pictures larger and smaller than the canvas,
// and an output folder full of an earlier run's artworks.
void WriteMistakes(const test_support::TempWorkspace& ws) {
  // The key the program reads is `delimitter`, so `delimiter` is reported as unknown and the
  // delimiter falls back to `^`. The block under `layer` is not read either, which leaves two
  // layers, with `body` at index 1 lacking its opacity.
  ws.WriteConfig(R"({
    "layers_directory": "./layers",
    "output_directory": "./out",
    "delimiter": "#",
    "artwork": {"prefix": "art", "width": 8, "height": 8},
    "layers": [{"name": "background", "opacity": 100}, {"name": "body"}],
    "layer": [{"name": "hat", "opacity": 100}]
  })");
  // With `^` in force the `#20` is part of the name: this element is called `forest#20` and has
  // weight 1, not 20.
  Layer(ws, "layers/background/forest#20.png", 8, 8);
  Layer(ws, "layers/background/desert#5.png", 8, 8);
  // Split at `^` this gives the name Red and the weight text `0.5`, which is read as 0.
  Layer(ws, "layers/body/Red^0.5.png", 8, 8);
  // The canvas is 8 x 8, so this 12 x 12 picture is the larger one and the 4 x 4 picture on the
  // next line the smaller one.
  Layer(ws, "layers/body/Blue^3.png", 12, 12);
  Layer(ws, "layers/body/Green^2.png", 4, 4);
  // The explicit length of 8 keeps the leading zero bytes (three zeros, a one and the four letters
  // of Bud1). Built from the literal alone, the string would end at its first zero byte and be
  // empty.
  ws.WriteFile("layers/body/.DS_Store", std::string("\0\0\0\1Bud1", 8));
  ws.WriteFile("layers/body/Thumbs.db", "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 thumbnails");
  ws.WriteFile("layers/body/Photo^2.jpg", "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00 not a png");
  // One-byte files serve two findings: their names make the folder look like 50 artworks with
  // editions up to 50, and their content makes each of them a bad picture.
  for (int i = 1; i <= 50; ++i) ws.WriteFile("out/images/art-" + std::to_string(i) + ".png", "x");
}

// Takes the findings of the WriteMistakes workspace kind by kind. Each ASSERT_EQ on a size comes
// before the indexing that depends on it, and also fails when a kind is reported more often than
// expected.
TEST(CheckE2e, NamesEveryMistakeOfANewUserAndExitsOne) {
  test_support::TempWorkspace ws;
  WriteMistakes(ws);
  // The status is 1 because of the three undecodable files below; the other mistakes are warnings
  // or facts and would not fail a run.
  Json report = CheckJson(ws, 1);
  EXPECT_EQ(report["ok"], false);

  auto unknown = Findings(report, "warnings", "unknown-key");
  ASSERT_EQ(unknown.size(), 2u) << report.dump(2);
  EXPECT_EQ(unknown[0]["subject"], "delimiter");
  EXPECT_THAT(unknown[0]["message"].get<std::string>(), HasSubstr("did you mean `delimitter`?"));
  EXPECT_EQ(unknown[1]["subject"], "layer");
  EXPECT_THAT(unknown[1]["message"].get<std::string>(), HasSubstr("did you mean `layers`?"));

  // The subject is the key the program looks for, `delimitter`, not the one written in the config,
  // which already has its own unknown-key finding.
  auto fallback = Findings(report, "warnings", "fallback");
  ASSERT_EQ(fallback.size(), 1u);
  EXPECT_EQ(fallback[0]["subject"], "delimitter");
  EXPECT_THAT(fallback[0]["message"].get<std::string>(),
              AllOf(HasSubstr("invalid delimitter detected"), HasSubstr("`^`")));

  // Both background files carry a `#`. The desert file is listed ahead of the forest file, so
  // index 1 is `forest#20`.
  auto other = Findings(report, "warnings", "other-delimiter");
  ASSERT_EQ(other.size(), 2u);
  EXPECT_EQ(other[1]["subject"], "./layers/background/forest#20.png");
  EXPECT_THAT(other[1]["message"].get<std::string>(), HasSubstr("named `forest#20` with weight 1"));

  // Layer indexes in subjects count from 0, so `layers[1]` is `body`. A missing opacity is
  // reported under the same kind as one written as 0.
  auto invisible = Findings(report, "warnings", "invisible-layer");
  ASSERT_EQ(invisible.size(), 1u);
  EXPECT_EQ(invisible[0]["subject"], "layers[1].opacity");
  EXPECT_THAT(invisible[0]["message"].get<std::string>(), HasSubstr("no `opacity`"));

  auto fraction = Findings(report, "warnings", "fractional-weight");
  ASSERT_EQ(fraction.size(), 1u);
  EXPECT_EQ(fraction[0]["subject"], "./layers/body/Red^0.5.png");
  EXPECT_THAT(fraction[0]["message"].get<std::string>(),
              HasSubstr("`0.5` is read as 0, so it is never drawn"));

  // Only the dot file counts as hidden; Thumbs.db does not. The same .DS_Store appears again among
  // the undecodable files, since being hidden does not keep it from being drawn.
  auto hidden = Findings(report, "warnings", "hidden-file");
  ASSERT_EQ(hidden.size(), 1u);
  EXPECT_EQ(hidden[0]["subject"], "./layers/body/.DS_Store");

  // Undecodable files that a run can draw are errors, in the run's own words.
  std::vector<std::string> undecodable;
  // The messages are copied into plain strings so they can be compared as a set: the order of the
  // three is left open, but a fourth or a missing one fails.
  for (const Json& item : Findings(report, "errors", "undecodable")) {
    undecodable.push_back(item["message"]);
  }
  EXPECT_THAT(
      undecodable,
      ::testing::UnorderedElementsAre(
          "unable to read ./layers/body/.DS_Store due to an error: image: unknown format",
          "unable to read ./layers/body/Thumbs.db due to an error: image: unknown format",
          "unable to read ./layers/body/Photo^2.jpg due to an error: image: unknown format"));

  // Size findings are grouped by layer folder: the subject is the folder and the details name the
  // files with their sizes. The whole details array is compared, so the pictures that fit the 8 x
  // 8 canvas must not appear in it.
  auto larger = Findings(report, "warnings", "size-larger");
  ASSERT_EQ(larger.size(), 1u);
  EXPECT_EQ(larger[0]["subject"], "./layers/body");
  EXPECT_EQ(larger[0]["details"], Json::array({"Blue^3.png (12x12)"}));
  auto smaller = Findings(report, "warnings", "size-smaller");
  ASSERT_EQ(smaller.size(), 1u);
  EXPECT_EQ(smaller[0]["details"], Json::array({"Green^2.png (4x4)"}));

  // Without --count no run is known to mix editions: a fact, not a warning.
  EXPECT_THAT(Findings(report, "warnings", "output-not-empty"), IsEmpty());
  // The kind stays the same and only the group changes: with --count it can become a warning, as
  // SaysWhatARunOfTheGivenCountWouldReplace shows.
  auto output = Findings(report, "facts", "output-not-empty");
  ASSERT_EQ(output.size(), 1u);
  EXPECT_EQ(output[0]["subject"], "./out/");
  EXPECT_THAT(output[0]["message"].get<std::string>(),
              AllOf(HasSubstr("holds 50 artworks"), HasSubstr("editions up to 50")));
  // One finding for each of the 50 one-byte stills. They are warnings, so they add nothing to the
  // error count of 3 checked in the text report below.
  EXPECT_EQ(Findings(report, "warnings", "collection-bad-picture").size(), 50u);

  // The text report says the same, grouped, and ends with the verdict.
  test_support::RunResult text = Check(ws);
  // The second run needs no preparation, because Check() has just shown that the first one left
  // the workspace unchanged.
  EXPECT_EQ(text.exit_code, 1);
  EXPECT_THAT(
      text.out,
      AllOf(HasSubstr("Errors (a run would fail) (3)"), HasSubstr("did you mean `delimitter`?"),
            HasSubstr("      Blue^3.png (12x12)"), HasSubstr("a run would fail.\n")));
  EXPECT_THAT(text.out, Not(HasSubstr("\x1b[")));  // no progress line or colour off a terminal
}

// One report each: a small workspace, the exit status, and the finding that must name it.
struct ReportCase {
  std::string title;
  std::string config;  // the "layers" entry and anything else, inside the top object
  std::vector<std::pair<std::string, uint32_t>> pngs;      // layer files, square of that side
  std::vector<std::pair<std::string, std::string>> files;  // other files with their bytes
  // In the table this is 1 for each case whose group is "errors" and 0 for each case whose group
  // is "warnings".
  int status;
  // The subject must match exactly, while message_part only has to occur somewhere in the message,
  // so system error texts can vary.
  std::string group, kind, subject, message_part;
};

// Table test: each case gets its own workspace, and one finding of the stated group and kind must
// carry both the subject and the message part. Other findings in the same report are allowed.
TEST(CheckE2e, EachReportNamesItsFileOrKey) {
  // Ends with a comma so that a case's own entries can be appended; the braces around both are
  // added when the config is written.
  const std::string kDirs =
      R"("layers_directory": "./layers", "output_directory": "./out", "delimitter": "^", )"
      R"("artwork": {"prefix": "art", "width": 4, "height": 4}, )";
  // The opacity is 1 rather than 0, so the layer is visible and cases built on it do not raise an
  // invisible-layer warning of their own.
  const std::string kA = R"("layers": [{"name": "a", "opacity": 1}])";
  // Some expected values follow from how names are read. Of `red^x` and `b^y` the message names
  // `b^y`, so one bad weight stands for the layer. `Red^1` and `red^3` count as two elements named
  // `red`, so names are compared without regard to case. `hat_3` has no `^` and gets the
  // other-delimiter warning for its `_3`. A layer folder holding only a sub-folder counts as
  // empty, which is a warning and not an error.
  const std::vector<ReportCase> cases = {
      {"config that is not JSON",
       "",
       {},
       {{"config.json", "{"}},
       1,
       "errors",
       "config-unreadable",
       "./config.json",
       "unable to read ./config.json due to an error: "},
      {"unknown key in a layer entry",
       R"("layers": [{"name": "a", "opacty": 1}])",
       {{"layers/a/x.png", 4}},
       {},
       0,
       "warnings",
       "unknown-key",
       "layers[0].opacty",
       "did you mean `opacity`?"},
      {"layer folder missing",
       R"("layers": [{"name": "gone", "opacity": 1}])",
       {},
       {},
       1,
       "errors",
       "layer-unlistable",
       "./layers/gone",
       "unable to list ./layers/gone: "},
      {"weight that is not a number",
       kA,
       {{"layers/a/red^x.png", 4}, {"layers/a/b^y.png", 4}},
       {},
       1,
       "errors",
       "bad-weight",
       "./layers/a",
       "invalid weight \"y\" of ./layers/a/b^y.png"},
      {"opacity written as 0",
       R"("layers": [{"name": "a", "opacity": 0}])",
       {{"layers/a/x.png", 4}},
       {},
       0,
       "warnings",
       "invisible-layer",
       "layers[0].opacity",
       "draws nothing"},
      {"weight 0",
       kA,
       {{"layers/a/red^0.png", 4}, {"layers/a/blue.png", 4}},
       {},
       0,
       "warnings",
       "never-drawn",
       "./layers/a/red^0.png",
       "weight 0: this element is never drawn"},
      {"every weight 0",
       kA,
       {{"layers/a/red^0.png", 4}},
       {},
       1,
       "errors",
       "undrawable-layer",
       "./layers/a",
       "unable to draw from layer a due to an error: "},
      {"names shared",
       kA,
       {{"layers/a/Red^1.png", 4}, {"layers/a/red^3.png", 4}},
       {},
       0,
       "warnings",
       "shared-name",
       "./layers/a",
       "2 elements are named `red`"},
      {"underscore weight",
       kA,
       {{"layers/a/hat_3.png", 4}},
       {},
       0,
       "warnings",
       "other-delimiter",
       "./layers/a/hat_3.png",
       "`_3` looks like a weight"},
      {"empty layer folder",
       kA,
       {},
       {{"layers/a/sub/x.png", "x"}},
       0,
       "warnings",
       "empty-layer",
       "./layers/a",
       "a run offers 0 artworks"},
      {"gif export with a GIF layer",
       kA + R"(, "gif": {"export": true})",
       {},
       {},
       1,
       "errors",
       "gif-not-png",
       "./layers/a/x.gif",
       "png: not a PNG file"},
      {"background that is no colour",
       kA + R"(, "artwork": {"prefix": "art", "width": 4, "height": 4, "background": "red"})",
       {{"layers/a/x.png", 4}},
       {},
       1,
       "errors",
       "first-artwork",
       "./out/images/art-1.png",
       "unable to get rgba color-value of red"},
      {"a zero canvas width (its key misspelled, say)",
       kA + R"(, "artwork": {"width": 0})",
       {{"layers/a/x.png", 4}},
       {},
       1,
       "errors",
       "zero-canvas",
       "artwork.width",
       "artwork.width is 0 (unset, or its key misspelled)"},
      {"output directory that is a file",
       kA,
       {{"layers/a/x.png", 4}},
       {{"out", "x"}},
       1,
       "errors",
       "output-unusable",
       "./out/",
       "not a folder"},
      {"output directory whose parent is missing",
       kA + R"(, "output_directory": "./missing/results")",
       {{"layers/a/x.png", 4}},
       {},
       0,
       "warnings",
       "fallback",
       "output_directory",
       "uses ./out instead"},
  };
  for (const ReportCase& c : cases) {
    SCOPED_TRACE(c.title);
    test_support::TempWorkspace ws;
    // Later keys of the same name replace earlier ones, so a case may override the defaults.
    ws.WriteConfig("{" + kDirs + c.config + "}");
    for (const auto& [file, side] : c.pngs) Layer(ws, file, side, side);
    // Has to come after WriteConfig: the first case passes a config.json holding a lone `{`, which
    // must replace the generated one.
    for (const auto& [file, bytes] : c.files) ws.WriteFile(file, bytes);
    // The table describes only square PNGs and raw bytes, so the one case that needs a real GIF
    // builds it here. The GIF is well formed; the error is that a gif export takes PNG layers.
    if (c.kind == "gif-not-png") {
      test_support::GifSpec gif{4, 4, {{0, 0, 0}, {255, 255, 255}}, 0, std::nullopt, {}};
      // One frame covering the whole 4 x 4 picture, hence 16 pixels, each using palette entry 1.
      gif.frames.push_back({0, 0, 4, 4, {}, std::vector<uint8_t>(16, 1)});
      ws.WriteGif("layers/a/x.gif", gif);
    }
    Json report = CheckJson(ws, c.status);
    // Accumulated over the findings of the kind, so one match suffices and its position does not
    // matter. Subject and message part must match in the same finding.
    bool named = false;
    for (const Json& item : Findings(report, c.group, c.kind)) {
      named = named || (item["subject"] == c.subject && item["message"].get<std::string>().find(
                                                            c.message_part) != std::string::npos);
    }
    EXPECT_TRUE(named) << report.dump(2);
  }
}

// A two-layer workspace of 2 x 2 identities without rules, a collection of three made in it.
void MakeSmallCollection(const test_support::TempWorkspace& ws) {
  // Metadata export is switched on so that the run writes the out/json documents beside the
  // stills; the collection tests damage or read both.
  ws.WriteConfig(R"({
    "layers_directory": "./layers", "output_directory": "./out", "delimitter": "^",
    "artwork": {"prefix": "t", "width": 4, "height": 4},
    "layers": [{"name": "a", "opacity": 100}, {"name": "b", "opacity": 100}],
    "Metadata": {"export": true, "network": "eth"}
  })");
  for (const char* file :
       {"layers/a/x.png", "layers/a/y.png", "layers/b/x.png", "layers/b/y.png"}) {
    Layer(ws, file, 4, 4);
  }
  // The count comes from standard input, and the fixed seed makes the draw repeatable. Three of
  // the four identities are used, which leaves a single free one. ASSERT_EQ compiles only in a
  // function returning void, so this helper reports through gtest and returns nothing.
  ASSERT_EQ(test_support::Run(ws.dir(), "3\n", {}, {"--seed", "1"}).exit_code, 0);
}

// What every command meets in a folder it did not make: each case is one problem the
// shared reader must name (check lists it; report, export and --continue refuse on it).
// None may block, read a device or follow a link out of the output folder.
TEST(CheckE2e, ListsEveryProblemOfTheCollectionWithoutBlockingOrLeavingTheFolder) {
  // One way to damage a finished collection. `change` is applied after MakeSmallCollection and
  // before the check, and returns void so that it may use ASSERT macros itself.
  struct Case {
    const char* name;
    std::function<void(const test_support::TempWorkspace&)> change;
    const char* kind;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"document is a FIFO",
       [](const test_support::TempWorkspace& ws) {
         // mkfifo fails on a path that exists, so the document has to go first.
         std::filesystem::remove(ws.Path("out/json/t-2.json"));
         // Opening a FIFO for reading normally waits for a writer, and none comes here: a reader
         // that opened it before looking at the file type would hang the test.
         ASSERT_EQ(::mkfifo(ws.Path("out/json/t-2.json").c_str(), 0644), 0);
       },
       "collection-unreadable", "./out/json/t-2.json due to an error: not a regular file"},
      {"document links to a FIFO inside",
       [](const test_support::TempWorkspace& ws) {
         std::filesystem::remove(ws.Path("out/json/t-2.json"));
         // The FIFO lies in out/, and the relative link `../fifo` is resolved from out/json, so
         // the target stays inside the output folder. The finding must therefore be about the file
         // type and not about a link leading out.
         ASSERT_EQ(::mkfifo(ws.Path("out/fifo").c_str(), 0644), 0);
         std::filesystem::create_symlink("../fifo", ws.Path("out/json/t-2.json"));
       },
       "collection-unreadable", "./out/json/t-2.json due to an error: not a regular file"},
      {"document links to a device",
       [](const test_support::TempWorkspace& ws) {
         std::filesystem::remove(ws.Path("out/json/t-2.json"));
         // /dev/zero has no end, so a reader that followed this link would not finish. The
         // expected message is about the link, not the device.
         std::filesystem::create_symlink("/dev/zero", ws.Path("out/json/t-2.json"));
       },
       "collection-unreadable", "./out/json/t-2.json due to an error: a symbolic link leading out"},
      {"still links out of the collection",
       [](const test_support::TempWorkspace& ws) {
         std::filesystem::remove(ws.Path("out/images/t-1.png"));
         // The target is an ordinary file that could be opened and read, so what is tested is the
         // rule on links leaving the folder rather than a failed read.
         std::filesystem::create_symlink("/etc/passwd", ws.Path("out/images/t-1.png"));
       },
       "collection-unreadable",
       "./out/images/t-1.png due to an error: a symbolic link leading out"},
      {"a folder in a document's place",
       [](const test_support::TempWorkspace& ws) {
         std::filesystem::remove(ws.Path("out/json/t-3.json"));
         // A folder can be opened but has no content to read as a file; it gets its own message
         // instead of "not a regular file".
         ws.MakeDir("out/json/t-3.json");
       },
       "collection-unreadable", "./out/json/t-3.json due to an error: a folder, not a file"},
      {"a document above the size limit",
       [](const test_support::TempWorkspace& ws) {
         // 16 << 20 is 16777216, the limit named in the message, so the file is exactly one byte
         // over it. resize_file fills the added part with zero bytes.
         std::filesystem::resize_file(ws.Path("out/json/t-1.json"), (uint64_t{16} << 20) + 1);
       },
       "collection-unreadable", "./out/json/t-1.json due to an error: larger than 16777216 bytes"},
      {"a still without its document",
       [](const test_support::TempWorkspace& ws) {
         // Edition 2 keeps its still, so the edition is known from one half of the pair and the
         // other half is named as missing. The next case does the same the other way round.
         std::filesystem::remove(ws.Path("out/json/t-2.json"));
       },
       "collection-missing-file", "edition 2: ./out/json/t-2.json is missing"},
      {"a document without its still",
       [](const test_support::TempWorkspace& ws) {
         std::filesystem::remove(ws.Path("out/images/t-2.png"));
       },
       "collection-missing-file", "edition 2: ./out/images/t-2.png is missing"},
      {"a gap",
       [](const test_support::TempWorkspace& ws) {
         // Copies both files of edition 1 to edition 7, so edition 7 is complete in itself. The
         // collection then holds 1, 2, 3 and 7, and the gap is 4 to 6.
         for (const char* file : {"out/images/t-7.png", "out/json/t-7.json"}) {
           std::string from = file;
           // Turns the target path into its source: `out/images/t-7.png` is read from
           // `out/images/t-1.png`, and the json path likewise.
           from.replace(from.find("t-7"), 3, "t-1");
           ws.WriteFile(file, ws.ReadFile(from));
         }
       },
       "collection-missing-editions", "editions 4 to 6 are missing"},
      {"an empty still",
       [](const test_support::TempWorkspace& ws) { ws.WriteFile("out/images/t-1.png", ""); },
       "collection-bad-picture", "./out/images/t-1.png due to an error: not a PNG picture"},
      {"a still cut short",
       [](const test_support::TempWorkspace& ws) {
         // 60 bytes still hold the 8-byte PNG signature and the 25-byte header chunk, so the file
         // starts as a PNG and is reported as cut short, unlike the empty one above.
         std::filesystem::resize_file(ws.Path("out/images/t-1.png"), 60);
       },
       "collection-bad-picture", "./out/images/t-1.png due to an error: a PNG picture cut short"},
      {"\"Attributes\" renamed",
       [](const test_support::TempWorkspace& ws) {
         Json document = Json::parse(ws.ReadFile("out/json/t-1.json"));
         // The value is copied before the old key is erased. Nothing is lost from the document
         // except the capital letter, which shows that the member name is matched exactly.
         document["attributes"] = document["Attributes"];
         document.erase("Attributes");
         ws.WriteFile("out/json/t-1.json", document.dump());
       },
       "collection-bad-document", "./out/json/t-1.json due to an error: no \"Attributes\" member"},
      {"a second run mixed in",
       [](const test_support::TempWorkspace& ws) {
         // Three of four identities taken: a run of another seed over editions 1 and 2
         // must repeat one of the first collection's.
         ASSERT_EQ(test_support::Run(ws.dir(), "2\n", {}, {"--seed", "2"}).exit_code, 0);
       },
       "collection-duplicate", "describe the same artwork"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new workspace for each case, because the changes are destructive and would otherwise add
    // up.
    test_support::TempWorkspace ws;
    MakeSmallCollection(ws);
    c.change(ws);
    // Status 0 although the collection is damaged: these problems are warnings to the check, since
    // they do not stop a plain run. The commands that read the collection refuse it further down.
    const Json report = CheckJson(ws, 0);
    std::vector<std::string> messages;
    for (const Json& item : Findings(report, "warnings", c.kind))
      messages.push_back(item["message"]);
    EXPECT_THAT(messages, Contains(HasSubstr(c.message)));
    // The report and the run's extension refuse the same collection.
    const test_support::RunResult report_run = test_support::Run(ws.dir(), "", {}, {"report"});
    EXPECT_EQ(report_run.exit_code, 1) << report_run.err;
    // The refusal has to come before the report creates its folder, so nothing is left behind.
    EXPECT_FALSE(ws.Exists("out/report"));
    // The `1` on standard input is the count for the run. --continue must fail on the damaged
    // collection with status 1, where a run without it could go ahead.
    const test_support::RunResult extend = test_support::Run(ws.dir(), "1\n", {}, {"--continue"});
    EXPECT_EQ(extend.exit_code, 1) << extend.err;
  }
}

TEST(CheckE2e, NamesTheArtworksOlderThanTheirElementFiles) {
  test_support::TempWorkspace ws;
  MakeSmallCollection(ws);
  // Repainted after the run: every artwork drawing a/x is out of date. (The layers and the
  // stills are dated back rather than the file forward: a time in the future is not a change.)
  const auto now = std::filesystem::file_time_type::clock::now();
  // Gives the files three ages: layers two hours old, stills one hour old and, after the loop,
  // a/x.png new. Only a/x.png is then newer than the stills.
  for (const char* folder : {"layers", "out/images"}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(ws.Path(folder))) {
      // The iterator also returns the layer folders, whose times are left alone.
      if (!entry.is_regular_file()) continue;
      std::filesystem::last_write_time(entry.path(),
                                       now - std::chrono::hours(*folder == 'l' ? 2 : 1));
    }
  }
  // Has to follow the loop, which would otherwise date this file back with the other layers.
  std::filesystem::last_write_time(ws.Path("layers/a/x.png"), now);
  std::vector<std::string> drawing_x;
  for (int edition = 1; edition <= 3; ++edition) {
    const Json document =
        Json::parse(ws.ReadFile("out/json/t-" + std::to_string(edition) + ".json"));
    // Index 0 is the attribute of layer `a`. The index matters because layer `b` also has an
    // element called `x`.
    if (document["Attributes"][0]["value"] == "x") drawing_x.push_back(std::to_string(edition));
  }
  // Only two of the four identities do without a/x, so three different artworks include at least
  // one that draws it. The assertion guards this, as an empty list would give an expected text
  // about no editions.
  ASSERT_FALSE(drawing_x.empty());
  std::string editions;
  // Joins the numbers as the message does: editions 1 and 3 become `1, 3`, without a leading
  // separator.
  for (const std::string& edition : drawing_x) editions += (editions.empty() ? "" : ", ") + edition;
  const bool one = drawing_x.size() == 1;
  const Json report = CheckJson(ws, 0);
  auto stale = Findings(report, "warnings", "collection-stale");
  // A single finding is expected although several editions may be affected, because stale artworks
  // are grouped by the changed file.
  ASSERT_EQ(stale.size(), 1u);
  // One line for the changed file, with the editions it touches.
  EXPECT_EQ(stale[0]["details"],
            Json::array({"./layers/a/x.png changed after the stills of " +
                         std::to_string(drawing_x.size()) +
                         (one ? " artwork, edition " : " artworks, editions ") + editions}));
}

TEST(CheckE2e, SaysWhatARunOfTheGivenCountWouldReplace) {
  test_support::TempWorkspace ws;
  MakeSmallCollection(ws);
  // Calls Check() directly because CheckJson() passes no option besides --json.
  const test_support::RunResult run = Check(ws, {"--json", "--count", "2"});
  const Json report = Json::parse(run.out);
  auto output = Findings(report, "warnings", "output-not-empty");
  ASSERT_EQ(output.size(), 1u);
  // Compared in full, because the numbers have to agree: of editions 1 to 3, a run of 2 overwrites
  // 1 and 2 and leaves 3 from the earlier run.
  EXPECT_EQ(output[0]["message"],
            "holds 3 artworks of an earlier run (editions up to 3): a run of 2 would replace "
            "editions 1 to 2 and leave edition 3 mixed in with the new ones; tessellor --continue "
            "extends the collection instead");
  // Status 2 marks wrong arguments, as distinct from 1 for a workspace in which a run would fail.
  EXPECT_EQ(Check(ws, {"--count", "0"}).exit_code, 2);
  // A run replacing every edition mixes nothing: the note is a fact then.
  const Json all = Json::parse(Check(ws, {"--json", "--count", "3"}).out);
  EXPECT_THAT(Findings(all, "warnings", "output-not-empty"), IsEmpty());
  ASSERT_EQ(Findings(all, "facts", "output-not-empty").size(), 1u);
  // The semicolon is part of the expected text: it follows the replaced editions directly, so no
  // clause about editions left behind can stand between them.
  EXPECT_THAT(Findings(all, "facts", "output-not-empty")[0]["message"].get<std::string>(),
              HasSubstr("a run of 3 would replace editions 1 to 3;"));
}

TEST(CheckE2e, ANewOutputDirectoryIsJudgedWithoutCreatingIt) {
  test_support::TempWorkspace ws;
  // `results` does not exist but its parent, the workspace, does. The directory is therefore
  // accepted as it is, without the fallback warning that `./missing/results` gets in the table
  // above.
  ws.WriteConfig(
      R"({"layers_directory": "./layers", "output_directory": "./results", "delimitter": "^",
                     "layers": [{"name": "a", "opacity": 1}],
                     "artwork": {"prefix": "art", "width": 4, "height": 4}})");
  Layer(ws, "layers/a/x.png", 4, 4);
  Json report = CheckJson(ws, 0);  // Check() compares the listings before and after
  EXPECT_THAT(report["warnings"], IsEmpty()) << report.dump(2);
  EXPECT_FALSE(ws.Exists("results"));
}

// --json gives every layer's odds as figures beside the texts people read.
TEST(CheckE2e, LayerOddsAsNumbers) {
  test_support::TempWorkspace ws;
  // Neither the layers directory nor the delimiter is set, so the test also relies on the defaults
  // finding `./layers` and splitting at `^`.
  ws.WriteConfig(R"({"layers": [{"name": "a", "opacity": 1}],
                     "artwork": {"prefix": "art", "width": 4, "height": 4}})");
  Layer(ws, "layers/a/x^3.png", 4, 4);
  Layer(ws, "layers/a/y^1.png", 4, 4);
  const Json report = CheckJson(ws, 0);
  const std::vector<Json> odds = Findings(report, "facts", "odds");
  ASSERT_EQ(odds.size(), 1u) << report.dump(2);
  // The weights 3 and 1 add up to 4, so y has 1/4 = 25% and x has 3/4 = 75%. The rarer element is
  // listed first.
  EXPECT_EQ(odds[0]["details"], Json::array({"y^1.png: 25.00%", "x^3.png: 75.00%"}));
  // 0.25 and 0.75 are exact in binary floating point, so comparing the JSON numbers for equality
  // is sound here.
  EXPECT_EQ(odds[0]["element_odds"], Json::parse(R"([{"file": "y^1.png", "odds": 0.25},
                                                      {"file": "x^3.png", "odds": 0.75}])"));
}

TEST(CheckE2e, HelpAndBadArguments) {
  test_support::TempWorkspace ws;
  test_support::RunResult help = test_support::Run(ws.dir(), "", {}, {"check", "--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_THAT(help.out,
              AllOf(HasSubstr("./config.json"), HasSubstr("Writes nothing"), HasSubstr("--json"),
                    HasSubstr("Exit status"), HasSubstr("tessellor check")));
  test_support::RunResult bad = test_support::Run(ws.dir(), "", {}, {"check", "--jsn"});
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_THAT(bad.err, HasSubstr("--help"));
  // Both commands ran in a workspace without a config, so neither the help text nor the refusal of
  // a misspelt option may depend on one or create a file.
  EXPECT_THAT(ws.List(""), IsEmpty());
}

TEST(CheckE2e, SampleWorkspaceHasNoErrors) {
  test_support::TempWorkspace ws;
  // The sample layers come from the separate layer-making program, not from fixtures, so its
  // output and the example config have to match each other.
  test_support::RunResult made = test_support::RunProgram(TESSELLOR_MAKE_LAYERS, ws.dir(), "", {},
                                                          {"sample", ws.Path("layers")});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  // The path is joined from adjacent string literals at compile time, so TESSELLOR_SOURCE_DIR must
  // be defined as a string literal.
  ws.WriteConfig(ReadWholeFileForTest(TESSELLOR_SOURCE_DIR "/examples/config.json"));
  test_support::RunResult run = Check(ws);
  EXPECT_EQ(run.exit_code, 0) << run.out;
  // Its publishing settings are placeholders, which export refuses: warnings.
  EXPECT_THAT(run.out,
              AllOf(HasSubstr("40 of 40 element files decode"),
                    HasSubstr("a run offers at most 82320 artworks"),
                    HasSubstr("export --standard erc721: Metadata.base_url "
                              "\"ipfs://your-collection-cid\" is a placeholder"),
                    HasSubstr("export --standard metaplex: Metadata.solana.creators[0].address: "
                              "\"YourWalletAddressHere\" is not a Solana address"),
                    HasSubstr("0 errors, 2 warnings: a run would succeed.")));
}

// What export refuses in the settings, all of it at once: warnings for both standards
// without --export, errors of the one named with it; the other standard is left out then.
TEST(CheckE2e, PublishingSettingsAsExportReadsThem) {
  test_support::TempWorkspace ws;
  // Holds one problem for erc721, the five-digit colour, and four for metaplex: 10001 basis
  // points, just above the 10000 that make 100%; the 12-byte symbol; the placeholder address; and
  // shares of 60 + 50 = 110. The base_url and the first creator's address are accepted and must
  // not add findings.
  ws.WriteConfig(R"({"layers": [{"name": "a", "opacity": 1}],
      "artwork": {"prefix": "glyph", "width": 4, "height": 4},
      "Metadata": {"export": true, "base_url": "ipfs://ok", "background_color": "#12345",
        "solana": {"symbol": "GLYPHSYMBOL1", "seller_fee_basis_points": 10001,
          "creators": [{"address": "7DUeBUtEcb7nujVZRJmeBju3X1mo6PpnWNtJ9EBhdYa1", "share": 60},
                       {"address": "YourWalletAddressHere", "share": 50}]}}})");
  Layer(ws, "layers/a/x.png", 4, 4);
  const Json plain = CheckJson(ws, 0);
  const std::vector<Json> warned = Findings(plain, "warnings", "export-settings");
  // One erc721 finding and four for metaplex. The erc721 one comes first, which the index 0 below
  // and the loop starting at 1 depend on.
  ASSERT_EQ(warned.size(), 5u) << plain.dump(2);
  EXPECT_EQ(warned[0]["subject"], "export --standard erc721");
  EXPECT_THAT(warned[0]["message"].get<std::string>(),
              HasSubstr("Metadata.background_color \"#12345\""));
  std::string metaplex;
  for (size_t i = 1; i < warned.size(); ++i) {
    EXPECT_EQ(warned[i]["subject"], "export --standard metaplex");
    // The four messages are joined into one text, so the checks below do not depend on their
    // order.
    metaplex += warned[i]["message"].get<std::string>() + "\n";
  }
  EXPECT_THAT(metaplex,
              AllOf(HasSubstr("seller_fee_basis_points is 10001"),
                    HasSubstr("\"GLYPHSYMBOL1\" is 12 bytes"), HasSubstr("it is a placeholder"),
                    HasSubstr("the shares add up to 110, not 100")));

  const test_support::RunResult metaplex_run = Check(ws, {"--json", "--export", "metaplex"});
  EXPECT_EQ(metaplex_run.exit_code, 1);
  const Json refused = Json::parse(metaplex_run.out);
  // The same four problems as above, now errors, because naming the standard asks whether that
  // export would succeed.
  EXPECT_EQ(Findings(refused, "errors", "export-settings").size(), 4u) << refused.dump(2);
  // Also shows that the erc721 colour problem is dropped entirely, not kept as a warning.
  EXPECT_THAT(Findings(refused, "warnings", "export-settings"), IsEmpty());

  const test_support::RunResult erc721_run = Check(ws, {"--export", "erc721"});
  EXPECT_EQ(erc721_run.exit_code, 1);
  // The singular `1 error, ` confirms that only the colour is counted, and the missing symbol text
  // confirms that metaplex was left out.
  EXPECT_THAT(erc721_run.out,
              AllOf(HasSubstr("export --standard erc721: Metadata.background_color"),
                    Not(HasSubstr("GLYPHSYMBOL1")), HasSubstr("1 error, ")));
  // An unknown standard is an argument mistake, so the status is 2 and not the 1 given for refused
  // settings.
  EXPECT_EQ(Check(ws, {"--export", "erc1155"}).exit_code, 2);
}

}  // namespace
}  // namespace tessellor
