// Reading the one-of-ones folder: listing it, checking every picture with the program's own
// decoders, reading the documents, and placing the artworks on editions of a run.
#include "workspace/one_of_ones.hpp"

#include <dirent.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <span>

#include "base/constants.hpp"
#include "base/files.hpp"
#include "base/logger.hpp"
#include "base/messages.hpp"
#include "base/utilities.hpp"
#include "imaging/decode.hpp"
#include "imaging/gif_decoder.hpp"

namespace tessellor {
namespace {

// Loads finished artworks from a folder and decides which editions of a run they take.
// ReadOneOfOnes groups the files by stem, with the PNG as the required member and a JSON document
// or GIF as optional companions, and refuses the whole folder at the first problem.
// FingerprintOneOfOnes walks the same folder leniently, skipping what it cannot use and comparing
// declared sizes without decoding. PlaceOneOfOnes works from the number of artworks alone, taking
// the configured editions or drawing distinct ones from the caller's generator. OneOfOneCanvas
// supplies a width and height in the form the two folder readers take, with 0 for an unusable
// side.
constexpr std::string_view kSameBytes =
    "it has the same bytes as %v: each one-of-one is placed once, keep one of them";

// The picture's own width and height are filled in first, then those of the canvas.
constexpr std::string_view kWrongSize =
    "it is %vx%v pixels, not the canvas size %vx%v (artwork.width and artwork.height)";
constexpr std::string_view kNotPng = "not a PNG picture: %v";
constexpr std::string_view kNotGif = "not a GIF picture: %v";
constexpr std::string_view kWithoutPicture = "there is no %v.png beside it";
constexpr std::string_view kUpperCaseExtension =
    "its extension is not in lower case: rename it %v%v to have it read";
constexpr std::string_view kEditionsCount =
    "%v editions are listed in one_of_ones.editions for the %v one-of-ones of %v";
constexpr std::string_view kEditionRepeated = "edition %v is listed twice in one_of_ones.editions";
constexpr std::string_view kEditionOutside =
    "edition %v of one_of_ones.editions is outside this run's editions %v to %v";
constexpr std::string_view kTooMany =
    "%v holds %v one-of-ones, more than the %v artworks of the run";

// The dot is part of the result: "sun.v2.png" gives ".png", and a name without a dot gives an
// empty view. The view points into `name`, which must outlive it.
std::string_view Extension(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

// Cuts at the same last dot as Extension, so the two together rebuild the name: "sun.v2.png" gives
// "sun.v2". Without a dot, rfind returns npos and the whole name is kept.
std::string_view Stem(std::string_view name) { return name.substr(0, name.rfind('.')); }

// The most bytes a picture of the canvas size may take: a PNG stored without compression
// holds 8 bytes a pixel at most (16-bit RGBA), plus its row filters and chunk framing.
uint64_t LargestPicture(uint64_t width, uint64_t height) {
  constexpr uint64_t kSlack = uint64_t{1} << 20;
  // Keeps the sum below from wrapping to a small limit. Dividing by 16 while the formula
  // multiplies by 9 leaves room for the added height and slack; the width test avoids a division
  // by zero.
  if (width != 0 && height > (std::numeric_limits<uint64_t>::max() / 16) / width) {
    return std::numeric_limits<uint64_t>::max();
  }
  // Nine bytes a pixel rather than eight leaves a margin. A 1000x1000 canvas allows 9,000,000 +
  // 1,000 + 1,048,576 = 10,049,576 bytes.
  return width * height * 9 + height + kSlack;
}

Status Refuse(const std::string& path, const std::string& reason) {
  return Status::Error(FormatMessage(kUnableToUse, {path, reason}));
}

// The text member `key` of `object`, when present.
Status OptionalText(const nlohmann::json& object, const char* key,
                    std::optional<std::string>& out) {
  // An absent member is no error and leaves `out` as it was, so the caller decides whether it is
  // required. A JSON null counts as present and is refused as not being text.
  const auto found = object.find(key);
  if (found == object.end()) return Status::Ok();
  if (!found->is_string()) return Status::Error(FormatMessage(kMemberNotText, {key}));
  out = found->get<std::string>();
  return Status::Ok();
}

Status ReadDocument(std::string_view bytes, OneOfOne& artwork) {
  // The last argument turns exceptions off: malformed JSON comes back as a discarded value, tested
  // next.
  const nlohmann::json document = nlohmann::json::parse(bytes, nullptr, false);
  if (document.is_discarded()) return Status::Error(std::string(kNotJsonDocument));
  if (!document.is_object()) return Status::Error(std::string(kNotJsonObject));
  // Unknown members are refused instead of ignored, so a misspelt "atributes" is reported and does
  // not silently lose the traits.
  for (auto it = document.begin(); it != document.end(); ++it) {
    if (it.key() != "name" && it.key() != "attributes") {
      return Status::Error("\"" + it.key() +
                           "\" is not a member it takes (only \"name\" and \"attributes\")");
    }
  }
  if (Status s = OptionalText(document, "name", artwork.name); !s.ok()) return s;
  const auto attributes = document.find("attributes");
  if (attributes == document.end()) return Status::Ok();
  if (!attributes->is_array()) return Status::Error(FormatMessage(kMemberNotList, {"attributes"}));
  for (size_t i = 0; i < attributes->size(); ++i) {
    const nlohmann::json& attribute = (*attributes)[i];
    // Messages count attributes from 1, so index 0 is reported as number 1.
    const std::string which = FormatMessage(kAttributeNumber, {i + 1});
    if (!attribute.is_object()) return Status::Error(FormatMessage(kNotAnObject, {which}));
    std::optional<std::string> type, value;
    for (auto it = attribute.begin(); it != attribute.end(); ++it) {
      if (it.key() != "trait_type" && it.key() != "value") {
        return Status::Error(which + ": \"" + it.key() +
                             "\" is not a member it takes (only \"trait_type\" and \"value\")");
      }
    }
    if (Status s = OptionalText(attribute, "trait_type", type); !s.ok()) {
      return Status::Error(which + ": " + s.message());
    }
    if (Status s = OptionalText(attribute, "value", value); !s.ok()) {
      return Status::Error(which + ": " + s.message());
    }
    // OptionalText accepts absence, so the requirement for both members is enforced here. An empty
    // string still counts as given.
    if (!type) return Status::Error(which + ": no \"trait_type\" member");
    if (!value) return Status::Error(which + ": no \"value\" member");
    // Attributes are appended in document order. A later failure leaves the earlier ones in
    // `artwork`, so the caller must drop it on error, as ReadOneOfOnes does.
    artwork.attributes.emplace_back(std::move(*type), std::move(*value));
  }
  return Status::Ok();
}

// The size a PNG's header (IHDR) or a GIF's logical screen declares, before anything is
// decoded; nullopt when the bytes do not start like one.
std::optional<std::pair<uint64_t, uint64_t>> DeclaredSize(std::string_view bytes, bool gif) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  if (gif) {
    // Ten bytes cover the six of signature and version plus two 16-bit sizes, so the reads below
    // stay within the data.
    if (bytes.size() < 10 || bytes.substr(0, 3) != "GIF") return std::nullopt;
    // GIF stores these sizes with the low byte first: bytes 0x80 0x02 give 128 + 2 * 256 = 640.
    return std::pair<uint64_t, uint64_t>{data[6] | data[7] << 8, data[8] | data[9] << 8};
  }
  // A PNG begins with an 8-byte signature, then the first chunk's 4-byte length and 4-byte type.
  // The width therefore starts at 16 and the height at 20, ending at byte 24.
  if (bytes.size() < 24 || bytes.substr(0, 8) != "\x89PNG\r\n\x1a\n" ||
      bytes.substr(12, 4) != "IHDR") {
    return std::nullopt;
  }
  // PNG integers have the high byte first: 00 00 04 00 is 1024. Widening to 64 bits before the
  // shift keeps a high top byte from landing in a sign bit.
  auto be32 = [data](size_t at) {
    return uint64_t{data[at]} << 24 | uint64_t{data[at + 1]} << 16 | uint64_t{data[at + 2]} << 8 |
           data[at + 3];
  };
  return std::pair<uint64_t, uint64_t>{be32(16), be32(20)};
}

// The picture's size, or why it is not one of `format`. The size its header declares is
// compared first, so a small file declaring a huge picture is never decoded.
Status CheckPicture(std::string_view bytes, bool gif, uint64_t width, uint64_t height) {
  // With no readable header there is nothing to compare, and the data goes on to the format
  // checks, whose message names the actual problem.
  if (const auto declared = DeclaredSize(bytes, gif);
      declared && (declared->first != width || declared->second != height)) {
    return Status::Error(
        FormatMessage(kWrongSize, {declared->first, declared->second, width, height}));
  }
  const std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  imaging::Picture picture;
  if (gif) {
    if (imaging::DetectFormat(data) != imaging::ImageFormat::kGif) {
      return Status::Error(FormatMessage(kNotGif, {"it does not start like one"}));
    }
    if (Status decoded = imaging::DecodeGif(data, picture); !decoded.ok()) {
      return Status::Error(FormatMessage(kNotGif, {decoded.message()}));
    }
  } else if (Status decoded = imaging::DecodePng(data, picture); !decoded.ok()) {
    return Status::Error(FormatMessage(kNotPng, {decoded.message()}));
  }
  // The decoded size is compared as well, because the header check is passed over when
  // DeclaredSize returns nothing.
  if (picture.width != width || picture.height != height) {
    return Status::Error(FormatMessage(kWrongSize, {picture.width, picture.height, width, height}));
  }
  return Status::Ok();
}

// Draws a number below `bound` (> 0) without bias: values from the incomplete last round
// of `bound` are drawn again.
uint64_t DrawBelow(std::mt19937_64& random, uint64_t bound) {
  // The subtracted term is 2^64 mod `bound`, computed without needing 2^64 itself. For a bound of
  // 10 it is 6, so the top six values are redrawn and the accepted ones form whole rounds of ten.
  // For a power of two it is 0 and nothing is redrawn.
  const uint64_t limit = std::numeric_limits<uint64_t>::max() -
                         (std::numeric_limits<uint64_t>::max() % bound + 1) % bound;
  for (;;) {
    const uint64_t value = random();
    if (value <= limit) return value % bound;
  }
}

}  // namespace

std::pair<uint64_t, uint64_t> OneOfOneCanvas(const Config& config) {
  auto side = [](double size) -> uint64_t {
    // Written as a negated "less than" so that NaN, for which every such comparison is false, also
    // gives 0. The bound keeps the conversion below within the range of uint64_t.
    if (!(std::fabs(size) < 4.0e18)) return 0;
    // The fraction is dropped and the sign ignored: both 512.7 and -512.7 give 512, and 0.5 gives
    // 0.
    return static_cast<uint64_t>(std::fabs(std::trunc(size)));
  };
  return {side(config.Artwork.Width), side(config.Artwork.Height)};
}

std::string Sha1Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &digest_size, EVP_sha1(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < digest_size; ++i) {
    // The high half of each byte comes first, so 0xA3 becomes "a3" and a 20-byte SHA-1 digest
    // becomes 40 characters.
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 0xF];
  }
  return text;
}

Result<std::vector<OneOfOne>> ReadOneOfOnes(const OneOfOnesSettings& settings, uint64_t width,
                                            uint64_t height) {
  const std::string folder_path = FormatPath(settings.Directory);
  Result<Folder> folder = Folder::Open(folder_path);
  if (!folder.ok()) return folder.status();
  Result<std::vector<FolderEntry>> entries = ListFolder(*folder);
  if (!entries.ok()) return entries.status();
  // Being ordered by stem, the map makes the order of the artworks independent of the order in
  // which the folder is listed.
  std::map<std::string, OneOfOne> by_stem;
  std::set<std::string> documents, gifs;
  for (const FolderEntry& entry : *entries) {
    if (entry.name.front() == '.') continue;
    const std::string_view extension = Extension(entry.name);
    const std::string stem(Stem(entry.name));
    const std::string lower = AsciiLower(extension);
    // Only these three extensions are checked for case. "Sun.PNG" stops the reading with the
    // advice to rename it, while a file such as "notes.txt" is passed over.
    if ((lower == ".png" || lower == ".json" || lower == ".gif") && lower != extension) {
      return Refuse(folder_path + entry.name,
                    FormatMessage(kUpperCaseExtension, {folder_path + stem, lower}));
    }
    if (extension == ".png") {
      by_stem[stem].stem = stem;
    } else if (extension == ".json") {
      documents.insert(stem);
    } else if (extension == ".gif") {
      gifs.insert(stem);
    }
  }
  // Runs after the whole listing, since a companion may be listed before its PNG, and before any
  // file is read. An orphan document is reported ahead of an orphan GIF.
  for (const std::set<std::string>* companions : {&documents, &gifs}) {
    for (const std::string& stem : *companions) {
      if (by_stem.count(stem) == 0) {
        const char* extension = companions == &documents ? ".json" : ".gif";
        return Refuse(folder_path + stem + extension, FormatMessage(kWithoutPicture, {stem}));
      }
    }
  }
  const uint64_t largest = LargestPicture(width, height);
  std::vector<OneOfOne> artworks;
  for (auto& [stem, artwork] : by_stem) {
    artwork.path = folder_path + stem + ".png";
    Result<std::string> png = ReadFileBeneath(*folder, stem + ".png", largest);
    if (!png.ok()) return Refuse(artwork.path, png.message());
    if (Status checked = CheckPicture(*png, /*gif=*/false, width, height); !checked.ok()) {
      return Refuse(artwork.path, checked.message());
    }
    artwork.png = std::move(*png);
    // The hash is taken from artwork.png because `png` has just been moved from.
    artwork.sha1 = Sha1Hex(artwork.png);
    // Two files of the same bytes (a copy, or a link to one file) would be one artwork on
    // two editions: the collection would hold it twice.
    for (const OneOfOne& earlier : artworks) {
      // Only artworks already accepted are compared, so the message names the one whose stem sorts
      // first as the copy to which this file is equal.
      if (earlier.sha1 == artwork.sha1) {
        return Refuse(artwork.path, FormatMessage(kSameBytes, {earlier.path}));
      }
    }
    // Without a document the artwork keeps its name unset and its attributes empty.
    if (documents.count(stem) != 0) {
      const std::string path = folder_path + stem + ".json";
      Result<std::string> bytes =
          ReadFileBeneath(*folder, stem + ".json", kLargestOneOfOneDocument);
      if (!bytes.ok()) return Refuse(path, bytes.message());
      if (Status read = ReadDocument(*bytes, artwork); !read.ok()) {
        return Refuse(path, read.message());
      }
    }
    if (gifs.count(stem) != 0) {
      const std::string path = folder_path + stem + ".gif";
      Result<std::string> gif = ReadFileBeneath(*folder, stem + ".gif", largest);
      if (!gif.ok()) return Refuse(path, gif.message());
      if (Status checked = CheckPicture(*gif, /*gif=*/true, width, height); !checked.ok()) {
        return Refuse(path, checked.message());
      }
      // Reached only once the GIF has decoded at the canvas size, the same demand as for the PNG.
      artwork.gif = std::move(*gif);
    }
    artworks.push_back(std::move(artwork));
  }
  return artworks;
}

std::vector<OneOfOneFingerprint> FingerprintOneOfOnes(const OneOfOnesSettings& settings,
                                                      uint64_t width, uint64_t height) {
  std::vector<OneOfOneFingerprint> prints;
  Result<Folder> folder = Folder::Open(FormatPath(settings.Directory));
  if (!folder.ok()) return prints;
  Result<std::vector<FolderEntry>> entries = ListFolder(*folder);
  if (!entries.ok()) return prints;
  // A zero side means the canvas is not known; the size comparison is then dropped and the reading
  // limit comes from MAX_CANVAS_PIXELS.
  const bool canvas = width != 0 && height != 0;
  const uint64_t largest =
      canvas ? LargestPicture(width, height) : LargestPicture(MAX_CANVAS_PIXELS, 1);
  for (const FolderEntry& entry : *entries) {
    if (entry.name.front() == '.' || Extension(entry.name) != ".png") continue;
    Result<std::string> png = ReadFileBeneath(*folder, entry.name, largest);
    // Unlike in ReadOneOfOnes, a file that cannot be read or has the wrong size is left out and
    // the rest still count.
    if (!png.ok()) continue;
    const auto declared = DeclaredSize(*png, /*gif=*/false);
    if (canvas && (!declared || declared->first != width || declared->second != height)) continue;
    // Files with equal bytes each get an entry, and the entries follow the listing order, not the
    // stem order of ReadOneOfOnes.
    prints.push_back({std::string(Stem(entry.name)), Sha1Hex(*png), png->size()});
  }
  return prints;
}

Result<std::vector<uint64_t>> PlaceOneOfOnes(const OneOfOnesSettings& settings, size_t one_of_ones,
                                             uint64_t first, uint64_t count,
                                             std::mt19937_64& random) {
  const std::string folder = FormatPath(settings.Directory);
  // Also what lets the drawing loop below end: with at most `count` artworks, a free edition
  // remains for each draw.
  if (one_of_ones > count) {
    return Status::Error(FormatMessage(kTooMany, {folder, one_of_ones, count}));
  }
  // The range includes both ends: first 101 and count 50 give editions 101 to 150.
  const uint64_t last = first + count - 1;
  std::vector<uint64_t> editions;
  if (!settings.Editions.empty()) {
    if (settings.Editions.size() != one_of_ones) {
      return Status::Error(
          FormatMessage(kEditionsCount, {settings.Editions.size(), one_of_ones, folder}));
    }
    std::set<uint64_t> seen;
    for (const uint64_t edition : settings.Editions) {
      // insert reports false when the edition was already in the set, which is how a repeat is
      // found.
      if (!seen.insert(edition).second) {
        return Status::Error(FormatMessage(kEditionRepeated, {edition}));
      }
      if (edition < first || edition > last) {
        return Status::Error(FormatMessage(kEditionOutside, {edition, first, last}));
      }
    }
    // Configured editions are returned in the order listed, not sorted, and `random` is left
    // untouched.
    return settings.Editions;
  }
  std::set<uint64_t> taken;
  for (size_t i = 0; i < one_of_ones; ++i) {
    uint64_t edition = 0;
    // A taken edition is drawn again, so the numbers used up from `random` vary with the
    // collisions. The same generator state and arguments still give the same editions.
    do {
      edition = first + DrawBelow(random, count);
    } while (!taken.insert(edition).second);
    // Editions are kept in the order drawn; `taken` serves only to find repeats.
    editions.push_back(edition);
  }
  return editions;
}

}  // namespace tessellor
