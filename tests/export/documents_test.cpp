// The export's pure parts: base58, the artist's spelling of element names, token names,
// the checks of the settings against the marketplaces' limits, and the two document shapes.
#include "export/documents.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "support/workspace.hpp"
#include "workspace/catalogue.hpp"

namespace tessellor {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Json = nlohmann::json;

// Turns hex text into bytes, two digits at a time, so "626262" gives three bytes of 0x62. The
// bound i + 1 < size stops before a lone last digit, which is dropped, and the empty text gives an
// empty vector.
std::vector<uint8_t> Hex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// Bitcoin Core's base58 vectors (the alphabet Solana uses), and Solana program addresses.
TEST(DecodeBase58, PublishedVectors) {
  // Each pair is base58 text and the bytes it stands for, in hex. A leading "1" is a whole zero
  // byte of its own: "1111111111" gives ten zero bytes, and "111233QC4" gives three before 28 7f
  // b4 cd.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"2g", "61"},
      {"a3gV", "626262"},
      {"aPEr", "636363"},
      {"2cFupjhnEsSn59qHXstmK2ffpLv2", "73696d706c792061206c6f6e6720737472696e67"},
      {"1NS17iag9jJgTHD1VXjvLCEnZuQ3rJDE9L", "00eb15231dfceb60925886b67d065299925915aeb172c06647"},
      {"ABnLTmg", "516b6fcd0f"},
      {"3SEo3LWLoPntC", "bf4f89001e670274dd"},
      {"3EFU7m", "572e4794"},
      {"EJDM8drfXA6uyA", "ecac89cad93923c02321"},
      {"Rt5zm", "10c8511e"},
      {"1111111111", "00000000000000000000"},
      {"111233QC4", "000000287fb4cd"},
      {"123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz",
       "000111d38e5fc9071ffcd20b4a763cc9ae4f252bb4e48fd66a835e252ada93ff480d6dd43dc62a641155a5"},
      // The system program (32 zero bytes) and the token program.
      {"11111111111111111111111111111111", std::string(64, '0')},
      {"TokenkegQfeZyiNwAJbNbGKPFXCWuBvf9Ss623VQ5DA",
       "06ddf6e1d765a193d9cbe146ceeb79ac1cb485ed5f5b37913a8cf5857eff00a9"},
  };
  for (const auto& [text, hex] : cases) {
    SCOPED_TRACE(text);
    Result<std::vector<uint8_t>> bytes = DecodeBase58(text);
    // ASSERT rather than EXPECT, because the next check dereferences the result, which holds no
    // bytes after a failure.
    ASSERT_TRUE(bytes.ok()) << bytes.message();
    EXPECT_EQ(*bytes, Hex(hex));
  }
  // 0, O, I and l are left out of the alphabet, being easy to misread.
  for (const char* bad : {"0", "O", "I", "l", "abc def", "YourWalletAddressHere"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(DecodeBase58(bad).ok());
  }
  // "2" is a valid digit, so it is the length of 129 characters alone that gets this text refused.
  EXPECT_FALSE(DecodeBase58(std::string(129, '2')).ok());
}

TEST(ElementSpelling, TheCatalogueRuleWithoutLowerCasing) {
  struct Case {
    std::string file;
    std::string delimiter;
    std::string spelling;
  };
  // The text from the first dot on is dropped, so "Red.old^9.png" gives "Red". The weight goes
  // with its delimiter only when the name splits into exactly two parts and the second is a
  // number: "Red^.png" has no number and "Red^1^2.png" has three parts, so both keep their
  // delimiters. "Red____5.png" splits at "__" into "Red", "" and "5", again three parts, and stays
  // whole.
  const std::vector<Case> cases = {
      {"Deep Ocean^20.png", "^", "Deep Ocean"},
      {"Blue^20.png", "^", "Blue"},
      {"blue.png", "^", "blue"},
      {"Dark Red^5.PNG", "^", "Dark Red"},
      {"Red^-3.png", "^", "Red"},
      {"Red", "^", "Red"},
      {"Red^9", "^", "Red"},
      {"Red^.png", "^", "Red^"},
      {"Red^1^2.png", "^", "Red^1^2"},
      {"^5.png", "^", ""},
      {".keep", "^", ""},
      {"Red.old^9.png", "^", "Red"},
      {"Red__5.png", "__", "Red"},
      {"Red___5.png", "__", "Red"},  // "Red", "_5": split left to right
      {"Red____5.png", "__", "Red____5"},
      {"Crème Brûlée^3.png", "^", "Crème Brûlée"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Element element;
    // The folder is part of the path on purpose: the spelling must come from the last path
    // component alone.
    element.Path = "./layers/Background/" + c.file;
    const std::string spelling = ElementSpelling(element, c.delimiter);
    EXPECT_EQ(spelling, c.spelling);
    // Lower-cased, it is the catalogue's own name for the file.
    std::string lowered = spelling;
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which bytes of UTF-8 letters have where char is signed.
    for (char& ch : lowered) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // The accented name is checked for its spelling but not against the catalogue, since what
    // std::tolower does to bytes above 127 depends on the locale.
    if (c.file.find("Crème") == std::string::npos) {
      EXPECT_EQ(lowered, ParseElementFileName(c.file, c.delimiter).Name);
    }
  }
}

TEST(NamePattern, EveryNumberSignReplaced) {
  EXPECT_EQ(ApplyNamePattern("Creatures #{n}", 7), "Creatures #7");
  EXPECT_EQ(ApplyNamePattern("{n}/{n}", 12), "12/12");
  // An unclosed sign is ordinary text and is copied through unchanged.
  EXPECT_EQ(ApplyNamePattern("{n", 3), "{n");
  EXPECT_TRUE(IsNamePattern("#{n}"));
  EXPECT_FALSE(IsNamePattern("Creatures"));
  // The sign is matched with its case, so "{N}" does not make a pattern.
  EXPECT_FALSE(IsNamePattern("{N}"));
  EXPECT_FALSE(IsNamePattern(""));
}

// Traits carry the layer's configured name and the element's file spelling where the
// reader matched the document; otherwise the document's own words, and the edition is told.
TEST(MakeTokens, ArtistSpellingWhereMatched) {
  Config config;
  config.Delimitter = "^";
  config.Layers = {{"Back", 1, false}, {"Hat", 1, false}};
  std::vector<Layer> layers(2);
  layers[0].Name = "back";
  // The name is the catalogue's lower-cased one, while the path keeps the file's own letters. The
  // expected "Deep Green" can therefore come from the path alone.
  layers[0].Elements = {{"red", "./layers/Back/Red^5.png", 5},
                        {"deep green", "./layers/Back/Deep Green^3.png", 3}};
  layers[1].Name = "hat";
  layers[1].Elements = {{"crown", "./layers/Hat/CROWN.png", 1}};
  Collection collection;
  CollectionArtwork matched;
  matched.edition = 1;
  matched.name = "art-1";
  matched.traits = {{"back", "deep green"}, {"hat", "crown"}};
  // One element index per layer, in layer order: 1 picks "Deep Green" in the first layer and 0
  // picks "CROWN" in the second.
  matched.elements = {1, 0};
  matched.files.still = "images/art-1.png";
  matched.files.gif = "gifs/art-1.gif";
  CollectionArtwork unmatched = matched;
  unmatched.edition = 2;
  unmatched.name = "art-2";
  // Without element indices there is no file to take a spelling from, so this artwork keeps the
  // traits as the document wrote them.
  unmatched.elements.clear();
  collection.artworks = {matched, unmatched};

  // An empty pattern keeps the names the artworks already have; the last check of this test passes
  // a pattern and gets names built from the edition.
  const TokenList list = MakeTokens(config, layers, collection, "");
  ASSERT_EQ(list.tokens.size(), 2u);
  EXPECT_EQ(list.tokens[0].name, "art-1");
  EXPECT_EQ(list.tokens[0].traits, (std::vector<Trait>{{"Back", "Deep Green"}, {"Hat", "CROWN"}}));
  EXPECT_EQ(list.tokens[0].still, "images/art-1.png");
  EXPECT_EQ(list.tokens[0].gif, "gifs/art-1.gif");
  EXPECT_EQ(list.tokens[1].traits, matched.traits);
  // The list holds edition numbers, not positions: the second artwork is reported as 2, though its
  // index is 1.
  EXPECT_EQ(list.unmatched, std::vector<uint64_t>{2});
  EXPECT_EQ(MakeTokens(config, layers, collection, "No. {n}").tokens[1].name, "No. 2");
}

// Being at namespace scope, this can be used inside the lambdas below, which capture nothing.
const std::string kAlice = "7EcDhSYGxXyscszYEp35KHN8vvw3svAuLKTzXwCFLtV";

// `count` creators with different addresses (kAlice first), `share` each.
std::vector<Creator> Creators(size_t count, uint32_t share) {
  // Five addresses beside kAlice allow a count of at most 6; a larger one would read past the end
  // of this array, so extend it before asking for more.
  static const char* const kOthers[] = {"8RBsoeyoRwajj86MZfZE6gMDJQVYGYcdSfx1zxqxNHbr",
                                        "67WKXSxm4oc149PvQjdXLacKFZpK5DyYdqBwpiVydJbb",
                                        "FnqbqF7YJekTNEMkZJMcujSouSfd4CzTacotg2LmSqeV",
                                        "ZSx1e5zpVu3SY2cwo1vqUrSe34UaGkRdinnbv99nmSc",
                                        "GRchfHguxbWYGGLHZfpSFo3SnPVbxmyh6FnR1ThKqfqS"};
  std::vector<Creator> creators;
  for (size_t i = 0; i < count; ++i) creators.push_back({i == 0 ? kAlice : kOthers[i - 1], share});
  return creators;
}

// The baseline that passes the Metaplex settings checks. Tests change one thing in it, so a
// reported problem comes from that change; a baseline with a fault of its own would break all the
// accepted cases.
Config MetaplexConfig() {
  Config config;
  config.Artwork.Prefix = "art";
  config.Metadata.Description = "tiny art";
  config.Metadata.Solana.Symbol = "ART";
  config.Metadata.Solana.SellerFeeBasisPoints = 500;
  config.Metadata.Solana.Creators = std::vector<Creator>{{kAlice, 100}};
  return config;
}

// Each on-chain limit at its edge: the last value minted, then the first refused, whose
// message names the key and the limit.
TEST(MetaplexSettingsProblems, OnChainLimitsAtTheirEdges) {
  struct Case {
    std::string name;
    // A plain function pointer, so the lambdas in the table must not capture anything.
    void (*change)(Config&);
    std::string refusal;  // empty: accepted
  };
  // Each refused case breaks a single rule, since the loop below expects exactly one problem.
  // Lengths count bytes: six "É" of two bytes each make 12. For addresses it is the decoded size
  // that counts: 32 base58 digits carry less than six bits each, so they cannot fill the 32 bytes
  // of an address.
  const std::vector<Case> cases = {
      {"fee 10000", [](Config& c) { c.Metadata.Solana.SellerFeeBasisPoints = 10000; }, ""},
      {"fee 0", [](Config& c) { c.Metadata.Solana.SellerFeeBasisPoints = 0; }, ""},
      {"fee 10001", [](Config& c) { c.Metadata.Solana.SellerFeeBasisPoints = 10001; },
       "Metadata.solana.seller_fee_basis_points is 10001, above the limit of 10000"},
      {"symbol 10 bytes", [](Config& c) { c.Metadata.Solana.Symbol = "ABCDEFGHIJ"; }, ""},
      {"symbol 11 bytes", [](Config& c) { c.Metadata.Solana.Symbol = "ABCDEFGHIJK"; },
       "Metadata.solana.symbol \"ABCDEFGHIJK\" is 11 bytes, above the limit of 10"},
      {"symbol in bytes, not letters", [](Config& c) { c.Metadata.Solana.Symbol = "ÉÉÉÉÉÉ"; },
       "is 12 bytes, above the limit of 10"},
      {"five creators", [](Config& c) { c.Metadata.Solana.Creators = Creators(5, 20); }, ""},
      {"six creators",
       [](Config& c) {
         // With the first share raised to 50, the sum is 50 + 5 * 10 = 100, so the number of
         // creators is the one thing wrong.
         c.Metadata.Solana.Creators = Creators(6, 10);
         (*c.Metadata.Solana.Creators)[0].Share = 50;
       },
       "Metadata.solana.creators lists 6 creators, above the limit of 5"},
      {"no creators", [](Config& c) { c.Metadata.Solana.Creators.reset(); }, "lists no creator"},
      {"empty creators", [](Config& c) { c.Metadata.Solana.Creators->clear(); },
       "lists no creator"},
      {"shares 99",
       [](Config& c) {
         c.Metadata.Solana.Creators = std::vector<Creator>{{kAlice, 99}};
       },
       "Metadata.solana.creators: the shares add up to 99, not 100"},
      {"shares 101",
       [](Config& c) {
         // Gives 100 + 1 = 101, one above the required sum, with two different addresses so that
         // no duplicate is reported as well.
         c.Metadata.Solana.Creators = Creators(2, 1);
         (*c.Metadata.Solana.Creators)[0].Share = 100;
       },
       "the shares add up to 101, not 100"},
      {"one address twice",
       [](Config& c) {
         // The shares add up to 100, which leaves the repeated address as the one problem. The
         // message names the later entry and points back to the earlier.
         c.Metadata.Solana.Creators = std::vector<Creator>{{kAlice, 50}, {kAlice, 50}};
       },
       "Metadata.solana.creators[1].address: \"" + kAlice +
           "\" is creators[0] already; the chain refuses a creator listed twice"},
      {"shares beyond 32 bits",
       [](Config& c) {
         // 4294967295 + 101 is 4294967396, which wraps to exactly 100 in 32 bits. A sum kept in
         // uint32_t would accept these shares, so the total has to be added up in a wider type.
         c.Metadata.Solana.Creators = Creators(2, 101);
         (*c.Metadata.Solana.Creators)[0].Share = 4294967295u;
       },
       "the shares add up to 4294967396, not 100"},
      {"address of 31 bytes",
       [](Config& c) {
         (*c.Metadata.Solana.Creators)[0].Address = "7DUeBUtEcb7nujVZRJmeBju3X1mo6PpnWNtJ9EBhdY";
       },
       "Metadata.solana.creators[0].address: \"7DUeBUtEcb7nujVZRJmeBju3X1mo6PpnWNtJ9EBhdY\" is "
       "not a Solana address"},
      {"address of 33 bytes",
       [](Config& c) {
         (*c.Metadata.Solana.Creators)[0].Address = "365efUdXGhRExyDEUeKXWPg1zTZyfvuJQJDLsS7JZqzyt";
       },
       "it stands for 33 bytes"},
      {"32 base58 characters, too few bytes",
       [](Config& c) { (*c.Metadata.Solana.Creators)[0].Address = std::string(32, '2'); },
       "is not a Solana address"},
      {"a placeholder",
       [](Config& c) { (*c.Metadata.Solana.Creators)[0].Address = "YourWalletAddressHere"; },
       "\"l\" is not a base58 digit; it is a placeholder: put the creator's wallet address "
       "there"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh configuration for each case keeps one case's change from leaking into the next.
    Config config = MetaplexConfig();
    c.change(config);
    const std::vector<std::string> problems = MetaplexSettingsProblems(config);
    if (c.refusal.empty()) {
      EXPECT_THAT(problems, IsEmpty());
    } else {
      // ElementsAre with one matcher also fixes the count: a second problem fails the case even if
      // the expected one is there.
      EXPECT_THAT(problems, ElementsAre(HasSubstr(c.refusal)));
    }
  }
}

// Every problem at once, not the first alone: a fix of one does not reveal the next.
TEST(MetaplexSettingsProblems, AllAtOnce) {
  Config config = MetaplexConfig();
  config.Metadata.Solana.SellerFeeBasisPoints = 10001;
  config.Metadata.Solana.Symbol = "GLYPHSYMBOL1";
  // The shares give 60 + 50 + 0 = 110, so the entry with the bad address still counts towards the
  // sum. The third entry repeats the first address and has a share of 0, and is still reported as
  // a duplicate.
  config.Metadata.Solana.Creators =
      std::vector<Creator>{{kAlice, 60}, {"YourWalletAddressHere", 50}, {kAlice, 0}};
  // The order is checked too: fee, symbol, addresses in list order, and the sum of the shares
  // last.
  EXPECT_THAT(MetaplexSettingsProblems(config),
              ElementsAre(HasSubstr("seller_fee_basis_points is 10001"),
                          HasSubstr("\"GLYPHSYMBOL1\" is 12 bytes"),
                          HasSubstr("creators[1].address: \"YourWalletAddressHere\""),
                          HasSubstr("creators[2].address: \"" + kAlice + "\" is creators[0]"),
                          HasSubstr("the shares add up to 110, not 100")));
}

TEST(IsPlaceholder, SampleTextsButNotAddresses) {
  for (const char* text : {"YourWalletAddressHere", "ipfs://your-collection-cid",
                           "your_wallet_address", "ipfs://PLACEHOLDER", "replace-me"}) {
    EXPECT_TRUE(IsPlaceholder(text)) << text;
  }
  // "your" by itself is not enough, or the address at your.studio would be taken for a sample
  // text. The explicit std::string is needed because the elements of a braced list in a range-for
  // must all have one type.
  for (const std::string& text :
       {kAlice, std::string("ipfs://bafybeigdyrzt5sfp7udm7hu76uh7y26nf3efuylqabf3oclgtqy55fbzdi"),
        std::string("https://your.studio/images"), std::string("")}) {
    EXPECT_FALSE(IsPlaceholder(text)) << text;
  }
}

TEST(MetaplexNameProblems, EveryTokenAndTheCollectionName) {
  Config config = MetaplexConfig();
  // Four tokens, so that two can be too long while the others stay at the limit.
  std::vector<Token> tokens(4);
  for (size_t i = 0; i < tokens.size(); ++i) {
    tokens[i].edition = i + 1;
    tokens[i].name = std::string(32, 'a');  // the limit exactly
  }
  EXPECT_THAT(MetaplexNameProblems(config, tokens), IsEmpty());
  tokens[1].name = std::string(33, 'b');
  EXPECT_THAT(MetaplexNameProblems(config, tokens),
              ElementsAre("edition 2: the token name \"" + std::string(33, 'b') +
                          "\" is 33 bytes, above the limit of 32"));
  tokens[3].name = "Ä" + std::string(31, 'c');  // 33 bytes in 32 letters
  // Long names share one message: the first is quoted with its edition and the others are counted.
  // Editions 2 and 4 are too long here, hence "1 more".
  EXPECT_THAT(MetaplexNameProblems(config, tokens),
              ElementsAre(HasSubstr("(and 1 more editions: shorten --name or the names)")));

  // The prefix serves as the collection's name and so has the same 32-byte limit. Its problem is
  // listed before that of the tokens.
  config.Artwork.Prefix = std::string(33, 'p');
  EXPECT_THAT(
      MetaplexNameProblems(config, tokens),
      ElementsAre(HasSubstr("artwork.prefix \"" + config.Artwork.Prefix +
                            "\" names the collection and is 33 bytes, above the limit of 32"),
                  HasSubstr("edition 2")));
  // Both long names are shortened first, so that the empty prefix is the one problem left.
  tokens[1].name = tokens[3].name = "short";
  config.Artwork.Prefix.clear();
  EXPECT_THAT(MetaplexNameProblems(config, tokens),
              ElementsAre(HasSubstr("artwork.prefix is empty")));
}

TEST(Erc721SettingsProblems, BaseUriAndBackgroundColour) {
  struct Case {
    std::string colour;
    std::string written;  // "!" for a refusal
  };
  // One leading "#" is taken off, and what remains must be exactly six hex digits, whose case is
  // kept. "##fdf6ec" fails because a second "#" is left, and "#fdf6e " because a space is in the
  // sixth place.
  for (const Case& c : std::vector<Case>{{"", ""},
                                         {"#fdf6ec", "fdf6ec"},
                                         {"FDF6EC", "FDF6EC"},
                                         {"#abc", "!"},
                                         {"##fdf6ec", "!"},
                                         {"fdf6ecc", "!"},
                                         {"#gggggg", "!"},
                                         {"red", "!"},
                                         {"#fdf6e ", "!"}}) {
    SCOPED_TRACE(c.colour);
    Config config;
    config.Metadata.BackgroundColor = c.colour;
    // The null pointer means that no base URI was given with the call, so the configured one
    // applies.
    const std::vector<std::string> problems = Erc721SettingsProblems(config, nullptr);
    if (c.written == "!") {
      EXPECT_THAT(problems, ElementsAre(HasSubstr("Metadata.background_color \"" + c.colour +
                                                  "\" is not a colour")));
    } else {
      EXPECT_THAT(problems, IsEmpty());
      EXPECT_EQ(ReadErc721Settings(config, nullptr).background_color, c.written);
    }
  }

  Config config;
  // All trailing slashes are removed, not just one, because "/<n>.png" brings its own slash when
  // the address is written.
  config.Metadata.BaseUrl = "ipfs://configured//";
  EXPECT_EQ(ReadErc721Settings(config, nullptr).base_uri, "ipfs://configured");
  const std::string given = "https://example.com/images/";
  // A URI given with the call takes precedence over the configured one and is trimmed in the same
  // way.
  EXPECT_EQ(ReadErc721Settings(config, &given).base_uri, "https://example.com/images");
  config.Metadata.BaseUrl = "your images here";
  config.Metadata.BackgroundColor = "red";
  EXPECT_THAT(Erc721SettingsProblems(config, nullptr),
              ElementsAre(HasSubstr("Metadata.base_url \"your images here\" is not a URI"),
                          HasSubstr("Metadata.background_color \"red\"")));
  config.Metadata.BaseUrl = "ipfs://your-collection-cid";
  config.Metadata.BackgroundColor.clear();
  EXPECT_THAT(Erc721SettingsProblems(config, nullptr),
              ElementsAre(HasSubstr("\"ipfs://your-collection-cid\" is a placeholder")));
  // The configured value still is a sample text here, but the given URI replaces it, so it is not
  // reported.
  EXPECT_THAT(Erc721SettingsProblems(config, &given), IsEmpty());
  config.Metadata.BaseUrl.clear();
  EXPECT_EQ(ReadErc721Settings(config, nullptr).base_uri, "");

  for (const char* uri : {"ipfs://bafy", "ar://x", "https://a.b/c/", "http://a.b:8080/c"}) {
    EXPECT_TRUE(IsBaseUri(uri)) << uri;
  }
  // Only the schemes a token can be fetched from, and nothing that would swallow or
  // break out of "/<n>.png" where the address is written.
  for (const char* uri :
       {"", "ipfs://", "ipfs:///", "bafy", "://x", "1ipfs://x", "ipfs://a b", "ipfs://a\tb",
        "ip_fs://x", "s3+x.y-z://b", "file:///etc/passwd", "IPFS://x", "ipfs://x?#", "ipfs://x?a=1",
        "ipfs://x#y", "ipfs://x\"y", "ipfs://<script>", "ipfs://x'y", "https://a.b/c d"}) {
    EXPECT_FALSE(IsBaseUri(uri)) << uri;
  }
}

// The edition 12 differs from the index 3 used in the Metaplex test, so a document that mixes up
// the two numbers is noticed.
Token SampleToken() {
  Token token;
  token.edition = 12;
  token.name = "Creatures #12";
  token.traits = {{"Background", "Deep Ocean"}, {"Hat", "Crown"}};
  return token;
}

TEST(Erc721Document, OpenSeaMembersAndTypes) {
  Config config;
  config.Metadata.Description = "tiny";
  // Metadata.ExternalUrl is left unset, so the ERC-721 document falls back to the address in the
  // Solana settings.
  config.Metadata.Solana.ExternalUrl = "https://example.com";
  config.Metadata.YoutubeUrl = "https://youtu.be/x";
  Erc721Settings settings{"ipfs://images", "fdf6ec"};
  // Parsing the dumped text back makes the comparison independent of spacing and member order,
  // while the types still count: "edition" must be the number 12, not the text "12".
  const Json document =
      Json::parse(DumpDocument(Erc721Document(config, settings, SampleToken(), ExportImage::kGif)));
  EXPECT_EQ(document, Json::parse(R"({
    "name": "Creatures #12", "description": "tiny", "image": "ipfs://images/12.gif",
    "external_url": "https://example.com", "youtube_url": "https://youtu.be/x",
    "background_color": "fdf6ec",
    "attributes": [{"trait_type": "Background", "value": "Deep Ocean"},
                   {"trait_type": "Hat", "value": "Crown"}],
    "edition": 12})"));

  // Unset settings leave their members out rather than writing empty texts.
  const Json plain = Json::parse(DumpDocument(
      Erc721Document(Config{}, {"ipfs://images", ""}, SampleToken(), ExportImage::kPng)));
  EXPECT_EQ(plain.at("image"), "ipfs://images/12.png");
  for (const char* member : {"external_url", "youtube_url", "background_color", "animation_url"}) {
    EXPECT_FALSE(plain.contains(member)) << member;
  }
}

// The exports' shaping: omitted values (lower-cased, default "none") left out, the
// elements' numeric traits and the fixed attributes added with numbers as numbers, and
// Metadata.external_url first for both standards.
TEST(ExportAttributes, ShapedForTheMarketplaces) {
  Config config = MetaplexConfig();
  Token token = SampleToken();
  // Dropped by the default omission of "none", which is compared after lower-casing; it must not
  // appear in the expected list below.
  token.traits.push_back({"Glasses", "NONE"});
  // The fields are trait type, value, display type and maximum. Numbers are held as text here and
  // become JSON numbers in the document.
  token.element_attributes = {{"Power", "7", "number", "10"}};
  // The value is JSON text, so the quoted "Ada" is written as a string without a second pair of
  // quotes, and 12.5 as a number. An empty display type leaves that member out.
  config.Metadata.Attributes = {{"Artist", "\"Ada\"", "", ""},
                                {"Luck", "12.5", "boost_percentage", ""}};
  config.Metadata.Solana.ExternalUrl = "https://sol.example";
  // The order is part of the check: the token's traits, then the element's attributes, then the
  // configured ones.
  const Json expected = Json::parse(R"([
      {"trait_type": "Background", "value": "Deep Ocean"}, {"trait_type": "Hat", "value": "Crown"},
      {"display_type": "number", "trait_type": "Power", "value": 7, "max_value": 10},
      {"trait_type": "Artist", "value": "Ada"},
      {"display_type": "boost_percentage", "trait_type": "Luck", "value": 12.5}])");
  const Json erc721 = Json::parse(
      DumpDocument(Erc721Document(config, {"ipfs://images", ""}, token, ExportImage::kPng)));
  const Json metaplex =
      Json::parse(DumpDocument(MetaplexDocument(config, token, 0, ExportImage::kPng)));
  EXPECT_EQ(erc721.at("attributes"), expected);
  EXPECT_EQ(metaplex.at("attributes"), expected);
  // The comparison above cannot tell 7 from 7.0, as nlohmann::json treats them as equal, so the
  // integer type is checked separately.
  EXPECT_TRUE(erc721.at("attributes")[2].at("value").is_number_integer());
  EXPECT_EQ(erc721.at("external_url"), "https://sol.example");
  EXPECT_EQ(metaplex.at("external_url"), "https://sol.example");

  config.Metadata.ExternalUrl = "https://both.example";
  // A configured list replaces the default instead of adding to it: "Crown" goes, and "NONE" is
  // now kept.
  config.Metadata.OmitValues = {"crown"};
  for (const Json& document :
       {Json::parse(
            DumpDocument(Erc721Document(config, {"ipfs://i", ""}, token, ExportImage::kPng))),
        Json::parse(DumpDocument(MetaplexDocument(config, token, 0, ExportImage::kPng)))}) {
    EXPECT_EQ(document.at("external_url"), "https://both.example");
    std::vector<std::string> values;
    for (const Json& attribute : document.at("attributes")) {
      // Numeric attributes are skipped, leaving the plain traits and the fixed "Artist" to
      // compare.
      if (attribute.contains("display_type")) continue;
      values.push_back(attribute.at("value").dump());
    }
    EXPECT_EQ(values, (std::vector<std::string>{"\"Deep Ocean\"", "\"NONE\"", "\"Ada\""}));
  }
  // An empty list omits nothing: Background, Hat, Glasses, Power, Artist and Luck make six.
  config.Metadata.OmitValues.clear();
  EXPECT_EQ(Json::parse(DumpDocument(MetaplexDocument(config, token, 0, ExportImage::kPng)))
                .at("attributes")
                .size(),
            6u);
}

TEST(ReadElementAttributes, NumericTraitsByLayerAndElement) {
  test_support::TempDir dir;
  const std::string path = dir.Path("traits.json");
  // The file does not exist yet. That counts as having no attributes, not as an error, so the
  // result is ok and empty.
  ASSERT_TRUE(ReadElementAttributes(path).ok());  // missing: none
  EXPECT_TRUE(ReadElementAttributes(path)->empty());
  test_support::WriteFileBytes(path, std::string(R"({"Hat": {"Red Cap": {"Power": 5,
      "Speed": {"value": 2.5, "display_type": "boost_number", "max_value": 10}}}})"));
  Result<ElementAttributes> read = ReadElementAttributes(path);
  ASSERT_TRUE(read.ok()) << read.message();
  // Keys are pairs of layer and element in lower case, although the file says "Hat" and "Red Cap".
  const auto found = read->find({"hat", "red cap"});
  ASSERT_NE(found, read->end());
  ASSERT_EQ(found->second.size(), 2u);
  EXPECT_EQ(found->second[0].TraitType, "Power");
  // A bare number gets the display type "number"; the object form can name another and add a
  // maximum.
  EXPECT_EQ(found->second[0].DisplayType, "number");
  EXPECT_EQ(found->second[0].Value, "5");
  EXPECT_EQ(found->second[1].DisplayType, "boost_number");
  EXPECT_EQ(found->second[1].MaxValue, "10");

  std::vector<Token> tokens(2);
  // The capitals differ from both the file and the stored key, so this match relies on the lookup
  // ignoring case. The second token names an element without an entry and gets nothing.
  tokens[0].traits = {{"HAT", "red cap"}};
  tokens[1].traits = {{"Hat", "Blue Cap"}};
  AddElementAttributes(tokens, *read);
  EXPECT_EQ(tokens[0].element_attributes.size(), 2u);
  EXPECT_TRUE(tokens[1].element_attributes.empty());

  for (const auto& [text, fault] : std::vector<std::pair<std::string, std::string>>{
           {"[", "not a JSON document"},
           {"[]", "expected an object of layers"},
           {R"({"hat": 1})", "\"hat\": expected an object of the layer's elements"},
           {R"({"hat": {"cap": {"power": "5"}}})", "\"hat.cap.power\": expected a number"},
           {R"({"hat": {"cap": {"power": {"value": 5, "display_type": "x"}}}})",
            "\"hat.cap.power.display_type\": expected one of"}}) {
    // Overwrites the same file with one faulty text after another. The expected messages give the
    // dotted path down to the bad value, such as hat.cap.power.
    test_support::WriteFileBytes(path, text);
    EXPECT_THAT(ReadElementAttributes(path).message(), HasSubstr(fault)) << text;
  }
}

TEST(MetaplexDocument, OnePictureNamedByItsIndex) {
  const Config config = MetaplexConfig();
  for (ExportImage image : {ExportImage::kPng, ExportImage::kGif}) {
    // The file is named by the index passed in, 3, although the token's edition is 12. The same
    // name must stand in "image" and in the "uri" of the files list.
    const std::string file = image == ExportImage::kGif ? "3.gif" : "3.png";
    const std::string type = image == ExportImage::kGif ? "image/gif" : "image/png";
    const Json document =
        Json::parse(DumpDocument(MetaplexDocument(config, SampleToken(), 3, image)));
    EXPECT_EQ(document, Json::parse(R"({
      "name": "Creatures #12", "symbol": "ART", "description": "tiny art",
      "seller_fee_basis_points": 500, "image": ")" +
                                    file + R"(",
      "attributes": [{"trait_type": "Background", "value": "Deep Ocean"},
                     {"trait_type": "Hat", "value": "Crown"}],
      "properties": {"files": [{"uri": ")" +
                                    file + R"(", "type": ")" + type + R"("}],
                     "category": "image",
                     "creators": [{"address": ")" +
                                    kAlice + R"(", "share": 100}]}})"));
  }
  // The collection's own document takes its name from the artwork prefix, "art" here, and has a
  // fixed picture name instead of an index.
  const Json collection = Json::parse(DumpDocument(MetaplexCollectionDocument(config)));
  EXPECT_EQ(collection.at("name"), "art");
  EXPECT_EQ(collection.at("image"), "collection.png");
  EXPECT_EQ(collection.at("properties").at("files"),
            Json::parse(R"([{"uri": "collection.png", "type": "image/png"}])"));
  EXPECT_EQ(collection.at("properties").at("category"), "image");
}

TEST(DumpDocument, BadBytesBecomeReplacementCharacters) {
  ExportJson document;
  // The byte 0xFF cannot occur in UTF-8, and by default nlohmann::json throws when it dumps such a
  // string. One bad name must not stop the dump.
  document["name"] = std::string("a\xFFz");
  // U+FFFD is EF BF BD in UTF-8. The exact text also pins the two-space indent and the final
  // newline.
  EXPECT_EQ(DumpDocument(document), "{\n  \"name\": \"a\xEF\xBF\xBDz\"\n}\n");
}

// The order must be the same wherever the program is built: std::mt19937_64 is defined
// by the standard to the bit, and the draw and the shuffle are our own, so these orders
// are pinned. Every order is a permutation of the editions.
TEST(ShuffledNumbers, PinnedOrdersAndPermutations) {
  const std::vector<uint64_t> ten = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // A change to the draw or the shuffle breaks this line, and it would also give existing seeds a
  // different order.
  EXPECT_EQ(ShuffledNumbers(ten, 7), (std::vector<uint64_t>{1, 8, 5, 10, 4, 2, 3, 9, 7, 6}));
  EXPECT_EQ(ShuffledNumbers(ten, 7), ShuffledNumbers(ten, 7));
  EXPECT_NE(ShuffledNumbers(ten, 7), ShuffledNumbers(ten, 8));
  EXPECT_EQ(ShuffledNumbers({}, 1), std::vector<uint64_t>{});
  EXPECT_EQ(ShuffledNumbers({4}, 1), std::vector<uint64_t>{4});
  std::vector<uint64_t> many(1000);
  for (uint64_t i = 0; i < many.size(); ++i) many[i] = i + 1;
  std::vector<uint64_t> drawn = ShuffledNumbers(many, 123);
  EXPECT_NE(drawn, many);
  // Sorting the drawn numbers gives back the input, which proves that none was lost or repeated.
  std::sort(drawn.begin(), drawn.end());
  EXPECT_EQ(drawn, many);
}

// The draw stays below its bound, takes every value, and redraws the few outputs that
// would favour the low values: with a bound just above 2^63 half the outputs are redrawn.
TEST(UniformBelow, BoundsAndRejection) {
  std::mt19937_64 generator(1);
  // Zero is the one value below a bound of 1.
  for (int i = 0; i < 100; ++i) EXPECT_EQ(UniformBelow(generator, 1), 0u);
  std::vector<int> seen(3);
  // The at() call throws on a value of 3 or more, so this checks the bound as well as counting.
  for (int i = 0; i < 300; ++i) ++seen.at(UniformBelow(generator, 3));
  // About 100 draws of each value are expected. The seed is fixed, so the counts are the same on
  // each run and the margin down to 50 cannot fail by chance.
  for (int count : seen) EXPECT_GT(count, 50);
  const uint64_t huge = (uint64_t{1} << 63) + 1;
  // Two generators with the same seed: one runs the rule written out below, the other feeds
  // UniformBelow. They stay in step only if both redraw equally often.
  std::mt19937_64 reference(9);
  std::mt19937_64 drawn(9);
  for (int i = 0; i < 20; ++i) {
    const uint64_t value = UniformBelow(drawn, huge);
    // (0 - huge) % huge is 2^64 mod huge in unsigned arithmetic, here 2^63 - 1. Outputs below it
    // are redrawn, which leaves 2^63 + 1 outputs, exactly huge of them, so each remainder comes
    // from one output.
    uint64_t expected = reference();
    while (expected < (0 - huge) % huge) expected = reference();
    EXPECT_EQ(value, expected % huge);
  }
}

// Renumbering gives each token its drawn number, renames it by the pattern, and orders
// the tokens by number; the edition of the run is kept beside it.
TEST(RenumberTokens, NumbersNamesAndOrder) {
  std::vector<Token> tokens(3);
  for (uint64_t i = 0; i < 3; ++i) {
    tokens[i].edition = tokens[i].run_edition = i + 1;
    tokens[i].name = "doc-" + std::to_string(i + 1);
  }
  // The numbers go by position: run editions 1, 2 and 3 become 3, 1 and 2. Sorted by the new
  // number, the run editions read 2, 3, 1, which the checks below rely on.
  RenumberTokens(tokens, {3, 1, 2}, "#{n}");
  ASSERT_EQ(tokens.size(), 3u);
  EXPECT_EQ(tokens[0].edition, 1u);
  EXPECT_EQ(tokens[0].run_edition, 2u);
  EXPECT_EQ(tokens[0].name, "#1");
  EXPECT_EQ(tokens[2].run_edition, 1u);
  std::vector<Token> kept = tokens;
  // An empty pattern leaves the names alone, so the "#1" from the first renumbering is still
  // there.
  RenumberTokens(kept, {1, 2, 3}, "");
  EXPECT_EQ(kept[0].name, "#1");
}

}  // namespace
}  // namespace tessellor
