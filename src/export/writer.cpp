// The destination's checks, the folder built aside, the two layouts and the swap.
#include "export/writer.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <numeric>
#include <optional>
#include <random>
#include <thread>

#include "base/logger.hpp"
#include "base/messages.hpp"
#include "base/parallel.hpp"
#include "export/provenance.hpp"
#include "ipfs/car_writer.hpp"
#include "workspace/output_layout.hpp"

namespace tessellor {
namespace {

namespace fs = std::filesystem;

// The writer's texts. "%v" stands for one argument, filled in left to right.
constexpr std::string_view kUnableToExportInto = "unable to export into %v: %v";
constexpr std::string_view kHoldsOutput = "it holds the output folder %v";
constexpr std::string_view kInsideRunFolder = "it lies inside the run's folder %v";
constexpr std::string_view kOverlapsLayers = "it overlaps the layers folder %v";
constexpr std::string_view kNotAFolder = "it exists and is not a folder";
constexpr std::string_view kLinkToNothing = "it is a symbolic link that leads nowhere (%v)";
constexpr std::string_view kRoot = "it is the root of the file system";
constexpr std::string_view kForeign =
    "%v is not part of an earlier export: choose another --out, or move it away";
constexpr std::string_view kUnableToMove = "unable to move the export into %v due to an error: %v";
constexpr std::string_view kTooLarge =
    "unable to export %v: it is %v bytes (%v MB), above the %v MB a marketplace takes";

constexpr std::string_view kProvenanceAlgorithm =
    "SHA-256 of each token's picture, in token order, written as 64 lower-case hex digits; "
    "those digests joined in the same order with nothing between them; the provenance hash "
    "is the SHA-256 of that text, in lower-case hex";

// The marker's own format; a later export reading it can tell which layout it describes.
constexpr int kMarkerVersion = 1;
// A marker is a few hundred bytes; anything this large is not one.
constexpr uint64_t kLargestMarker = 1 << 20;
// How many pictures may be placed and read ahead of the one the CAR takes next.
constexpr size_t kPlacedAhead = 8;
// How deep a folder without a marker is searched for a file to name.
constexpr int kDeepestSearch = 16;

std::string Refusal(const std::string& out, std::string_view why) {
  return FormatMessage(kUnableToExportInto, {out, why});
}

bool IsWithin(const fs::path& path, const fs::path& base) {
  auto [base_end, path_end] = std::mismatch(base.begin(), base.end(), path.begin(), path.end());
  return base_end == base.end();
}

// An absolute, normalised form of `path` without a trailing separator, symbolic links of
// its existing part resolved, so two spellings of one folder compare equal.
fs::path Resolved(const std::string& path) {
  std::error_code error;
  fs::path resolved = fs::weakly_canonical(fs::absolute(path, error), error);
  if (error) resolved = fs::absolute(path, error).lexically_normal();
  if (resolved.has_relative_path() && resolved.filename().empty()) {
    resolved = resolved.parent_path();
  }
  return resolved;
}

// "<n>" in decimal without leading zeros ("0" itself only when `zero` is allowed).
bool IsNumber(std::string_view text, bool zero) {
  if (text.empty() || text.size() > 20) return false;
  if (text[0] == '0') return zero && text.size() == 1;
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// What the marker of an earlier export says it wrote.
struct ExportMarker {
  ExportStandard standard = ExportStandard::kErc721;
  uint64_t tokens = UINT64_MAX;  // its token count; unbounded when not recorded
};

// "<n>.<extension>" with one of `extensions`, n within the numbers of `tokens` tokens
// (from 0 when `zero`, else from 1).
bool IsNumberedFile(std::string_view name, std::initializer_list<std::string_view> extensions,
                    bool zero, uint64_t tokens) {
  const size_t dot = name.find('.');
  if (dot == std::string_view::npos || !IsNumber(name.substr(0, dot), zero)) return false;
  uint64_t number = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + dot, number);
  if (error != std::errc() || (zero ? number >= tokens : number > tokens)) return false;
  const std::string_view extension = name.substr(dot + 1);
  return std::find(extensions.begin(), extensions.end(), extension) != extensions.end();
}

// Whether the entry `name` of the folder `folder` ("" at the top) is one the export that
// left `marker` wrote: its files, numbered within its tokens.
bool IsExportEntry(const ExportMarker& marker, std::string_view folder, const FolderEntry& entry) {
  const ExportStandard standard = marker.standard;
  const uint64_t tokens = marker.tokens;
  const bool file = entry.type == DT_REG;
  const bool directory = entry.type == DT_DIR;
  const std::string_view name = entry.name;
  if (folder.empty()) {
    if (name == kExportMarker || name == kProvenanceFile) return file;
    if (standard == ExportStandard::kErc721) {
      if (name == "metadata.json" || name == kImagesCar || name == kMetadataCar) return file;
      return directory && (name == "images" || name == "metadata");
    }
    return directory && name == "assets";
  }
  if (!file) return false;
  if (folder == "images") {
    return IsNumberedFile(name, {"png", "gif", "mp4", "webm"}, false, tokens);
  }
  if (folder == "metadata") return IsNumberedFile(name, {"json"}, false, tokens);
  if (folder == "assets") {
    return name == "collection.json" || name == "collection.png" ||
           IsNumberedFile(name, {"png", "gif", "json", "mp4", "webm"}, true, tokens);
  }
  return false;
}

// The export marker in `folder`; nothing when there is none or it is not one of ours.
std::optional<ExportMarker> ReadMarker(const Folder& folder) {
  Result<std::string> bytes = ReadFileBeneath(folder, std::string(kExportMarker), kLargestMarker);
  if (!bytes.ok()) return std::nullopt;
  const nlohmann::json marker = nlohmann::json::parse(*bytes, nullptr, false);
  if (!marker.is_object()) return std::nullopt;
  const auto standard = marker.find("standard");
  if (standard == marker.end() || !standard->is_string()) return std::nullopt;
  for (ExportStandard known : {ExportStandard::kErc721, ExportStandard::kMetaplex}) {
    if (*standard != StandardName(known)) continue;
    ExportMarker read{known};
    const auto tokens = marker.find("tokens");
    if (tokens != marker.end() && tokens->is_number_unsigned()) read.tokens = *tokens;
    return read;
  }
  return std::nullopt;
}

// The first entry of `folder` (whose path within the destination is `relative`), depth
// first in name order, that an export of `standard` would not write. Without a standard
// every file is foreign: the first one found is named, or the first entry when the
// folders hold no file.
Result<std::optional<std::string>> FirstForeign(const Folder& folder, const std::string& relative,
                                                const std::optional<ExportMarker>& standard,
                                                int depth) {
  Result<std::vector<FolderEntry>> entries = ListFolder(folder);
  if (!entries.ok()) return entries.status();
  const std::string_view folder_name =
      relative.empty() ? std::string_view()
                       : std::string_view(relative).substr(0, relative.size() - 1);
  for (const FolderEntry& entry : *entries) {
    const std::string path = relative + entry.name;
    if (standard) {
      if (!IsExportEntry(*standard, folder_name, entry)) {
        return std::optional<std::string>(entry.type == DT_DIR ? path + "/" : path);
      }
      if (entry.type != DT_DIR) continue;
    } else if (entry.type != DT_DIR || depth >= kDeepestSearch) {
      return std::optional<std::string>(entry.type == DT_DIR ? path + "/" : path);
    }
    Result<Folder> child = folder.OpenChild(entry.name);
    if (!child.ok()) return child.status();
    Result<std::optional<std::string>> found =
        FirstForeign(*child, path + "/", standard, depth + 1);
    if (!found.ok() || found->has_value()) return found;
  }
  if (!standard && depth == 0 && !entries->empty()) {
    return std::optional<std::string>(entries->front().name + "/");
  }
  return std::optional<std::string>();
}

// What the folder `name` of `parent` is now. `out` and `shown` name it in messages.
Result<Destination::State> Inspect(const Folder& parent, const std::string& name,
                                   const std::string& out, const std::string& shown) {
  struct stat status {};
  if (::fstatat(parent.fd(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return Destination::State::kAbsent;
    return Status::Error(Refusal(out, SystemError(errno)));
  }
  if (!S_ISDIR(status.st_mode)) return Status::Error(Refusal(out, kNotAFolder));
  Result<Folder> folder = parent.OpenChild(name);
  if (!folder.ok()) return Status::Error(Refusal(out, folder.message()));
  Result<std::vector<FolderEntry>> entries = ListFolder(*folder);
  if (!entries.ok()) return Status::Error(Refusal(out, entries.message()));
  if (entries->empty()) return Destination::State::kEmpty;
  Result<std::optional<std::string>> foreign = FirstForeign(*folder, "", ReadMarker(*folder), 0);
  if (!foreign.ok()) return Status::Error(Refusal(out, foreign.message()));
  if (foreign->has_value()) {
    return Status::Error(Refusal(out, FormatMessage(kForeign, {shown + "/" + **foreign})));
  }
  return Destination::State::kEarlierExport;
}

std::string RandomSuffix() {
  static constexpr std::string_view kCharacters =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  std::string suffix;
  for (int i = 0; i < 6; ++i) suffix += kCharacters[device() % kCharacters.size()];
  return suffix;
}

// A fresh folder "<stem>XXXXXX" in `parent`, made with the umask's modes; its name.
Result<std::string> MakeSibling(const Folder& parent, const std::string& stem) {
  for (int attempt = 0; attempt < 64; ++attempt) {
    std::string name = stem + RandomSuffix();
    if (::mkdirat(parent.fd(), name.c_str(), 0777) == 0) return name;
    if (errno != EEXIST) {
      return Status::Error(
          FormatMessage(kUnableToCreate, {parent.path() + name, SystemError(errno)}));
    }
  }
  return Status::Error(FormatMessage(kUnableToCreate, {parent.path() + stem, SystemError(EEXIST)}));
}

bool StartsWith(std::string_view text, std::string_view head) {
  return text.substr(0, head.size()) == head;
}

// Places the collection's file `relative` as `name` in `folder`: a hard link to the file
// opened (so never another file put in its place since), or a copy.
Status PlacePicture(const Collection& collection, const std::string& relative, const Folder& folder,
                    const std::string& name, bool link, PlacedCounts& counts) {
  Result<OpenedFile> source = OpenCollectionFile(collection, relative);
  if (!source.ok()) {
    return Status::Error(
        FormatMessage(kUnableToRead, {collection.PathOf(relative), source.message()}));
  }
  if (link) {
    const std::string opened = "/proc/self/fd/" + std::to_string(source->fd.get());
    if (::linkat(AT_FDCWD, opened.c_str(), folder.fd(), name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      ++counts.linked;
      return Status::Ok();
    }
    // Another file system, one without links, or no /proc: a copy instead.
    if (errno != EXDEV && errno != EPERM && errno != ENOENT && errno != EOPNOTSUPP &&
        errno != EMLINK) {
      return Status::Error(
          FormatMessage(kUnableToCreate, {folder.path() + name, SystemError(errno)}));
    }
  }
  if (Status copied = folder.CopyFile(source->fd.get(), name); !copied.ok()) return copied;
  ++counts.copied;
  return Status::Ok();
}

const std::string& PictureOf(const Token& token, ExportImage image) {
  return image == ExportImage::kGif    ? token.gif
         : image == ExportImage::kApng ? token.apng
                                       : token.still;
}

// The animation file of `token` the plan places, or nullptr.
const std::string* AnimationOf(const Token& token, const ExportPlan& plan) {
  if (plan.animation == nullptr || plan.animation_index >= token.animations.size()) return nullptr;
  return &token.animations[plan.animation_index];
}

// Refuses a file of the collection larger than a marketplace takes, with its size, before
// anything is placed.
Status CheckPlacedSize(const Collection& collection, const std::string& relative) {
  Result<OpenedFile> source = OpenCollectionFile(collection, relative);
  if (!source.ok()) {
    return Status::Error(
        FormatMessage(kUnableToRead, {collection.PathOf(relative), source.message()}));
  }
  const auto size = static_cast<uint64_t>(source->status.st_size);
  if (size <= kLargestPlacedFile) return Status::Ok();
  char megabytes[32];
  std::snprintf(megabytes, sizeof megabytes, "%.1f", static_cast<double>(size) / 1e6);
  return Status::Error(FormatMessage(
      kTooLarge, {collection.PathOf(relative), size, megabytes, kLargestPlacedFile / 1000000}));
}

// The SHA-256 in hex of each file `names` of `folder`, in that order.
Result<std::vector<std::string>> HashPictures(const Folder& folder,
                                              const std::vector<std::string>& names) {
  std::vector<std::string> digests;
  digests.reserve(names.size());
  for (const std::string& name : names) {
    Result<OpenedFile> file = OpenFileBeneath(folder, name);
    if (!file.ok()) {
      return Status::Error(FormatMessage(kUnableToRead, {folder.path() + name, file.message()}));
    }
    Result<std::string> digest = FileSha256Hex({folder.path() + name, file->fd.get()});
    if (!digest.ok()) return digest.status();
    digests.push_back(std::move(*digest));
  }
  return digests;
}

}  // namespace

std::string DefaultExportFolder(const Config& config, ExportStandard standard) {
  return config.OutputDirectory + "export-" + StandardName(standard);
}

Result<Destination> CheckDestination(const Config& config, const std::string& out,
                                     bool look_inside) {
  std::string trimmed = out;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  Destination destination;
  destination.shown = trimmed;

  struct stat link {};
  const bool is_link = ::lstat(trimmed.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
  fs::path target;
  if (is_link) {
    std::error_code error;
    target = fs::canonical(trimmed, error);
    if (error) return Status::Error(Refusal(out, FormatMessage(kLinkToNothing, {error.message()})));
  } else {
    target = Resolved(trimmed);
  }
  if (!target.has_relative_path()) return Status::Error(Refusal(out, kRoot));

  const fs::path output = Resolved(config.OutputDirectory);
  if (target == output || IsWithin(output, target)) {
    return Status::Error(Refusal(out, FormatMessage(kHoldsOutput, {config.OutputDirectory})));
  }
  for (const OutputFolder& folder : kOutputFolders) {
    const std::string name(folder.name);
    if (IsWithin(target, output / name)) {
      return Status::Error(
          Refusal(out, FormatMessage(kInsideRunFolder, {config.OutputDirectory + name})));
    }
  }
  const fs::path layers = Resolved(config.LayersDirectory);
  if (IsWithin(target, layers) || IsWithin(layers, target)) {
    return Status::Error(Refusal(out, FormatMessage(kOverlapsLayers, {config.LayersDirectory})));
  }

  // The folder is worked on from its parent: beyond a link at --out, the link's target;
  // otherwise as the user named it.
  const size_t slash = trimmed.rfind('/');
  destination.name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
  destination.parent = slash == std::string::npos ? "." : trimmed.substr(0, slash == 0 ? 1 : slash);
  if (is_link || destination.name == "." || destination.name == "..") {
    destination.parent = target.parent_path().string();
    destination.name = target.filename().string();
  }
  if (!look_inside) return destination;

  struct stat status {};
  if (::stat(target.c_str(), &status) != 0) {
    if (errno == ENOENT) return destination;
    return Status::Error(Refusal(out, SystemError(errno)));
  }
  Result<Folder> parent = Folder::Open(destination.parent);
  if (!parent.ok()) return Status::Error(Refusal(out, parent.message()));
  Result<Destination::State> state = Inspect(*parent, destination.name, out, trimmed);
  if (!state.ok()) return state.status();
  destination.state = *state;
  return destination;
}

Result<StagedExport> StagedExport::Begin(const Destination& destination) {
  Result<Folder> parent = Folder::Make(destination.parent);
  if (!parent.ok()) return parent.status();
  // What an interrupted export left beside this one.
  const std::string partial = "." + destination.name + ".partial-";
  const std::string old = "." + destination.name + ".old-";
  Result<std::vector<FolderEntry>> entries = ListFolder(*parent);
  if (!entries.ok()) return entries.status();
  for (const FolderEntry& entry : *entries) {
    if (entry.type == DT_DIR && (StartsWith(entry.name, partial) || StartsWith(entry.name, old))) {
      RemoveTree(*parent, entry.name);
    }
  }
  Result<std::string> staging = MakeSibling(*parent, partial);
  if (!staging.ok()) return staging.status();
  Result<Folder> root = parent->OpenChild(*staging);
  if (!root.ok()) {
    RemoveTree(*parent, *staging);
    return root.status();
  }
  return StagedExport(destination, std::move(*parent), std::move(*root), std::move(*staging));
}

Status StagedExport::Write(const Config& config, const Collection& collection,
                           const std::vector<Token>& tokens, const ExportPlan& plan,
                           const ExportProgress& progress, PlacedCounts& counts) {
  const uint64_t total = tokens.size();
  const std::string extension = std::string(".") + ImageExtension(plan.image);
  const bool erc721 = plan.standard == ExportStandard::kErc721;
  // Each token's picture and animation file, in token order, named as the standard names
  // them: "<n>" the token number (erc721), "<i>" its place from 0 (metaplex).
  std::vector<Placement> placements;
  for (size_t k = 0; k < tokens.size(); ++k) {
    const std::string number = std::to_string(erc721 ? tokens[k].edition : k);
    placements.push_back({PictureOf(tokens[k], plan.image), number + extension, k, true});
    if (const std::string* animation = AnimationOf(tokens[k], plan)) {
      placements.push_back({*animation, number + std::string(plan.animation->extension), k, false});
    }
  }
  for (const Placement& placement : placements) {
    if (Status fits = CheckPlacedSize(collection, placement.source); !fits.ok()) return fits;
  }
  // With --provenance: each token's picture's SHA-256 in hex, in token order.
  std::vector<std::string> picture_digests;
  Erc721Settings erc721_settings = plan.erc721;
  Result<Folder> pictures = root_.MakeChild(erc721 ? "images" : "assets");
  if (!pictures.ok()) return pictures.status();
  if (erc721 && (plan.car || plan.provenance)) {
    Status placed = PlaceAndPack(collection, placements, tokens.size(), plan, *pictures, progress,
                                 counts, picture_digests);
    if (!placed.ok()) return placed;
  } else {
    uint64_t done = 0;
    for (size_t p = 0; p < placements.size(); ++p) {
      const Placement& placement = placements[p];
      if (Status placed = PlacePicture(collection, placement.source, *pictures, placement.name,
                                       plan.link, counts);
          !placed.ok()) {
        return placed;
      }
      const bool last_of_token =
          p + 1 == placements.size() || placements[p + 1].token != placement.token;
      if (!last_of_token) continue;
      if (!erc721) {
        const std::string i = std::to_string(placement.token);
        const ExportJson document =
            MetaplexDocument(config, tokens[placement.token], placement.token, plan.image,
                             AnimationOf(tokens[placement.token], plan) ? plan.animation : nullptr);
        if (Status wrote = pictures->WriteFile(i + ".json", DumpDocument(document)); !wrote.ok()) {
          return wrote;
        }
      }
      if (progress) progress(++done, total);
    }
  }
  if (erc721) {
    // The pictures' CID is their address: the documents can point at it at once.
    if (plan.car) erc721_settings.base_uri = "ipfs://" + counts.images_cid;
    // Without the images' address the documents cannot point at them yet: the pictures
    // go up first, and a second export writes the documents.
    if (!erc721_settings.base_uri.empty()) {
      Result<Folder> metadata = root_.MakeChild("metadata");
      if (!metadata.ok()) return metadata.status();
      ExportJson all = ExportJson::array();
      std::vector<std::string> names;
      for (const Token& token : tokens) {
        all.push_back(Erc721Document(config, erc721_settings, token, plan.image,
                                     AnimationOf(token, plan) ? plan.animation : nullptr));
        names.push_back(std::to_string(token.edition) + ".json");
      }
      // Each document is written, and packed from memory into metadata.car in name order.
      std::optional<TopCar> car;
      std::vector<size_t> order(tokens.size());
      std::iota(order.begin(), order.end(), size_t{0});
      if (plan.car) {
        Result<TopCar> started = StartCar(kMetadataCar);
        if (!started.ok()) return started.status();
        car.emplace(std::move(*started));
        std::sort(order.begin(), order.end(),
                  [&](size_t a, size_t b) { return names[a] < names[b]; });
      }
      for (const size_t k : order) {
        const std::string text = DumpDocument(all[k]);
        if (Status wrote = metadata->WriteFile(names[k], text); !wrote.ok()) return wrote;
        if (car) {
          if (Status added = car->builder.AddBytes(names[k], text); !added.ok()) return added;
        }
      }
      if (Status wrote = root_.WriteFile("metadata.json", DumpDocument(all)); !wrote.ok()) {
        return wrote;
      }
      if (car) {
        Result<std::string> cid = FinishCar(*car);
        if (!cid.ok()) return cid.status();
        counts.metadata_cid = *cid;
      }
    }
  } else {
    const auto cover = std::find_if(tokens.begin(), tokens.end(), [&plan](const Token& token) {
      return token.run_edition == plan.cover;
    });
    if (cover != tokens.end()) {
      if (Status placed = PlacePicture(collection, cover->still, *pictures, "collection.png",
                                       plan.link, counts);
          !placed.ok()) {
        return placed;
      }
    }
    if (Status wrote = pictures->WriteFile("collection.json",
                                           DumpDocument(MetaplexCollectionDocument(config)));
        !wrote.ok()) {
      return wrote;
    }
  }

  ExportJson marker;
  marker["standard"] = StandardName(plan.standard);
  marker["tokens"] = total;
  marker["base_uri"] = erc721 ? erc721_settings.base_uri : "";
  marker["image"] = ImageName(plan.image);
  if (plan.animation != nullptr) marker["animation"] = std::string(plan.animation->name);
  if (plan.car) {
    marker["cids"] = {{std::string(kImagesCar), counts.images_cid},
                      {std::string(kMetadataCar), counts.metadata_cid}};
  }
  if (plan.provenance) {
    if (picture_digests.empty() && !tokens.empty()) {
      std::vector<std::string> picture_names;
      for (const Placement& placement : placements) {
        if (placement.picture) picture_names.push_back(placement.name);
      }
      Result<std::vector<std::string>> digests = HashPictures(*pictures, picture_names);
      if (!digests.ok()) return digests.status();
      picture_digests = std::move(*digests);
    }
    Result<std::string> hash = WriteProvenance(picture_digests, tokens);
    if (!hash.ok()) return hash.status();
    counts.provenance = *hash;
    marker["provenance_hash"] = *hash;
  }
  if (plan.shuffled) {
    ExportJson mapping = ExportJson::object();
    for (size_t k = 0; k < plan.editions.size() && k < plan.numbers.size(); ++k) {
      mapping[std::to_string(plan.editions[k])] = plan.numbers[k];
    }
    marker["shuffle"] = {{"seed", plan.seed}, {"token_of_edition", std::move(mapping)}};
    if (plan.seed_text) marker["shuffle"]["seed_text"] = *plan.seed_text;
  }
  marker["tessellor"] = TESSELLOR_VERSION;
  marker["version"] = kMarkerVersion;
  return root_.WriteFile(std::string(kExportMarker), DumpDocument(marker));
}

Result<StagedExport::TopCar> StagedExport::StartCar(std::string_view name) {
  // The folder being built is new and ours, so the file is made in place; a failure
  // abandons the whole folder.
  const std::string file_name(name);
  FileDescriptor file(::openat(root_.fd(), file_name.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!file.valid()) {
    return Status::Error(
        FormatMessage(kUnableToCreate, {root_.path() + file_name, SystemError(errno)}));
  }
  Result<ipfs::CarBuilder> builder = ipfs::CarBuilder::Start(file.get());
  if (!builder.ok()) return builder.status();
  return TopCar{file_name, std::move(file), std::move(*builder)};
}

Result<std::string> StagedExport::FinishCar(TopCar& car) {
  Result<std::string> cid = car.builder.Finish();
  if (!cid.ok()) return cid.status();
  if (::close(car.file.release()) != 0) {
    return Status::Error(
        FormatMessage(kUnableToCreate, {root_.path() + car.name, SystemError(errno)}));
  }
  return cid;
}

Status StagedExport::PlaceAndPack(const Collection& collection,
                                  const std::vector<Placement>& placements, size_t tokens,
                                  const ExportPlan& plan, const Folder& pictures,
                                  const ExportProgress& progress, PlacedCounts& counts,
                                  std::vector<std::string>& digests) {
  // The CAR takes the files in name order; without one, token order.
  std::vector<size_t> order(placements.size());
  std::iota(order.begin(), order.end(), size_t{0});
  if (plan.car) {
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return placements[a].name < placements[b].name; });
  }
  std::optional<TopCar> car;
  if (plan.car) {
    Result<TopCar> started = StartCar(kImagesCar);
    if (!started.ok()) return started.status();
    car.emplace(std::move(*started));
  }
  if (plan.provenance) digests.assign(tokens, std::string());

  // A picture placed and read: its descriptor (the placed file, which nothing else
  // writes) and what the read gave.
  struct Placed {
    FileDescriptor fd;
    ipfs::FileHashes hashes;
    uint64_t linked = 0;
    uint64_t copied = 0;
  };
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  std::vector<ipfs::FileHasher> hashers(threads);
  std::vector<Placed> slots(kPlacedAhead);
  // Placing and reading run on the workers; the CAR takes the files in order meanwhile.
  Status placed = ParallelInOrder(
      order.size(), threads, slots.size(),
      [&](size_t i, unsigned worker) -> Status {
        const Placement& placement = placements[order[i]];
        Placed& slot = slots[i % slots.size()];
        PlacedCounts placed_counts;
        if (Status status = PlacePicture(collection, placement.source, pictures, placement.name,
                                         plan.link, placed_counts);
            !status.ok()) {
          return status;
        }
        slot.linked = placed_counts.linked;
        slot.copied = placed_counts.copied;
        const std::string shown = pictures.path() + placement.name;
        Result<OpenedFile> file = OpenFileBeneath(pictures, placement.name);
        if (!file.ok()) return Status::Error(FormatMessage(kUnableToRead, {shown, file.message()}));
        Result<ipfs::FileHashes> hashes =
            hashers[worker].Hash(file->fd.get(), shown, plan.provenance && placement.picture);
        if (!hashes.ok()) return hashes.status();
        slot.fd = std::move(file->fd);
        slot.hashes = std::move(*hashes);
        return Status::Ok();
      },
      [&](size_t i) -> Status {
        const Placement& placement = placements[order[i]];
        Placed slot = std::move(slots[i % slots.size()]);
        slots[i % slots.size()] = Placed();
        counts.linked += slot.linked;
        counts.copied += slot.copied;
        if (car) {
          if (Status added = car->builder.AddFile(placement.name, slot.fd.get(), slot.hashes,
                                                  pictures.path() + placement.name);
              !added.ok()) {
            return added;
          }
        }
        if (plan.provenance && placement.picture) {
          digests[placement.token] = ipfs::ToHex(slot.hashes.whole);
        }
        if (progress) progress(i + 1, placements.size());
        return Status::Ok();
      });
  if (!placed.ok()) return placed;
  if (car) {
    Result<std::string> cid = FinishCar(*car);
    if (!cid.ok()) return cid.status();
    counts.images_cid = *cid;
  }
  return Status::Ok();
}

Result<std::string> StagedExport::WriteProvenance(const std::vector<std::string>& digests,
                                                  const std::vector<Token>& tokens) {
  ExportJson record;
  record["algorithm"] = kProvenanceAlgorithm;
  ExportJson listed = ExportJson::array();
  for (size_t k = 0; k < digests.size() && k < tokens.size(); ++k) {
    listed.push_back({{"token", tokens[k].edition}, {"sha256", digests[k]}});
  }
  const std::string hash = ProvenanceHash(digests);
  record["hash"] = hash;
  record["tokens"] = std::move(listed);
  if (Status wrote = root_.WriteFile(std::string(kProvenanceFile), DumpDocument(record));
      !wrote.ok()) {
    return wrote;
  }
  return hash;
}

Status StagedExport::Commit() {
  const std::string& name = destination_.name;
  const auto failed = [this](int error) {
    return Status::Error(FormatMessage(kUnableToMove, {destination_.shown, SystemError(error)}));
  };
  // Checked again: files put there while the export was built are not swept away.
  Result<Destination::State> now = Inspect(parent_, name, destination_.shown, destination_.shown);
  if (!now.ok()) return now.status();
  const int at = parent_.fd();
  if (*now != Destination::State::kEarlierExport) {
    // Over nothing, or over an empty folder, which rename replaces.
    if (::renameat(at, staging_.c_str(), at, name.c_str()) != 0) return failed(errno);
    staging_.clear();
    return Status::Ok();
  }
  if (::renameat2(at, staging_.c_str(), at, name.c_str(), RENAME_EXCHANGE) == 0) {
    replaced_ = std::move(staging_);
    staging_.clear();
    return Status::Ok();
  }
  if (errno != EINVAL && errno != ENOSYS) return failed(errno);
  // Without an exchange: the earlier export is renamed aside, over an empty folder made
  // for it, then the new one takes its name; a failure puts the earlier one back.
  Result<std::string> old = MakeSibling(parent_, "." + name + ".old-");
  if (!old.ok()) return old.status();
  if (::renameat(at, name.c_str(), at, old->c_str()) != 0) {
    const int error = errno;
    ::unlinkat(at, old->c_str(), AT_REMOVEDIR);
    return failed(error);
  }
  if (::renameat(at, staging_.c_str(), at, name.c_str()) != 0) {
    const int error = errno;
    ::renameat(at, old->c_str(), at, name.c_str());
    return failed(error);
  }
  replaced_ = std::move(*old);
  staging_.clear();
  return Status::Ok();
}

void StagedExport::RemoveReplaced() {
  if (replaced_.empty()) return;
  RemoveTree(parent_, replaced_);
  replaced_.clear();
}

void StagedExport::Abandon() {
  if (staging_.empty()) return;
  RemoveTree(parent_, staging_);
  staging_.clear();
}

void RemoveTree(const Folder& parent, const std::string& name) {
  if (::unlinkat(parent.fd(), name.c_str(), AT_REMOVEDIR) == 0) return;
  Result<Folder> folder = parent.OpenChild(name);
  if (!folder.ok()) {
    ::unlinkat(parent.fd(), name.c_str(), 0);  // a file or a link: itself only
    return;
  }
  if (Result<std::vector<FolderEntry>> entries = ListFolder(*folder); entries.ok()) {
    for (const FolderEntry& entry : *entries) {
      if (entry.type == DT_DIR) {
        RemoveTree(*folder, entry.name);
      } else {
        ::unlinkat(folder->fd(), entry.name.c_str(), 0);
      }
    }
  }
  ::unlinkat(parent.fd(), name.c_str(), AT_REMOVEDIR);
}

}  // namespace tessellor
