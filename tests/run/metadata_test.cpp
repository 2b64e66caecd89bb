/*
 * Checks how an artwork's metadata becomes JSON, from the escaping of one string up to the
 * document written to disk. Expected texts are spelled out byte for byte, so field order, spacing
 * and escapes all count as behaviour. MakeConfig and ExampleDna supply the inputs for the tests
 * that build a document from settings and a DNA. Once BuildArtworkMetaData has been checked
 * against literal text, the file tests use it as their reference and compare what
 * GenerateArtworkMetaData wrote with what it returns.
 */
#include "run/metadata.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/workspace.hpp"

namespace tessellor {
namespace {

// Starts from an empty string, so the result is exactly what AppendJsonString added, including the
// surrounding quotes.
std::string Json(std::string_view text) {
  std::string out;
  AppendJsonString(out, text);
  return out;
}

TEST(AppendJsonString, EscapesExactlyTheHtmlSafeSet) {
  using namespace std::string_literals;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", R"("")"},
      {"plain / text \x7f~", "\"plain / text \x7f~\""},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\r\t", R"("\n\r\t")"},
      {"\x08\x0c\x01\x1f"s + '\0', R"("\u0008\u000c\u0001\u001f\u0000")"},
      {"<b> & </b>", R"("\u003cb\u003e \u0026 \u003c/b\u003e")"},
      {"\xE2\x80\xA8|\xE2\x80\xA9|\xE2\x80\xA7", "\"\\u2028|\\u2029|\xE2\x80\xA7\""},
      {"\xC3\xA9 \xE2\x82\xAC \xF0\x9D\x84\x9E \xF4\x8F\xBF\xBF",
       "\"\xC3\xA9 \xE2\x82\xAC \xF0\x9D\x84\x9E \xF4\x8F\xBF\xBF\""},
      // Each byte outside well-formed UTF-8 becomes one replacement.
      {"a\x80z", R"("a\ufffdz")"},
      {"\xFF\xFE", R"("\ufffd\ufffd")"},
      {"\xC0\xAF", R"("\ufffd\ufffd")"},                      // overlong "/"
      {"\xE0\x80\xAF", R"("\ufffd\ufffd\ufffd")"},            // overlong
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},            // surrogate
      {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
      {"\xF5\x80", R"("\ufffd\ufffd")"},
      {"\xE2\x82", R"("\ufffd\ufffd")"},  // cut short at the end
      {"\xE2\x82<\xE2\x82\xAC", "\"\\ufffd\\ufffd\\u003c\xE2\x82\xAC\""},
      {"\xF0\x9D\x84", R"("\ufffd\ufffd\ufffd")"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(Json(text), expected) << testing::PrintToString(text);
  }
  // The text goes after what the string already holds: "x" stays in front, unquoted.
  std::string appended = "x";
  AppendJsonString(appended, "y");
  EXPECT_EQ(appended, "x\"y\"");
}

TEST(SerializeMetaData, WritesTheGeneralShapeCompactInFieldOrder) {
  EthMetaData document;
  document.Name = "art-7";
  document.Description = "a <b>";
  document.Image = "art-7.png";
  document.Dna = "jFXX8+qZf8izP2stPa7OcDDPUp0=";
  document.Edition = "7";
  document.Date = 1700000000;
  document.Attributes = {{"background", "blue"}, {"mouth", "smile"}};
  EXPECT_EQ(
      SerializeMetaData(document),
      R"({"name":"art-7","description":"a \u003cb\u003e","image":"art-7.png",)"
      R"("dna":"jFXX8+qZf8izP2stPa7OcDDPUp0=","edition":"7","date":1700000000,)"
      R"("Attributes":[{"trait_type":"background","value":"blue"},)"
      R"({"trait_type":"mouth","value":"smile"}],"compiler":"Tessellor Developed By Varnholt"})");

  // A document with nothing set still writes each field, with an empty array rather than null for
  // the attributes and 0 for the date.
  EXPECT_EQ(SerializeMetaData(EthMetaData{}),
            R"({"name":"","description":"","image":"","dna":"","edition":"","date":0,)"
            R"("Attributes":[],"compiler":"Tessellor Developed By Varnholt"})");
  // The date is signed, so a time before the epoch keeps its minus sign.
  EthMetaData negative;
  negative.Date = -5;
  EXPECT_NE(SerializeMetaData(negative).find(R"("date":-5,)"), std::string::npos);
}

TEST(SerializeMetaData, WritesTheSolShapeWithCreatorsNullEmptyOrListed) {
  SolMetaData document;
  document.Name = "art-3";
  document.Symbol = "ART";
  document.Description = "d";
  // The largest 32-bit unsigned value; passing through a signed 32-bit type would print it as -1.
  document.SellerFeeBasisPoints = 4294967295u;
  document.Image = "art-3.gif";
  document.ExternalUrl = "https://x.example/a?b=1&c=2";
  document.Edition = "3";
  document.Attributes = {{"eyes", "green"}};
  document.Properties.Files = {File{"art-3.gif", "image/gif"}};
  const std::string head =
      R"({"name":"art-3","symbol":"ART","description":"d","seller_fee_basis_points":4294967295,)"
      R"("image":"art-3.gif","external_url":"https://x.example/a?b=1\u0026c=2","edition":"3",)"
      R"("Attributes":[{"trait_type":"eyes","value":"green"}],)"
      R"("properties":{"files":[{"uri":"art-3.gif","type":"image/gif"}],"category":"image",)";
  // Creators never set give null, whereas a list that is set but empty gives []. The two must stay
  // distinct.
  EXPECT_EQ(SerializeMetaData(document), head + R"("creators":null}})");
  document.Properties.Creators = std::vector<Creator>{};
  EXPECT_EQ(SerializeMetaData(document), head + R"("creators":[]}})");
  document.Properties.Creators = std::vector<Creator>{{"Abc", 60}, {"D\"f", 40}};
  EXPECT_EQ(SerializeMetaData(document),
            head + R"("creators":[{"address":"Abc","share":60},{"address":"D\"f","share":40}]}})");
}

// Creators are left unset here, so a "sol" document made from this configuration says null unless
// the test fills them in.
Config MakeConfig(const std::string& network) {
  Config config;
  config.OutputDirectory = "./out/";
  config.Artwork.Prefix = "art";
  config.Metadata.Network = network;
  config.Metadata.Description = "desc";
  config.Metadata.BaseUrl = "https://base.example/";
  config.Metadata.Solana.Symbol = "SYM";
  config.Metadata.Solana.SellerFeeBasisPoints = 500;
  config.Metadata.Solana.ExternalUrl = "https://ext.example";
  return config;
}

// The first field of each base ends up as the attribute's value and the last as its trait_type.
// The eyes base differs from the others in its true flag, and it is still listed among the
// attributes.
DNA ExampleDna() {
  DNA dna;
  dna.Bases = {Base{"blue", "l/background/blue.png", 1, false, "background"},
               Base{"green", "l/eyes/green.png", 1, true, "eyes"},
               Base{"smile", "l/mouth/smile.png", 1, false, "mouth"}};
  return dna;
}

TEST(BuildArtworkMetaData, ChoosesTheShapeByTheExactNetworkName) {
  const std::string attributes =
      R"("Attributes":[{"trait_type":"background","value":"blue"},)"
      R"({"trait_type":"eyes","value":"green"},{"trait_type":"mouth","value":"smile"}])";
  const std::string general = R"({"name":"art-10","description":"desc","image":"art-10.png",)"
                              R"("dna":"jFXX8+qZf8izP2stPa7OcDDPUp0=","edition":"10",)"
                              R"("date":1700000001,)" +
                              attributes + R"(,"compiler":"Tessellor Developed By Varnholt"})";
  // Only the exact text "sol" selects the other shape. Different case, a space on either side, or
  // no network at all falls back to the general one without an error.
  for (const char* network : {"", "eth", "SOL", "Sol", " sol", "sol "}) {
    EXPECT_EQ(BuildArtworkMetaData(MakeConfig(network), ExampleDna(), "art-10.png", "image/png",
                                   "10", 1700000001),
              general)
        << network;
  }

  Config sol = MakeConfig("sol");
  sol.Metadata.Solana.Creators = std::vector<Creator>{{"addr", 100}};
  EXPECT_EQ(BuildArtworkMetaData(sol, ExampleDna(), "art-3.gif", "image/gif", "3", 1700000001),
            R"({"name":"art-3","symbol":"SYM","description":"desc","seller_fee_basis_points":500,)"
            R"("image":"art-3.gif","external_url":"https://ext.example","edition":"3",)" +
                attributes +
                R"(,"properties":{"files":[{"uri":"art-3.gif","type":"image/gif"}],)"
                R"("category":"image","creators":[{"address":"addr","share":100}]}})");

  const std::string empty_sol =
      BuildArtworkMetaData(MakeConfig("sol"), DNA{}, "art-1.png", "image/png", "1", 0);
  EXPECT_NE(empty_sol.find(R"("Attributes":[],)"), std::string::npos);
  EXPECT_NE(empty_sol.find(R"("creators":null}})"), std::string::npos);
  // Without any bases the attributes are an empty array, yet the dna field still carries a value.
  const std::string empty_eth =
      BuildArtworkMetaData(MakeConfig("eth"), DNA{}, "art-1.png", "image/png", "1", 0);
  EXPECT_NE(empty_eth.find(R"("dna":"2jmj7l5rSw0yVb/vlWAYkK/YBwk=",)"), std::string::npos);
  EXPECT_NE(empty_eth.find(R"("Attributes":[],)"), std::string::npos);
}

// Separate folders let the still and the GIF of one edition share a document name without
// overwriting each other. The type is compared exactly, so "image/GIF" goes to the plain json
// folder.
TEST(MetaDataPath, PutsGifDocumentsIntoGifJson) {
  const Config config = MakeConfig("eth");
  EXPECT_EQ(MetaDataPath(config, "image/png", "3"), "./out/json/art-3.json");
  EXPECT_EQ(MetaDataPath(config, "image/gif", "10"), "./out/gif-json/art-10.json");
  EXPECT_EQ(MetaDataPath(config, "image/GIF", "1"), "./out/json/art-1.json");
}

class GenerateArtworkMetaDataTest : public testing::Test {
 protected:
  // Both folders are made beforehand because writing a document does not create them, as the last
  // test shows.
  void SetUp() override {
    root_ = temp_.path();
    std::filesystem::create_directory(root_ / "json");
    std::filesystem::create_directory(root_ / "gif-json");
  }

  Config ConfigFor(const std::string& network) const {
    Config config = MakeConfig(network);
    config.OutputDirectory = root_.string() + "/";
    return config;
  }
  // Gives an empty string when the file cannot be opened, so a missing document shows up as a
  // failed comparison.
  std::string Read(const std::string& relative) const {
    std::ifstream in(root_ / relative, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }

  test_support::TempDir temp_{"tessellor-meta"};
  std::filesystem::path root_;
};

TEST_F(GenerateArtworkMetaDataTest, WritesBothDocumentsOfAnEditionAndReplacesOldFiles) {
  const Config sol = ConfigFor("sol");
  {
    // The old file is far longer than the new document, so any tail left by overwriting without
    // truncating would fail the comparison. The inner scope closes the stream, which puts the old
    // bytes on disk before the document is written.
    std::ofstream old(root_ / "json" / "art-3.json");
    old << std::string(5000, 'x');
  }
  ASSERT_TRUE(GenerateArtworkMetaData(sol, ExampleDna(), "art-3.png", "image/png", "3").ok());
  ASSERT_TRUE(GenerateArtworkMetaData(sol, ExampleDna(), "art-3.gif", "image/gif", "3").ok());
  // A date of 0 can be passed here because the "sol" shape does not write one.
  EXPECT_EQ(Read("json/art-3.json"),
            BuildArtworkMetaData(sol, ExampleDna(), "art-3.png", "image/png", "3", 0));
  EXPECT_EQ(Read("gif-json/art-3.json"),
            BuildArtworkMetaData(sol, ExampleDna(), "art-3.gif", "image/gif", "3", 0));
  struct stat info {};
  ASSERT_EQ(stat((root_ / "json" / "art-3.json").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));

  // The general shape carries whole seconds since the epoch, read at the time of writing.
  using namespace std::chrono;
  // The clock is read before and after the write, and the date in the document must lie between
  // the two, ends included.
  const int64_t before = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  ASSERT_TRUE(
      GenerateArtworkMetaData(ConfigFor("eth"), ExampleDna(), "art-3.png", "image/png", "3").ok());
  const int64_t after = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  const std::string written = Read("json/art-3.json");
  const std::size_t at = written.find("\"date\":");
  ASSERT_NE(at, std::string::npos);
  // Skips the seven characters of "date": with its quotes and colon; stoll then stops at the comma
  // after the number.
  const int64_t date = std::stoll(written.substr(at + 7));
  EXPECT_GE(date, before);
  EXPECT_LE(date, after);
  // Rebuilding with the date just read makes the rest of the document comparable byte for byte.
  EXPECT_EQ(written, BuildArtworkMetaData(ConfigFor("eth"), ExampleDna(), "art-3.png", "image/png",
                                          "3", date));
}

TEST_F(GenerateArtworkMetaDataTest, AMissingFolderFailsWithTheRunsCreateMessage) {
  // The GIF type leads to the folder removed here, so the write fails and the message must give
  // the full path and the system's reason.
  std::filesystem::remove(root_ / "gif-json");
  const Config config = ConfigFor("eth");
  const std::string path = root_.string() + "/gif-json/art-1.json";
  EXPECT_EQ(GenerateArtworkMetaData(config, ExampleDna(), "art-1.gif", "image/gif", "1").message(),
            "unable to create " + path + " due to an error: No such file or directory");
}

}  // namespace
}  // namespace tessellor
