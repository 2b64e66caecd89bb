// The tokens, the two document shapes and the checks of what they carry.
#include "export/documents.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "base/files.hpp"
#include "base/logger.hpp"
#include "base/utilities.hpp"

namespace tessellor {
namespace {

using Json = ExportJson;

// The texts of the checks. "%v" stands for one argument, filled in left to right.
constexpr std::string_view kFeeTooHigh =
    "Metadata.solana.seller_fee_basis_points is %v, above the limit of %v (100 %)";
constexpr std::string_view kSymbolTooLong =
    "Metadata.solana.symbol \"%v\" is %v bytes, above the limit of %v";
constexpr std::string_view kNoCreator =
    "Metadata.solana.creators lists no creator: give at least one address with its share";
constexpr std::string_view kTooManyCreators =
    "Metadata.solana.creators lists %v creators, above the limit of %v";
// The last "%v" takes the reason: DecodeBase58's own message or kDecodesTo with the length found,
// followed by kPlaceholderAddress for a sample address.
constexpr std::string_view kNotAnAddress =
    "Metadata.solana.creators[%v].address: \"%v\" is not a Solana address, %v bytes written in "
    "base58: %v";
constexpr std::string_view kSharesNot100 =
    "Metadata.solana.creators: the shares add up to %v, not 100";
// The last two "%v" stand side by side for the limit and a tail. The tail is empty or
// kMoreTokenNames, which is why that text begins with a space.
constexpr std::string_view kTokenNameTooLong =
    "edition %v: the token name \"%v\" is %v bytes, above the limit of %v%v";
constexpr std::string_view kMoreTokenNames = " (and %v more editions: shorten --name or the names)";
constexpr std::string_view kNoCollectionName =
    "artwork.prefix is empty: it names the collection (collection.json), which needs a name";
constexpr std::string_view kCollectionNameTooLong =
    "artwork.prefix \"%v\" names the collection and is %v bytes, above the limit of %v";
constexpr std::string_view kBadBackground =
    "Metadata.background_color \"%v\" is not a colour of six hex digits (such as \"fdf6ec\")";
constexpr std::string_view kBadBaseUrl =
    "Metadata.base_url \"%v\" is not a URI such as ipfs://<CID of the images folder> (ipfs, "
    "ar, https or http, without a query, a fragment, quotes, angle brackets or spaces)";
constexpr std::string_view kCreatorTwice =
    "Metadata.solana.creators[%v].address: \"%v\" is creators[%v] already; the chain refuses a "
    "creator listed twice";
constexpr std::string_view kPlaceholderAddress =
    "; it is a placeholder: put the creator's wallet address there";
constexpr std::string_view kPlaceholderBaseUrl =
    "Metadata.base_url \"%v\" is a placeholder: give the images folder's address (or export "
    "with --base-uri)";
// Words of the placeholders that sample and starter configurations carry, compared in lower
// case with everything but letters and digits left out.
constexpr std::string_view kPlaceholderWords[] = {"yourwallet",  "addresshere", "yourcollection",
                                                  "placeholder", "replaceme",   "changeme"};
constexpr std::string_view kUnableToReadTraits = "unable to read %v: %v";
constexpr std::string_view kBadTraits = "%v: \"%v\": %v";
constexpr std::string_view kLayersObject =
    "expected an object of layers, each an object of elements, each an object of numeric "
    "traits";
constexpr std::string_view kElementsObject = "expected an object of the layer's elements";
constexpr std::string_view kTraitsObject = "expected an object of the element's numeric traits";
constexpr std::string_view kNumberNeeded =
    "expected a number, or an object with a number as \"value\"";
constexpr std::string_view kDisplayTypeList =
    "expected one of \"number\", \"boost_number\", \"boost_percentage\", \"date\"";
constexpr std::string_view kTooManyTraits = "too many traits";
// OpenSea's display types of numeric traits.
constexpr std::string_view kDisplayTypes[] = {"number", "boost_number", "boost_percentage", "date"};
constexpr std::string_view kNotBase58 = "\"%v\" is not a base58 digit";
constexpr std::string_view kDecodesTo = "it stands for %v bytes";

constexpr std::string_view kBase58Alphabet =
    "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
// 44 characters hold 32 bytes; anything far longer is not a key and is not decoded.
constexpr size_t kLongestBase58 = 128;

// Value and MaxValue hold JSON text, so "5" is published as the number 5. Json::parse throws on
// text that is not JSON, so both must be valid before they get here; ReadElementAttributes ensures
// it by storing the dump of a parsed number.
Json AttributeJson(const FixedAttribute& attribute) {
  Json json;
  if (!attribute.DisplayType.empty()) json["display_type"] = attribute.DisplayType;
  json["trait_type"] = attribute.TraitType;
  json["value"] = Json::parse(attribute.Value);
  if (!attribute.MaxValue.empty()) json["max_value"] = Json::parse(attribute.MaxValue);
  return json;
}

// The layers' traits but the omitted values, the elements' numeric traits, then the
// configured fixed ones.
Json Attributes(const Config& config, const Token& token) {
  Json attributes = Json::array();
  for (const Trait& trait : token.traits) {
    // Omitted values are dropped only while the document is built. They stay in token.traits, so
    // AddElementAttributes still finds the numeric traits of such an element, and those are
    // published.
    if (IsOmittedValue(config, trait.value)) continue;
    attributes.push_back(Json{{"trait_type", trait.type}, {"value", trait.value}});
  }
  for (const FixedAttribute& attribute : token.element_attributes) {
    attributes.push_back(AttributeJson(attribute));
  }
  for (const FixedAttribute& attribute : config.Metadata.Attributes) {
    attributes.push_back(AttributeJson(attribute));
  }
  return attributes;
}

// The documents' external_url: Metadata.external_url, else Metadata.solana.external_url.
const std::string& ExternalUrl(const Config& config) {
  return config.Metadata.ExternalUrl.empty() ? config.Metadata.Solana.ExternalUrl
                                             : config.Metadata.ExternalUrl;
}

Json Creators(const Config& config) {
  Json creators = Json::array();
  for (const Creator& creator : config.Metadata.Solana.Creators.value_or(std::vector<Creator>{})) {
    creators.push_back(Json{{"address", creator.Address}, {"share", creator.Share}});
  }
  return creators;
}

// The two animation arguments go together: the file name is used only when the pointer is set. An
// animation adds a second entry after the image and turns the category from "image" into "video".
Json Properties(const Config& config, const std::string& file, const char* type,
                const AnimationFormat* animation = nullptr,
                const std::string& animation_file = "") {
  Json files = Json::array({Json{{"uri", file}, {"type", type}}});
  if (animation != nullptr) {
    files.push_back(Json{{"uri", animation_file}, {"type", std::string(animation->media_type)}});
  }
  return Json{{"files", std::move(files)},
              {"category", animation != nullptr ? "video" : "image"},
              {"creators", Creators(config)}};
}

// isxdigit is undefined for negative values other than EOF, and char may be signed, hence the
// cast.
bool IsHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

const char* StandardName(ExportStandard standard) {
  return standard == ExportStandard::kErc721 ? "erc721" : "metaplex";
}

// Only this name tells an APNG from a still. ImageExtension and ImageType treat both as PNG, since
// an animated PNG is published as a .png file of type image/png.
const char* ImageName(ExportImage image) {
  return image == ExportImage::kGif ? "gif" : image == ExportImage::kApng ? "apng" : "png";
}

const char* ImageExtension(ExportImage image) { return image == ExportImage::kGif ? "gif" : "png"; }

const char* ImageType(ExportImage image) {
  return image == ExportImage::kGif ? "image/gif" : "image/png";
}

// A bare remainder would favour the low values slightly. 2^64 ends in the digit 6, so for bound 10
// `rejected` is 6: draws 0 to 5 are repeated and the remaining 2^64 - 6 values fall evenly on ten
// remainders. The bound must not be 0.
uint64_t UniformBelow(std::mt19937_64& generator, uint64_t bound) {
  // 2^64 mod bound, computed without 2^64: the outputs below it are the incomplete last
  // round of 0..bound-1, so they are drawn again.
  const uint64_t rejected = (0 - bound) % bound;
  for (;;) {
    const uint64_t draw = generator();
    if (draw >= rejected) return draw % bound;
  }
}

std::vector<uint64_t> ShuffledNumbers(const std::vector<uint64_t>& editions, uint64_t seed) {
  // The standard fixes the sequence of mt19937_64, and UniformBelow uses no library distribution,
  // whose results may differ between libraries. The same seed and list therefore give the same
  // order everywhere; one more or one fewer draw would change it.
  std::mt19937_64 generator(seed);
  std::vector<uint64_t> numbers = editions;
  // A Fisher-Yates shuffle from the end: place i - 1 receives one of the first i entries, possibly
  // its own, and is not touched again. A list of one entry or none draws nothing, so the bound is
  // at least 2.
  for (size_t i = numbers.size(); i > 1; --i) {
    const uint64_t j = UniformBelow(generator, i);
    std::swap(numbers[i - 1], numbers[j]);
  }
  return numbers;
}

void RenumberTokens(std::vector<Token>& tokens, const std::vector<uint64_t>& numbers,
                    std::string_view name_pattern) {
  // Tokens and numbers are paired by position, so the tokens must still be in the order the
  // numbers were made for. Tokens beyond the end of the numbers keep their edition and name.
  for (size_t k = 0; k < tokens.size() && k < numbers.size(); ++k) {
    tokens[k].edition = numbers[k];
    // A token marked keep_name gets a new number but not a new name. run_edition is left alone, so
    // it still tells which edition of the run the token came from.
    if (!name_pattern.empty() && !tokens[k].keep_name) {
      tokens[k].name = ApplyNamePattern(name_pattern, numbers[k]);
    }
  }
  // The pairing by position is lost after this sort. With numbers 3, 1, 2 the second token comes
  // first, then the third, then the first.
  std::sort(tokens.begin(), tokens.end(),
            [](const Token& a, const Token& b) { return a.edition < b.edition; });
}

std::string ApplyNamePattern(std::string_view pattern, uint64_t edition) {
  static constexpr std::string_view kNumber = "{n}";
  const std::string number = std::to_string(edition);
  std::string name;
  for (size_t at = 0;;) {
    const size_t found = pattern.find(kNumber, at);
    // When nothing more is found, the count is so large that substr simply takes the rest of the
    // pattern. "Cat #{n}" with edition 7 appends "Cat #", then "7", then an empty rest.
    name.append(pattern.substr(at, found - at));
    if (found == std::string_view::npos) break;
    name += number;
    // Continues after the marker in the pattern, not in the result, so inserted text is never
    // searched again.
    at = found + kNumber.size();
  }
  return name;
}

// Only the exact text "{n}" counts. A pattern without it would give every token it is applied to
// the same name.
bool IsNamePattern(std::string_view pattern) {
  return pattern.find("{n}") != std::string_view::npos;
}

std::string ElementSpelling(const Element& element, std::string_view delimiter) {
  std::string_view file = element.Path;
  if (const size_t slash = file.rfind('/'); slash != std::string_view::npos) {
    file.remove_prefix(slash + 1);
  }
  // Cuts at the first dot, not the last: "Cap#1.5.png" has the stem "Cap#1".
  const std::string_view stem = file.substr(0, file.find('.'));
  if (delimiter.empty()) return std::string(stem);
  // Exactly two pieces, the second not empty: the first is the name, as the catalogue
  // reads it.
  const size_t at = stem.find(delimiter);
  // For "Red Cap#20" and "#" the delimiter is at 7 and the weight starts at 8, giving "Red Cap".
  // "Red#" has nothing after it and "a#b#c" has a second delimiter, so both keep the whole stem.
  // The test for npos must come first, because this sum wraps when no delimiter was found.
  const size_t weight = at + delimiter.size();
  if (at == std::string_view::npos || weight >= stem.size() ||
      stem.find(delimiter, weight) != std::string_view::npos) {
    return std::string(stem);
  }
  return std::string(stem.substr(0, at));
}

TokenList MakeTokens(const Config& config, const std::vector<Layer>& layers,
                     const Collection& collection, std::string_view name_pattern,
                     bool rename_one_of_ones) {
  TokenList list;
  list.tokens.reserve(collection.artworks.size());
  for (const CollectionArtwork& artwork : collection.artworks) {
    Token token;
    token.edition = artwork.edition;
    token.run_edition = artwork.edition;
    // A one-of-one keeps the name the run gave it unless the caller asks for renaming.
    // RenumberTokens reads this flag later, so both steps treat the token alike.
    token.keep_name = artwork.one_of_one && !rename_one_of_ones;
    token.name = name_pattern.empty() || token.keep_name
                     ? artwork.name
                     : ApplyNamePattern(name_pattern, artwork.edition);
    token.still = artwork.files.still;
    token.gif = artwork.files.gif;
    token.animations = artwork.files.animations;
    // The animated GIF and APNG of the collection's animations.
    for (size_t f = 0;
         config.Animation && f < config.Animation->Formats.size() && f < token.animations.size();
         ++f) {
      // Formats and animations are parallel lists: entry f of one describes entry f of the other.
      // An empty path is skipped so that it does not replace the GIF taken from the artwork's
      // files above.
      if (token.animations[f].empty()) continue;
      if (config.Animation->Formats[f] == "gif") token.gif = token.animations[f];
      if (config.Animation->Formats[f] == "apng") token.apng = token.animations[f];
    }
    // Layer names and spellings can be used only if the artwork, the loaded layers and the
    // configuration agree on the number of layers. Without any layers, an artwork that still has
    // traits counts as unmatched.
    const bool matched = artwork.elements.size() == layers.size() &&
                         config.Layers.size() == layers.size() &&
                         (!layers.empty() || artwork.traits.empty());
    if (artwork.one_of_one) {
      token.traits = artwork.traits;  // its own, as its document gives them
    } else if (matched) {
      // Traits are rebuilt from the layer's configured name and the element's file name, since
      // position i means the same layer in all three lists.
      for (size_t i = 0; i < layers.size(); ++i) {
        token.traits.push_back(
            {config.Layers[i].Name,
             ElementSpelling(layers[i].Elements[artwork.elements[i]], config.Delimitter)});
      }
    } else {
      token.traits = artwork.traits;
      // The artwork's own traits serve as a fallback, and the edition is listed so that the caller
      // can tell which tokens were not rebuilt.
      list.unmatched.push_back(artwork.edition);
    }
    list.tokens.push_back(std::move(token));
  }
  return list;
}

// The whole value has to match, not a part of it: with "None" omitted, "none" is left out too but
// "None at all" stays.
bool IsOmittedValue(const Config& config, std::string_view value) {
  const std::string lower = AsciiLower(value);
  return std::any_of(config.Metadata.OmitValues.begin(), config.Metadata.OmitValues.end(),
                     [&](const std::string& omitted) { return AsciiLower(omitted) == lower; });
}

Result<ElementAttributes> ReadElementAttributes(const std::string& path) {
  struct stat status {};
  // Only a file that does not exist counts as having no traits. Any other stat failure goes on to
  // ReadWholeFile, so that its message is reported instead of the traits silently vanishing.
  if (::stat(path.c_str(), &status) != 0 && errno == ENOENT) return ElementAttributes{};
  std::string bytes;
  if (Status read = ReadWholeFile(path, bytes); !read.ok()) {
    return Status::Error(FormatMessage(kUnableToReadTraits, {path, read.message()}));
  }
  // With exceptions turned off, a syntax error yields a discarded value, which has to be tested
  // before anything else is asked of the document.
  const Json document = Json::parse(bytes, nullptr, false);
  auto refuse = [&](const std::string& where, std::string_view what) {
    return Status::Error(FormatMessage(kBadTraits, {path, where, what}));
  };
  if (document.is_discarded()) return refuse("", "not a JSON document");
  if (!document.is_object()) return refuse("", kLayersObject);
  ElementAttributes attributes;
  size_t count = 0;
  for (const auto& [layer, elements] : document.items()) {
    if (!elements.is_object()) return refuse(layer, kElementsObject);
    for (const auto& [element, traits] : elements.items()) {
      const std::string where = layer + "." + element;
      if (!traits.is_object()) return refuse(where, kTraitsObject);
      // Keys are lowered here and again in AddElementAttributes, so both must use the same
      // function. Layers or elements that differ only in case share one list, and their traits are
      // appended to it.
      std::vector<FixedAttribute>& list = attributes[{AsciiLower(layer), AsciiLower(element)}];
      for (const auto& [type, value] : traits.items()) {
        // The count runs over the whole file, not over one element, so many small elements reach
        // the limit just as one large one does.
        if (++count > kMaxFixedAttributes * 100) return refuse(where, kTooManyTraits);
        FixedAttribute attribute;
        attribute.TraitType = type;
        attribute.DisplayType = "number";
        const Json* number = &value;
        if (value.is_object()) {
          // A plain 5 is its own value, while an object must hold the number under "value". The
          // null pointer marks an object without that key and is refused below, after display_type
          // and max_value have been checked.
          number = value.contains("value") ? &value["value"] : nullptr;
          if (value.contains("display_type")) {
            const Json& display = value["display_type"];
            if (!display.is_string() ||
                std::find(std::begin(kDisplayTypes), std::end(kDisplayTypes),
                          display.get<std::string>()) == std::end(kDisplayTypes)) {
              return refuse(where + "." + type + ".display_type", kDisplayTypeList);
            }
            attribute.DisplayType = display.get<std::string>();
          }
          if (value.contains("max_value")) {
            if (!value["max_value"].is_number()) {
              return refuse(where + "." + type + ".max_value", kNumberNeeded);
            }
            attribute.MaxValue = value["max_value"].dump();
          }
        }
        if (number == nullptr || !number->is_number()) {
          return refuse(where + "." + type, kNumberNeeded);
        }
        // Stored as JSON text, which AttributeJson parses back into a number when the document is
        // built.
        attribute.Value = number->dump();
        list.push_back(std::move(attribute));
      }
    }
  }
  return attributes;
}

// The token's traits must be in place before this runs, as they are the lookup keys. It appends
// without checking for earlier entries, so a second call would publish each numeric trait twice.
void AddElementAttributes(std::vector<Token>& tokens, const ElementAttributes& attributes) {
  if (attributes.empty()) return;
  for (Token& token : tokens) {
    for (const Trait& trait : token.traits) {
      const auto found = attributes.find({AsciiLower(trait.type), AsciiLower(trait.value)});
      if (found == attributes.end()) continue;
      token.element_attributes.insert(token.element_attributes.end(), found->second.begin(),
                                      found->second.end());
    }
  }
}

Result<std::vector<uint8_t>> DecodeBase58(std::string_view text) {
  // The work grows with the square of the length, because each character passes over all bytes so
  // far; this limit bounds it.
  if (text.size() > kLongestBase58) {
    return Status::Error("longer than " + std::to_string(kLongestBase58) + " characters");
  }
  // The number, least significant byte first, grown one base58 digit at a time.
  std::vector<uint8_t> number;
  for (const char c : text) {
    const size_t digit = kBase58Alphabet.find(c);
    if (digit == std::string_view::npos) {
      return Status::Error(FormatMessage(kNotBase58, {std::string(1, c)}));
    }
    // Multiplies the number by 58 and adds the digit. For "5R" the digits are 4 and 24: the byte 4
    // becomes 4 * 58 + 24 = 256, which leaves 0 and carries 1, so the list is 0, 1 and the result
    // reads 01 00.
    uint32_t carry = static_cast<uint32_t>(digit);
    for (uint8_t& byte : number) {
      carry += static_cast<uint32_t>(byte) * 58;
      byte = static_cast<uint8_t>(carry & 0xFF);
      carry >>= 8;
    }
    for (; carry > 0; carry >>= 8) number.push_back(static_cast<uint8_t>(carry & 0xFF));
  }
  // Each leading "1" stands for one zero byte. Such digits add nothing to the number, which stays
  // empty until the first other digit, so they are counted from the text: "11" decodes to two zero
  // bytes.
  const size_t zeros = static_cast<size_t>(
      std::find_if(text.begin(), text.end(), [](char c) { return c != '1'; }) - text.begin());
  std::vector<uint8_t> bytes(zeros, 0);
  bytes.insert(bytes.end(), number.rbegin(), number.rend());
  return bytes;
}

bool IsPlaceholder(std::string_view text) {
  // Dropping the separators makes "YOUR_WALLET" and "your-wallet" both read "yourwallet". The word
  // may stand anywhere in the text, so longer samples are recognised too.
  std::string letters;
  for (const char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      letters += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  return std::any_of(
      std::begin(kPlaceholderWords), std::end(kPlaceholderWords),
      [&](std::string_view word) { return letters.find(word) != std::string::npos; });
}

// Collects the faults instead of stopping at the first, so a user can correct several settings in
// one go. An empty list means that none was found.
std::vector<std::string> MetaplexSettingsProblems(const Config& config) {
  const SolanaSettings& solana = config.Metadata.Solana;
  std::vector<std::string> problems;
  if (solana.SellerFeeBasisPoints > kHighestSellerFee) {
    problems.push_back(
        FormatMessage(kFeeTooHigh, {solana.SellerFeeBasisPoints, kHighestSellerFee}));
  }
  if (solana.Symbol.size() > kLongestSymbol) {
    problems.push_back(
        FormatMessage(kSymbolTooLong, {solana.Symbol, solana.Symbol.size(), kLongestSymbol}));
  }
  // The checks below need a list of creators, so this is the one fault that ends the function
  // early.
  if (!solana.Creators || solana.Creators->empty()) {
    problems.emplace_back(kNoCreator);
    return problems;
  }
  const std::vector<Creator>& creators = *solana.Creators;
  if (creators.size() > kMostCreators) {
    problems.push_back(FormatMessage(kTooManyCreators, {creators.size(), kMostCreators}));
  }
  uint64_t total = 0;
  std::vector<std::vector<uint8_t>> keys;
  for (size_t i = 0; i < creators.size(); ++i) {
    const std::string& address = creators[i].Address;
    // Added before the address is checked, so the sum covers creators with a bad address too and
    // no false complaint about the shares follows from it.
    total += creators[i].Share;
    Result<std::vector<uint8_t>> key = DecodeBase58(address);
    // What counts is the decoded length, not the number of characters, since base58 texts of
    // different lengths can stand for the same number of bytes.
    if (!key.ok() || key->size() != kSolanaAddressBytes) {
      std::string reason = key.ok() ? FormatMessage(kDecodesTo, {key->size()}) : key.message();
      if (IsPlaceholder(address)) reason += kPlaceholderAddress;
      problems.push_back(FormatMessage(kNotAnAddress, {i, address, kSolanaAddressBytes, reason}));
      continue;
    }
    const auto same = std::find(keys.begin(), keys.end(), *key);
    if (same != keys.end()) {
      problems.push_back(FormatMessage(kCreatorTwice, {i, address, same - keys.begin()}));
    }
    keys.push_back(std::move(*key));
  }
  if (total != 100) problems.push_back(FormatMessage(kSharesNot100, {total}));
  return problems;
}

// Sizes are bytes, not letters: in UTF-8 an "é" takes two, so a name can exceed the limit while
// looking short enough.
std::vector<std::string> MetaplexNameProblems(const Config& config,
                                              const std::vector<Token>& tokens) {
  std::vector<std::string> problems;
  const std::string& collection_name = config.Artwork.Prefix;
  if (collection_name.empty()) {
    problems.emplace_back(kNoCollectionName);
  } else if (collection_name.size() > kLongestTokenName) {
    problems.push_back(FormatMessage(kCollectionNameTooLong,
                                     {collection_name, collection_name.size(), kLongestTokenName}));
  }
  const Token* first = nullptr;
  uint64_t more = 0;
  for (const Token& token : tokens) {
    if (token.name.size() <= kLongestTokenName) continue;
    // Only the first long name is quoted and the rest are counted, so a pattern that is too long
    // for thousands of tokens gives one line. Three long names show the first "and 2 more
    // editions".
    if (first == nullptr) {
      first = &token;
    } else {
      ++more;
    }
  }
  if (first != nullptr) {
    const std::string tail = more > 0 ? FormatMessage(kMoreTokenNames, {more}) : std::string();
    problems.push_back(
        FormatMessage(kTokenNameTooLong,
                      {first->edition, first->name, first->name.size(), kLongestTokenName, tail}));
  }
  return problems;
}

bool IsBaseUri(std::string_view uri) {
  const size_t scheme_end = uri.find("://");
  if (scheme_end == std::string_view::npos) return false;
  const std::string_view scheme = uri.substr(0, scheme_end);
  // Compared exactly, so a scheme in capitals such as "HTTPS" is refused.
  if (scheme != "ipfs" && scheme != "ar" && scheme != "https" && scheme != "http") return false;
  std::string_view rest = uri.substr(scheme_end + 3);
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (rest.empty()) return false;
  // Every token's address is this followed by "/<n>.png": a query or a fragment would
  // swallow the number, and quotes or angle brackets are markup wherever it is shown.
  return std::none_of(uri.begin(), uri.end(), [](char c) {
    const unsigned char byte = static_cast<unsigned char>(c);
    // Values up to 0x20 are the space and the control characters, and 0x7F is delete. The unsigned
    // cast keeps bytes from 0x80 up out of that range, so UTF-8 letters pass.
    return byte <= 0x20 || byte == 0x7F || c == '?' || c == '#' || c == '"' || c == '\'' ||
           c == '<' || c == '>' || c == '\\' || c == '`';
  });
}

std::vector<std::string> Erc721SettingsProblems(const Config& config, const std::string* base_uri) {
  std::vector<std::string> problems;
  const std::string& configured = config.Metadata.BaseUrl;
  // A given base_uri takes the place of the setting in ReadErc721Settings, so the unused setting
  // is not checked then. An empty setting is not reported here either; that is left to the caller.
  if (base_uri == nullptr && !configured.empty()) {
    if (!IsBaseUri(configured)) {
      problems.push_back(FormatMessage(kBadBaseUrl, {configured}));
    } else if (IsPlaceholder(configured)) {
      problems.push_back(FormatMessage(kPlaceholderBaseUrl, {configured}));
    }
  }
  const std::string& colour = config.Metadata.BackgroundColor;
  if (!colour.empty()) {
    // One leading "#" is allowed and not counted: "#fdf6ec" and "fdf6ec" pass, while the short
    // form "#fff" has three digits and is refused. front() needs the test for an empty text above.
    const std::string_view digits = std::string_view(colour).substr(colour.front() == '#' ? 1 : 0);
    if (digits.size() != 6 || !std::all_of(digits.begin(), digits.end(), IsHexDigit)) {
      problems.push_back(FormatMessage(kBadBackground, {colour}));
    }
  }
  return problems;
}

Erc721Settings ReadErc721Settings(const Config& config, const std::string* base_uri) {
  Erc721Settings settings;
  // An argument that is given wins even when it is empty; only a null pointer falls back to the
  // configuration.
  settings.base_uri = base_uri != nullptr ? *base_uri : config.Metadata.BaseUrl;
  while (!settings.base_uri.empty() && settings.base_uri.back() == '/') {
    settings.base_uri.pop_back();
  }
  // OpenSea takes six hex digits without "#"; the run's own colours are written with one.
  const std::string& colour = config.Metadata.BackgroundColor;
  // Does not check the digits again, so Erc721SettingsProblems should have found no fault before
  // these settings are used.
  if (!colour.empty()) settings.background_color = colour.substr(colour.front() == '#' ? 1 : 0);
  return settings;
}

// Uses the published number, not run_edition, so image files must be named after renumbering. The
// base has lost its trailing slashes, and exactly one is added here.
std::string Erc721ImageUri(const Erc721Settings& settings, const Token& token, ExportImage image) {
  return settings.base_uri + "/" + std::to_string(token.edition) + "." + ImageExtension(image);
}

Json Erc721Document(const Config& config, const Erc721Settings& settings, const Token& token,
                    ExportImage image, const AnimationFormat* animation) {
  const ::tessellor::Metadata& metadata = config.Metadata;
  Json document;
  document["name"] = token.name;
  document["description"] = metadata.Description;
  document["image"] = Erc721ImageUri(settings, token, image);
  if (animation != nullptr) {
    // The format's extension carries its own dot, whereas ImageExtension has none and gets one
    // added in Erc721ImageUri.
    document["animation_url"] =
        settings.base_uri + "/" + std::to_string(token.edition) + std::string(animation->extension);
  }
  // Optional members are left out when empty instead of being published as empty texts.
  if (!ExternalUrl(config).empty()) document["external_url"] = ExternalUrl(config);
  if (!metadata.YoutubeUrl.empty()) document["youtube_url"] = metadata.YoutubeUrl;
  if (!settings.background_color.empty()) {
    document["background_color"] = settings.background_color;
  }
  document["attributes"] = Attributes(config, token);
  document["edition"] = token.edition;
  return document;
}

Json MetaplexDocument(const Config& config, const Token& token, uint64_t index, ExportImage image,
                      const AnimationFormat* animation) {
  const SolanaSettings& solana = config.Metadata.Solana;
  // Files are named by index and without a base address: index 0 gives "0.png" whatever the
  // token's edition is. The same name goes to "image" and to properties.files, so it is built
  // once.
  const std::string file = std::to_string(index) + "." + ImageExtension(image);
  const std::string animation_file =
      animation != nullptr ? std::to_string(index) + std::string(animation->extension) : "";
  Json document;
  document["name"] = token.name;
  document["symbol"] = solana.Symbol;
  document["description"] = config.Metadata.Description;
  document["seller_fee_basis_points"] = solana.SellerFeeBasisPoints;
  document["image"] = file;
  if (animation != nullptr) document["animation_url"] = animation_file;
  if (!ExternalUrl(config).empty()) document["external_url"] = ExternalUrl(config);
  // Traits come from the token while the fee, symbol and creators come from the configuration, so
  // those are the same in each token's document.
  document["attributes"] = Attributes(config, token);
  document["properties"] = Properties(config, file, ImageType(image), animation, animation_file);
  return document;
}

Json MetaplexCollectionDocument(const Config& config) {
  const SolanaSettings& solana = config.Metadata.Solana;
  Json document;
  // The prefix serves as the collection's name, which is why MetaplexNameProblems checks it for
  // being empty or too long.
  document["name"] = config.Artwork.Prefix;
  document["symbol"] = solana.Symbol;
  document["description"] = config.Metadata.Description;
  document["seller_fee_basis_points"] = solana.SellerFeeBasisPoints;
  document["image"] = "collection.png";
  if (!ExternalUrl(config).empty()) document["external_url"] = ExternalUrl(config);
  // The collection itself has no traits, but the member is still written, as an empty list.
  document["attributes"] = Json::array();
  // Without the animation arguments Properties lists the one picture and sets the category to
  // "image", even when the tokens have animations. The name must equal the "image" member above.
  document["properties"] = Properties(config, "collection.png", "image/png");
  return document;
}

}  // namespace tessellor
