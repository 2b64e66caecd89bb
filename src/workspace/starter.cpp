// A starting workspace: the configuration text, the check that nothing is in the way, and
// the folders and files, each made beneath the workspace folder without following a link.
#include "workspace/starter.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>

#include "base/files.hpp"
#include "base/logger.hpp"
#include "base/messages.hpp"
#include "imaging/decode.hpp"
#include "sample/animated.hpp"
#include "sample/creatures.hpp"
#include "sample/grouped.hpp"
#include "workspace/config.hpp"

namespace tessellor {
namespace {

// Every key the configuration reader knows, at a value to start from. The layer folders
// init makes are read back from this text, so the two cannot disagree.
constexpr std::string_view kEmptyConfig = R"({
  "layers_directory": "./layers",
  "output_directory": "./out",
  "delimitter": "^",
  "gif": {
    "export": false,
    "repeat": 0,
    "delay": 50
  },
  "artwork": {
    "prefix": "artwork",
    "width": 1000,
    "height": 1000,
    "compression_level": 2,
    "background": ""
  },
  "layers": [
    { "name": "background", "opacity": 100, "by_pass_dna": false },
    { "name": "body", "opacity": 100, "by_pass_dna": false },
    { "name": "eyes", "opacity": 100, "by_pass_dna": false },
    { "name": "mouth", "opacity": 100, "by_pass_dna": false },
    { "name": "hat", "opacity": 100, "by_pass_dna": false },
    { "name": "accessory", "opacity": 100, "by_pass_dna": false }
  ],
  "rules": [],
  "quotas": {},
  "one_of_ones": null,
  "animation": null,
  "groups": null,
  "Metadata": {
    "export": true,
    "network": "eth",
    "description": "A generative collection made with tessellor.",
    "base_url": "",
    "background_color": "",
    "youtube_url": "",
    "external_url": "",
    "omit_values": ["none"],
    "attributes": [],
    "solana": {
      "symbol": "",
      "seller_fee_basis_points": 0,
      "external_url": "",
      "creators": []
    }
  }
}
)";

constexpr std::string_view kConfigName = "config.json";
// Adoption looks for layers under this fixed name, and the configuration it writes keeps
// "./layers" from kEmptyConfig, so the two must go on naming the same folder.
constexpr std::string_view kLayersName = "layers";

constexpr std::string_view kNoLayersToAdopt =
    "%v is not a folder of layer folders: init --adopt writes a configuration for the layers "
    "already there";
// Filled in order with the option, the name given and the folder searched, as in: --order: "hat"
// is not a folder in ./layers/.
constexpr std::string_view kNotALayerFolder = "%v: \"%v\" is not a folder in %v";
constexpr std::string_view kNoPicture =
    "no picture in the layer folders under %v decodes: the canvas is taken from the first one";
// A layer picture read to learn its size; far beyond any layer.
constexpr uint64_t kLargestAdoptedPicture = uint64_t{1} << 30;

// The texts of a refusal; the path named is the first thing found in the way.
constexpr std::string_view kInTheWay =
    "%v already exists: init writes only where there is no config.json and nothing in the "
    "layers folder; nothing was written";
constexpr std::string_view kLinkInTheWay =
    "%v is a symbolic link, which init does not follow; nothing was written";
constexpr std::string_view kUnusableLayersPath =
    "the layers directory %v of the starting configuration is not a path inside the workspace";

// The folders from the workspace down to the layers folder: "./layers" gives {"layers"}.
Result<std::vector<std::string>> LayersSteps(const std::string& layers_directory) {
  std::vector<std::string> steps;
  size_t start = 0;
  // The last step has no slash after it, so the end of the text stands in for one and `start` then
  // passes the size, which ends the loop. For "./layers" (8 characters) the first step is "." and
  // is dropped; the second starts at 2, runs to 8 and is kept, and `start` becomes 9.
  while (start <= layers_directory.size()) {
    size_t slash = layers_directory.find('/', start);
    if (slash == std::string::npos) slash = layers_directory.size();
    std::string step = layers_directory.substr(start, slash - start);
    // An empty first step in a non-empty text means a leading slash, an absolute path; that and
    // ".." could lead out of the workspace, so both are refused. Later empty steps, as in "a//b"
    // or "a/", are merely dropped below.
    if (step == ".." || (start == 0 && step.empty() && !layers_directory.empty())) {
      return Status::Error(FormatMessage(kUnusableLayersPath, {layers_directory}));
    }
    if (!step.empty() && step != ".") steps.push_back(std::move(step));
    start = slash + 1;
  }
  return steps;
}

// Fails when `name` exists in `folder` (as anything, a dangling link included).
Status Absent(const Folder& folder, const std::string& name) {
  struct stat status {};
  // Without AT_SYMLINK_NOFOLLOW a dangling link would answer ENOENT and pass for a free name.
  if (::fstatat(folder.fd(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
    return Status::Error(FormatMessage(kInTheWay, {folder.path() + name}));
  }
  // Just ENOENT proves the name is free. After another error, such as a denied search, nothing is
  // known about it, so that counts as a failure.
  if (errno == ENOENT) return Status::Ok();
  return Status::Error(FormatMessage(kUnableToOpen, {folder.path() + name, SystemError(errno)}));
}

// Checks that the layers path holds nothing init would write over: each folder on the way
// is missing or a real folder (never a link), and the layers folder, when there, is empty.
Status LayersPathClear(const Folder& root, const std::vector<std::string>& steps) {
  // Owns the folder that `at` points to once the walk has left `root`; `at` must not outlive it.
  std::optional<Folder> opened;
  const Folder* at = &root;
  for (const std::string& step : steps) {
    struct stat status {};
    if (::fstatat(at->fd(), step.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return Status::Ok();  // nothing below it can be in the way
      return Status::Error(FormatMessage(kUnableToOpen, {at->path() + step, SystemError(errno)}));
    }
    // Tested ahead of the folder test because an unfollowed link is not S_ISDIR either and would
    // otherwise be reported with the wrong message.
    if (S_ISLNK(status.st_mode)) {
      return Status::Error(FormatMessage(kLinkInTheWay, {at->path() + step}));
    }
    if (!S_ISDIR(status.st_mode)) {
      return Status::Error(FormatMessage(kInTheWay, {at->path() + step}));
    }
    Result<Folder> next = at->OpenChild(step);
    if (!next.ok()) return next.status();
    // The child had to be opened through `at` first: emplace destroys the folder that `at` has
    // been pointing to since the previous step.
    opened.emplace(std::move(next).value());
    at = &*opened;
  }
  // Reached when all the steps exist as real folders. With no steps at all, `at` is still the
  // workspace folder, which must then itself be empty.
  Result<std::vector<FolderEntry>> entries = ListFolder(*at);
  if (!entries.ok()) return entries.status();
  if (!entries->empty()) {
    return Status::Error(FormatMessage(kInTheWay, {at->path() + entries->front().name}));
  }
  return Status::Ok();
}

// The layers folder, each folder on the way made when missing and refused when a link.
Result<Folder> MakeSteps(const Folder& root, const std::vector<std::string>& steps) {
  // A layers path such as "." has no steps: the layers folder is the workspace folder, opened a
  // second time because the caller gets a Folder of its own.
  if (steps.empty()) return Folder::Open(root.path());
  Result<Folder> at = root.MakeChild(steps.front());
  // Stops at the first step that fails, leaving that failure in `at` to be returned.
  for (size_t i = 1; i < steps.size() && at.ok(); ++i) at = at->MakeChild(steps[i]);
  return at;
}

// The config.json of a starting workspace of that kind.
std::string_view StarterConfig(StarterKind kind) {
  switch (kind) {
    case StarterKind::kSample:
      return sample::CreatureConfig();
    case StarterKind::kAnimatedSample:
      return sample::AnimatedSampleConfig();
    case StarterKind::kGroupedSample:
      return sample::GroupedSampleConfig();
    case StarterKind::kEmpty:
      // Leaves the switch for the return below it, so the function also has a result for a value
      // outside the enumeration.
      break;
  }
  return kEmptyConfig;
}

// The highest folder on the way to `path` (itself included) that is not there: what
// making `path` creates. Nothing when `path` is there.
std::optional<std::string> FirstMissing(const std::string& path) {
  // Climbs from `path` towards the root, remembering the latest name found missing. For "a/b/c"
  // with only "a" there, it records "a/b/c", then "a/b", and stops at "a", so the result is "a/b":
  // removing that one folder undoes all that was made.
  std::optional<std::string> missing;
  for (std::string at = path; !at.empty();) {
    struct stat status {};
    // lstat counts a link as present even when its target is missing. A path too long to look up
    // is treated as missing and the climb goes on with its shorter parent; other errors end the
    // climb with what has been found so far.
    if (::lstat(at.c_str(), &status) == 0 || (errno != ENOENT && errno != ENAMETOOLONG)) break;
    missing = at;
    // Trailing slashes are skipped before the separator is searched for, so "a/b/" climbs to "a"
    // and not to "a/b" again. No slash, or one at position 0, means there is no parent left worth
    // asking about.
    const size_t slash = at.find_last_of('/', at.find_last_not_of('/'));
    if (slash == std::string::npos || slash == 0) break;
    at.resize(slash);
  }
  return missing;
}

// Does the work of WriteStarterWorkspace and reports through `made` the topmost folder it creates,
// set before the creation itself so that it is known to the caller on failure too. The
// configuration text is decoded and its layers path split before the disk is touched, and both
// checks for things in the way come before the layers path is made.
Result<StarterWorkspace> WriteStarter(const std::string& dir, StarterKind kind,
                                      std::optional<std::string>& made) {
  const std::string_view text = StarterConfig(kind);
  Config config;
  if (Status decoded = DecodeConfig(text, config); !decoded.ok()) return decoded;
  Result<std::vector<std::string>> steps = LayersSteps(config.LayersDirectory);
  if (!steps.ok()) return steps.status();

  // Has to run before Folder::Make, after which nothing on the way would be missing any more.
  made = FirstMissing(dir);
  Result<Folder> root = Folder::Make(dir);
  if (!root.ok()) return root.status();
  if (Status absent = Absent(*root, std::string(kConfigName)); !absent.ok()) return absent;
  if (Status clear = LayersPathClear(*root, *steps); !clear.ok()) return clear;

  StarterWorkspace written;
  // If `made` is already set, that folder contains the layers path and covers it. Otherwise the
  // workspace was there before, and the first thing created can be the first step of the layers
  // path; if that exists as well, `made` stays empty and the caller removes nothing.
  if (!made && !steps->empty()) made = FirstMissing(root->path() + steps->front());
  Result<Folder> layers = MakeSteps(*root, *steps);
  if (!layers.ok()) return layers.status();
  written.layers_folder = layers->path();
  if (kind == StarterKind::kSample) {
    if (Status drawn = sample::WriteCreatureLayers(*layers); !drawn.ok()) return drawn;
    // The names and counts come from the sample's own description of its layers, not from listing
    // the folder just written.
    for (const sample::DrawnLayer& layer : sample::CreatureLayers()) {
      written.layers.push_back(layer.name);
      written.pictures += layer.elements.size();
    }
  } else if (kind == StarterKind::kGroupedSample) {
    if (Status drawn = sample::WriteGroupedLayers(*layers); !drawn.ok()) return drawn;
    for (const sample::DrawnLayer& layer : sample::GroupedLayers()) {
      written.layers.push_back(layer.name);
      written.pictures += layer.elements.size();
    }
  } else if (kind == StarterKind::kAnimatedSample) {
    if (Status drawn = sample::WriteAnimatedLayers(*layers); !drawn.ok()) return drawn;
    for (const sample::AnimatedSampleLayer& layer : sample::AnimatedSampleLayers()) {
      written.layers.push_back(layer.name);
      written.pictures += layer.elements.size();
      for (const sample::AnimatedSampleElement& element : layer.elements) {
        // Counts each element whose form is not kStill, so a layer with one still and two animated
        // elements adds 3 to `pictures` and 2 to `animated`.
        written.animated += element.form == sample::ElementForm::kStill ? 0 : 1;
      }
    }
  } else {
    // An empty workspace gets its folders from the decoded configuration, so editing the layer
    // list in kEmptyConfig changes them too; `pictures` stays 0.
    for (const LayerSettings& layer : config.Layers) {
      Result<Folder> child = layers->MakeChild(layer.Name);
      if (!child.ok()) return child.status();
      written.layers.push_back(layer.Name);
    }
  }
  // The text itself is written, not the decoded Config, so the file is exactly what DecodeConfig
  // accepted above.
  if (Status wrote = root->WriteFile(std::string(kConfigName), text); !wrote.ok()) return wrote;
  written.config_file = root->path() + std::string(kConfigName);
  return written;
}

// The test for an empty name has to come first, as front() on an empty string is undefined.
bool Hidden(const std::string& name) { return !name.empty() && name.front() == '.'; }

}  // namespace

// Answers yes or no without a reason: a workspace or layers folder that cannot be opened or listed
// means no, and a layer folder that cannot be is passed over. Files are judged by type and name
// and not decoded, so AdoptLayers can still fail with kNoPicture after this returned true.
bool HoldsLayers(const std::string& dir) {
  Result<Folder> root = Folder::Open(dir);
  if (!root.ok()) return false;
  Result<Folder> layers = root->OpenChild(std::string(kLayersName));
  if (!layers.ok()) return false;
  Result<std::vector<FolderEntry>> entries = ListFolder(*layers);
  if (!entries.ok()) return false;
  for (const FolderEntry& entry : *entries) {
    if (entry.type != DT_DIR || Hidden(entry.name)) continue;
    Result<Folder> layer = layers->OpenChild(entry.name);
    if (!layer.ok()) continue;
    Result<std::vector<FolderEntry>> files = ListFolder(*layer);
    if (!files.ok()) continue;
    for (const FolderEntry& file : *files) {
      if (file.type == DT_REG && !Hidden(file.name)) return true;
    }
  }
  return false;
}

// Works in three stages: choose the layer folders, decode their pictures to find the canvas, then
// fill a copy of kEmptyConfig and write it. The write is the last thing that can fail, so a
// refusal at an earlier stage leaves the workspace as it was.
Result<AdoptedWorkspace> AdoptLayers(const std::string& dir,
                                     const std::vector<std::string>& order) {
  Result<Folder> root = Folder::Open(dir);
  if (!root.ok()) return root.status();
  if (Status absent = Absent(*root, std::string(kConfigName)); !absent.ok()) return absent;
  const std::string layers_name(kLayersName);
  struct stat status {};
  // The link is not followed here, so a "layers" that is a link fails the folder test and is
  // refused like a missing one.
  if (::fstatat(root->fd(), layers_name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISDIR(status.st_mode)) {
    return Status::Error(FormatMessage(kNoLayersToAdopt, {root->path() + layers_name}));
  }
  Result<Folder> layers = root->OpenChild(layers_name);
  if (!layers.ok()) return layers.status();
  Result<std::vector<FolderEntry>> entries = ListFolder(*layers);
  if (!entries.ok()) return entries.status();
  std::vector<std::string> folders;
  for (const FolderEntry& entry : *entries) {
    if (entry.type == DT_DIR && !Hidden(entry.name)) folders.push_back(entry.name);
  }
  if (!order.empty()) {
    for (const std::string& name : order) {
      // `folders` holds no hidden names, so a hidden folder named in `order` is refused as well.
      if (std::find(folders.begin(), folders.end(), name) == folders.end()) {
        return Status::Error(FormatMessage(kNotALayerFolder, {"--order", name, layers->path()}));
      }
    }
    folders = order;
  }
  if (folders.empty()) {
    return Status::Error(FormatMessage(kNoLayersToAdopt, {layers->path()}));
  }

  AdoptedWorkspace adopted;
  adopted.layers_folder = layers->path();
  adopted.layers = folders;
  // One buffer serves all the files; its size may be read only after a decode that succeeded, as
  // it is below.
  imaging::Picture picture;
  for (const std::string& folder : folders) {
    Result<Folder> layer = layers->OpenChild(folder);
    if (!layer.ok()) return layer.status();
    Result<std::vector<FolderEntry>> files = ListFolder(*layer);
    if (!files.ok()) return files.status();
    for (const FolderEntry& file : *files) {
      if (file.type != DT_REG || Hidden(file.name)) continue;
      const std::string shown = layer->path() + file.name;
      Result<std::string> bytes = ReadFileBeneath(*layer, file.name, kLargestAdoptedPicture);
      // Starts as the outcome of the read, so a file that could not be read, or exceeds the size
      // limit, is listed as undecodable with that reason instead of ending the adoption.
      Status decoded = bytes.status();
      if (bytes.ok()) {
        decoded = imaging::DecodeImage(
            std::span(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()), picture);
      }
      if (!decoded.ok()) {
        adopted.undecodable.push_back(shown + " (" + decoded.message() + ")");
        continue;
      }
      // An empty `canvas_from` means no canvas yet. The first picture that decodes sets it, even
      // if that is in a later layer because the earlier files failed. With a canvas of 1000x1000,
      // a later picture of 512x512 is listed with "(512x512)" after its path.
      if (adopted.canvas_from.empty()) {
        adopted.width = picture.width;
        adopted.height = picture.height;
        adopted.canvas_from = shown;
      } else if (picture.width != adopted.width || picture.height != adopted.height) {
        adopted.mismatched.push_back(shown + " (" + std::to_string(picture.width) + "x" +
                                     std::to_string(picture.height) + ")");
      }
    }
  }
  if (adopted.canvas_from.empty()) {
    return Status::Error(FormatMessage(kNoPicture, {layers->path()}));
  }

  // ordered_json keeps the keys in the order of kEmptyConfig; the plain json type would sort them
  // by name.
  nlohmann::ordered_json config = nlohmann::ordered_json::parse(kEmptyConfig);
  config["artwork"]["width"] = adopted.width;
  config["artwork"]["height"] = adopted.height;
  // Replaces the starting layers with an empty list. `configured` refers into `config`, whose
  // members sit in a vector, so no key may be added to `config` while the reference is in use.
  nlohmann::ordered_json& configured = config["layers"] = nlohmann::ordered_json::array();
  for (const std::string& folder : folders) {
    // nlohmann reads a braced list of pairs that each begin with a string as an object, so this
    // appends one object per layer.
    configured.push_back({{"name", folder}, {"opacity", 1}, {"by_pass_dna", false}});
  }
  // A folder name that is not UTF-8 is written with U+FFFD in its place; check then names
  // the layer it cannot list.
  const std::string text =
      config.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
  if (Status wrote = root->WriteFile(std::string(kConfigName), text); !wrote.ok()) return wrote;
  adopted.config_file = root->path() + std::string(kConfigName);
  return adopted;
}

Result<StarterWorkspace> WriteStarterWorkspace(const std::string& dir, StarterKind kind) {
  std::optional<std::string> made;
  Result<StarterWorkspace> written = WriteStarter(dir, kind, made);
  // A failure leaves nothing behind: the folders made on the way go again with what was
  // put in them (they were not there before, so all of it is ours).
  if (!written.ok() && made) {
    // Removal errors are dropped so that the caller gets the failure that caused the clean-up.
    // When config.json was already in the way, its folder existed too, so `made` is empty and this
    // is not reached.
    std::error_code ignored;
    std::filesystem::remove_all(*made, ignored);
  }
  return written;
}

}  // namespace tessellor
