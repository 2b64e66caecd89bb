// Publishing a finished collection: the scan that proves it whole, the two published
// document shapes, and the writer that builds the folder aside and swaps it in at the end.
#include "export.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "files.hpp"
#include "logger.hpp"
#include "messages.hpp"

namespace tessellor {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// "<prefix>-<n><extension>" with n a decimal edition number without leading zeros.
std::optional<uint64_t> EditionOf(const std::string& file_name, const std::string& prefix,
                                  const std::string& extension) {
  const std::string head = prefix + "-";
  // The length test comes first so that head, digits and extension cannot overlap. With prefix
  // "Cat" and ".png", the 8 characters of "Cat-.png" equal 4 + 4 and are refused, while
  // "Cat-7.png" has 9 and leaves one for the number, so reading the first digit below is valid.
  if (file_name.size() <= head.size() + extension.size()) return std::nullopt;
  if (file_name.compare(0, head.size(), head) != 0) return std::nullopt;
  if (file_name.compare(file_name.size() - extension.size(), extension.size(), extension) != 0) {
    return std::nullopt;
  }
  const char* first = file_name.data() + head.size();
  const char* last = file_name.data() + file_name.size() - extension.size();
  // from_chars would accept leading zeros, so "Cat-07.png" is turned away here. Otherwise it would
  // count as edition 7, whose path ScanCollection spells "Cat-7.png".
  if (*first < '1' || *first > '9') return std::nullopt;
  uint64_t number = 0;
  auto [end, error] = std::from_chars(first, last, number);
  // Parsing must use up every character before the extension: "Cat-12b.png" stops at the "b" and
  // is refused. A number too large for 64 bits comes back as an error.
  if (error != std::errc() || end != last) return std::nullopt;
  return number;
}

// Looks in the listing already taken by ListEditions instead of asking the disk again. An empty
// text means the file was found.
std::string Missing(const std::set<uint64_t>& found, uint64_t number, const std::string& path) {
  return found.count(number) ? std::string() : "missing " + path;
}

// Fills `edition` from the run's document at `path`; returns what is wrong with it, or an
// empty text. The run writes "Attributes" with a capital A; "attributes" is taken as well.
std::string ReadDocument(const std::string& path, ExportEdition& edition) {
  std::string bytes;
  if (Status read = ReadWholeFile(path, bytes); !read.ok())
    return FormatMessage(kUnableToRead, {path, read.message()});
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(bytes);
  } catch (const nlohmann::json::exception& exception) {
    return FormatMessage(kUnableToRead, {path, exception.what()});
  }
  auto fault = [&path](const std::string& what) {
    return "unusable document " + path + ": " + what;
  };
  if (!document.is_object()) return fault("not a JSON object");
  const std::string number = std::to_string(edition.Number);
  auto edition_member = document.find("edition");
  // The edition has to be a text: for edition 7, "7" passes while the number 7 or "07" is
  // reported. This also catches a document lying under another edition's file name.
  if (edition_member == document.end() || !edition_member->is_string() ||
      edition_member->get<std::string>() != number) {
    return fault("\"edition\" is not \"" + number + "\"");
  }
  auto name = document.find("name");
  if (name == document.end() || !name->is_string()) return fault("no \"name\" text");
  // The edition is filled while the checks go on, so after a later fault it may hold a name and
  // only some of its attributes.
  edition.Name = name->get<std::string>();
  auto attributes = document.find("Attributes");
  if (attributes == document.end()) attributes = document.find("attributes");
  if (attributes == document.end() || !attributes->is_array()) {
    return fault("no \"Attributes\" list");
  }
  for (const nlohmann::json& attribute : *attributes) {
    // operator[] on a const JSON object needs a key that exists, so the contains tests must stay
    // ahead of the type tests. One bad entry rejects the whole document.
    if (!attribute.is_object() || !attribute.contains("trait_type") ||
        !attribute.contains("value") || !attribute["trait_type"].is_string() ||
        !attribute["value"].is_string()) {
      return fault("an attribute without \"trait_type\" and \"value\" texts");
    }
    edition.Attributes.push_back(
        {attribute["trait_type"].get<std::string>(), attribute["value"].get<std::string>()});
  }
  return {};
}

// Both document shapes use this list, so a change here alters both. Starting from Json::array()
// makes an edition without attributes publish [] rather than null.
Json AttributesJson(const ExportEdition& edition) {
  Json attributes = Json::array();
  for (const ExportAttribute& attribute : edition.Attributes) {
    attributes.push_back(Json{{"trait_type", attribute.TraitType}, {"value", attribute.Value}});
  }
  return attributes;
}

bool IsWithin(const fs::path& path, const fs::path& base) {
  // Compares whole path components, so "/out/images2" is not within "/out/images" although the
  // text begins alike. A path counts as within itself.
  auto [base_end, path_end] = std::mismatch(base.begin(), base.end(), path.begin(), path.end());
  return base_end == base.end();
}

// An absolute, normalised form of `path` without a trailing separator, symbolic links of
// its existing part resolved, so two spellings of one folder compare equal.
fs::path Resolved(const std::string& path) {
  std::error_code error;
  // weakly_canonical accepts a path whose last parts do not exist yet, as is usual for a new
  // destination. If it fails, the fallback only tidies the text and leaves links unresolved.
  fs::path resolved = fs::weakly_canonical(fs::absolute(path, error), error);
  if (error) resolved = fs::absolute(path, error).lexically_normal();
  // "/a/b/" ends in an empty component that would make it differ from "/a/b" in IsWithin. The root
  // "/" has no relative part and is left as it is.
  if (resolved.has_relative_path() && resolved.filename().empty())
    resolved = resolved.parent_path();
  return resolved;
}

// The names an export writes at the top of its folder.
std::set<std::string> ExportEntries(ExportStandard standard) {
  // These names must match what WriteInto creates at the top level. CheckExportDestination refuses
  // any other name, so an output added there but not here would block the next export over the
  // same folder.
  if (standard == ExportStandard::kErc721) {
    return {"images", "animations", "metadata", "metadata.json"};
  }
  return {"assets"};
}

// Creates `path` afresh and writes `bytes` into it.
std::string WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) return FormatMessage(kUnableToCreate, {path.string(), std::strerror(errno)});
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a full disk may show only now. The stream is therefore tested
  // after close, not after write.
  file.close();
  if (!file) return FormatMessage(kUnableToWrite, {path.string(), std::strerror(errno)});
  return {};
}

// Hard-links `source` at `target` (following a symbolic link to the file itself); where the
// file system refuses a link (another device, no link support), copies it instead.
std::string PlaceFile(const std::string& source, const fs::path& target, ExportCounts& counts) {
  // A hard link shares its data with the run's file, so a later change in place to one shows in
  // the other.
  if (linkat(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    ++counts.Linked;
    return {};
  }
  std::error_code error;
  // Any failed link leads here, so a missing source fails a second time and is reported with the
  // copy's error. Without an overwrite option copy_file also refuses an existing target.
  if (!fs::copy_file(source, target, error)) {
    return "unable to copy " + source + " to " + target.string() +
           " due to an error: " + error.message();
  }
  ++counts.Copied;
  return {};
}

// The replace handler puts U+FFFD where a text is not valid UTF-8; with the default handler dump
// would throw.
std::string Dump(const Json& document) {
  return document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

// A fresh folder "<parent>/.<name><tag>XXXXXX" beside `target`; empty on failure.
fs::path MakeSibling(const fs::path& target, const std::string& tag) {
  // mkdtemp overwrites the six X in this buffer with the name it chose, so the text must be
  // writable. Keeping the folder in the target's own parent lets WriteExport move it with a
  // rename, which cannot cross file systems.
  std::string pattern =
      (target.parent_path() / ("." + target.filename().string() + tag + "XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

// Writes every file of the export into `folder`.
std::string WriteInto(const fs::path& folder, const Config& config, const Collection& collection,
                      ExportStandard standard, const std::string& base_uri,
                      const ExportProgress& progress, ExportCounts& counts) {
  std::error_code error;
  const uint64_t total = collection.Editions.size();
  std::string fault;
  if (standard == ExportStandard::kErc721) {
    for (const char* sub : {"images", "metadata"}) fs::create_directory(folder / sub, error);
    if (collection.HasGifs) fs::create_directory(folder / "animations", error);
    if (error) return FormatMessage(kUnableToCreate, {folder.string(), error.message()});
    Json all = Json::array();
    uint64_t done = 0;
    for (const ExportEdition& edition : collection.Editions) {
      const std::string n = std::to_string(edition.Number);
      // The helpers return an empty text on success, so the condition both stores the message and
      // tests it. The first fault ends the export, and WriteExport then removes the folder.
      if (!(fault = PlaceFile(edition.Image, folder / "images" / (n + ".png"), counts)).empty())
        return fault;
      if (collection.HasGifs &&
          !(fault = PlaceFile(edition.Gif, folder / "animations" / (n + ".gif"), counts)).empty()) {
        return fault;
      }
      Json document = Erc721Document(config, edition, collection.HasGifs, base_uri);
      if (!(fault = WriteFile(folder / "metadata" / (n + ".json"), Dump(document))).empty())
        return fault;
      // The document may be moved only after Dump has read it. The list keeps every document in
      // memory until it is written as metadata.json.
      all.push_back(std::move(document));
      if (progress) progress(++done, total);
    }
    return WriteFile(folder / "metadata.json", Dump(all));
  }
  fs::create_directory(folder / "assets", error);
  if (error) return FormatMessage(kUnableToCreate, {folder.string(), error.message()});
  for (uint64_t index = 0; index < total; ++index) {
    // File names count from 0 while editions count from 1: edition 1 becomes 0.png and 0.json. The
    // index is the place in Editions, so the list must be ordered and without gaps.
    const ExportEdition& edition = collection.Editions[index];
    const std::string i = std::to_string(index);
    if (!(fault = PlaceFile(edition.Image, folder / "assets" / (i + ".png"), counts)).empty())
      return fault;
    if (collection.HasGifs &&
        !(fault = PlaceFile(edition.Gif, folder / "assets" / (i + ".gif"), counts)).empty()) {
      return fault;
    }
    Json document = MetaplexDocument(config, edition, index, collection.HasGifs);
    if (!(fault = WriteFile(folder / "assets" / (i + ".json"), Dump(document))).empty())
      return fault;
    if (progress) progress(index + 1, total);
  }
  return {};
}

// An empty text passes, so the length test in CheckMetaplexSettings has to go with it.
bool IsBase58(const std::string& text) {
  static constexpr std::string_view kAlphabet =
      "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return kAlphabet.find(c) != std::string_view::npos; });
}

}  // namespace

std::set<uint64_t> ListEditions(const std::string& folder, const std::string& prefix,
                                const std::string& extension) {
  std::set<uint64_t> editions;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::optional<uint64_t> number = EditionOf(it->path().filename().string(), prefix, extension);
    // A separate error code lets an entry whose type cannot be read be skipped; writing to `error`
    // would end the walk.
    std::error_code kind_error;
    if (number && it->is_regular_file(kind_error)) editions.insert(*number);
  }
  return editions;
}

const char* StandardName(ExportStandard standard) {
  return standard == ExportStandard::kErc721 ? "erc721" : "metaplex";
}

Collection ScanCollection(const Config& config) {
  Collection collection;
  const std::string& output = config.OutputDirectory;
  const std::string& prefix = config.Artwork.Prefix;
  // The output folder is joined to these names as plain text, so its setting must end in a
  // separator.
  const std::set<uint64_t> images = ListEditions(output + "images", prefix, ".png");
  const std::set<uint64_t> documents = ListEditions(output + "json", prefix, ".json");
  const std::set<uint64_t> gifs = ListEditions(output + "gifs", prefix, ".gif");
  // With export on and no GIF on disk, each edition is reported as lacking one. With export off, a
  // single GIF makes all the others required.
  collection.HasGifs = config.Gif.Export || !gifs.empty();

  // The union of the listings lets an edition known by just one of its files be examined, so a
  // document without a still is reported instead of passing unnoticed.
  std::set<uint64_t> all = images;
  all.insert(documents.begin(), documents.end());
  if (collection.HasGifs) all.insert(gifs.begin(), gifs.end());
  if (all.empty()) {
    collection.Problems.push_back("no artworks found in " + output + "images");
    return collection;
  }

  // Gaps are reported as ranges: a stray file with a huge number must not make a list of
  // billions of lines.
  uint64_t expected = 1;
  // The gap test relies on the set's ascending order. For 1, 2, 5 the expected number is 3 when 5
  // arrives, giving "editions 3 to 4 are missing"; for 1, 3 it is 2, equal to 3 - 1, giving
  // "edition 2 is missing".
  for (uint64_t number : all) {
    if (number > expected) {
      collection.Problems.push_back(number - 1 == expected
                                        ? "edition " + std::to_string(expected) + " is missing"
                                        : "editions " + std::to_string(expected) + " to " +
                                              std::to_string(number - 1) + " are missing");
    }
    expected = number + 1;

    ExportEdition edition;
    edition.Number = number;
    const std::string name = prefix + "-" + std::to_string(number);
    edition.Image = output + "images/" + name + ".png";
    const std::string document = output + "json/" + name + ".json";
    for (std::string problem :
         {Missing(images, number, edition.Image), Missing(documents, number, document)}) {
      if (!problem.empty()) collection.Problems.push_back(std::move(problem));
    }
    if (collection.HasGifs) {
      edition.Gif = output + "gifs/" + name + ".gif";
      std::string problem = Missing(gifs, number, edition.Gif);
      if (!problem.empty()) collection.Problems.push_back(std::move(problem));
    }
    // An absent document already has its line from Missing; trying to read it would report the
    // same fault twice.
    if (documents.count(number)) {
      std::string problem = ReadDocument(document, edition);
      if (!problem.empty()) collection.Problems.push_back(std::move(problem));
    }
    // Editions with faults are kept too, possibly without a name, so the list is fit for export
    // only while Problems is empty.
    collection.Editions.push_back(std::move(edition));
  }
  return collection;
}

Json Erc721Document(const Config& config, const ExportEdition& edition, bool has_gifs,
                    const std::string& base_uri) {
  const std::string n = std::to_string(edition.Number);
  Json document;
  document["name"] = edition.Name;
  document["description"] = config.Metadata.Description;
  // These addresses must agree with the folders and names WriteInto uses: edition 7 is
  // "/images/7.png" after the base, and its animation "/animations/7.gif".
  document["image"] = base_uri + "/images/" + n + ".png";
  if (has_gifs) document["animation_url"] = base_uri + "/animations/" + n + ".gif";
  if (!config.Metadata.Solana.ExternalUrl.empty()) {
    document["external_url"] = config.Metadata.Solana.ExternalUrl;
  }
  document["attributes"] = AttributesJson(edition);
  // Published as a number, although the run's document carries it as text.
  document["edition"] = edition.Number;
  return document;
}

Json MetaplexDocument(const Config& config, const ExportEdition& edition, uint64_t index,
                      bool has_gifs) {
  const std::string i = std::to_string(index);
  const SolanaSettings& solana = config.Metadata.Solana;
  Json document;
  document["name"] = edition.Name;
  document["symbol"] = solana.Symbol;
  document["description"] = config.Metadata.Description;
  document["seller_fee_basis_points"] = solana.SellerFeeBasisPoints;
  // Names are relative and must equal those WriteInto gives the files in assets. They appear again
  // under properties.files, so the places have to change together.
  document["image"] = i + ".png";
  if (has_gifs) document["animation_url"] = i + ".gif";
  document["external_url"] = solana.ExternalUrl;
  document["attributes"] = AttributesJson(edition);
  Json files = Json::array({Json{{"uri", i + ".png"}, {"type", "image/png"}}});
  if (has_gifs) files.push_back(Json{{"uri", i + ".gif"}, {"type", "image/gif"}});
  Json creators = Json::array();
  for (const Creator& creator : solana.Creators.value_or(std::vector<Creator>{})) {
    creators.push_back(Json{{"address", creator.Address}, {"share", creator.Share}});
  }
  document["properties"] =
      Json{{"files", std::move(files)}, {"category", "image"}, {"creators", std::move(creators)}};
  return document;
}

// Stops at the first fault, in the order fee, creators, addresses, shares, so correcting one
// setting may reveal the next.
std::string CheckMetaplexSettings(const Config& config) {
  const SolanaSettings& solana = config.Metadata.Solana;
  // Royalties are basis points of a sale: 10000 is all of it, more cannot be minted.
  if (solana.SellerFeeBasisPoints > 10000) {
    return "Metadata.solana.seller_fee_basis_points is " +
           std::to_string(solana.SellerFeeBasisPoints) + ", above 10000 (100 %)";
  }
  if (!solana.Creators || solana.Creators->empty()) {
    return "Metadata.solana.creators lists no creator: give at least one address with its share";
  }
  uint64_t total = 0;
  for (const Creator& creator : *solana.Creators) {
    // Solana addresses are 32-byte keys in Base58: 32 to 44 characters.
    if (creator.Address.size() < 32 || creator.Address.size() > 44 || !IsBase58(creator.Address)) {
      return "Metadata.solana.creators: \"" + creator.Address + "\" is not a Solana address";
    }
    total += creator.Share;
  }
  // Shares are whole percents: 60 and 40 pass, while 60 and 30 add up to 90 and are refused.
  if (total != 100) {
    return "Metadata.solana.creators: the shares add up to " + std::to_string(total) + ", not 100";
  }
  return {};
}

std::string DefaultExportFolder(const Config& config, ExportStandard standard) {
  return config.OutputDirectory + "export-" + StandardName(standard);
}

std::string CheckExportDestination(const Config& config, ExportStandard standard,
                                   const std::string& out) {
  const fs::path target = Resolved(out);
  const fs::path output = Resolved(config.OutputDirectory);
  // IsWithin(output, target) asks whether the output lies inside the target, so a parent of the
  // output is refused. The default folder inside the output passes.
  if (target == output || IsWithin(output, target)) {
    return out + " holds the output folder " + config.OutputDirectory;
  }
  for (const char* folder : {"images", "json", "gifs", "gif-json"}) {
    if (IsWithin(target, output / folder)) {
      return out + " lies inside the run's folder " + config.OutputDirectory + folder;
    }
  }
  const fs::path layers = Resolved(config.LayersDirectory);
  // Tested both ways round: an export must not land among the layers, nor replace a folder that
  // contains them.
  if (IsWithin(target, layers) || IsWithin(layers, target)) {
    return out + " overlaps the layers folder " + config.LayersDirectory;
  }

  std::error_code error;
  const fs::file_status status = fs::status(target, error);
  if (!fs::exists(status)) return {};
  if (!fs::is_directory(status)) return out + " exists and is not a folder";
  // Only a folder that holds nothing but what an export writes may be replaced.
  const std::set<std::string> allowed = ExportEntries(standard);
  const std::string refusal = out + " holds files that no " + StandardName(standard) +
                              " export wrote: choose another --out or empty it first";
  for (fs::directory_iterator it(target, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!allowed.count(name)) return refusal;
    // symlink_status does not follow links, so a link named "images" is refused even if it leads
    // to a folder.
    const fs::file_status entry = it->symlink_status(error);
    if (name == "metadata.json") {
      if (!fs::is_regular_file(entry)) return refusal;
      continue;
    }
    if (!fs::is_directory(entry)) return refusal;
    for (fs::directory_iterator sub(it->path(), error); !error && sub != end;
         sub.increment(error)) {
      if (!fs::is_regular_file(sub->symlink_status(error))) return refusal;
    }
  }
  // A read error also ends the loops above, so without this test a folder that was not fully
  // looked at would pass as replaceable.
  if (error) return FormatMessage(kUnableToRead, {out, error.message()});
  return {};
}

std::string WriteExport(const Config& config, const Collection& collection, ExportStandard standard,
                        const std::string& base_uri, const std::string& out,
                        const ExportProgress& progress, ExportCounts& counts) {
  fs::path target = fs::absolute(out).lexically_normal();
  // A trailing separator would leave the last component empty, and MakeSibling builds its name
  // from that component.
  if (target.has_relative_path() && target.filename().empty()) target = target.parent_path();
  std::error_code error;
  fs::create_directories(target.parent_path(), error);
  if (error) {
    return FormatMessage(kUnableToCreate, {target.parent_path().string(), error.message()});
  }
  // Everything is written aside first, so a failure halfway leaves the earlier export (or
  // nothing) in place instead of a half-written folder that looks ready to upload.
  const fs::path staging = MakeSibling(target, ".partial-");
  if (staging.empty()) {
    return "unable to create a folder beside " + out + " due to an error: " + std::strerror(errno);
  }
  std::string fault = WriteInto(staging, config, collection, standard, base_uri, progress, counts);
  if (fault.empty()) {
    // Up to here only the staging folder has been written to; the target changes only once the new
    // export is complete.
    const fs::file_status status = fs::status(target, error);
    if (!fs::exists(status)) {
      fs::rename(staging, target, error);
    } else if (fs::is_empty(target, error)) {
      fs::remove(target, error);
      if (!error) fs::rename(staging, target, error);
    } else {
      // An earlier export: renamed over an empty sibling, replaced, then removed.
      const fs::path old = MakeSibling(target, ".old-");
      if (old.empty()) {
        error = std::error_code(errno, std::generic_category());
      } else {
        // POSIX lets a folder be renamed over an empty one, so the sibling from mkdtemp reserves a
        // unique name and then receives the earlier export. Until the next rename nothing stands
        // at the target.
        fs::rename(target, old, error);
        if (!error) {
          fs::rename(staging, target, error);
          // Kept apart from `error`, which decides the result: failing to remove the earlier copy
          // does not turn a finished export into a failure.
          std::error_code ignored;
          if (error) {
            fs::rename(old, target, ignored);  // put the earlier export back
          } else {
            fs::remove_all(old, ignored);
          }
        }
      }
    }
    if (error)
      fault = "unable to move the export into " + out + " due to an error: " + error.message();
  }
  if (!fault.empty()) {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
  }
  return fault;
}

}  // namespace tessellor
