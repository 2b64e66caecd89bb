// The configuration reader: the JSON reading rules on DecodeConfig.
#include "workspace/config.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "support/console.hpp"
#include "support/workspace.hpp"

namespace tessellor {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Decodes a document that must be accepted. A fault is recorded but does not end the test, as a
// function returning a value cannot use ASSERT; the caller then goes on with a default record,
// since a failed decode leaves its target untouched.
Config Decode(std::string_view json) {
  Config config;
  std::string fault = DecodeConfig(json, config).message();
  EXPECT_EQ(fault, "") << "for " << json;
  return config;
}

// Gives the fault text for a document that should be refused. An accepted one gives an empty
// string, which fails a HasSubstr check for a non-empty text.
std::string Fault(std::string_view json) {
  Config config;
  return DecodeConfig(json, config).message();
}

TEST(DecodeConfig, EmptyObjectAndNullLeaveEveryDefault) {
  // A top-level null counts as an empty object, and JSON white space around it is allowed. Other
  // non-object values are faults, see RefusesWrongKindsWithTheKeyPath.
  for (std::string_view json : {"{}", "null", " \n\t null \r\n", "{ }"}) {
    Config config = Decode(json);
    EXPECT_EQ(config.LayersDirectory, "");
    EXPECT_EQ(config.Delimitter, "");
    EXPECT_FALSE(config.Gif.Export);
    EXPECT_EQ(config.Artwork.CompressionLevel, 0);
    EXPECT_TRUE(config.Layers.empty());
    EXPECT_FALSE(config.Metadata.Export);
    // No value at all is different from an empty list here;
    // NullLeavesFieldsAsTheyStandAndEmptiesLists checks both sides of that.
    EXPECT_FALSE(config.Metadata.Solana.Creators.has_value());
  }
}

TEST(DecodeConfig, FillsEveryField) {
  Config c = Decode(R"({
    "layers_directory": "./l", "output_directory": "./o", "delimitter": "__",
    "gif": {"export": true, "repeat": -1, "delay": 20},
    "artwork": {"prefix": "art", "width": 1000.5, "height": 800, "compression_level": 3,
                "background": "#fff"},
    "layers": [{"name": "Back", "opacity": 0.7, "by_pass_dna": true}, {"name": "eyes"}],
    "Metadata": {"export": true, "network": "sol", "description": "d", "base_url": "b",
                 "background_color": "c", "youtube_url": "y",
                 "solana": {"symbol": "S", "seller_fee_basis_points": 500,
                            "external_url": "e",
                            "creators": [{"address": "A", "share": 100}]}}
  })");
  EXPECT_EQ(c.LayersDirectory, "./l");
  EXPECT_EQ(c.OutputDirectory, "./o");
  EXPECT_EQ(c.Delimitter, "__");
  EXPECT_TRUE(c.Gif.Export);
  EXPECT_EQ(c.Gif.Repeat, -1);
  EXPECT_EQ(c.Gif.Delay, 20u);
  EXPECT_EQ(c.Artwork.Prefix, "art");
  EXPECT_EQ(c.Artwork.Width, 1000.5);
  EXPECT_EQ(c.Artwork.Height, 800.0);
  EXPECT_EQ(c.Artwork.CompressionLevel, 3);
  EXPECT_EQ(c.Artwork.Background, "#fff");
  ASSERT_EQ(c.Layers.size(), 2u);
  EXPECT_EQ(c.Layers[0].Name, "Back");
  // Compared exactly: the decoder must round the text 0.7 to the nearest float, as the compiler
  // does for the literal 0.7f. A double 0.7 in the field would not compare equal to it.
  EXPECT_EQ(c.Layers[0].Opacity, 0.7f);
  EXPECT_TRUE(c.Layers[0].ByPassDNA);
  EXPECT_EQ(c.Layers[1].Name, "eyes");
  EXPECT_EQ(c.Layers[1].Opacity, 0.0f);  // absent opacity draws fully transparent
  EXPECT_FALSE(c.Layers[1].ByPassDNA);
  EXPECT_TRUE(c.Metadata.Export);
  EXPECT_EQ(c.Metadata.Network, "sol");
  EXPECT_EQ(c.Metadata.Description, "d");
  EXPECT_EQ(c.Metadata.BaseUrl, "b");
  EXPECT_EQ(c.Metadata.BackgroundColor, "c");
  EXPECT_EQ(c.Metadata.YoutubeUrl, "y");
  EXPECT_EQ(c.Metadata.Solana.Symbol, "S");
  EXPECT_EQ(c.Metadata.Solana.SellerFeeBasisPoints, 500u);
  EXPECT_EQ(c.Metadata.Solana.ExternalUrl, "e");
  ASSERT_TRUE(c.Metadata.Solana.Creators.has_value());
  ASSERT_EQ(c.Metadata.Solana.Creators->size(), 1u);
  EXPECT_EQ((*c.Metadata.Solana.Creators)[0].Address, "A");
  EXPECT_EQ((*c.Metadata.Solana.Creators)[0].Share, 100u);
}

TEST(DecodeConfig, MatchesKeysWithoutRegardToCase) {
  EXPECT_EQ(Decode(R"({"Layers_Directory": "x"})").LayersDirectory, "x");
  EXPECT_TRUE(Decode(R"({"metadata": {"export": true}})").Metadata.Export);
  EXPECT_TRUE(Decode(R"({"Metadata": {"export": true}})").Metadata.Export);
  EXPECT_TRUE(Decode(R"({"METADATA": {"EXPORT": true}})").Metadata.Export);
  // Simple case folding per code point: the long s folds to s ...
  EXPECT_EQ(Decode("{\"Metadata\":{\"solana\":{\"\xC5\xBFymbol\":\"S\"}}}").Metadata.Solana.Symbol,
            "S");
  // ... while the Turkish dotted capital I is no I.
  EXPECT_EQ(Decode("{\"artwork\":{\"pref\xC4\xB0x\":\"p\"}}").Artwork.Prefix, "");
  // "Sol" is read as written; only the metadata writer compares it.
  EXPECT_EQ(Decode(R"({"metadata": {"network": "Sol"}})").Metadata.Network, "Sol");
}

TEST(DecodeConfig, AppliesRepeatedKeysInDocumentOrder) {
  EXPECT_EQ(Decode(R"({"delimitter": "a", "delimitter": "b"})").Delimitter, "b");
  EXPECT_EQ(Decode(R"({"delimitter": "a", "DELIMITTER": "b"})").Delimitter, "b");
  EXPECT_EQ(Decode(R"({"DELIMITTER": "a", "delimitter": "b"})").Delimitter, "b");
  // A later list replaces the earlier one.
  Config lists = Decode(R"({"layers": [{"name": "a"}, {"name": "b"}], "layers": [{"name": "c"}]})");
  // One layer, not three or two: the second list neither appends to the first nor merges with it
  // entry by entry. Its layer also starts from defaults, so the opacity is 0.
  ASSERT_EQ(lists.Layers.size(), 1u);
  EXPECT_EQ(lists.Layers[0].Name, "c");
  EXPECT_EQ(lists.Layers[0].Opacity, 0.0f);
  // A record named twice merges, like a second assignment.
  Config merged = Decode(R"({"gif": {"export": true, "delay": 1}, "gif": {"delay": 5}})");
  // The second "gif" has no "export", so the true from the first one survives, while "delay" goes
  // from 1 to 5. Starting the record afresh for the repeated key would lose the export flag.
  EXPECT_TRUE(merged.Gif.Export);
  EXPECT_EQ(merged.Gif.Delay, 5u);
}

TEST(DecodeConfig, NullLeavesFieldsAsTheyStandAndEmptiesLists) {
  Config c = Decode(R"({"delimitter": null, "gif": null, "artwork": {"width": null},
                        "layers": [{"name": "x"}], "layers": null,
                        "Metadata": {"solana": {"creators": null}}})");
  EXPECT_EQ(c.Delimitter, "");
  EXPECT_FALSE(c.Gif.Export);
  EXPECT_EQ(c.Artwork.Width, 0.0);
  // The null comes after a list with one layer, so the result is empty because null clears the
  // list, not because nothing was read.
  EXPECT_TRUE(c.Layers.empty());
  EXPECT_FALSE(c.Metadata.Solana.Creators.has_value());

  EXPECT_EQ(Decode(R"({"layers": []})").Layers.size(), 0u);
  // A null entry still takes a place in the list: it gives one layer with default values, in line
  // with null leaving a record's fields as they stand.
  EXPECT_EQ(Decode(R"({"layers": [null]})").Layers.size(), 1u);
  // Absent or null creators are no list at all; an empty JSON list is an empty list.
  EXPECT_FALSE(Decode(R"({"Metadata": {"solana": {}}})").Metadata.Solana.Creators.has_value());
  auto empty = Decode(R"({"Metadata": {"solana": {"creators": []}}})").Metadata.Solana.Creators;
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  // The repeated key goes from a list with one creator back to no list, so null has to reset the
  // optional and not merely empty the vector in it.
  auto reset = Decode(R"({"Metadata": {"solana": {"creators": [{}], "creators": null}}})");
  EXPECT_FALSE(reset.Metadata.Solana.Creators.has_value());
}

TEST(DecodeConfig, SkipsUnknownKeysWhateverTheirValues) {
  // A list nested 100000 levels deep. A reader that calls itself for each level would need as many
  // stack frames and could overflow the stack, so skipping a value must not depend on its depth.
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  Config c = Decode(R"({"comment": "x", "nested": {"a": [1, {"b": null}], "delimitter": 5},
                        "huge": 1e400, "long": 123456789012345678901234567890,
                        "bad": "\ud800", "deep": )" +
                    deep + R"(, "layers": [{"name": "a", "extra": {"x": [true]}}],
                        "delimitter": "-"})");
  // The key stands after the skipped values, so reading has to resume at the right place behind
  // them. The value is "-" and not the 5 from the nested record.
  EXPECT_EQ(c.Delimitter, "-");
  ASSERT_EQ(c.Layers.size(), 1u);
  EXPECT_EQ(c.Layers[0].Name, "a");
}

TEST(DecodeConfig, ReadsOneOfOnesApartFromTheOtherKeys) {
  EXPECT_FALSE(Decode("{}").OneOfOnes);
  EXPECT_FALSE(Decode(R"({"one_of_ones": null})").OneOfOnes);
  Config random = Decode(R"({"One_Of_Ones": {"directory": "./ooo"}, "delimitter": "-"})");
  ASSERT_TRUE(random.OneOfOnes);
  EXPECT_EQ(random.OneOfOnes->Directory, "./ooo");
  // An empty list of editions stands for a random choice. Leaving the key out and writing "random"
  // both lead here, whereas an explicit empty list is refused below, so the two cannot be
  // confused.
  EXPECT_TRUE(random.OneOfOnes->Editions.empty());
  EXPECT_EQ(random.Delimitter, "-");
  // The later of two keys wins, as for every key; a deep value elsewhere is no trouble.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // The deep value lies between the two keys, so the second one is found only if it is passed over
  // properly. "EDITIONS" shows that case is ignored inside this record too.
  Config listed = Decode(R"({"one_of_ones": {"directory": "a"}, "deep": )" + deep +
                         R"(, "one_of_ones": {"directory": "b", "EDITIONS": [3, 1]}})");
  ASSERT_TRUE(listed.OneOfOnes);
  EXPECT_EQ(listed.OneOfOnes->Directory, "b");
  // The editions stay in the order written, 3 before 1; they are not sorted.
  EXPECT_EQ(listed.OneOfOnes->Editions, (std::vector<uint64_t>{3, 1}));
  EXPECT_TRUE(Decode(R"({"one_of_ones": {"directory": "a", "editions": "random"}})")
                  .OneOfOnes->Editions.empty());

  struct Case {
    const char* json;
    const char* fault;
  };
  // Editions are stored as uint64_t but accepted only within the signed range: 9223372036854775808
  // is 2^63, one more than INT64_MAX, and is refused. Negative and fractional numbers are refused
  // as well, and an entry's index in the key path counts from 0.
  for (const Case& c : std::vector<Case>{
           {R"({"one_of_ones": []})", "\"one_of_ones\": expected an object, found a list"},
           {R"({"one_of_ones": {}})", "no \"directory\" naming the folder"},
           {R"({"one_of_ones": {"directory": 3}})", "\"one_of_ones.directory\": expected a text"},
           {R"({"one_of_ones": {"directory": ""}})", "the folder of the one-of-ones is empty"},
           {R"({"one_of_ones": {"directory": "a", "editions": "all"}})",
            "expected \"random\" or a list of editions, found a text"},
           {R"({"one_of_ones": {"directory": "a", "editions": []}})", "the list is empty"},
           {R"({"one_of_ones": {"directory": "a", "editions": [1, -2]}})",
            "\"one_of_ones.editions[1]\": expected an edition"},
           {R"({"one_of_ones": {"directory": "a", "editions": [1.5]}})", "found 1.5"},
           {R"({"one_of_ones": {"directory": "a", "editions": [9223372036854775808]}})",
            "found 9223372036854775808"},
       }) {
    EXPECT_THAT(Fault(c.json), HasSubstr(c.fault)) << c.json;
  }
  // Keys the record does not take are noted like every unknown key, for the check.
  Config config;
  // With a third argument the decoder also collects the keys it does not know. These are notes,
  // not faults: the decode below succeeds, and a misspelt "edition" shows up just in this list,
  // together with the record it stood in.
  ConfigKeys keys;
  ASSERT_TRUE(
      DecodeConfig(R"({"one_of_ones": {"directory": "a", "edition": [1]}})", config, &keys).ok());
  ASSERT_EQ(keys.unknown.size(), 1u);
  EXPECT_EQ(keys.unknown[0].record, "one_of_ones");
  EXPECT_EQ(keys.unknown[0].key, "edition");
}

// The exports' shaping: omit_values defaults to ["none"] and [] or null keeps every value;
// attributes are read apart, numbers kept as written numbers, display types checked.
TEST(DecodeConfig, ReadsTheExportsShaping) {
  // The default is a filled list, so an absent key and null differ here: absent keeps "none", null
  // empties the list.
  EXPECT_EQ(Decode("{}").Metadata.OmitValues, (std::vector<std::string>{"none"}));
  EXPECT_TRUE(Decode(R"({"Metadata": {"omit_values": []}})").Metadata.OmitValues.empty());
  EXPECT_TRUE(Decode(R"({"Metadata": {"omit_values": null}})").Metadata.OmitValues.empty());
  // The words keep the case they were written in; "None" is not lower-cased while reading.
  EXPECT_EQ(Decode(R"({"Metadata": {"omit_values": ["None", "empty"]}})").Metadata.OmitValues,
            (std::vector<std::string>{"None", "empty"}));
  EXPECT_EQ(Decode(R"({"Metadata": {"external_url": "https://a.b"}})").Metadata.ExternalUrl,
            "https://a.b");

  // Mixes a text, a whole number with a maximum, a fraction and a large number, and spells one key
  // in capitals, so a single document covers the accepted shapes of an attribute.
  const Config shaped = Decode(R"({"Metadata": {"attributes": [
      {"trait_type": "Artist", "value": "Ada"},
      {"display_type": "number", "trait_type": "Generation", "value": 2, "max_value": 10},
      {"DISPLAY_TYPE": "boost_percentage", "trait_type": "Luck", "value": 12.5},
      {"display_type": "date", "trait_type": "Born", "value": 1700000000}]}})");
  const std::vector<FixedAttribute>& a = shaped.Metadata.Attributes;
  ASSERT_EQ(a.size(), 4u);
  EXPECT_EQ(a[0].TraitType, "Artist");
  // The value is kept as JSON text, quotes included, so a text "2" would be stored as "\"2\"" and
  // stays distinct from the number 2 checked below. Keeping the digits as written also avoids a
  // detour through floating point, so 12.5 stays "12.5".
  EXPECT_EQ(a[0].Value, "\"Ada\"");
  EXPECT_EQ(a[0].DisplayType, "");
  EXPECT_EQ(a[1].Value, "2");
  EXPECT_EQ(a[1].MaxValue, "10");
  EXPECT_EQ(a[2].DisplayType, "boost_percentage");
  EXPECT_EQ(a[2].Value, "12.5");
  EXPECT_EQ(a[3].Value, "1700000000");
  // Metadata.attributes is a known key: no unknown-key note for it.
  Config config;
  ConfigKeys keys;
  // Also shows that "omit_values" takes a single text in place of a list. Neither key may appear
  // among the unknown ones.
  ASSERT_TRUE(
      DecodeConfig(R"({"Metadata": {"attributes": [], "omit_values": "none"}})", config, &keys)
          .ok());
  EXPECT_TRUE(keys.unknown.empty());

  struct Case {
    const char* json;
    const char* fault;
  };
  // The value's kind depends on the display type: "5" as a text is accepted in a plain attribute
  // but refused next to "number". "max_value" has to be a number even when there is no display
  // type.
  for (const Case& c : std::vector<Case>{
           {R"({"Metadata": {"attributes": {}}})",
            "\"Metadata.attributes\": expected a list, found an object"},
           {R"({"Metadata": {"attributes": [3]}})",
            "\"Metadata.attributes[0]\": expected an object"},
           {R"({"Metadata": {"attributes": [{"value": 1}]}})", "no \"trait_type\""},
           {R"({"Metadata": {"attributes": [{"trait_type": "a"}]}})", "no \"value\""},
           {R"({"Metadata": {"attributes": [{"trait_type": "a", "value": [1]}]}})",
            "\"Metadata.attributes[0].value\": expected a text or a number, found a list"},
           {R"({"Metadata": {"attributes": [{"trait_type": "a", "value": "5",
                "display_type": "number"}]}})",
            "\"Metadata.attributes[0].value\": expected a number, found a text"},
           {R"({"Metadata": {"attributes": [{"trait_type": "a", "value": 5,
                "display_type": "percent"}]}})",
            "\"percent\" is none of"},
           {R"({"Metadata": {"attributes": [{"trait_type": "a", "value": 5, "max_value": "9"}]}})",
            "\"Metadata.attributes[0].max_value\": expected a number"},
       }) {
    EXPECT_THAT(Fault(c.json), HasSubstr(c.fault)) << c.json;
  }
}

TEST(DecodeConfig, AcceptsNumbersAtTheEdgesOfTheirRanges) {
  // The integers are the extremes of their fields' types. They have to be read as integers: a
  // double has 53 bits of precision and would turn 18446744073709551615 into 2^64, which no longer
  // fits.
  Config c = Decode(R"({"gif": {"repeat": -9223372036854775808, "delay": 18446744073709551615},
                        "artwork": {"compression_level": 255, "width": 1e308, "height": -0.5},
                        "layers": [{"opacity": 3.4028235e38}, {"opacity": 1e-50},
                                   {"opacity": -2}, {"opacity": 70}],
                        "Metadata": {"solana": {"seller_fee_basis_points": 4294967295,
                                                "creators": [{"share": 0}]}}})");
  EXPECT_EQ(c.Gif.Repeat, INT64_MIN);
  EXPECT_EQ(c.Gif.Delay, UINT64_MAX);
  EXPECT_EQ(c.Artwork.CompressionLevel, 255);
  EXPECT_EQ(c.Artwork.Width, 1e308);
  EXPECT_EQ(c.Artwork.Height, -0.5);
  EXPECT_EQ(c.Layers[0].Opacity, 3.4028235e38f);
  // A number too small for a float becomes zero and is no fault; only one too large is refused.
  EXPECT_EQ(c.Layers[1].Opacity, 0.0f);
  // The decoder limits an opacity to what a float can hold, not to 0 to 1, so -2 and 70 pass
  // through unchanged.
  EXPECT_EQ(c.Layers[2].Opacity, -2.0f);
  EXPECT_EQ(c.Layers[3].Opacity, 70.0f);
  EXPECT_EQ(c.Metadata.Solana.SellerFeeBasisPoints, UINT32_MAX);
  EXPECT_EQ(Decode(R"({"gif": {"repeat": 9223372036854775807}})").Gif.Repeat, INT64_MAX);
}

// An opacity is rounded once, from its text, to 32 bits. Halfway points between two
// floats (1 + 2^-24 between 1 and the float above it; half the smallest float; halfway
// between the largest float and 2^128) show a second rounding through a double.
TEST(DecodeConfig, OpacityIsRoundedOnceToThirtyTwoBits) {
  // The next float after 1 is 1 + 2^-23, so the halfway point used below is 1 + 2^-24, or
  // 1.000000059604644775390625.
  const float above_one = std::nextafter(1.0f, 2.0f);
  struct Case {
    std::string text;
    float value;
  };
  // In the first row the text is just above the halfway point. A double would drop the final 1 and
  // land exactly on that point, and the second rounding would then take the tie to the even 1.0
  // instead of above_one. The fourth row hides the same tiny excess behind a long run of zeros and
  // an exponent. The two values near 7.0e-46 lie on either side of half the smallest float, so one
  // gives zero and the other that float.
  for (const Case& c : std::vector<Case>{
           {"1.00000005960464477539062500001", above_one},
           {"1.00000005960464477539062500000", 1.0f},  // a tie goes to the even one
           {"1.00000005960464477539062499999", 1.0f},
           {"1.000000059604644775390625000000000000000000000000001e0", above_one},
           {"7.0064923216240853546186479164495806564013e-46", 0.0f},
           {"7.0064923216240853546186479164495806564014e-46", std::nextafter(0.0f, 1.0f)},
           {"1e-400", 0.0f},
           {"3.40282356779733661637539395458142568447e38", 3.4028234663852886e38f},
       }) {
    Config config = Decode(R"({"layers": [{"opacity": )" + c.text + "}]}");
    ASSERT_EQ(config.Layers.size(), 1u);
    EXPECT_EQ(config.Layers[0].Opacity, c.value) << c.text;
  }
  // The sign survives the rounding to zero. It needs signbit, because -0.0f and 0.0f compare
  // equal.
  EXPECT_TRUE(std::signbit(Decode(R"({"layers": [{"opacity": -1e-50}]})").Layers[0].Opacity));
  // Ends in 448 where the last row of the table ends in 447. This one is the exact midpoint
  // between the largest float and 2^128 and would round up to infinity, so it is refused; the one
  // just below still rounds down to the largest float.
  EXPECT_THAT(Fault(R"({"layers": [{"opacity": 3.40282356779733661637539395458142568448e38}]})"),
              HasSubstr("is out of range (beyond a 32-bit floating-point number)"));
}

TEST(DecodeConfig, DecodesTextAndReplacesBytesThatAreNotUtf8) {
  struct Case {
    std::string json_text;  // the value of "prefix" as written in the file
    std::string expected;
  };
  // U+FFFD, the replacement character, as its three UTF-8 bytes.
  const std::string fffd = "\xEF\xBF\xBD";
  for (const Case& c : std::vector<Case>{
           {R"(a\"b\\c\/d\n\u00e9)", "a\"b\\c/d\n\xC3\xA9"},
           {R"(\ud83d\ude00)", "\xF0\x9F\x98\x80"},
           {R"(\ud800x)", fffd + "x"},                    // lone high surrogate
           {R"(\udc00\ud800\u0041)", fffd + fffd + "A"},  // lone low, then high
           {"a\xFF"
            "b",
            "a" + fffd + "b"},                               // one bad byte
           {"\xE2\x82", fffd + fffd},                        // cut-off sequence
           {"\xC0\xAF", fffd + fffd},                        // overlong form
           {"\xED\xA0\x80", fffd + fffd + fffd},             // encoded surrogate
           {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // beyond U+10FFFF
           {"\xE2\x9C\x85 ok", "\xE2\x9C\x85 ok"},
       }) {
    Config config = Decode("{\"artwork\": {\"prefix\": \"" + c.json_text + "\"}}");
    EXPECT_EQ(config.Artwork.Prefix, c.expected) << c.json_text;
  }
}

TEST(DecodeConfig, RefusesWhatIsNotStrictJson) {
  struct Case {
    std::string json;
    std::string fault;  // a part of the fault text
  };
  // Lines and columns count from 1, so in "{} x" the stray x is at column 4. An empty document and
  // a byte-order mark have messages of their own, while a lone space is an ordinary syntax error.
  // In the last row the x is the 18th byte; counting two three-byte replacement characters instead
  // of the raw bytes would give 22.
  for (const Case& c : std::vector<Case>{
           {"", "empty"},
           {"\xEF\xBB\xBF{}", "byte-order mark"},
           {"{} x", "line 1, column 4: syntax error"},
           {"{\"a\": 1,}", "line 1, column 9"},
           {"// note\n{}", "line 1, column"},
           {"{\n  'a': 1}", "line 2, column 3"},
           {"{", "unexpected end of input"},
           {"{\"delimitter\": \"a\tb\"}", "syntax error"},
           {"{\xFF}", "syntax error"},
           {"{\"a\": 01}", "syntax error"},
           {"{\"a\": NaN}", "syntax error"},
           {" ", "syntax error"},
           // The position counts the file's own bytes, not the replacement characters.
           {"{\"prefix\": \"\xFF\xFF\"} x", "line 1, column 18"},
       }) {
    EXPECT_THAT(Fault(c.json), HasSubstr(c.fault)) << c.json;
  }
}

TEST(DecodeConfig, RefusesWrongKindsWithTheKeyPath) {
  struct Case {
    std::string json;
    std::string fault;
  };
  // The path names fields in the decoder's own spelling: the document says "metadata", the fault
  // says "Metadata". List positions count from 0, so the second layer is "layers[1]". No kind is
  // converted into another: "1000" is no number and 1 is no boolean.
  for (const Case& c : std::vector<Case>{
           {"[]", "top level: expected an object, found a list"},
           {"\"x\"", "top level: expected an object, found a text"},
           {"1", "top level: expected an object, found a number"},
           {"true", "top level: expected an object, found a boolean"},
           {R"({"artwork": {"width": "1000"}})",
            R"("artwork.width": expected a number, found a text)"},
           {R"({"artwork": {"prefix": 5}})",
            R"("artwork.prefix": expected a text, found a number)"},
           {R"({"gif": {"export": "true"}})", R"("gif.export": expected a boolean, found a text)"},
           {R"({"gif": {"export": 1}})", R"("gif.export": expected a boolean, found a number)"},
           {R"({"gif": {"delay": true}})", R"("gif.delay": expected an integer, found a boolean)"},
           {R"({"gif": []})", R"("gif": expected an object, found a list)"},
           {R"({"layers": {}})", R"("layers": expected a list, found an object)"},
           {R"({"layers": [{}, 1]})", R"("layers[1]": expected an object, found a number)"},
           {R"({"layers": [{}, {"opacity": "1"}]})",
            R"("layers[1].opacity": expected a number, found a text)"},
           {R"({"metadata": {"solana": {"creators": [{"share": "5"}]}}})",
            R"("Metadata.solana.creators[0].share": expected an integer, found a text)"},
           {R"({"Metadata": {"solana": {"creators": {}}}})",
            R"("Metadata.solana.creators": expected a list, found an object)"},
       }) {
    EXPECT_THAT(Fault(c.json), HasSubstr(c.fault)) << c.json;
  }
}

TEST(DecodeConfig, RefusesNumbersOutsideTheirFieldsRange) {
  struct Case {
    std::string json;
    std::string fault;
  };
  // An integer field goes by how the number is written: 2.0 and 2e0 are refused although their
  // value is whole. The fault repeats the number as it stands in the document, even where it does
  // not fit a machine type. The kind is checked before the range, so 1e400 for a text field is
  // reported as a number and not as out of range.
  for (const Case& c : std::vector<Case>{
           {R"({"artwork": {"compression_level": 256}})", "256 is out of range (0 to 255)"},
           {R"({"artwork": {"compression_level": -1}})", "-1 is out of range"},
           {R"({"artwork": {"compression_level": 2.0}})", "expected an integer, found 2.0"},
           {R"({"artwork": {"compression_level": 2e0}})", "expected an integer, found 2e0"},
           {R"({"gif": {"delay": -1}})", "\"gif.delay\": -1 is out of range"},
           {R"({"gif": {"delay": 18446744073709551616}})", "18446744073709551616 is out of range"},
           {R"({"gif": {"repeat": 9223372036854775808}})", "9223372036854775808 is out of range"},
           {R"({"gif": {"repeat": -9223372036854775809}})", "-9223372036854775809 is out of range"},
           {R"({"gif": {"repeat": 1.5}})", "expected an integer, found 1.5"},
           {R"({"Metadata": {"solana": {"seller_fee_basis_points": 4294967296}}})",
            "4294967296 is out of range (0 to 4294967295)"},
           {R"({"Metadata": {"solana": {"creators": [{"share": -5}]}}})", "-5 is out of range"},
           {R"({"layers": [{"opacity": 1e39}]})", "\"layers[0].opacity\": 1e39 is out of range"},
           {R"({"layers": [{"opacity": -3.5e38}]})", "-3.5e38 is out of range"},
           {R"({"artwork": {"width": 1e400}})", "\"artwork.width\": 1e400 is out of range"},
           {R"({"artwork": {"height": -1e400}})", "-1e400 is out of range"},
           {R"({"artwork": {"prefix": 1e400}})", "expected a text, found a number"},
       }) {
    EXPECT_THAT(Fault(c.json), HasSubstr(c.fault)) << c.json;
  }
}

// Quotas: layer names and element names are keys, counts are unsigned integers; null
// empties them.
TEST(DecodeConfig, ReadsQuotasByLayerAndElement) {
  const Config config = Decode(
      R"({"QUOTAS": {"Hat": {"crown": 5, "cap": 0}, "suit": {"space": 18446744073709551615}}})");
  // Layers and elements stay in document order, which the index checks below rely on, and the
  // names keep their case: "Hat" is not lower-cased here.
  ASSERT_EQ(config.Quotas.size(), 2u);
  EXPECT_EQ(config.Quotas[0].Layer, "Hat");
  ASSERT_EQ(config.Quotas[0].Counts.size(), 2u);
  EXPECT_EQ(config.Quotas[0].Counts[0].Element, "crown");
  EXPECT_EQ(config.Quotas[0].Counts[0].Count, 5u);
  // A quota of 0 is a value of its own and stays in the list; it is not dropped as if no quota had
  // been given.
  EXPECT_EQ(config.Quotas[0].Counts[1].Count, 0u);
  EXPECT_EQ(config.Quotas[1].Counts[0].Count, UINT64_MAX);
  EXPECT_TRUE(Decode(R"({"quotas": {"hat": {"crown": 5}}, "quotas": null})").Quotas.empty());
  // In the fault's key path the layer and element names from the document stand where other
  // records have field names, as in "quotas.hat.crown".
  for (const auto& [json, fault] : std::vector<std::pair<std::string, std::string>>{
           {R"({"quotas": []})", "\"quotas\": expected an object, found a list"},
           {R"({"quotas": {"hat": 3}})", "\"quotas.hat\": expected an object, found a number"},
           {R"({"quotas": {"hat": {"crown": -1}}})", "\"quotas.hat.crown\": -1 is out of range"},
           {R"({"quotas": {"hat": {"crown": 1.5}}})", "expected an integer, found 1.5"},
           {R"({"quotas": {"hat": {"crown": "5"}}})", "expected an integer, found a text"},
       }) {
    EXPECT_THAT(Fault(json), HasSubstr(fault)) << json;
  }
}

TEST(DecodeConfig, LeavesTheRecordUntouchedOnAFault) {
  Config config;
  config.Delimitter = "keep";
  // The fault sits in the last key, after "delimitter" and "layers" have been read. For the record
  // to keep "keep" and no layers, the decoder cannot write into the caller's record before the
  // whole document has passed.
  EXPECT_NE(DecodeConfig(R"({"delimitter": "x", "layers": [{}], "gif": 1})", config).message(), "");
  EXPECT_EQ(config.Delimitter, "keep");
  EXPECT_TRUE(config.Layers.empty());
}

// `count` entries made by `entry(i)`, separated by commas.
std::string Entries(size_t count, const std::function<std::string(size_t)>& entry) {
  // The index goes to `entry` so that entries of a JSON object can have keys of their own, such as
  // "l0" and "l1". A count of 0 gives an empty text.
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    // Puts the comma before every entry but the first, because a trailing comma would be a syntax
    // error in strict JSON and spoil the document at the limit.
    if (i > 0) text += ',';
    text += entry(i);
  }
  return text;
}

// Every list, and the layer names of a rule's side, is read up to its limit and refused at
// the first entry past it, naming the key and the limit. The reading stops there: the
// syntax error after that entry is never reached.
TEST(DecodeConfig, RefusesListsLongerThanTheyTake) {
  // Makes an entry function that ignores its index. The inner lambda captures the text by value,
  // since the parameter is gone once the outer call has returned.
  const auto fixed = [](std::string entry) { return [entry](size_t) { return entry; }; };
  struct Case {
    std::string path;
    std::string before;  // the document up to the list's first entry
    std::function<std::string(size_t)> entry;
    std::string after;  // what closes the document
    std::function<size_t(const Config&)> read;
    size_t limit;
  };
  // Rows for JSON lists can repeat one entry, while rows for JSON objects number their keys to
  // make the entries distinct. Each `read` counts the entries of the very list its row fills, so
  // the accepted document has to yield exactly the limit.
  const Case cases[] = {
      {"layers", R"({"layers":[)", fixed(R"({"name":"a","opacity":1})"), "]}",
       [](const Config& c) { return c.Layers.size(); }, kMaxConfigLayers},
      {"layers", R"({"layers":[)", fixed("null"), "]}",  // null entries are entries too
       [](const Config& c) { return c.Layers.size(); }, kMaxConfigLayers},
      {"rules", R"({"rules":[)", fixed(R"({"never":{"hat":"crown"}})"), "]}",
       [](const Config& c) { return c.Rules.size(); }, kMaxConfigRules},
      {"rules[0].if", R"({"rules":[{"never":{"a":"b"},"if":{)",
       [](size_t i) { return "\"l" + std::to_string(i) + "\":\"x\""; }, "}}]}",
       [](const Config& c) { return c.Rules.at(0).If.size(); }, kMaxRuleConditions},
      {"rules[0].always.hat", R"({"rules":[{"always":{"hat":[)", fixed(R"("crown")"), "]}}]}",
       [](const Config& c) { return c.Rules.at(0).Always.at(0).Values.size(); },
       kMaxConditionValues},
      {"quotas", R"({"quotas":{)", [](size_t i) { return "\"l" + std::to_string(i) + "\":{}"; },
       "}}", [](const Config& c) { return c.Quotas.size(); }, kMaxQuotaLayers},
      {"quotas.hat", R"({"quotas":{"hat":{)",
       [](size_t i) { return "\"e" + std::to_string(i) + "\":1"; }, "}}}",
       [](const Config& c) { return c.Quotas.at(0).Counts.size(); }, kMaxQuotaElements},
      {"Metadata.solana.creators", R"({"Metadata":{"solana":{"creators":[)",
       fixed(R"({"address":"a","share":1})"), "]}}}",
       [](const Config& c) { return c.Metadata.Solana.Creators->size(); }, kMaxConfigCreators},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Exactly at the limit the document is accepted and no entry is lost; one more entry, below,
    // is refused.
    EXPECT_EQ(c.read(Decode(c.before + Entries(c.limit, c.entry) + c.after)), c.limit);
    // The text after the extra entry is not JSON. Getting the limit's message and not a syntax
    // error shows that the decoder gave up at that entry, without parsing the rest first.
    EXPECT_EQ(Fault(c.before + Entries(c.limit + 1, c.entry) + ", broken"),
              "\"" + c.path + "\": more than the limit of " + std::to_string(c.limit) + " entries");
  }
  // A million layers (25 MB of them) are refused all the same.
  const Case& layers = cases[0];
  // The expected number is written out here and not taken from kMaxConfigLayers, so changing that
  // constant makes this check fail and needs a matching change.
  EXPECT_EQ(Fault(layers.before + Entries(1000000, layers.entry) + layers.after),
            "\"layers\": more than the limit of 10000 entries");
}

}  // namespace
}  // namespace tessellor

namespace tessellor {
namespace {

TEST(DecodeGroups, ReadsEachGroupWithItsLayersAndParts) {
  const Config config = Decode(R"({"groups": [
      {"name": "Ape", "count": 3, "layers": [
        {"name": "Hair Back", "part_of": "hair"}, {"name": "Body", "folder": "ape body",
         "opacity": 1}, {"name": "Hair", "opacity": 0.5, "by_pass_dna": true}]},
      {"name": "Robot", "weight": 7, "hidden": true, "layers": [{"name": "Body"}]},
      {"name": "Ghost", "layers": [{"name": "Body"}]}]})");
  ASSERT_EQ(config.Groups.size(), 3u);
  const GroupSettings& ape = config.Groups[0];
  // Holds a value only when the document gives a count; the second group has a weight instead and
  // is checked for an empty optional below.
  EXPECT_EQ(ape.Count, 3u);
  ASSERT_EQ(ape.Layers.size(), 3u);
  EXPECT_EQ(ape.Layers[0].PartOf, "hair");
  // "hair" resolves to the layer "Hair" at index 2 of the group's list, so case does not matter
  // and the parent may come after its part. The index can therefore be settled only once the
  // group's whole layer list is known.
  EXPECT_EQ(ape.Layers[0].PartOfIndex, 2u);
  // Tells a missing opacity from one written as 0, which the number alone cannot do because its
  // default is 0 too.
  EXPECT_FALSE(ape.Layers[0].OpacityGiven);
  EXPECT_EQ(ape.Layers[1].Folder, "ape body");
  EXPECT_TRUE(ape.Layers[2].ByPassDNA);
  EXPECT_EQ(ape.Layers[2].Opacity, 0.5f);
  EXPECT_FALSE(config.Groups[1].Count);
  EXPECT_EQ(config.Groups[1].Weight, 7u);
  EXPECT_TRUE(config.Groups[1].Hidden);
  EXPECT_EQ(config.Groups[2].Weight, 1u);  // neither count nor weight: weight 1
  // Without groups the top-level layers take no folder and no part.
  const Config plain = Decode(R"({"layers": [{"name": "a", "folder": "b", "part_of": "c"}]})");
  EXPECT_EQ(plain.Layers[0].Folder, "");
  EXPECT_EQ(plain.Layers[0].PartOf, "");
  EXPECT_TRUE(plain.Groups.empty());
}

TEST(DecodeGroups, RefusesWhatAGroupedConfigurationCannotMean) {
  // A valid group shared by several cases, so that the fault there can come only from what the
  // case adds around it. Used twice in one list it gives the duplicate name.
  const std::string ape = R"({"name": "Ape", "layers": [{"name": "Hair"}, {"name": "Body"}]})";
  struct Case {
    std::string json;
    std::string fault;
  };
  // Names are compared without regard to case but reported as the layer list spells them: "back"
  // in a rule is reported as "Back". Parts go one level deep, within their own group, and a layer
  // cannot be a part of itself. Rules and quotas stand before the groups in these documents, so
  // they can be checked only after the groups are known. A count may be 0 while a weight starts at
  // 1.
  const std::vector<Case> cases = {
      {R"({"layers": [], "groups": [)" + ape + "]}", "either \"layers\" or \"groups\", not both"},
      {R"({"groups": [{"name": "Ape", "layers": [{"name": "TYPE"}]}]})",
       "\"groups[0].layers[0].name\": \"TYPE\" is the trait naming the group"},
      {R"({"groups": [{"name": "Ape", "layers": [{"name": "Hair"},
          {"name": "Back", "part_of": "hair", "by_pass_dna": true}]}]})",
       "\"groups[0].layers[1]\": a part takes its parent's place"},
      {R"({"groups": [{"name": "Ape", "layers": [{"name": "Hair"},
          {"name": "Back", "part_of": "Hair"}, {"name": "Tip", "part_of": "back"}]}]})",
       "\"groups[0].layers[2].part_of\": \"Back\" is a part itself"},
      {R"({"groups": [)" + ape + R"(, {"name": "Robot", "layers": [{"name": "Antenna"},
          {"name": "Back", "part_of": "Hair"}]}]})",
       "\"groups[1].layers[1].part_of\": \"Hair\" is a layer of the group \"Ape\""},
      {R"({"groups": [{"name": "Ape", "layers": [{"name": "Back", "part_of": "Back"}]}]})",
       "\"Back\" names no layer of the group \"Ape\""},
      {R"({"rules": [{"if": {"back": "long"}, "never": {"body": "x"}}], "groups": [{"name": "Ape",
          "layers": [{"name": "Hair"}, {"name": "Back", "part_of": "Hair"}]}]})",
       "\"rules[0]\": \"Back\" is a part of \"Hair\"; rules name traits"},
      {R"({"quotas": {"Back": {"long": 1}}, "groups": [{"name": "Ape",
          "layers": [{"name": "Hair"}, {"name": "Back", "part_of": "Hair"}]}]})",
       "\"quotas.Back\": \"Back\" is a part of \"Hair\"; quotas count traits"},
      {R"({"groups": [{"name": "Ape", "count": 1, "weight": 2, "layers": [{"name": "a"}]}]})",
       "a \"count\" or a \"weight\", not both"},
      {R"({"groups": [{"layers": [{"name": "a"}]}]})", "no \"name\" naming the group"},
      {R"({"groups": [{"name": "A.b", "layers": [{"name": "a"}]}]})",
       "\"groups[0].name\": a group's name holds no \".\""},
      {R"({"groups": [)" + ape + "," + ape + "]}", "the group \"Ape\" is named twice"},
      {R"({"groups": [{"name": "Ape", "layers": []}]})", "\"groups[0].layers\": the list is empty"},
      {R"({"groups": [{"name": "Ape"}]})", "no \"layers\""},
      {R"({"groups": []})", "\"groups\": the list is empty"},
      {R"({"groups": {}})", "\"groups\": expected a list"},
      {R"({"groups": [{"name": "Ape", "weight": 0, "layers": [{"name": "a"}]}]})",
       "\"groups[0].weight\": expected a whole number from 1"},
      {R"({"groups": [{"name": "Ape", "count": -1, "layers": [{"name": "a"}]}]})",
       "\"groups[0].count\": expected a whole number from 0"},
  };
  for (const Case& c : cases) EXPECT_THAT(Fault(c.json), HasSubstr(c.fault)) << c.json;
}

}  // namespace
}  // namespace tessellor
