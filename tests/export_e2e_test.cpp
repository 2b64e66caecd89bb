// End-to-end tests of `tessellor export`: a real run makes the collection, the export is
// read back with nlohmann/json and compared field by field with the run's own documents
// and with what the ERC-721 (OpenSea) and Metaplex layouts require.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/e2e.hpp"

namespace tessellor {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Json = nlohmann::json;
using namespace e2e::icons;

// Two Base58 addresses of Solana's own length (32-byte keys).
const std::string kAlice = "7EcDhSYGxXyscszYEp35KHN8vvw3svAuLKTzXwCFLtV";
const std::string kBob = "9WzDXwBbmkg8ZTbNMqUxvQRAyrZzDsGYdLVL9zYtAWWM";

// Builds the configuration shared by the tests, and several values are chosen to show up in the
// exports. The description holds characters that an HTML-minded writer would escape, the layer
// "Back" has a capital that the attributes lose, and the creators' shares add up to 100. The
// base_url is used when no --base-uri is given, and an empty external_url must leave that member
// out of the ERC-721 document.
Json Config(bool gif, const std::string& external_url = "https://example.com/art") {
  return Json{
      {"layers_directory", "./layers"},
      {"output_directory", "./out"},
      {"delimitter", "^"},
      {"artwork", {{"prefix", "art"}, {"width", 4}, {"height", 4}}},
      {"gif", {{"export", gif}}},
      {"layers", {{{"name", "Back"}, {"opacity", 1}}, {{"name", "front"}, {"opacity", 0.5}}}},
      {"Metadata",
       {{"export", true},
        {"description", "tiny <art> & more"},
        {"base_url", "ipfs://configured"},
        {"solana",
         {{"symbol", "ART"},
          {"seller_fee_basis_points", 500},
          {"external_url", external_url},
          {"creators",
           {{{"address", kAlice}, {"share", 60}}, {{"address", kBob}, {"share", 40}}}}}}}}};
}

// A workspace with `count` artworks made by the real run.
void MakeCollection(const e2e::TempWorkspace& ws, const Json& config, int count) {
  // The configuration has to be in place before the run below, and a later Export reads the same
  // file.
  ws.WriteConfig(config.dump());
  const char* colours[] = {"red", "green", "blue"};
  // Three images in each of two layers give nine possible pairs, more than the four artworks the
  // largest test asks for. The colours differ by i: red is 0, 80 and 160 in the back layer, green
  // is 0, 70 and 140 in the front one. The front names also carry "^2", using the configured
  // delimiter.
  for (int i = 0; i < 3; ++i) {
    ws.WritePngRgba8(std::string("layers/Back/") + colours[i] + ".png", 4, 4,
                     e2e::SolidRgba(4, 4, static_cast<uint8_t>(80 * i), 10, 200, 255));
    ws.WritePngRgba8(std::string("layers/front/") + colours[i] + "^2.png", 4, 4,
                     e2e::SolidRgba(4, 4, 9, static_cast<uint8_t>(70 * i), 3, 128));
  }
  // The number of artworks is handed over as a line of text, not as an argument.
  e2e::RunResult run = e2e::Run(ws.dir(), std::to_string(count) + "\n");
  // A fatal assertion needs a function that returns void, and it leaves this helper only, not the
  // test that called it.
  ASSERT_EQ(run.exit_code, 0) << run.err;
}

// Runs the program in the workspace with "export" ahead of the given options, so relative paths
// such as "./out" in the configuration and in the messages start from there.
e2e::RunResult Export(const e2e::TempWorkspace& ws, const std::vector<std::string>& options) {
  std::vector<std::string> args = {"export"};
  args.insert(args.end(), options.begin(), options.end());
  return e2e::Run(ws.dir(), "", {}, args);
}

Json ReadJson(const e2e::TempWorkspace& ws, const std::string& relative) {
  return Json::parse(ws.ReadFile(relative));  // throws, failing the test, when unparsable
}

// Two paths with the same inode number on one file system are the same file, which is how a hard
// link is told from a copy. A function that returns a value cannot use ASSERT, so a failed stat is
// recorded by EXPECT and the zeroed struct yields 0.
ino_t Inode(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_ino;
}

// The run's own files, path and bytes, to prove an export leaves them alone.
std::vector<std::pair<std::string, std::string>> RunFiles(const e2e::TempWorkspace& ws) {
  // The folders are visited in a fixed order, so two results can be compared directly. Such a
  // comparison notices changed bytes as well as files added to or taken from these four folders.
  std::vector<std::pair<std::string, std::string>> files;
  for (const char* folder : {"images", "gifs", "json", "gif-json"}) {
    const std::string dir = std::string("out/") + folder;
    // The two gif folders are there only when the run exported animations.
    if (!ws.Exists(dir)) continue;
    for (const std::string& name : ws.List(dir)) {
      files.emplace_back(dir + "/" + name, ws.ReadFile(dir + "/" + name));
    }
  }
  return files;
}

// The run's attributes ("Attributes", capital A) in the members the standards use.
Json RunAttributes(const e2e::TempWorkspace& ws, int n) {
  Json document = ReadJson(ws, "out/json/art-" + std::to_string(n) + ".json");
  // Starting from an explicit array makes a document without attributes yield [] and not null.
  // Only the two named members are copied, so anything else the run stores with an attribute must
  // not reach the export. A missing member makes at() throw, which fails the test.
  Json attributes = Json::array();
  for (const Json& attribute : document.at("Attributes")) {
    attributes.push_back(
        {{"trait_type", attribute.at("trait_type")}, {"value", attribute.at("value")}});
  }
  return attributes;
}

TEST(ExportE2e, Erc721DocumentsLinksAndCollectionFile) {
  struct Case {
    bool gif;
    std::string external_url;
  };
  // The first case has both optional members, the animation and the external link, and the second
  // has neither.
  for (const Case& c : {Case{true, "https://example.com/art"}, Case{false, ""}}) {
    SCOPED_TRACE(c.gif);
    e2e::TempWorkspace ws;
    MakeCollection(ws, Config(c.gif, c.external_url), 3);
    // Taken before the export, so that the comparison below covers all it might have done to the
    // run's files.
    const auto before = RunFiles(ws);
    e2e::RunResult result = Export(ws, {"--standard", "erc721", "--base-uri", "ipfs://cid/"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "");  // no progress line when standard output is not a terminal
    // Only media files are counted: three images and three animations make 6, or 3 without
    // animations. The JSON documents are written, not linked, and do not appear in the numbers.
    EXPECT_EQ(e2e::StripTimestamps(result.err).back(),
              kSuccess + "3 editions exported for erc721 to ./out/export-erc721 (" +
                  std::to_string(c.gif ? 6 : 3) + " files linked, 0 copied)");
    EXPECT_EQ(RunFiles(ws), before);

    const std::string root = "out/export-erc721/";
    std::vector<std::string> top = {"images", "metadata", "metadata.json"};
    if (c.gif) top.insert(top.begin(), "animations");
    EXPECT_EQ(ws.List(root), top);
    EXPECT_THAT(ws.List(root + "images"), ElementsAre("1.png", "2.png", "3.png"));
    EXPECT_THAT(ws.List(root + "metadata"), ElementsAre("1.json", "2.json", "3.json"));
    Json all = ReadJson(ws, root + "metadata.json");
    ASSERT_TRUE(all.is_array());
    ASSERT_EQ(all.size(), 3u);
    for (int n = 1; n <= 3; ++n) {
      const std::string s = std::to_string(n);
      // Hard links: the very same file as the run's, so byte-identical by construction.
      EXPECT_EQ(Inode(ws.Path(root + "images/" + s + ".png")),
                Inode(ws.Path("out/images/art-" + s + ".png")));
      EXPECT_EQ(ws.ReadFile(root + "images/" + s + ".png"),
                ws.ReadFile("out/images/art-" + s + ".png"));
      if (c.gif) {
        EXPECT_EQ(ws.ReadFile(root + "animations/" + s + ".gif"),
                  ws.ReadFile("out/gifs/art-" + s + ".gif"));
      }
      Json document = ReadJson(ws, root + "metadata/" + s + ".json");
      // ERC-721's metadata schema requires name, description and image; OpenSea reads the rest.
      Json expected = {{"name", "art-" + s},
                       {"description", "tiny <art> & more"},
                       {"image", "ipfs://cid/images/" + s + ".png"},
                       {"attributes", RunAttributes(ws, n)},
                       {"edition", n}};
      // The documents are compared whole, so an optional member must be absent when it has no
      // value. An empty string or a null in its place would fail.
      if (c.gif) expected["animation_url"] = "ipfs://cid/animations/" + s + ".gif";
      if (!c.external_url.empty()) expected["external_url"] = c.external_url;
      EXPECT_EQ(document, expected);
      // One attribute for each of the two layers, in layer order, with "Back" turned into "back".
      EXPECT_EQ(document.at("attributes").size(), 2u);
      EXPECT_EQ(document.at("attributes")[0].at("trait_type"), "back");
      // Editions count from 1 and the array from 0, so edition 1 is found at index 0 of the
      // collection file.
      EXPECT_EQ(all[static_cast<std::size_t>(n - 1)], document);
    }
  }
}

TEST(ExportE2e, MetaplexAssetsFromZeroWithCreatorsAndFiles) {
  e2e::TempWorkspace ws;
  MakeCollection(ws, Config(true), 2);
  // No base uri is given, and the documents below refer to their files by bare name.
  e2e::RunResult result = Export(ws, {"--standard", "metaplex"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_THAT(ws.List("out/export-metaplex/assets"),
              ElementsAre("0.gif", "0.json", "0.png", "1.gif", "1.json", "1.png"));
  for (int i = 0; i < 2; ++i) {
    const std::string s = std::to_string(i);
    // File names count from 0 while the artwork keeps its edition number: asset 0 is edition 1 and
    // is named "art-1".
    const std::string edition = std::to_string(i + 1);
    EXPECT_EQ(ws.ReadFile("out/export-metaplex/assets/" + s + ".png"),
              ws.ReadFile("out/images/art-" + edition + ".png"));
    EXPECT_EQ(ws.ReadFile("out/export-metaplex/assets/" + s + ".gif"),
              ws.ReadFile("out/gifs/art-" + edition + ".gif"));
    Json document = ReadJson(ws, "out/export-metaplex/assets/" + s + ".json");
    // The image comes before the animation in "files", and the order matters because JSON arrays
    // compare element by element. The category stays "image" even though there is an animation.
    Json expected = {
        {"name", "art-" + edition},
        {"symbol", "ART"},
        {"description", "tiny <art> & more"},
        {"seller_fee_basis_points", 500},
        {"image", s + ".png"},
        {"animation_url", s + ".gif"},
        {"external_url", "https://example.com/art"},
        {"attributes", RunAttributes(ws, i + 1)},
        {"properties",
         {{"files",
           {{{"uri", s + ".png"}, {"type", "image/png"}},
            {{"uri", s + ".gif"}, {"type", "image/gif"}}}},
          {"category", "image"},
          {"creators",
           {{{"address", kAlice}, {"share", 60}}, {{"address", kBob}, {"share", 40}}}}}}};
    EXPECT_EQ(document, expected);
  }
}

TEST(ExportE2e, UnfitSettingsAndArgumentsWriteNothing) {
  struct Case {
    std::string name;
    // Left as {} this is a null value, which means the configuration is used unchanged.
    Json solana_change;  // merged into Metadata.solana
    std::vector<std::string> args;
    // A setting or value that cannot be exported ends with 1, a command line that is itself wrong
    // with 2.
    int status;
    std::string message;
  };
  // Some cases sit right at a rule. The shares 60 and 30 make 90, and the fee of 10001 is one
  // above the limit. The empty --base-uri is refused although the configuration has a base_url, so
  // an option given on the command line wins even when it is empty.
  const std::vector<Case> cases = {
      {"shares",
       {{"creators", {{{"address", kAlice}, {"share", 60}}, {{"address", kBob}, {"share", 30}}}}},
       {"--standard", "metaplex"},
       1,
       "the shares add up to 90, not 100"},
      {"no creators", {{"creators", nullptr}}, {"--standard", "metaplex"}, 1, "lists no creator"},
      {"address",
       {{"creators", {{{"address", "YourWalletAddressHere"}, {"share", 100}}}}},
       {"--standard", "metaplex"},
       1,
       "is not a Solana address"},
      {"fee", {{"seller_fee_basis_points", 10001}}, {"--standard", "metaplex"}, 1, "above 10000"},
      {"base uri",
       {},
       {"--standard", "erc721", "--base-uri", ""},
       1,
       "no base uri for the erc721 documents: give --base-uri"},
      {"standard", {}, {"--standard", "erc1155"}, 2, "(try --help)"},
      {"no standard", {}, {}, 2, "--standard is required"},
      {"extra", {}, {"--standard", "erc721", "surplus"}, 2, "unknown argument surplus"},
      {"uri for metaplex",
       {},
       {"--standard", "metaplex", "--base-uri", "ipfs://x"},
       2,
       "applies to erc721 only"},
  };
  e2e::TempWorkspace ws;
  // The collection is made once, with good settings. Later only the configuration file changes, so
  // what fails is the export and not the run.
  MakeCollection(ws, Config(false), 1);
  const Json good = Config(false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts again from the good configuration, so no change carries over to the next.
    Json config = good;
    // A merge patch replaces arrays whole and removes a member whose patch value is null, which is
    // how "no creators" drops the list. A patch that is itself null would replace the entire
    // solana object, hence the test before it.
    if (!c.solana_change.is_null()) config["Metadata"]["solana"].merge_patch(c.solana_change);
    ws.WriteConfig(config.dump());
    e2e::RunResult result = Export(ws, c.args);
    EXPECT_EQ(result.exit_code, c.status);
    EXPECT_THAT(result.err, HasSubstr(c.message));
    // Neither an export folder nor a half-built one may remain beside the run's two folders.
    EXPECT_THAT(ws.List("out"), ElementsAre("images", "json"));
  }
}

TEST(ExportE2e, IncompleteCollectionIsReportedAndNothingWritten) {
  e2e::TempWorkspace ws;
  MakeCollection(ws, Config(true), 4);
  // The file exists but is cut short, so it must be reported as unreadable and not as missing.
  ws.WriteFile("out/json/art-2.json", "{\"name\":\"art-2\",");                // does not parse
  std::remove(ws.Path("out/images/art-3.png").c_str());                       // still missing
  std::remove(ws.Path("out/gifs/art-4.gif").c_str());                         // animation missing
  // A lone image numbered 7 stretches the collection to seven editions. That leaves 5 and 6 as a
  // gap, and 7 itself without its document and animation.
  ws.WriteFile("out/images/art-7.png", ws.ReadFile("out/images/art-1.png"));  // 5 and 6 absent
  ws.WriteFile("out/images/art-07.png", "not an edition name: ignored");
  const auto before = RunFiles(ws);

  e2e::RunResult result = Export(ws, {"--standard", "erc721"});
  EXPECT_EQ(result.exit_code, 1);
  std::vector<std::string> lines = e2e::StripTimestamps(result.err);
  ASSERT_GE(lines.size(), 4u) << result.err;
  // The size check above makes sure there are at least three lines to drop.
  lines.erase(lines.begin(),
              lines.begin() + 3);  // the configuration lines, "reading the collection"
  // Six problems and the closing error make seven lines. The gap from 5 to 6 takes one line and
  // counts as one problem, and the reports follow the edition numbers.
  ASSERT_EQ(lines.size(), 7u) << result.err;
  // Only the start is compared, because the rest is the reason given for the failed parse.
  EXPECT_THAT(lines[0], HasSubstr("unable to read ./out/json/art-2.json due to an error: "));
  EXPECT_EQ(lines[1], kWarning + "missing ./out/images/art-3.png");
  EXPECT_EQ(lines[2], kWarning + "missing ./out/gifs/art-4.gif");
  EXPECT_EQ(lines[3], kWarning + "editions 5 to 6 are missing");
  EXPECT_EQ(lines[4], kWarning + "missing ./out/json/art-7.json");
  EXPECT_EQ(lines[5], kWarning + "missing ./out/gifs/art-7.gif");
  EXPECT_EQ(lines[6], kError + "nothing exported, problems found: 6");
  EXPECT_THAT(ws.List("out"), ElementsAre("gif-json", "gifs", "images", "json"));
  EXPECT_EQ(RunFiles(ws), before);
}

TEST(ExportE2e, DestinationRulesAndReplacingAnEarlierExport) {
  e2e::TempWorkspace ws;
  MakeCollection(ws, Config(false), 2);
  // The paths cover the output folder itself, places inside it, one that gets there through "..",
  // the layers folder, and "." which holds them all.
  for (const std::string& out : std::vector<std::string>{
           "out", "out/", "out/images", "out/json/x", "./out/../out/images/y", "layers/z", "."}) {
    SCOPED_TRACE(out);
    e2e::RunResult result = Export(ws, {"--standard", "erc721", "--out", out});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_THAT(result.err, HasSubstr("unable to export into " + out + ": "));
  }
  // The refused paths inside out must not have been created on the way, so both listings show just
  // what the run made.
  EXPECT_THAT(ws.List("out"), ElementsAre("images", "json"));
  EXPECT_THAT(ws.List("out/images"), ElementsAre("art-1.png", "art-2.png"));

  ws.WriteFile("mine/notes.txt", "keep");
  e2e::RunResult foreign = Export(ws, {"--standard", "erc721", "--out", "mine"});
  EXPECT_EQ(foreign.exit_code, 1);
  EXPECT_THAT(foreign.err, HasSubstr("holds files that no erc721 export wrote"));
  EXPECT_THAT(ws.List("mine"), ElementsAre("notes.txt"));

  // An earlier, larger export is replaced whole: no stale token of it survives.
  ws.WriteFile("upload/metadata/9.json", "{}");
  // The new collection has two editions, so a number 9 could only survive if the export were
  // merged into the old folder.
  ws.WriteFile("upload/images/9.png", "old");
  e2e::RunResult again = Export(ws, {"--standard", "erc721", "--out", "upload"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_THAT(ws.List("upload/images"), ElementsAre("1.png", "2.png"));
  EXPECT_THAT(ws.List("upload/metadata"), ElementsAre("1.json", "2.json"));
  // Without --base-uri the configured base_url is used, and a slash is added since it ends without
  // one.
  EXPECT_EQ(ReadJson(ws, "upload/metadata/1.json").at("image"), "ipfs://configured/images/1.png");
  // Neither the replaced folder nor the one used for building may be left in the workspace.
  EXPECT_THAT(ws.List(""), ElementsAre("config.json", "layers", "mine", "out", "upload"));
}

// Where the destination lies on another file system, links are impossible: copies.
TEST(ExportE2e, CopiesAcrossFileSystems) {
  e2e::TempWorkspace ws;
  struct stat here {
  }, shm{};
  // Differing device numbers mean two file systems. The test is skipped when they are equal or
  // when either path cannot be examined, since files could then be linked, or there is nowhere to
  // copy to.
  if (stat(ws.dir().c_str(), &here) != 0 || stat("/dev/shm", &shm) != 0 ||
      here.st_dev == shm.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  MakeCollection(ws, Config(false), 2);
  // The process id keeps test runs that overlap from sharing a folder.
  const std::string out = "/dev/shm/tessellor-export-test-" + std::to_string(getpid());
  e2e::RunResult result = Export(ws, {"--standard", "metaplex", "--out", out});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // Two editions without animations have two media files, and both must be copied.
  EXPECT_THAT(result.err, HasSubstr("(0 files linked, 2 copied)"));
  // Asset 1 is the second edition, hence the comparison with art-2.png.
  std::ifstream copy(out + "/assets/1.png", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copy), {}),
            ws.ReadFile("out/images/art-2.png"));
  // The folder lies outside the workspace, so the test deletes it itself.
  std::system(("rm -rf " + out).c_str());
}

}  // namespace
}  // namespace tessellor
