// What an export publishes, before any file is written: the tokens made from a checked
// collection (names from a pattern, traits in the artist's spelling), the two document
// shapes (OpenSea's ERC-721 metadata and Metaplex's Candy Machine assets), and the checks
// of every setting and name against the limits of the places they are uploaded to.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json_document.hpp"  // DumpDocument, the form documents are written in
#include "base/status.hpp"
#include "collection/collection.hpp"
#include "workspace/catalogue.hpp"
#include "workspace/config.hpp"
#include "workspace/output_layout.hpp"

namespace tessellor {

enum class ExportStandard { kErc721, kMetaplex };
// Which of an edition's pictures is the token's image.
// The still, the GIF (the animation's when the collection has GIF animations, else
// gif.export's) or the APNG animation, placed as a PNG.
enum class ExportImage { kPng, kGif, kApng };

// "erc721" or "metaplex".
const char* StandardName(ExportStandard standard);
// "png", "gif" or "apng": the --image option's name.
const char* ImageName(ExportImage image);
// "png" or "gif": the extension of the placed pictures.
const char* ImageExtension(ExportImage image);
// "image/png" or "image/gif".
const char* ImageType(ExportImage image);

// The most bytes of a file an export places: OpenSea's limit of an animation_url file
// (300 MB).
inline constexpr uint64_t kLargestPlacedFile = uint64_t{300} * 1000 * 1000;

// A uniform draw from [0, bound) (bound >= 1) with no bias: a 64-bit output of `generator`
// below 2^64 mod `bound` is drawn again, any other is taken modulo `bound`. Written out, so the
// same seed draws the same numbers with any standard library.
uint64_t UniformBelow(std::mt19937_64& generator, uint64_t bound);
// The token numbers of `editions` (in that order) shuffled by `seed`: a copy of them
// shuffled Fisher-Yates from the back (position i swapped with UniformBelow(i + 1)) with
// std::mt19937_64 seeded with `seed`. Element k is the token number of editions[k].
std::vector<uint64_t> ShuffledNumbers(const std::vector<uint64_t>& editions, uint64_t seed);

// Limits of Metaplex's Token Metadata program: longer texts cannot be minted.
inline constexpr size_t kLongestTokenName = 32;  // bytes
inline constexpr size_t kLongestSymbol = 10;     // bytes
inline constexpr size_t kMostCreators = 5;
inline constexpr uint32_t kHighestSellerFee = 10000;  // basis points: all of a sale
// A Solana address is an ed25519 public key written in base58.
inline constexpr size_t kSolanaAddressBytes = 32;

// One token of the export: an edition of the collection with what its documents say.
struct Token {
  uint64_t edition = 0;      // the token number: the edition, or its draw with --shuffle
  uint64_t run_edition = 0;  // the edition the run made it as
  std::string name;
  std::vector<Trait> traits;  // trait types and values as published
  std::string still;          // the collection's files, relative to its folder
  std::string gif;            // the animation's GIF when there is one, else gif.export's
  std::string apng;
  // The animations/ files, one per configured format in the configuration's order.
  std::vector<std::string> animations;
  // A one-of-one keeping its own name under --name (no --rename-one-of-ones).
  bool keep_name = false;
  // The numeric traits its elements carry (traits.json), after its layers' traits.
  std::vector<FixedAttribute> element_attributes;
};

// Renumbers `tokens` (in edition order) by `numbers` from ShuffledNumbers, renames them by
// `name_pattern` when one is given (but those that keep their name), and sorts them by
// token number.
void RenumberTokens(std::vector<Token>& tokens, const std::vector<uint64_t>& numbers,
                    std::string_view name_pattern);

// The tokens of a collection whose reading found no problem, in edition order.
struct TokenList {
  std::vector<Token> tokens;
  // Editions whose document could not be matched to the layers: their traits are the
  // document's own text.
  std::vector<uint64_t> unmatched;
};

// The token name of `edition` by `pattern`: every "{n}" replaced by the edition number.
std::string ApplyNamePattern(std::string_view pattern, uint64_t edition);
// Whether `pattern` names tokens apart: it holds "{n}".
bool IsNamePattern(std::string_view pattern);

// The element's name as its file spells it: the file name before its first ".", without
// the weight after the delimiter, letters as written ("Deep Ocean^20.png" -> "Deep Ocean").
// The same rule as the catalogue's names, without lower-casing.
std::string ElementSpelling(const Element& element, std::string_view delimiter);

// The tokens of `collection` (read for `layers` and found whole). Names come from
// `name_pattern`, or the documents' "name" when it is empty; a one-of-one keeps its own
// unless `rename_one_of_ones`. Traits name the layer as
// configured and the element as its file spells it, where the reader matched the document
// to the layers; otherwise the document's own text (and the edition is listed).
TokenList MakeTokens(const Config& config, const std::vector<Layer>& layers,
                     const Collection& collection, std::string_view name_pattern,
                     bool rename_one_of_ones = false);

// The file of per-element numeric traits, next to config.json (never in a layer folder,
// where every file is an element).
inline constexpr const char* kElementTraitsFile = "traits.json";

// Numeric traits of elements, by layer and element name (both lower-cased): from
// traits.json, `{"<layer>": {"<element>": {"<trait type>": <number> | {"value": <number>,
// "display_type": ..., "max_value": <number>}}}}`. A bare number is shown as "number".
using ElementAttributes =
    std::map<std::pair<std::string, std::string>, std::vector<FixedAttribute>>;
// Reads `path`; a missing file is no traits at all. Failures name the file and the key.
Result<ElementAttributes> ReadElementAttributes(const std::string& path);
// Gives every token the numeric traits of the elements its traits name.
void AddElementAttributes(std::vector<Token>& tokens, const ElementAttributes& attributes);

// Whether the exports leave a trait with `value` out (Metadata.omit_values, lower-cased).
bool IsOmittedValue(const Config& config, std::string_view value);

// The bytes a base58 text stands for (Bitcoin's alphabet, each leading "1" a zero byte).
// Refuses any other character, and texts above 128 characters (far beyond a key).
Result<std::vector<uint8_t>> DecodeBase58(std::string_view text);

// Whether `text` is one of the placeholders sample configurations carry ("YourWalletAddressHere",
// "ipfs://your-collection-cid", ...), compared in lower case on letters and digits only.
bool IsPlaceholder(std::string_view text);

// Every reason the Metadata.solana settings cannot be minted: seller fee, symbol,
// creators (one to five, each address 32 bytes in base58 and listed once, shares adding up
// to 100), placeholders. Each names the key and the limit; empty when they can.
std::vector<std::string> MetaplexSettingsProblems(const Config& config);
// Whether every token name and the collection's name (artwork.prefix) fit the limit: one
// problem for the collection's name, one naming the first edition over it and how many
// more there are.
std::vector<std::string> MetaplexNameProblems(const Config& config,
                                              const std::vector<Token>& tokens);

// The settings the ERC-721 documents take from the configuration.
struct Erc721Settings {
  std::string base_uri;          // the images folder's address, no trailing "/"; empty: none yet
  std::string background_color;  // six hex digits without "#", or empty
};
// Every reason the ERC-721 settings cannot be published, each naming its key: a background
// colour that is not six hex digits ("#" in front is dropped), a configured base URI that is
// not a URI or is a placeholder (`base_uri` given on the command line replaces it).
std::vector<std::string> Erc721SettingsProblems(const Config& config, const std::string* base_uri);
// The settings, once Erc721SettingsProblems found none: `base_uri` given on the command line
// wins over Metadata.base_url.
Erc721Settings ReadErc721Settings(const Config& config, const std::string* base_uri);
// Whether `uri` is "<scheme>://<something>" with the scheme ipfs, ar, https or http, and no
// query, fragment, quote, angle bracket, backslash, space or control character.
bool IsBaseUri(std::string_view uri);

using ExportJson = nlohmann::ordered_json;

// The image URI of a token in an ERC-721 export: "<base-uri>/<edition>.<png|gif>".
std::string Erc721ImageUri(const Erc721Settings& settings, const Token& token, ExportImage image);
// The OpenSea-style document of one token; with an `animation` format (a video), its
// animation_url is "<base-uri>/<edition><extension>", the file placed beside the picture.
ExportJson Erc721Document(const Config& config, const Erc721Settings& settings, const Token& token,
                          ExportImage image, const AnimationFormat* animation = nullptr);
// The Candy Machine document of the token at `index` (from 0): its one picture is
// "<index>.<png|gif>"; with an `animation` format, animation_url is "<index><extension>",
// both files are listed in properties.files with their types, and the category is "video".
ExportJson MetaplexDocument(const Config& config, const Token& token, uint64_t index,
                            ExportImage image, const AnimationFormat* animation = nullptr);
// collection.json: the collection NFT, named after artwork.prefix, pictured by
// collection.png.
ExportJson MetaplexCollectionDocument(const Config& config);

}  // namespace tessellor
