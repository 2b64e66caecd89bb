// A starting workspace: the configuration text, the check that nothing is in the way, and
// the folders and files, each made beneath the workspace folder without following a link.
#include "workspace/starter.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <optional>

#include "base/files.hpp"
#include "base/logger.hpp"
#include "base/messages.hpp"
#include "sample/animated.hpp"
#include "sample/creatures.hpp"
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
  "Metadata": {
    "export": true,
    "network": "eth",
    "description": "A generative collection made with tessellor.",
    "base_url": "",
    "background_color": "",
    "youtube_url": "",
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
  while (start <= layers_directory.size()) {
    size_t slash = layers_directory.find('/', start);
    if (slash == std::string::npos) slash = layers_directory.size();
    std::string step = layers_directory.substr(start, slash - start);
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
  if (::fstatat(folder.fd(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
    return Status::Error(FormatMessage(kInTheWay, {folder.path() + name}));
  }
  if (errno == ENOENT) return Status::Ok();
  return Status::Error(FormatMessage(kUnableToOpen, {folder.path() + name, SystemError(errno)}));
}

// Checks that the layers path holds nothing init would write over: each folder on the way
// is missing or a real folder (never a link), and the layers folder, when there, is empty.
Status LayersPathClear(const Folder& root, const std::vector<std::string>& steps) {
  std::optional<Folder> opened;
  const Folder* at = &root;
  for (const std::string& step : steps) {
    struct stat status {};
    if (::fstatat(at->fd(), step.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return Status::Ok();  // nothing below it can be in the way
      return Status::Error(FormatMessage(kUnableToOpen, {at->path() + step, SystemError(errno)}));
    }
    if (S_ISLNK(status.st_mode)) {
      return Status::Error(FormatMessage(kLinkInTheWay, {at->path() + step}));
    }
    if (!S_ISDIR(status.st_mode)) {
      return Status::Error(FormatMessage(kInTheWay, {at->path() + step}));
    }
    Result<Folder> next = at->OpenChild(step);
    if (!next.ok()) return next.status();
    opened.emplace(std::move(next).value());
    at = &*opened;
  }
  Result<std::vector<FolderEntry>> entries = ListFolder(*at);
  if (!entries.ok()) return entries.status();
  if (!entries->empty()) {
    return Status::Error(FormatMessage(kInTheWay, {at->path() + entries->front().name}));
  }
  return Status::Ok();
}

// The layers folder, each folder on the way made when missing and refused when a link.
Result<Folder> MakeSteps(const Folder& root, const std::vector<std::string>& steps) {
  if (steps.empty()) return Folder::Open(root.path());
  Result<Folder> at = root.MakeChild(steps.front());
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
    case StarterKind::kEmpty:
      break;
  }
  return kEmptyConfig;
}

// The highest folder on the way to `path` (itself included) that is not there: what
// making `path` creates. Nothing when `path` is there.
std::optional<std::string> FirstMissing(const std::string& path) {
  std::optional<std::string> missing;
  for (std::string at = path; !at.empty();) {
    struct stat status {};
    if (::lstat(at.c_str(), &status) == 0 || (errno != ENOENT && errno != ENAMETOOLONG)) break;
    missing = at;
    const size_t slash = at.find_last_of('/', at.find_last_not_of('/'));
    if (slash == std::string::npos || slash == 0) break;
    at.resize(slash);
  }
  return missing;
}

Result<StarterWorkspace> WriteStarter(const std::string& dir, StarterKind kind,
                                      std::optional<std::string>& made) {
  const std::string_view text = StarterConfig(kind);
  Config config;
  if (Status decoded = DecodeConfig(text, config); !decoded.ok()) return decoded;
  Result<std::vector<std::string>> steps = LayersSteps(config.LayersDirectory);
  if (!steps.ok()) return steps.status();

  made = FirstMissing(dir);
  Result<Folder> root = Folder::Make(dir);
  if (!root.ok()) return root.status();
  if (Status absent = Absent(*root, std::string(kConfigName)); !absent.ok()) return absent;
  if (Status clear = LayersPathClear(*root, *steps); !clear.ok()) return clear;

  StarterWorkspace written;
  if (!made && !steps->empty()) made = FirstMissing(root->path() + steps->front());
  Result<Folder> layers = MakeSteps(*root, *steps);
  if (!layers.ok()) return layers.status();
  written.layers_folder = layers->path();
  if (kind == StarterKind::kSample) {
    if (Status drawn = sample::WriteCreatureLayers(*layers); !drawn.ok()) return drawn;
    for (const sample::DrawnLayer& layer : sample::CreatureLayers()) {
      written.layers.push_back(layer.name);
      written.pictures += layer.elements.size();
    }
  } else if (kind == StarterKind::kAnimatedSample) {
    if (Status drawn = sample::WriteAnimatedLayers(*layers); !drawn.ok()) return drawn;
    for (const sample::AnimatedSampleLayer& layer : sample::AnimatedSampleLayers()) {
      written.layers.push_back(layer.name);
      written.pictures += layer.elements.size();
      for (const sample::AnimatedSampleElement& element : layer.elements) {
        written.animated += element.form == sample::ElementForm::kStill ? 0 : 1;
      }
    }
  } else {
    for (const LayerSettings& layer : config.Layers) {
      Result<Folder> child = layers->MakeChild(layer.Name);
      if (!child.ok()) return child.status();
      written.layers.push_back(layer.Name);
    }
  }
  if (Status wrote = root->WriteFile(std::string(kConfigName), text); !wrote.ok()) return wrote;
  written.config_file = root->path() + std::string(kConfigName);
  return written;
}

}  // namespace

Result<StarterWorkspace> WriteStarterWorkspace(const std::string& dir, StarterKind kind) {
  std::optional<std::string> made;
  Result<StarterWorkspace> written = WriteStarter(dir, kind, made);
  // A failure leaves nothing behind: the folders made on the way go again with what was
  // put in them (they were not there before, so all of it is ours).
  if (!written.ok() && made) {
    std::error_code ignored;
    std::filesystem::remove_all(*made, ignored);
  }
  return written;
}

}  // namespace tessellor
