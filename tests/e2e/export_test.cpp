// End-to-end tests of `tessellor export`: a real run makes the collection, the export is
// read back with nlohmann/json and held against the run's own files and against what the
// places it is uploaded to read: Sugar's assets folder, OpenSea's document members, the
// on-chain limits of Metaplex's Token Metadata program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/e2e.hpp"

namespace tessellor {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using Json = nlohmann::json;
using namespace test_support::icons;

// Two Base58 addresses of Solana's own length (32-byte keys).
const std::string kAlice = "7EcDhSYGxXyscszYEp35KHN8vvw3svAuLKTzXwCFLtV";
const std::string kBob = "9WzDXwBbmkg8ZTbNMqUxvQRAyrZzDsGYdLVL9zYtAWWM";

// The element files of the fixture's two layers, as the artist spelled them.
const char* kBackFiles[] = {"Red.png", "Deep Green.png", "Blue.png"};
// The "^" is the delimiter set in Config. The part after it does not reach the trait value:
// "Green^2.png" is expected as "Green" in an export.
const char* kFrontFiles[] = {"Red^2.png", "Green^2.png", "Blue^2.png"};
// The run's documents spell the values lower-cased; the export as the files do.
const std::map<std::string, std::string> kSpelling = {
    {"red", "Red"}, {"deep green", "Deep Green"}, {"blue", "Blue"}, {"green", "Green"}};
// Layer names are lower-cased in the run's documents too; "front" maps to itself because it is
// configured that way already.
const std::map<std::string, std::string> kLayerSpelling = {{"back", "Back"}, {"front", "front"}};

// The base configuration that the tests alter. With three elements in each of two layers it allows
// nine artworks, and its creators' shares, 60 and 40, add up to the 100 that the metaplex export
// demands. The side is raised only by the full-disk test, which needs stills of a known size.
Json Config(bool gif, int side = 32) {
  return Json{
      {"layers_directory", "./layers"},
      {"output_directory", "./out"},
      {"delimitter", "^"},
      // Level 1 stores the pixels uncompressed: stills of several kilobytes to cut short.
      {"artwork", {{"prefix", "art"}, {"width", side}, {"height", side}, {"compression_level", 1}}},
      {"gif", {{"export", gif}}},
      {"layers", {{{"name", "Back"}, {"opacity", 1}}, {{"name", "front"}, {"opacity", 0.5}}}},
      {"Metadata",
       {{"export", true},
        {"description", "tiny <art> & more"},
        {"base_url", ""},
        {"solana",
         {{"symbol", "ART"},
          {"seller_fee_basis_points", 500},
          {"external_url", "https://example.com/art"},
          {"creators",
           {{{"address", kAlice}, {"share", 60}}, {{"address", kBob}, {"share", 40}}}}}}}}};
}

void WriteLayers(const test_support::TempWorkspace& ws) {
  // Back differs by red (0, 80, 160) and front by green (0, 70, 140) at half alpha, so each of the
  // nine combinations blends to other pixels. Tests that compare a picture with its source edition
  // depend on this.
  for (uint8_t i = 0; i < 3; ++i) {
    ws.WritePngRgba8(std::string("layers/Back/") + kBackFiles[i], 4, 4,
                     test_support::SolidRgba(4, 4, static_cast<uint8_t>(80 * i), 10, 200, 255));
    ws.WritePngRgba8(std::string("layers/front/") + kFrontFiles[i], 4, 4,
                     test_support::SolidRgba(4, 4, 9, static_cast<uint8_t>(70 * i), 3, 128));
  }
}

// A workspace with `count` artworks made by the real run.
void MakeCollection(const test_support::TempWorkspace& ws, const Json& config, int count,
                    const std::vector<std::string>& run_args = {}) {
  // The configuration and the layers must both be in place before the run reads them.
  ws.WriteConfig(config.dump());
  WriteLayers(ws);
  test_support::RunResult run =
      test_support::Run(ws.dir(), std::to_string(count) + "\n", {}, run_args);
  // In a helper, ASSERT only leaves the helper. The calling test goes on, with the failure already
  // recorded.
  ASSERT_EQ(run.exit_code, 0) << run.err;
}

// Runs the export with empty standard input and hands back the result unchecked, because many
// callers expect a refusal.
test_support::RunResult Export(const test_support::TempWorkspace& ws,
                               const std::vector<std::string>& options) {
  // The subcommand has to come first, with the options after it.
  std::vector<std::string> args = {"export"};
  args.insert(args.end(), options.begin(), options.end());
  return test_support::Run(ws.dir(), "", {}, args);
}

Json ReadJson(const test_support::TempWorkspace& ws, const std::string& relative) {
  return Json::parse(ws.ReadFile(relative));  // throws, failing the test, when unparsable
}

// Two paths with the same inode number on one file system are the same file, which is how the
// tests tell a hard link from a copy. stat follows symbolic links, so the number is that of the
// file led to.
ino_t Inode(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_ino;
}

// Every entry under `dir` (links not followed): relative path -> bytes ("<dir>" for a
// folder, "-> target" for a link), to prove what an export changed or left alone.
std::map<std::string, std::string> Tree(const std::string& dir) {
  std::map<std::string, std::string> tree;
  // A folder that does not exist gives an empty map and not an exception.
  if (!fs::exists(fs::symlink_status(dir))) return tree;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string relative = fs::relative(it->path(), dir).string();
    // Links are tested first because is_directory() follows them: a link to a folder would
    // otherwise be recorded as a folder.
    if (it->is_symlink()) {
      tree[relative] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      tree[relative] = "<dir>";
    } else {
      std::ifstream file(it->path(), std::ios::binary);
      tree[relative] = std::string(std::istreambuf_iterator<char>(file), {});
    }
  }
  return tree;
}

// The run's traits of edition `n` as the export spells them.
Json ArtistTraits(const test_support::TempWorkspace& ws, int n) {
  // Translates a run document into the attributes expected from an export, in the same order. Both
  // maps are read with at(), so a layer or element added to the fixture without its spelling
  // throws and fails the test.
  Json document = ReadJson(ws, "out/json/art-" + std::to_string(n) + ".json");
  Json attributes = Json::array();
  for (const Json& attribute : document.at("Attributes")) {
    attributes.push_back({{"trait_type", kLayerSpelling.at(attribute.at("trait_type"))},
                          {"value", kSpelling.at(attribute.at("value"))}});
  }
  return attributes;
}

// The closing line carries the verdict: the next step after a success, the error after a refusal.
// An empty error stream gives an empty string, so callers fail on the comparison and not on
// back().
std::string LastLine(const test_support::RunResult& result) {
  const std::vector<std::string> lines = test_support::StripTimestamps(result.err);
  return lines.empty() ? std::string() : lines.back();
}

// Sugar's reading of an assets folder: for every index from 0 on, exactly one file named
// like ^<i>\.(jpg|jpeg|gif|png)$ and one <i>.json, and at most one animation file
// ^<i>\.(mp3|mp4|mov|webm|glb)$ (case-insensitive), which the document's animation_url
// names when there is one; no index missing in between; the collection's own two files
// beside them.
void ExpectSugarReads(const std::vector<std::string>& names, size_t tokens,
                      const std::string& folder = "") {
  // Gathers the numbers of pictures and documents alike. Names such as collection.json have no
  // number and are passed over, and comparing with the full set 0 to tokens - 1 finds both gaps
  // and surplus indexes.
  std::set<size_t> indexes;
  const std::regex numbered(R"(^(\d+)\.(json|jpg|jpeg|gif|png)$)");
  for (const std::string& name : names) {
    std::smatch match;
    if (std::regex_match(name, match, numbered)) indexes.insert(std::stoul(match[1]));
  }
  std::set<size_t> expected;
  for (size_t i = 0; i < tokens; ++i) expected.insert(i);
  EXPECT_EQ(indexes, expected);
  for (size_t i = 0; i < tokens; ++i) {
    const std::regex image(
        std::string("^").append(std::to_string(i)).append(R"(\.(jpg|jpeg|gif|png)$)"));
    // Exactly one picture for an index: 0.png and 0.gif side by side would fail, since Sugar could
    // not tell which one belongs to the token.
    EXPECT_EQ(
        std::count_if(names.begin(), names.end(),
                      [&image](const std::string& name) { return std::regex_match(name, image); }),
        1)
        << "index " << i;
    EXPECT_EQ(std::count(names.begin(), names.end(), std::to_string(i) + ".json"), 1);
    const std::regex animation(
        std::string("^").append(std::to_string(i)).append(R"(\.(mp3|mp4|mov|webm|glb)$)"),
        std::regex::icase);
    std::vector<std::string> animations;
    std::copy_if(
        names.begin(), names.end(), std::back_inserter(animations),
        [&animation](const std::string& name) { return std::regex_match(name, animation); });
    EXPECT_LE(animations.size(), 1u) << "index " << i;
    // Without a folder only the names are checked. Callers that export videos pass it, so that the
    // documents are held against the files beside them.
    if (folder.empty()) continue;
    const Json document =
        Json::parse(std::ifstream(folder + "/" + std::to_string(i) + ".json"), nullptr, false);
    if (animations.empty()) {
      EXPECT_FALSE(document.contains("animation_url")) << "index " << i;
    } else {
      // value() falls back to "" when the member is absent, so a video that its document does not
      // mention fails the comparison.
      EXPECT_EQ(document.value("animation_url", ""), animations.front()) << "index " << i;
    }
  }
  EXPECT_EQ(std::count(names.begin(), names.end(), "collection.json"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "collection.png"), 1);
}

// The members OpenSea reads, with the types it takes.
void ExpectOpenSeaDocument(const Json& document) {
  // The ASSERTs in this helper return from it early, so that later lines do not index into a value
  // of the wrong type.
  ASSERT_TRUE(document.is_object());
  EXPECT_TRUE(document.at("name").is_string());
  EXPECT_TRUE(document.at("description").is_string());
  ASSERT_TRUE(document.at("image").is_string());
  EXPECT_TRUE(std::regex_match(document.at("image").get<std::string>(),
                               std::regex(R"(^[a-z][a-z0-9+.-]*://[^ ]+\.(png|gif)$)")))
      << document.at("image");
  // A GIF belongs in image; animation_url is kept for videos here.
  if (document.contains("animation_url")) {
    EXPECT_FALSE(std::regex_search(document.at("animation_url").get<std::string>(),
                                   std::regex(R"(\.gif$)")));
  }
  // Six hexadecimal digits without the "#", although the configuration may spell the colour with
  // it.
  if (document.contains("background_color")) {
    EXPECT_TRUE(std::regex_match(document.at("background_color").get<std::string>(),
                                 std::regex("^[0-9a-fA-F]{6}$")));
  }
  for (const char* url : {"external_url", "youtube_url"}) {
    if (document.contains(url)) {
      EXPECT_TRUE(document.at(url).is_string()) << url;
    }
  }
  ASSERT_TRUE(document.at("attributes").is_array());
  // A value is a text, or a number; display types take numbers only, as max_value is.
  for (const Json& attribute : document.at("attributes")) {
    // at() throws when a member is missing, while the type checks only record a failure and let
    // the remaining attributes be looked at.
    ASSERT_TRUE(attribute.is_object());
    EXPECT_TRUE(attribute.at("trait_type").is_string());
    EXPECT_TRUE(attribute.at("value").is_string() || attribute.at("value").is_number());
    if (attribute.contains("display_type")) {
      // The extra parentheses keep the preprocessor from splitting the macro's arguments at the
      // commas inside the braces.
      EXPECT_THAT((std::vector<std::string>{"number", "boost_number", "boost_percentage", "date"}),
                  Contains(attribute.at("display_type").get<std::string>()));
      EXPECT_TRUE(attribute.at("value").is_number()) << attribute;
    }
    if (attribute.contains("max_value")) EXPECT_TRUE(attribute.at("max_value").is_number());
  }
}

// Real exports, with and without GIFs, each token's picture the still or the GIF, held
// against the rules of Sugar and OpenSea.
TEST(ExportE2e, MarketplaceRulesOnRealExports) {
  // The collection is made anew for each setting, because the GIFs come from the run and not from
  // the export.
  for (const bool gif : {false, true}) {
    test_support::TempWorkspace ws;
    Json config = Config(gif);
    config["Metadata"]["background_color"] = "#FDF6EC";
    config["Metadata"]["youtube_url"] = "https://youtu.be/art";
    MakeCollection(ws, config, 3);
    // "gif" is tried only when the run made GIFs; asking for it otherwise is refused, as a later
    // test shows.
    for (const std::string& image :
         gif ? std::vector<std::string>{"png", "gif"} : std::vector<std::string>{"png"}) {
      SCOPED_TRACE(std::string(gif ? "with" : "without") + " GIFs, --image " + image);
      test_support::RunResult metaplex = Export(ws, {"--standard", "metaplex", "--image", image});
      ASSERT_EQ(metaplex.exit_code, 0) << metaplex.err;
      const std::vector<std::string> assets = ws.List("out/export-metaplex/assets");
      ExpectSugarReads(assets, 3);
      // The top folder holds only the marker and the assets, so that assets can be handed to Sugar
      // as it is.
      EXPECT_EQ(ws.List("out/export-metaplex"),
                (std::vector<std::string>{"assets", "export.json"}));
      // Metaplex counts from 0 and the run from 1: index 0 is edition art-1.
      for (int i = 0; i < 3; ++i) {
        const std::string s = std::to_string(i);
        const std::string source = image == "gif"
                                       ? "out/gifs/art-" + std::to_string(i + 1) + ".gif"
                                       : "out/images/art-" + std::to_string(i + 1) + ".png";
        EXPECT_EQ(ws.ReadFile("out/export-metaplex/assets/" + s + "." + image),
                  ws.ReadFile(source));
        const Json document = ReadJson(ws, "out/export-metaplex/assets/" + s + ".json");
        EXPECT_EQ(document.at("image"), s + "." + image);
        // A GIF chosen as the picture is still the image; it does not turn into an animation_url.
        EXPECT_FALSE(document.contains("animation_url"));
        // Documents name the file relative to their own folder, and the single entry's type
        // follows from the chosen extension.
        EXPECT_EQ(document.at("properties").at("files"),
                  Json::array({{{"uri", s + "." + image}, {"type", "image/" + image}}}));
        EXPECT_EQ(document.at("properties").at("category"), "image");
        // 32 bytes is the on-chain limit for a token name.
        EXPECT_LE(document.at("name").get<std::string>().size(), 32u);
      }

      test_support::RunResult erc721 =
          Export(ws, {"--standard", "erc721", "--image", image, "--base-uri", "ipfs://bafyimages"});
      ASSERT_EQ(erc721.exit_code, 0) << erc721.err;
      EXPECT_THAT(ws.List("out/export-erc721/images"),
                  ElementsAre("1." + image, "2." + image, "3." + image));
      // erc721 keeps the run's numbers, so token n is edition n.
      for (int n = 1; n <= 3; ++n) {
        const Json document =
            ReadJson(ws, "out/export-erc721/metadata/" + std::to_string(n) + ".json");
        ExpectOpenSeaDocument(document);
        EXPECT_EQ(document.at("image"), "ipfs://bafyimages/" + std::to_string(n) + "." + image);
        // The "#" of the configured "#FDF6EC" is dropped on the way out.
        EXPECT_EQ(document.at("background_color"), "FDF6EC");
        EXPECT_EQ(document.at("youtube_url"), "https://youtu.be/art");
      }
    }
  }
}

// Without a base URI the pictures go first; the second export, given their address, adds
// the documents and places the very same picture bytes (so their address holds).
// The exports' shaping, both standards: the omitted values left out (lower-cased), the
// numeric traits of traits.json and the fixed attributes added as numbers, the top-level
// external_url; the run's own documents untouched.
TEST(ExportE2e, DocumentsShapedForTheMarketplaces) {
  test_support::TempWorkspace ws;
  Json config = Config(false);
  // Nine artworks are all the 3 x 3 combinations, so Red and Blue are sure to occur in both layers
  // whatever the seed draws.
  MakeCollection(ws, config, 9);
  const auto run_documents = Tree(ws.Path("out/json"));
  // Written in capitals to show that the match ignores case: both Back's and front's "Red" must
  // go.
  config["Metadata"]["omit_values"] = {"RED"};
  // This wins over the external_url in the solana section, which the other tests expect when no
  // common one is set.
  config["Metadata"]["external_url"] = "https://both.example";
  config["Metadata"]["attributes"] = {
      {{"trait_type", "Artist"}, {"value", "Ada"}},
      {{"display_type", "number"}, {"trait_type", "Generation"}, {"value", 1}, {"max_value", 3}}};
  // The configuration is changed after the run, so everything that differs in the exports comes
  // from the export itself.
  ws.WriteConfig(config.dump());
  // The keys "back" and "BLUE" differ in case from the files' "Back" and "Blue" and must match all
  // the same.
  ws.WriteFile("traits.json", R"({"back": {"BLUE": {"Power": 3,
      "Luck": {"value": 7.5, "display_type": "boost_percentage"}}}})");
  ASSERT_EQ(Export(ws, {"--standard", "erc721", "--base-uri", "ipfs://cid"}).exit_code, 0);
  const test_support::RunResult metaplex = Export(ws, {"--standard", "metaplex"});
  ASSERT_EQ(metaplex.exit_code, 0) << metaplex.err;
  EXPECT_EQ(Tree(ws.Path("out/json")), run_documents);
  for (int n = 1; n <= 9; ++n) {
    const Json erc721 = ReadJson(ws, "out/export-erc721/metadata/" + std::to_string(n) + ".json");
    const Json solana =
        ReadJson(ws, "out/export-metaplex/assets/" + std::to_string(n - 1) + ".json");
    ExpectOpenSeaDocument(erc721);
    // Token n of erc721 and index n - 1 of metaplex are the same edition, so their attributes must
    // agree whatever the numbering.
    EXPECT_EQ(erc721.at("attributes"), solana.at("attributes"));
    EXPECT_EQ(erc721.at("external_url"), "https://both.example");
    EXPECT_EQ(solana.at("external_url"), "https://both.example");
    Json expected = Json::array();
    bool blue = false;
    // Builds the expected list in the order the export writes it: the traits kept, then the
    // numeric ones, then the fixed attributes. Arrays compare by position, so the order is tested
    // as well.
    for (const Json& trait : ArtistTraits(ws, n)) {
      if (trait.at("value") == "Red") continue;
      expected.push_back(trait);
      // Only a Blue of the Back layer earns the numeric traits; a Blue of front does not, since
      // traits.json names the layer.
      blue = blue || (trait.at("trait_type") == "Back" && trait.at("value") == "Blue");
    }
    if (blue) {
      // A bare number in traits.json, here 3, comes out with the display type "number". Power
      // stands before Luck as in the file, not in alphabetical order.
      expected.push_back({{"display_type", "number"}, {"trait_type", "Power"}, {"value", 3}});
      expected.push_back(
          {{"display_type", "boost_percentage"}, {"trait_type", "Luck"}, {"value", 7.5}});
    }
    expected.push_back({{"trait_type", "Artist"}, {"value", "Ada"}});
    expected.push_back(
        {{"display_type", "number"}, {"trait_type", "Generation"}, {"value", 1}, {"max_value", 3}});
    EXPECT_EQ(erc721.at("attributes"), expected) << n;
  }
  // A traits.json that cannot be read refuses the export, naming the file.
  ws.WriteFile("traits.json", R"({"back": {"blue": {"Power": "3"}}})");
  // A text where a number is needed is refused, and the message gives the path of the value
  // through the file, not just its name.
  const test_support::RunResult refused = Export(ws, {"--standard", "metaplex"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_THAT(refused.err, HasSubstr("traits.json: \"back.blue.Power\": expected a number"));
}

TEST(ExportE2e, Erc721PicturesFirstThenDocuments) {
  test_support::TempWorkspace ws;
  MakeCollection(ws, Config(true), 3);
  // Taken before the first export and compared after the second, to show that the run's own
  // pictures are only read.
  const auto run_files = Tree(ws.Path("out/images"));
  test_support::RunResult first = Export(ws, {"--standard", "erc721"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.out, "");  // no progress line when standard output is not a terminal
  const std::vector<std::string> lines = test_support::StripTimestamps(first.err);
  ASSERT_GE(lines.size(), 2u);
  // The result stands on the line before last and the advice on the last one, hence the check
  // above for at least two lines.
  EXPECT_EQ(lines[lines.size() - 2],
            kSuccess +
                "3 pictures exported for erc721 to ./out/export-erc721, without documents (no "
                "base URI yet) (3 files copied)");
  EXPECT_EQ(lines.back(),
            "next: upload ./out/export-erc721/images/ first, then export again with --base-uri "
            "ipfs://<its CID>");
  EXPECT_EQ(ws.List("out/export-erc721"), (std::vector<std::string>{"export.json", "images"}));
  // The marker is compared whole, so an extra member would fail. The version is a macro spliced
  // between two raw strings, which works because adjacent literals are joined.
  EXPECT_EQ(ReadJson(ws, "out/export-erc721/export.json"),
            Json::parse(R"({"standard": "erc721", "tokens": 3, "base_uri": "", "image": "png",
                            "tessellor": ")" TESSELLOR_VERSION R"(", "version": 1})"));
  const auto pictures = Tree(ws.Path("out/export-erc721/images"));

  // The base URI is given with a trailing slash here; the documents must still hold a single one
  // and the marker must store it without.
  test_support::RunResult second =
      Export(ws, {"--standard", "erc721", "--base-uri", "ipfs://cid/"});
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(LastLine(second),
            "next: upload ./out/export-erc721/metadata/ (its documents point at the pictures, e.g. "
            "ipfs://cid/1.png)");
  // If these bytes changed between the two exports, the address of the pictures already uploaded
  // would no longer match them.
  EXPECT_EQ(Tree(ws.Path("out/export-erc721/images")), pictures);
  EXPECT_EQ(Tree(ws.Path("out/images")), run_files);
  EXPECT_EQ(ws.List("out/export-erc721"),
            (std::vector<std::string>{"export.json", "images", "metadata", "metadata.json"}));
  const Json all = ReadJson(ws, "out/export-erc721/metadata.json");
  ASSERT_TRUE(all.is_array());
  ASSERT_EQ(all.size(), 3u);
  for (int n = 1; n <= 3; ++n) {
    const std::string s = std::to_string(n);
    // Copies, not links: a later run cannot reach them.
    EXPECT_NE(Inode(ws.Path("out/export-erc721/images/" + s + ".png")),
              Inode(ws.Path("out/images/art-" + s + ".png")));
    const Json document = ReadJson(ws, "out/export-erc721/metadata/" + s + ".json");
    // Comparing the whole document also rules out unexpected members. The edition is a number
    // here, unlike in the run's documents, and external_url comes from the solana section because
    // no common one is set.
    const Json expected = {{"name", "art-" + s},
                           {"description", "tiny <art> & more"},
                           {"image", "ipfs://cid/" + s + ".png"},
                           {"external_url", "https://example.com/art"},
                           {"attributes", ArtistTraits(ws, n)},
                           {"edition", n}};
    EXPECT_EQ(document, expected);
    // metadata.json holds the same documents as an array in token order, so token n sits at
    // position n - 1.
    EXPECT_EQ(all[static_cast<size_t>(n - 1)], document);
  }
  // The slash given at the end has been dropped.
  EXPECT_EQ(ReadJson(ws, "out/export-erc721/export.json").at("base_uri"), "ipfs://cid");
}

TEST(ExportE2e, MetaplexAssetsNamesAndCover) {
  test_support::TempWorkspace ws;
  MakeCollection(ws, Config(true), 3);
  // {n} stands for the edition and not for the index, so 0.json is named "Creatures #1".
  test_support::RunResult result =
      Export(ws, {"--standard", "metaplex", "--name", "Creatures #{n}", "--cover", "2"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(LastLine(result),
            "next: upload with Metaplex's Candy Machine tool: sugar upload "
            "./out/export-metaplex/assets");
  // Ten-odd files of a larger export are reduced here to one picture and one document per index
  // plus the collection's pair. The GIFs made by the run are not placed, since the default picture
  // is the still.
  EXPECT_THAT(ws.List("out/export-metaplex/assets"),
              ElementsAre("0.json", "0.png", "1.json", "1.png", "2.json", "2.png",
                          "collection.json", "collection.png"));
  // --cover counts editions from 1, so 2 is art-2, the picture placed as index 1.
  EXPECT_EQ(ws.ReadFile("out/export-metaplex/assets/collection.png"),
            ws.ReadFile("out/images/art-2.png"));
  for (int i = 0; i < 3; ++i) {
    const std::string s = std::to_string(i);
    const std::string edition = std::to_string(i + 1);
    EXPECT_EQ(ws.ReadFile("out/export-metaplex/assets/" + s + ".png"),
              ws.ReadFile("out/images/art-" + edition + ".png"));
    // Compared whole; the order of members does not matter to the comparison, but that of creators
    // and files does, as they are arrays.
    const Json expected = {
        {"name", "Creatures #" + edition},
        {"symbol", "ART"},
        {"description", "tiny <art> & more"},
        {"seller_fee_basis_points", 500},
        {"image", s + ".png"},
        {"external_url", "https://example.com/art"},
        {"attributes", ArtistTraits(ws, i + 1)},
        {"properties",
         {{"files", {{{"uri", s + ".png"}, {"type", "image/png"}}}},
          {"category", "image"},
          {"creators",
           {{{"address", kAlice}, {"share", 60}}, {{"address", kBob}, {"share", 40}}}}}}};
    EXPECT_EQ(ReadJson(ws, "out/export-metaplex/assets/" + s + ".json"), expected);
  }
  const Json collection = ReadJson(ws, "out/export-metaplex/assets/collection.json");
  // The collection takes the artwork prefix as its name, not the --name pattern given for the
  // tokens.
  EXPECT_EQ(collection.at("name"), "art");
  EXPECT_EQ(collection.at("symbol"), "ART");
  EXPECT_EQ(collection.at("image"), "collection.png");
  EXPECT_EQ(collection.at("properties").at("files"),
            Json::parse(R"([{"uri": "collection.png", "type": "image/png"}])"));
}

// Every refusal of a setting or an argument leaves the workspace as it was.
TEST(ExportE2e, UnfitSettingsAndArgumentsWriteNothing) {
  struct Case {
    std::string name;
    // Merged as a JSON merge patch: a null removes the member it names and an array replaces the
    // old one whole, so a case on creators must list all of them.
    Json change;  // merged into the configuration
    std::vector<std::string> args;
    // The expected status is 1 for settings or a collection that do not fit and 2 for arguments
    // that cannot be accepted. A --name that only becomes too long once {n} is filled in counts as
    // the former.
    int status;
    std::string message;
  };
  // 60 + 30 = 90, the sum quoted in the expected message.
  const Json creators60_30 = {{{"address", kAlice}, {"share", 60}},
                              {{"address", kBob}, {"share", 30}}};
  // The shares are 50 + 5 x 10 = 100, so that only the number of creators is wrong.
  Json six_creators = Json::array();
  for (int i = 0; i < 6; ++i)
    six_creators.push_back({{"address", kAlice}, {"share", i == 0 ? 50 : 10}});
  const std::vector<std::string> metaplex = {"--standard", "metaplex"};
  // Each case breaks one rule and expects the message for it. The case with several problems
  // breaks three at once (symbol, fee and shares) and expects their count, so the checks must not
  // stop at the first.
  const std::vector<Case> cases = {
      {"shares",
       {{"Metadata", {{"solana", {{"creators", creators60_30}}}}}},
       metaplex,
       1,
       "Metadata.solana.creators: the shares add up to 90, not 100"},
      {"no creators",
       {{"Metadata", {{"solana", {{"creators", nullptr}}}}}},
       metaplex,
       1,
       "lists no creator"},
      {"six creators",
       {{"Metadata", {{"solana", {{"creators", six_creators}}}}}},
       metaplex,
       1,
       "Metadata.solana.creators lists 6 creators, above the limit of 5"},
      {"address",
       {{"Metadata",
         {{"solana", {{"creators", {{{"address", "YourWalletAddressHere"}, {"share", 100}}}}}}}}},
       metaplex,
       1,
       "Metadata.solana.creators[0].address: \"YourWalletAddressHere\" is not a Solana address"},
      {"address of 31 bytes",
       {{"Metadata",
         {{"solana",
           {{"creators",
             {{{"address", "7DUeBUtEcb7nujVZRJmeBju3X1mo6PpnWNtJ9EBhdY"}, {"share", 100}}}}}}}}},
       metaplex,
       1,
       "it stands for 31 bytes"},
      {"fee",
       {{"Metadata", {{"solana", {{"seller_fee_basis_points", 10001}}}}}},
       metaplex,
       1,
       "Metadata.solana.seller_fee_basis_points is 10001, above the limit of 10000"},
      {"symbol",
       {{"Metadata", {{"solana", {{"symbol", "ELEVENBYTES"}}}}}},
       metaplex,
       1,
       "Metadata.solana.symbol \"ELEVENBYTES\" is 11 bytes, above the limit of 10"},
      {"every problem of the settings at once",
       {{"Metadata",
         {{"solana",
           {{"symbol", "GLYPHSYMBOL1"},
            {"seller_fee_basis_points", 10001},
            {"creators", creators60_30}}}}}},
       metaplex,
       1,
       "nothing exported: 3 problems with the settings (above); tessellor check --export names "
       "them too"},
      {"token name",
       {},
       {"--standard", "metaplex", "--name", "A Creature With A Very Long Name #{n}"},
       1,
       "edition 1: the token name \"A Creature With A Very Long Name #1\" is 35 bytes, above the "
       "limit of 32 (and 2 more editions"},
      {"background colour",
       {{"Metadata", {{"background_color", "#fff"}}}},
       {"--standard", "erc721"},
       1,
       "Metadata.background_color \"#fff\" is not a colour"},
      {"configured base URI",
       {{"Metadata", {{"base_url", "my images"}}}},
       {"--standard", "erc721"},
       1,
       "Metadata.base_url \"my images\" is not a URI"},
      {"no GIFs",
       {},
       {"--standard", "erc721", "--image", "gif"},
       1,
       "--image gif: the collection in ./out/ has no animations"},
      {"empty base URI",
       {},
       {"--standard", "erc721", "--base-uri", ""},
       2,
       "--base-uri \"\" is not a URI"},
      {"standard", {}, {"--standard", "erc1155"}, 2, "(try --help)"},
      {"no standard", {}, {}, 2, "--standard is required"},
      {"extra", {}, {"--standard", "erc721", "surplus"}, 2, "unknown argument surplus"},
      {"uri for metaplex",
       {},
       {"--standard", "metaplex", "--base-uri", "ipfs://x"},
       2,
       "applies to erc721 only"},
      {"cover for erc721",
       {},
       {"--standard", "erc721", "--cover", "1"},
       2,
       "--cover applies to metaplex only"},
      {"cover 0", {}, {"--standard", "metaplex", "--cover", "0"}, 2, "--cover"},
      {"cover beyond",
       {},
       {"--standard", "metaplex", "--cover", "4"},
       2,
       "--cover 4: the collection holds editions 1 to 3"},
      {"image", {}, {"--standard", "metaplex", "--image", "webp"}, 2, "--image"},
      {"name without number",
       {},
       {"--standard", "metaplex", "--name", "Creature"},
       2,
       "--name \"Creature\" has no {n}"},
      {"link with a value", {}, {"--standard", "metaplex", "--link=yes"}, 2, "(try --help)"},
  };
  // One collection serves every case. That is only possible because no refusal may change it,
  // which the comparison at the end of each round confirms.
  test_support::TempWorkspace ws;
  MakeCollection(ws, Config(false), 3);
  const Json good = Config(false);
  const auto before = Tree(ws.dir());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json config = good;
    // A case without a change holds a null. Merging that would replace the whole configuration
    // with null, so it is skipped.
    if (!c.change.is_null()) config.merge_patch(c.change);
    ws.WriteConfig(config.dump());
    test_support::RunResult result = Export(ws, c.args);
    EXPECT_EQ(result.exit_code, c.status);
    EXPECT_THAT(result.err, HasSubstr(c.message));
    // The good configuration is put back before the trees are compared, otherwise config.json
    // itself would show up as a difference.
    ws.WriteConfig(good.dump());
    EXPECT_EQ(Tree(ws.dir()), before);
  }
  // A name within the limit in one token but not in another is found wherever it is.
  Json document = ReadJson(ws, "out/json/art-3.json");
  // 33 bytes is one above the limit, and only in the last edition, so a check that looked at the
  // first token alone would miss it.
  document["name"] = std::string(33, 'x');
  ws.WriteFile("out/json/art-3.json", document.dump());
  test_support::RunResult long_name = Export(ws, {"--standard", "metaplex"});
  EXPECT_EQ(long_name.exit_code, 1);
  EXPECT_THAT(long_name.err, HasSubstr("edition 3: the token name \"" + std::string(33, 'x') +
                                       "\" is 33 bytes, above the limit of 32"));
  EXPECT_THAT(ws.List("out"), ElementsAre("images", "json"));
}

// Collections an export must not publish: the reader's checks stop them whole.
TEST(ExportE2e, UnfitCollectionsAreRefusedWhole) {
  struct Case {
    std::string name;
    // A plain function pointer is enough, because none of the lambdas below captures anything.
    void (*spoil)(const test_support::TempWorkspace&);
    std::string message;
  };
  const std::vector<Case> cases = {
      {"still linked to a file outside the collection",
       [](const test_support::TempWorkspace& ws) {
         ws.WriteFile("secret.png", "a file that is not part of the collection");
         // The still has to be removed first, since symlink() fails when the path already exists.
         std::remove(ws.Path("out/images/art-2.png").c_str());
         ASSERT_EQ(symlink(ws.Path("secret.png").c_str(), ws.Path("out/images/art-2.png").c_str()),
                   0);
       },
       "./out/images/art-2.png due to an error: a symbolic link leading out of ./out/"},
      {"attributes renamed",
       [](const test_support::TempWorkspace& ws) {
         std::string text = ws.ReadFile("out/json/art-2.json");
         // 12 is the length of the member's name with its two quotes. Only the case of the first
         // letter changes, which shows that the reader matches this name exactly.
         text.replace(text.find("\"Attributes\""), 12, "\"attributes\"");
         ws.WriteFile("out/json/art-2.json", text);
       },
       "./out/json/art-2.json due to an error: no \"Attributes\" member"},
      {"empty still",
       [](const test_support::TempWorkspace& ws) { ws.WriteFile("out/images/art-2.png", ""); },
       "./out/images/art-2.png due to an error: not a PNG picture"},
      {"GIF in place of the still",
       [](const test_support::TempWorkspace& ws) {
         // The name still ends in .png, so the refusal must come from the content.
         ws.WriteFile("out/images/art-2.png", ws.ReadFile("out/gifs/art-2.gif"));
       },
       "./out/images/art-2.png due to an error: not a PNG picture"},
      {"still cut short",
       [](const test_support::TempWorkspace& ws) {
         // The first 200 bytes keep the PNG signature, so a check of the file's beginning alone
         // would accept this still.
         ws.WriteFile("out/images/art-2.png", ws.ReadFile("out/images/art-2.png").substr(0, 200));
       },
       "./out/images/art-2.png due to an error: a PNG picture cut short"},
      {"PNG in the GIF's place",
       [](const test_support::TempWorkspace& ws) {
         // The GIFs are checked as well, although this export would place only the stills: a
         // damaged collection is refused whole.
         ws.WriteFile("out/gifs/art-2.gif", ws.ReadFile("out/images/art-2.png"));
       },
       "./out/gifs/art-2.gif due to an error: not a GIF picture"},
      {"empty GIF",
       [](const test_support::TempWorkspace& ws) { ws.WriteFile("out/gifs/art-2.gif", ""); },
       "./out/gifs/art-2.gif due to an error: not a GIF picture"},
  };
  for (const Case& c : cases) {
    for (const std::string standard : {"erc721", "metaplex"}) {
      SCOPED_TRACE(c.name + ", " + standard);
      test_support::TempWorkspace ws;
      // Made anew for each case and standard, because the spoiling cannot be undone.
      MakeCollection(ws, Config(true), 3);
      c.spoil(ws);
      // Taken after the spoiling, so that it holds the damage and only changes by the export are
      // found.
      const auto before = Tree(ws.dir());
      test_support::RunResult result = Export(ws, {"--standard", standard});
      EXPECT_EQ(result.exit_code, 1);
      EXPECT_THAT(LastLine(result),
                  HasSubstr(kError + "nothing exported: unable to use " + c.message));
      EXPECT_EQ(Tree(ws.dir()), before);
    }
  }
}

// A second run over the first one's numbers leaves artworks drawn twice: each pair named.
TEST(ExportE2e, RepeatedArtworksAreListed) {
  test_support::TempWorkspace ws;
  Json config = Config(false);
  config["layers"] = {{{"name", "Back"}, {"opacity", 1}}};  // three artworks in all
  MakeCollection(ws, config, 3, {"--seed", "1"});
  // The second run overwrites editions 1 and 2 and leaves edition 3 from the first. If 3 shows one
  // of the two artworks drawn now, the collection repeats it.
  ASSERT_EQ(test_support::Run(ws.dir(), "2\n", {}, {"--seed", "2"}).exit_code, 0);
  // The pairs, found from the documents themselves.
  std::vector<std::string> pairs;
  for (int a = 1; a <= 3; ++a) {
    // Starting at a + 1 names each pair once with the lower edition first, as the message does.
    for (int b = a + 1; b <= 3; ++b) {
      const auto traits = [&ws](int n) {
        return ReadJson(ws, "out/json/art-" + std::to_string(n) + ".json").at("Attributes");
      };
      if (traits(a) == traits(b)) {
        pairs.push_back("editions " + std::to_string(a) + " and " + std::to_string(b) +
                        " describe the same artwork");
      }
    }
  }
  // Guards the premise: if the two seeds happened to leave three different artworks, the checks
  // below would prove nothing.
  ASSERT_FALSE(pairs.empty());
  for (const std::string standard : {"erc721", "metaplex"}) {
    test_support::RunResult result = Export(ws, {"--standard", standard});
    EXPECT_EQ(result.exit_code, 1);
    const std::vector<std::string> lines = test_support::StripTimestamps(result.err);
    ASSERT_GE(lines.size(), 2u);
    // The pairs are listed in a warning just before the final error, so both lines are needed to
    // read the refusal.
    EXPECT_THAT(lines[lines.size() - 2], HasSubstr(kWarning + "the collection repeats artworks: "));
    for (const std::string& pair : pairs) EXPECT_THAT(lines[lines.size() - 2], HasSubstr(pair));
    EXPECT_THAT(lines.back(), HasSubstr(kError + "nothing exported: "));
    EXPECT_THAT(ws.List("out"), ElementsAre("images", "json"));
  }
}

TEST(ExportE2e, OutOfDateArtworksAreRefusedUnlessAllowed) {
  test_support::TempWorkspace ws;
  MakeCollection(ws, Config(false), 4, {"--seed", "3"});
  // Every back element repainted after the run: every artwork is out of date. (The stills
  // are dated back rather than the files forward: a time in the future is not a change.)
  const auto now = std::filesystem::file_time_type::clock::now();
  // The times are set in layers: all element files two hours back, the stills one hour back, then
  // the Back files to now. Only Back is then newer than the stills, so the message must name that
  // folder and not front.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(ws.Path("layers"))) {
    if (entry.is_regular_file())
      std::filesystem::last_write_time(entry.path(), now - std::chrono::hours(2));
  }
  for (const auto& entry : std::filesystem::directory_iterator(ws.Path("out/images"))) {
    std::filesystem::last_write_time(entry.path(), now - std::chrono::hours(1));
  }
  for (const char* file : kBackFiles) {
    std::filesystem::last_write_time(ws.Path(std::string("layers/Back/") + file), now);
  }
  // The refusal names all four editions, since each artwork uses one of the repainted Back
  // elements.
  test_support::RunResult refused = Export(ws, {"--standard", "erc721", "--base-uri", "ipfs://x"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_THAT(LastLine(refused),
              HasSubstr("nothing exported: 4 artworks are older than their element files "
                        "(editions 1, 2, 3, 4; ./layers/Back/"));
  EXPECT_THAT(ws.List("out"), ElementsAre("images", "json"));
  // The same export passes with --allow-stale, so the age of the artworks was the only obstacle.
  test_support::RunResult allowed =
      Export(ws, {"--standard", "erc721", "--base-uri", "ipfs://x", "--allow-stale"});
  EXPECT_EQ(allowed.exit_code, 0) << allowed.err;
}

TEST(ExportE2e, IncompleteCollectionIsReportedAndNothingWritten) {
  test_support::TempWorkspace ws;
  MakeCollection(ws, Config(true), 4);
  // Several kinds of damage at once: the last line spells out one problem, counts the rest and
  // points to the check command for the full list.
  ws.WriteFile("out/json/art-2.json", "{\"name\":\"art-2\",");                // does not parse
  std::remove(ws.Path("out/images/art-3.png").c_str());                       // still missing
  std::remove(ws.Path("out/gifs/art-4.gif").c_str());                         // animation missing
  ws.WriteFile("out/images/art-7.png", ws.ReadFile("out/images/art-1.png"));  // 5 and 6 absent
  // The leading zero keeps this from being read as edition 7 a second time.
  ws.WriteFile("out/images/art-07.png", "not an edition name: ignored");
  const auto before = Tree(ws.dir());
  test_support::RunResult result = Export(ws, {"--standard", "erc721"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(LastLine(result), kError +
                                  "nothing exported: editions 5 to 6 are missing (and 6 more: "
                                  "tessellor check lists them all)");
  EXPECT_EQ(Tree(ws.dir()), before);

  // No documents at all: metadata export was off.
  test_support::TempWorkspace bare;
  Json config = Config(false);
  // Without documents there is nothing to build metadata from, and the message gives the setting
  // as the reason rather than listing each document as missing.
  config["Metadata"]["export"] = false;
  MakeCollection(bare, config, 2);
  result = Export(bare, {"--standard", "erc721"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_THAT(LastLine(result), HasSubstr("nothing to export: no documents in ./out/json/ because "
                                          "metadata export is off"));
  // With the output folder gone, the advice changes to making a run first.
  std::system(("rm -rf " + bare.Path("out")).c_str());
  result = Export(bare, {"--standard", "erc721"});
  EXPECT_EQ(LastLine(result), kError +
                                  "nothing to export: no artworks in ./out/images/; run "
                                  "tessellor first");
}

TEST(ExportE2e, DestinationRulesAndReplacingAnEarlierExport) {
  test_support::TempWorkspace ws;
  MakeCollection(ws, Config(false), 2);
  // Destinations that would mix an export with its own sources: the output folder itself, places
  // inside the run's folders or the layers, and the workspace around them. The spellings with a
  // trailing slash or ".." must be seen through. The default, out/export-erc721, is allowed
  // although it lies in out.
  for (const std::string& out : std::vector<std::string>{
           "out", "out/", "out/images", "out/json/x", "./out/../out/images/y", "layers/z", "."}) {
    SCOPED_TRACE(out);
    test_support::RunResult result = Export(ws, {"--standard", "erc721", "--out", out});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_THAT(result.err, HasSubstr("unable to export into " + out + ": "));
  }
  EXPECT_THAT(ws.List("out"), ElementsAre("images", "json"));
  EXPECT_THAT(ws.List("out/images"), ElementsAre("art-1.png", "art-2.png"));

  // A folder is not taken for an export by the names at its top.
  ws.WriteFile("site/images/vacation.jpg", "holiday");
  ws.WriteFile("mine/notes.txt", "keep");
  // The destination is quoted as typed, slash included, while the offending file is named with a
  // single slash between the parts.
  for (const auto& [out, named] : std::vector<std::pair<std::string, std::string>>{
           {"site", "site/images/vacation.jpg"}, {"mine/", "mine/notes.txt"}}) {
    const auto before = Tree(ws.dir());
    test_support::RunResult foreign = Export(ws, {"--standard", "erc721", "--out", out});
    EXPECT_EQ(foreign.exit_code, 1);
    EXPECT_EQ(LastLine(foreign), kError + "unable to export into " + out + ": " + named +
                                     " is not part of an earlier export: choose another --out, "
                                     "or move it away");
    EXPECT_EQ(Tree(ws.dir()), before);
  }

  // An earlier, larger export (known by its marker) is replaced whole: no stale token of it
  // survives. A file no export writes, put into one, stops the next.
  ws.WriteFile("upload/export.json", R"({"standard": "erc721", "tokens": 9})");
  ws.WriteFile("upload/metadata/9.json", "{}");
  ws.WriteFile("upload/images/9.png", "old");
  test_support::RunResult again = Export(ws, {"--standard", "erc721", "--out", "upload"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  // Neither 9.png nor the metadata folder is left: the folder was replaced, not written over.
  EXPECT_THAT(ws.List("upload/images"), ElementsAre("1.png", "2.png"));
  EXPECT_THAT(ws.List("upload"), ElementsAre("export.json", "images"));
  // Even with a valid marker, one file that an export does not write is enough to refuse, because
  // replacing the folder would delete it.
  ws.WriteFile("upload/images/notes.txt", "mine");
  test_support::RunResult stopped = Export(ws, {"--standard", "erc721", "--out", "upload"});
  EXPECT_EQ(stopped.exit_code, 1);
  EXPECT_THAT(stopped.err, HasSubstr("upload/images/notes.txt is not part of an earlier export"));
  EXPECT_EQ(ws.ReadFile("upload/images/notes.txt"), "mine");
  // Taken away again so that the export through the link below can succeed.
  std::remove(ws.Path("upload/images/notes.txt").c_str());

  // Through a symbolic link: the export lands where it leads, and the link stays.
  ASSERT_EQ(symlink("upload", ws.Path("current").c_str()), 0);
  test_support::RunResult linked =
      Export(ws, {"--standard", "erc721", "--out", "current", "--base-uri", "ipfs://pics"});
  ASSERT_EQ(linked.exit_code, 0) << linked.err;
  // Replacing the folder must not replace the link by a real folder, so the link is read back
  // after the export.
  EXPECT_EQ(fs::read_symlink(ws.Path("current")), "upload");
  ASSERT_EQ(symlink("nowhere", ws.Path("dangling").c_str()), 0);
  test_support::RunResult dangling = Export(ws, {"--standard", "erc721", "--out", "dangling"});
  EXPECT_EQ(dangling.exit_code, 1);
  EXPECT_THAT(LastLine(dangling), HasSubstr("dangling: it is a symbolic link that leads nowhere"));
  // A dangling link must not lead to its missing target being created.
  EXPECT_FALSE(ws.Exists("nowhere"));
  std::remove(ws.Path("dangling").c_str());
  // The folder behind the link now has the documents too, as this export was given a base URI.
  EXPECT_THAT(ws.List("upload"), ElementsAre("export.json", "images", "metadata", "metadata.json"));

  // What an interrupted export left beside the folder goes with the next one.
  ws.WriteFile("out/.export-erc721.partial-AbC123/images/1.png", "half");
  ws.WriteFile("out/.export-erc721.old-XyZ789/images/1.png", "old");
  ws.WriteFile("out/.export-erc721.keep", "not ours");
  test_support::RunResult cleaned = Export(ws, {"--standard", "erc721"});
  ASSERT_EQ(cleaned.exit_code, 0) << cleaned.err;
  EXPECT_THAT(ws.List("out"),
              ElementsAre(".export-erc721.keep", "export-erc721", "images", "json"));
  // The whole workspace is listed, so a folder left behind by any of the exports above would show
  // here. This is why the dangling link was removed earlier.
  EXPECT_THAT(ws.List(""),
              ElementsAre("config.json", "current", "layers", "mine", "out", "site", "upload"));
}

// Folders are made with the umask's modes, not mkdtemp's private 0700.
TEST(ExportE2e, FoldersAndFilesFollowTheUmask) {
  test_support::TempWorkspace ws;
  MakeCollection(ws, Config(false), 2);
  // The umask belongs to the process and is inherited by the program started next. It is set back
  // before anything is asserted, so a failure cannot carry it into other tests.
  const mode_t previous = umask(022);
  test_support::RunResult result = Export(ws, {"--standard", "erc721", "--base-uri", "ipfs://x"});
  umask(previous);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const auto mode = [&ws](const std::string& relative) {
    struct stat info {};
    EXPECT_EQ(stat(ws.Path(relative).c_str(), &info), 0);
    // Keeps the permission bits and drops those for the file type, which st_mode holds as well.
    return info.st_mode & 07777;
  };
  // 0777 without the umask's 022 is 0755 for folders, and 0666 without it is 0644 for the files
  // below.
  EXPECT_EQ(mode("out/export-erc721"), 0755u);
  EXPECT_EQ(mode("out/export-erc721/images"), 0755u);
  EXPECT_EQ(mode("out/export-erc721/metadata"), 0755u);
  EXPECT_EQ(mode("out/export-erc721/images/1.png"), 0644u);
  EXPECT_EQ(mode("out/export-erc721/metadata/1.json"), 0644u);
}

// An export is a copy: a later run rewriting the collection leaves it byte for byte; with
// --link it shares the run's files, and says so.
TEST(ExportE2e, LaterRunsLeaveCopiesAloneAndLinksFollowThem) {
  test_support::TempWorkspace ws;
  MakeCollection(ws, Config(true), 3, {"--seed", "5"});
  ASSERT_EQ(Export(ws, {"--standard", "metaplex"}).exit_code, 0);
  const auto exported = Tree(ws.Path("out/export-metaplex"));
  const std::string still = ws.ReadFile("out/images/art-1.png");
  // Another seed over the same three editions rewrites the run's files in place.
  ASSERT_EQ(test_support::Run(ws.dir(), "3\n", {}, {"--seed", "6"}).exit_code, 0);
  // Without this check, a second run that happened to draw the same first artwork would let the
  // next comparison pass for nothing.
  ASSERT_NE(ws.ReadFile("out/images/art-1.png"), still);  // the run did rewrite it
  EXPECT_EQ(Tree(ws.Path("out/export-metaplex")), exported);

  // Linking has to be asked for; the message warns that the exported files will change along with
  // later runs.
  test_support::RunResult linked = Export(ws, {"--standard", "erc721", "--link"});
  ASSERT_EQ(linked.exit_code, 0) << linked.err;
  EXPECT_THAT(linked.err, HasSubstr("(3 files linked, 0 copied; linked files follow later runs"));
  for (int n = 1; n <= 3; ++n) {
    const std::string s = std::to_string(n);
    // The same inode means a hard link: the export holds the very file of the run and not equal
    // bytes beside it.
    EXPECT_EQ(Inode(ws.Path("out/export-erc721/images/" + s + ".png")),
              Inode(ws.Path("out/images/art-" + s + ".png")));
  }
}

// Where the destination lies on another file system, links are impossible: copies.
TEST(ExportE2e, LinksBecomeCopiesAcrossFileSystems) {
  test_support::TempWorkspace ws;
  struct stat here {
  }, shm{};
  // A hard link cannot cross file systems, so the case needs two different devices. It is skipped
  // when /dev/shm is absent or on the same device as the workspace.
  if (stat(ws.dir().c_str(), &here) != 0 || stat("/dev/shm", &shm) != 0 ||
      here.st_dev == shm.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  MakeCollection(ws, Config(false), 2);
  // Shared by all processes of the machine, so the process id keeps parallel test runs apart.
  const std::string out = "/dev/shm/tessellor-export-test-" + std::to_string(getpid());
  test_support::RunResult result = Export(ws, {"--standard", "metaplex", "--out", out, "--link"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // Three copies for two artworks: the two stills and collection.png.
  EXPECT_THAT(result.err, HasSubstr("(0 files linked, 3 copied;"));
  // assets/1.png is the second token, since indexes start at 0, so it is compared with art-2.
  std::ifstream copy(out + "/assets/1.png", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copy), {}),
            ws.ReadFile("out/images/art-2.png"));
  // This folder lies outside the workspace and has to be removed by hand.
  std::system(("rm -rf " + out).c_str());
}

// A full disk is told in the system's words, and the folder built aside goes away. Runs
// in a mount namespace of its own on a small tmpfs, where that can be made (as root).
// The SHA-256 of `path` as the system's sha256sum prints it.
std::string Sha256Sum(const test_support::TempWorkspace& ws, const std::string& path) {
  const test_support::RunResult sum =
      test_support::RunProgram("/usr/bin/sha256sum", ws.dir(), "", {}, {path});
  EXPECT_EQ(sum.exit_code, 0) << sum.err;
  // sha256sum prints the digest as 64 hexadecimal digits followed by the file name, which is cut
  // off here.
  return sum.out.substr(0, 64);
}

// The whole launch in one export: pictures and documents packed into CAR files, the
// documents pointing at the pictures' root CID, the provenance record (held against
// sha256sum), the tokens numbered in a seeded order with the run's files unchanged, and
// the same export written again byte for byte, CAR files included.
TEST(ExportE2e, LaunchExportIsReproducible) {
  test_support::TempWorkspace ws;
  MakeCollection(ws, Config(false), 6);
  const auto run_files = Tree(ws.Path("out/images"));
  // No --base-uri is given: with --car the address of the pictures is worked out from their own
  // CAR file. The fixed seed is what makes the order, and so every byte, repeatable.
  const std::vector<std::string> launch = {"--standard", "erc721", "--car", "--provenance",
                                           "--shuffle",  "--seed", "5",     "--name",
                                           "art #{n}"};
  test_support::RunResult result = Export(ws, launch);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_THAT(result.err, HasSubstr("shuffled with seed 5 (--seed 5 draws the same order)"));
  const std::string dir = "out/export-erc721/";
  // Documents appear in this single export, where a plain erc721 export without a base URI would
  // have placed pictures only.
  EXPECT_THAT(ws.List(dir), ElementsAre("export.json", "images", "images.car", "metadata",
                                        "metadata.car", "metadata.json", "provenance.json"));

  const Json marker = ReadJson(ws, dir + "export.json");
  const std::string images_cid = marker.at("cids").at("images.car");
  const std::string metadata_cid = marker.at("cids").at("metadata.car");
  // The roots told on the console must be those in the marker, as either may be copied to the
  // upload service.
  EXPECT_THAT(result.err, HasSubstr("(images.car root " + images_cid + ", metadata.car root " +
                                    metadata_cid + ")"));
  EXPECT_EQ(images_cid.substr(0, 4), "bafy");
  // The documents carry the root of images.car, so the pictures have to be packed before the
  // documents can be written, and metadata.car comes last.
  EXPECT_EQ(marker.at("base_uri"), "ipfs://" + images_cid);
  EXPECT_EQ(marker.at("tokens"), 6);
  EXPECT_EQ(marker.at("shuffle").at("seed"), 5);
  EXPECT_FALSE(marker.at("tessellor").get<std::string>().empty());

  // Token numbers are the editions in another order; each token shows its edition's still.
  const Json& mapping = marker.at("shuffle").at("token_of_edition");
  // Collects the token numbers to show, after the loop, that the six editions were given the
  // numbers 1 to 6 without a repeat.
  std::set<int> numbers;
  bool moved = false;
  for (int edition = 1; edition <= 6; ++edition) {
    const int token = mapping.at(std::to_string(edition));
    numbers.insert(token);
    // True as soon as one token differs from its edition. A shuffle that kept the order would
    // satisfy all the other checks.
    moved = moved || token != edition;
    const std::string t = std::to_string(token);
    // The picture follows the edition while its file name follows the token.
    EXPECT_EQ(ws.ReadFile(dir + "images/" + t + ".png"),
              ws.ReadFile("out/images/art-" + std::to_string(edition) + ".png"));
    const Json document = ReadJson(ws, dir + "metadata/" + t + ".json");
    EXPECT_EQ(document.at("image"), "ipfs://" + images_cid + "/" + t + ".png");
    // After a shuffle, {n} is the token's number and not the edition's, so the name does not give
    // the original order away.
    EXPECT_EQ(document.at("name"), "art #" + t);
    EXPECT_EQ(document.at("attributes"), ArtistTraits(ws, edition));
  }
  EXPECT_EQ(numbers, (std::set<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_TRUE(moved);
  // Shuffling renumbers only the exported copies; the run's own files keep their names and bytes.
  EXPECT_EQ(Tree(ws.Path("out/images")), run_files);

  const Json provenance = ReadJson(ws, dir + "provenance.json");
  // Recomputes the provenance hash independently: the digests of the exported pictures are joined
  // as hexadecimal text in token order, and the hash is the SHA-256 of that text.
  std::string joined;
  for (int token = 1; token <= 6; ++token) {
    // The entries are in token order, so token 1 stands at position 0.
    const Json& entry = provenance.at("tokens").at(token - 1);
    EXPECT_EQ(entry.at("token"), token);
    const std::string digest = Sha256Sum(ws, dir + "images/" + std::to_string(token) + ".png");
    EXPECT_EQ(entry.at("sha256"), digest);
    joined += digest;
  }
  // Written without separators or a final newline, since a single extra byte would change the
  // digest.
  ws.WriteFile("joined", joined);
  EXPECT_EQ(provenance.at("hash"), Sha256Sum(ws, "joined"));
  EXPECT_EQ(marker.at("provenance_hash"), provenance.at("hash"));
  EXPECT_THAT(provenance.at("algorithm").get<std::string>(), HasSubstr("SHA-256"));

  // Again elsewhere: the same bytes. Again in place: the earlier launch is replaced.
  std::vector<std::string> elsewhere = launch;
  elsewhere.insert(elsewhere.end(), {"--out", "again"});
  ASSERT_EQ(Export(ws, elsewhere).exit_code, 0);
  // The comparison covers the marker and the CAR files too, so nothing in the output may depend on
  // the destination folder or on the time of the export.
  EXPECT_EQ(Tree(ws.Path("again")), Tree(ws.Path(dir)));
  const auto first = Tree(ws.Path(dir));
  // The second export goes over the first in place, so the files of a launch, CAR files and
  // provenance included, must be recognised as belonging to an earlier export.
  result = Export(ws, launch);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(Tree(ws.Path(dir)), first);
}

// A shuffle without a seed prints the clock's seed, and that seed draws the same order;
// Metaplex's indexes follow the token numbers while --cover names an edition of the run.
TEST(ExportE2e, ShuffleSeedFromTheClockAndMetaplexCover) {
  test_support::TempWorkspace ws;
  MakeCollection(ws, Config(false), 5);
  test_support::RunResult result =
      Export(ws, {"--standard", "metaplex", "--shuffle", "--cover", "2"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  std::smatch seed;
  // The digits are captured from the message, as this is where a user would take the seed from.
  ASSERT_TRUE(std::regex_search(result.err, seed, std::regex(R"(shuffled with seed (\d+) )")))
      << result.err;
  const Json marker = ReadJson(ws, "out/export-metaplex/export.json");
  // Read as an unsigned 64-bit number, so that a large seed from the clock is not cut down.
  EXPECT_EQ(std::to_string(marker.at("shuffle").at("seed").get<uint64_t>()), seed[1].str());
  const Json& mapping = marker.at("shuffle").at("token_of_edition");
  for (int edition = 1; edition <= 5; ++edition) {
    // The mapping holds token numbers from 1, while the asset files count from 0: token 3 is
    // 2.png.
    const int index = mapping.at(std::to_string(edition)).get<int>() - 1;
    EXPECT_EQ(ws.ReadFile("out/export-metaplex/assets/" + std::to_string(index) + ".png"),
              ws.ReadFile("out/images/art-" + std::to_string(edition) + ".png"));
  }
  // The cover stays edition 2 wherever the shuffle placed that artwork.
  EXPECT_EQ(ws.ReadFile("out/export-metaplex/assets/collection.png"),
            ws.ReadFile("out/images/art-2.png"));

  // The match refers to the text of result.err. It is turned into a string for the arguments
  // before result is assigned, and must not be used afterwards.
  result = Export(
      ws, {"--standard", "metaplex", "--shuffle", "--seed", seed[1].str(), "--out", "again"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // Compares the seed and the whole mapping at once.
  EXPECT_EQ(ReadJson(ws, "again/export.json").at("shuffle"), marker.at("shuffle"));
}

// An animated collection (GIF, APNG, MP4 and WebM of every artwork) exported both ways: the
// picture and the video placed side by side as each standard names them, the documents'
// image, animation_url and (Metaplex) files and category, against Sugar's pairing rule
// and OpenSea's members; with --car, the video packed beside the picture and addressed by
// the same root.
TEST(ExportE2e, AnimationsPlacedAsTheMarketplacesReadThem) {
  test_support::TempWorkspace ws;
  Json config = Config(false);
  // The older "gif" setting stays off. The GIFs asked for as an image below come from these
  // formats and lie in out/animations, not in out/gifs.
  config["animation"] = {{"fps", 10}, {"frames", 4}, {"formats", {"gif", "apng", "mp4", "webm"}}};
  MakeCollection(ws, config, 3);
  struct Case {
    std::vector<std::string> options;
    const char* image;      // the placed picture's extension
    const char* source;     // where it comes from: "images" or "animations"
    const char* animation;  // the placed video's extension, or ""
  };
  // Left to its default, --animation places the MP4, and "none" leaves the video out. An APNG is a
  // picture with the extension png, so that case differs from the default only in the folder it is
  // taken from.
  const Case cases[] = {
      {{"--standard", "erc721", "--base-uri", "ipfs://bafyimages"}, "png", "images", "mp4"},
      {{"--standard", "erc721", "--base-uri", "ipfs://bafyimages", "--animation", "webm"},
       "png",
       "images",
       "webm"},
      {{"--standard", "erc721", "--base-uri", "ipfs://bafyimages", "--image", "gif", "--animation",
        "none"},
       "gif",
       "animations",
       ""},
      {{"--standard", "erc721", "--car", "--image", "gif"}, "gif", "animations", "mp4"},
      {{"--standard", "metaplex"}, "png", "images", "mp4"},
      {{"--standard", "metaplex", "--image", "gif", "--animation", "webm"},
       "gif",
       "animations",
       "webm"},
      {{"--standard", "metaplex", "--image", "gif", "--animation", "none"},
       "gif",
       "animations",
       ""},
      {{"--standard", "metaplex", "--image", "apng"}, "png", "animations", "mp4"},
  };
  const std::map<std::string, std::string> types = {
      {"png", "image/png"}, {"gif", "image/gif"}, {"mp4", "video/mp4"}, {"webm", "video/webm"}};
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& option : c.options) shown += option + " ";
    SCOPED_TRACE(shown);
    const test_support::RunResult result = Export(ws, c.options);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    // Relies on each case giving --standard and its value first.
    const bool erc721 = c.options[1] == "erc721";
    const std::string dir = erc721 ? "out/export-erc721/" : "out/export-metaplex/";
    const std::string files = dir + (erc721 ? "images/" : "assets/");
    const Json marker = ReadJson(ws, dir + "export.json");
    // The marker lists cids only when --car was given; the other erc721 cases use the base URI
    // typed in their options. The Metaplex cases do not use this value.
    const std::string base = marker.contains("cids")
                                 ? "ipfs://" + marker["cids"]["images.car"].get<std::string>()
                                 : "ipfs://bafyimages";
    // The folder is passed along, so each document's animation_url is also held against the video
    // lying beside it.
    if (!erc721) ExpectSugarReads(ws.List(files), 3, ws.Path(files));
    for (int n = 1; n <= 3; ++n) {
      const std::string name = erc721 ? std::to_string(n) : std::to_string(n - 1);
      const std::string run_name = "art-" + std::to_string(n);
      const std::string picture = name + "." + c.image;
      EXPECT_EQ(ws.ReadFile(files + picture),
                ws.ReadFile("out/" + std::string(c.source) + "/" + run_name + "." + c.image));
      // An empty extension has a zero as its first character, which makes the condition false and
      // leaves the video's name empty.
      const std::string video = *c.animation ? name + "." + c.animation : "";
      if (!video.empty()) {
        EXPECT_EQ(ws.ReadFile(files + video),
                  ws.ReadFile("out/animations/" + run_name + "." + c.animation));
      }
      // The cases export to the same folder one after another, so this also shows that the video
      // of an earlier case does not survive the next export.
      for (const char* other : {"mp4", "webm"}) {
        if (other != std::string(c.animation)) {
          EXPECT_FALSE(ws.Exists(files + name + "." + other));
        }
      }
      // erc721 keeps the documents in a folder of their own, while Metaplex places them beside the
      // pictures.
      const Json document =
          ReadJson(ws, erc721 ? dir + "metadata/" + name + ".json" : files + name + ".json");
      if (erc721) {
        ExpectOpenSeaDocument(document);
        EXPECT_EQ(document.at("image"), base + "/" + picture);
        if (video.empty()) {
          EXPECT_FALSE(document.contains("animation_url"));
        } else {
          EXPECT_EQ(document.at("animation_url"), base + "/" + video);
        }
        // The checks below are for Metaplex documents, which name files without a base address.
        continue;
      }
      EXPECT_EQ(document.at("image"), picture);
      // The picture is listed first and the video after it; as arrays compare by position, this
      // order is part of the check.
      Json listed = Json::array({{{"uri", picture}, {"type", types.at(c.image)}}});
      if (!video.empty()) listed.push_back({{"uri", video}, {"type", types.at(c.animation)}});
      EXPECT_EQ(document.at("properties").at("files"), listed);
      // One video is enough to change the category, whatever kind of picture goes with it.
      EXPECT_EQ(document.at("properties").at("category"), video.empty() ? "image" : "video");
    }
  }
}

// A video larger than a marketplace takes (a sparse file, so nothing of that size is
// written) is refused with its size, and a format the collection lacks is named; nothing
// is exported.
TEST(ExportE2e, AnimationsTooLargeOrMissingAreRefused) {
  test_support::TempWorkspace ws;
  Json config = Config(false);
  // Only MP4 is made, so that WebM and APNG are the formats the collection lacks.
  config["animation"] = {{"fps", 10}, {"frames", 2}, {"formats", {"mp4"}}};
  MakeCollection(ws, config, 2);
  const struct {
    std::vector<std::string> options;
    const char* says;
  } missing[] = {
      {{"--standard", "metaplex", "--animation", "webm"},
       "--animation webm: the collection in ./out/ has no webm animations (animation.formats: "
       "mp4)"},
      {{"--standard", "metaplex", "--image", "apng"},
       "--image apng: the collection in ./out/ has no apng animations"},
  };
  for (const auto& c : missing) {
    SCOPED_TRACE(c.says);
    const test_support::RunResult result = Export(ws, c.options);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_THAT(result.err, HasSubstr(c.says));
    EXPECT_FALSE(fs::exists(ws.Path("out/export-metaplex")));
  }
  // One byte above 300 MB counted in millions of bytes, so the limit itself is tested. The rounded
  // size in the message still reads 300.0 MB, which is why the exact number of bytes is given with
  // it.
  fs::resize_file(ws.Path("out/animations/art-2.mp4"), 300'000'001);
  for (const char* standard : {"erc721", "metaplex"}) {
    SCOPED_TRACE(standard);
    const test_support::RunResult result = Export(ws, {"--standard", standard});
    EXPECT_EQ(result.exit_code, 1) << result.err;
    EXPECT_THAT(result.err, HasSubstr("unable to export ./out/animations/art-2.mp4: it is "
                                      "300000001 bytes (300.0 MB), above the 300 MB a "
                                      "marketplace takes"));
    // Edition 1 is fine, but one video above the limit stops the export as a whole.
    EXPECT_FALSE(fs::exists(ws.Path(std::string("out/export-") + standard)));
    // Looks for hidden folders as well: an export is built under a name starting with ".export"
    // and a refusal must not leave one behind.
    EXPECT_THAT(ws.List("out"), Not(Contains(testing::StartsWith(".export"))));
  }
}

// Options that cannot go together: exit 2, said plainly, nothing written.
TEST(ExportE2e, LaunchOptionsThatConflictAreRefused) {
  test_support::TempWorkspace ws;
  MakeCollection(ws, Config(false), 2);
  // Each case joins options that are accepted elsewhere in these tests, so the refusal is for
  // their combination and not for an unknown option.
  const struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"--standard", "metaplex", "--car"}, "--car applies to erc721 only"},
      {{"--standard", "erc721", "--car", "--base-uri", "ipfs://x"}, "drop --base-uri"},
      {{"--standard", "erc721", "--seed", "3"}, "--seed applies to --shuffle only"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    const test_support::RunResult result = Export(ws, c.args);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_THAT(result.err, HasSubstr(c.says));
    // Both default folders are looked for, so the check does not depend on the standard of the
    // case.
    EXPECT_FALSE(fs::exists(ws.Path("out/export-erc721")));
    EXPECT_FALSE(fs::exists(ws.Path("out/export-metaplex")));
  }
}

TEST(ExportE2e, FullDiskIsToldAndLeavesNothing) {
  // Three stills of 64 KiB that fill the disk, and three of 16 KiB whose copies fit but
  // not with their CAR file as well.
  const struct {
    // Stored uncompressed at four bytes a pixel, a still of side 128 takes 65536 bytes and one of
    // side 64 takes 16384. On a disk of 96 KiB the second of the large stills no longer fits; the
    // three small ones take 48 KiB, and their CAR file, which holds them again with its own
    // headers, does not fit in the other 48.
    int side;
    const char* options;
  } cases[] = {{128, "--base-uri ipfs://x"}, {64, "--car"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    test_support::TempWorkspace ws;
    MakeCollection(ws, Config(false, c.side), 3);
    ws.MakeDir("small");
    // The shell mounts the small disk, runs the export and then lists what is left on it, keeping
    // the export's status as its own. 77 is set aside for a mount that was not allowed, so it
    // cannot be mistaken for a failed export.
    const std::string script =
        "mount -t tmpfs -o size=96k tmpfs small 2>/dev/null || exit 77; "
        "\"$0\" export --standard erc721 --out small/export " +
        std::string(c.options) + "; status=$?; ls -A small; exit $status";
    // The private propagation keeps the mount out of the system's view, and it goes away with the
    // namespace. The program's path is passed after the script, where the shell takes it as $0.
    test_support::RunResult result =
        test_support::RunProgram("/usr/bin/unshare", ws.dir(), "", {},
                                 {"-m", "--propagation", "private", "/bin/sh", "-c", script,
                                  test_support::ProgramUnderTest()});
    if (result.exit_code == 77 || result.exit_code == -1 ||
        result.err.find("unshare:") != std::string::npos) {
      // Skipping leaves the whole test, so the second case is not tried either; it would need the
      // same mount.
      GTEST_SKIP() << "no private tmpfs here: " << result.err;
    }
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_THAT(LastLine(result), HasSubstr("due to an error: No space left on device"));
    // The system's own reason has to come through, not a general write error put in its place.
    EXPECT_THAT(result.err, Not(HasSubstr("Input/output error")));
    // Standard output is free for the listing, since the export prints no progress when it is not
    // a terminal.
    EXPECT_EQ(result.out, "");  // nothing left in the small file system
  }
}

}  // namespace
}  // namespace tessellor
