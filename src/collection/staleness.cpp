// Staleness: each element file is examined once, each still once, and their modification
// times compared.
#include "collection/staleness.hpp"

#include <sys/stat.h>
#include <time.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "base/constants.hpp"
#include "base/files.hpp"
#include "base/logger.hpp"
#include "base/utilities.hpp"

namespace tessellor {
namespace {

// Strictly later: equal times give false, so a file with exactly its still's time does not count
// as changed. Nanoseconds decide only within the same second.
bool Later(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

timespec Now() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

// Paths named in a warning before the rest are only counted.
constexpr size_t kFilesNamed = 5;

constexpr std::string_view kFutureFiles =
    "%v element files are dated in the future (%v): they count as unchanged since each "
    "artwork was drawn; touch them once the clock is right to have their artworks redrawn";
// The arguments are the configuration file, the number of older stills, the number of stills
// compared, and the editions.
constexpr std::string_view kConfigNewer =
    "%v changed after %v of the %v stills were drawn (editions %v): a change of opacity, "
    "canvas or background is not in them; tessellor rerender --all redraws them";

// The modification times of element files, each examined once however many artworks
// share it.
class ElementTimes {
 public:
  // Keeps a reference, so the layers must outlive this object and keep their order, as the cached
  // times are filed by index.
  explicit ElementTimes(const std::vector<Layer>& layers) : layers_(layers) {}

  std::optional<timespec> Of(size_t layer, size_t element) {
    // The new entry starts without a time. If the file cannot be examined it stays that way, and
    // later calls return the same answer without trying again.
    const auto [at, fresh] = times_.try_emplace({layer, element});
    if (fresh) {
      const Element& file = layers_[layer].Elements[element];
      struct stat status {};
      if (StatPath(file.Path, status) == 0) at->second = status.st_mtim;
      // A frame folder changes with any of its frames, which a change in place does not
      // date on the folder.
      if (at->second && file.FrameFolder) {
        // The latest time among the folder and its entries wins. If the folder cannot be listed
        // its own time stands, and an entry that cannot be examined is passed over.
        Result<std::vector<FolderEntry>> frames = ListFolder(file.Path);
        for (const FolderEntry& frame : frames.ok() ? *frames : std::vector<FolderEntry>()) {
          if (StatPath(file.Path + "/" + frame.name, status) == 0 &&
              Later(status.st_mtim, *at->second)) {
            at->second = status.st_mtim;
          }
        }
      }
    }
    return at->second;
  }

 private:
  const std::vector<Layer>& layers_;
  std::map<std::pair<size_t, size_t>, std::optional<timespec>> times_;
};

}  // namespace

namespace {

// The (layer, element) pairs of `layers` an artwork is drawn from; empty when it cannot be
// told.
using DrawnPairs = std::function<std::vector<std::pair<size_t, size_t>>(const CollectionArtwork&)>;

std::vector<StaleArtwork> FindStale(const Collection& collection, const std::vector<Layer>& layers,
                                    const DrawnPairs& drawn_of,
                                    std::vector<std::string>* future_files) {
  std::vector<StaleArtwork> stale;
  // Taken once, so every file is held against the same moment however long the scan lasts.
  const timespec now = Now();
  std::set<std::string> future;
  Result<Folder> root = Folder::Open(collection.folder);
  if (!root.ok()) return stale;
  ElementTimes times(layers);
  // For each element, the elements of its layer bearing its name (itself included): a
  // document names an element, and any file of that name may be the one drawn.
  std::vector<std::vector<std::vector<size_t>>> namesakes(layers.size());
  // Built in element order, so namesakes[l][e] belongs to Elements[e]. Elements named Red, Blue,
  // Red give {0,2}, {1}, {0,2}. The map's keys are views of the names, valid while the layers are
  // left alone.
  for (size_t l = 0; l < layers.size(); ++l) {
    std::map<std::string_view, std::vector<size_t>> by_name;
    for (size_t e = 0; e < layers[l].Elements.size(); ++e) {
      by_name[layers[l].Elements[e].Name].push_back(e);
    }
    for (const Element& element : layers[l].Elements) {
      namesakes[l].push_back(by_name[element.Name]);
    }
  }
  for (const CollectionArtwork& artwork : collection.artworks) {
    // A one-of-one is not drawn from the layers, and without a still there is no time to compare
    // with.
    if (artwork.one_of_one || artwork.files.still.empty()) continue;
    const std::vector<std::pair<size_t, size_t>> drawn = drawn_of(artwork);
    if (drawn.empty()) continue;
    Result<OpenedFile> still = OpenFileBeneath(*root, artwork.files.still);
    if (!still.ok()) continue;
    const timespec written = still->status.st_mtim;
    std::optional<StaleArtwork> found;
    for (const auto& [l, drawn_element] : drawn) {
      for (const size_t e : namesakes[l][drawn_element]) {
        const std::optional<timespec> modified = times.Of(l, e);
        // A file whose time is unknown is treated as unchanged.
        if (!modified || !Later(*modified, written)) continue;
        // A file dated ahead of the clock would stay later than a still redrawn now, so its
        // artwork would be stale again after each redraw. With the clock at 12:00 and a still from
        // 10:00, a file of 11:00 makes it stale, while one of 13:00 is only noted. The set names a
        // file once even if many artworks share it.
        if (Later(*modified, now)) {
          future.insert(layers[l].Elements[e].Path);
          continue;
        }
        // Each artwork is reported once, with its most recently changed file; on equal times the
        // first one met is kept.
        if (!found || Later(*modified, found->changed_at)) {
          found = StaleArtwork{artwork.edition, layers[l].Elements[e].Path, *modified, written};
        }
      }
    }
    if (found) stale.push_back(std::move(*found));
  }
  if (future_files != nullptr) future_files->assign(future.begin(), future.end());
  return stale;
}

}  // namespace

std::vector<StaleArtwork> FindStaleArtworks(const Collection& collection,
                                            const std::vector<Layer>& layers,
                                            std::vector<std::string>* future_files) {
  return FindStale(
      collection, layers,
      [&layers](const CollectionArtwork& artwork) {
        std::vector<std::pair<size_t, size_t>> drawn;
        // An artwork whose traits did not map has no elements. The sizes must match before the
        // loop below indexes elements by layer.
        if (artwork.elements.size() != layers.size()) return drawn;
        for (size_t l = 0; l < layers.size(); ++l) drawn.emplace_back(l, artwork.elements[l]);
        return drawn;
      },
      future_files);
}

std::vector<StaleArtwork> FindStaleArtworks(const Collection& collection,
                                            const std::vector<CatalogueGroup>& groups,
                                            std::vector<std::string>* future_files) {
  // Every group's layers, parts included, one after the other.
  std::vector<Layer> layers;
  // Where each group's layers begin in the joined list: groups of 3 and 2 layers give 0 and 3, so
  // layer 1 of the second group is layer 4 there. FindStale knows only these joined positions.
  std::vector<size_t> first_layer;
  for (const CatalogueGroup& group : groups) {
    first_layer.push_back(layers.size());
    layers.insert(layers.end(), group.Layers.begin(), group.Layers.end());
  }
  return FindStale(
      collection, layers,
      [&](const CollectionArtwork& artwork) {
        std::vector<std::pair<size_t, size_t>> drawn;
        if (!artwork.group) return drawn;
        const CatalogueGroup& group = groups[*artwork.group];
        // Elements are listed by trait, not by layer, so their number is checked against the
        // group's traits before they are indexed.
        if (artwork.elements.size() != group.Traits.size()) return drawn;
        const size_t first = first_layer[*artwork.group];
        // One place for each layer of the group, parts included. TraitAt turns a trait's position
        // into its layer's position; layers that get no element stay empty.
        std::vector<std::optional<size_t>> element_at(group.Layers.size());
        for (size_t t = 0; t < group.TraitAt.size(); ++t) {
          element_at[group.TraitAt[t]] = artwork.elements[t];
        }
        // A part draws the file of its parent's element name, when it has one.
        for (size_t l = 0; l < group.Layers.size(); ++l) {
          if (!group.PartOf[l]) continue;
          // The parent's element must be set by now. Traits were filled in above, but a parent
          // that is itself a part has one only if it comes earlier in Layers.
          const std::optional<size_t> parent = element_at[*group.PartOf[l]];
          if (!parent) continue;
          const std::string& name = group.Layers[*group.PartOf[l]].Elements[*parent].Name;
          const std::vector<Element>& elements = group.Layers[l].Elements;
          for (size_t e = 0; e < elements.size(); ++e) {
            if (elements[e].Name != name) continue;
            // The first match is enough, because FindStale also examines the other elements of
            // that layer with the same name.
            element_at[l] = e;
            break;
          }
        }
        for (size_t l = 0; l < group.Layers.size(); ++l) {
          // Layers left without an element, such as a part with no file of its parent's element
          // name, are skipped and do not make the artwork untellable.
          if (element_at[l]) drawn.emplace_back(first + l, *element_at[l]);
        }
        return drawn;
      },
      future_files);
}

// The count covers all files while the names stop at the limit: seven files give the number 7,
// five paths and " and 2 more".
std::string DescribeFutureFiles(const std::vector<std::string>& files) {
  std::string named;
  for (size_t i = 0; i < files.size() && i < kFilesNamed; ++i) {
    named += (i == 0 ? "" : ", ") + files[i];
  }
  if (files.size() > kFilesNamed)
    named += " and " + std::to_string(files.size() - kFilesNamed) + " more";
  return FormatMessage(kFutureFiles, {files.size(), named});
}

std::optional<std::string> ConfigNewerThanStills(const Collection& collection) {
  struct stat config {};
  // A configuration dated in the future would be newer than every still, even ones drawn a moment
  // ago, so it gives no warning, just like one that cannot be examined.
  if (StatPath(std::string(CONFIG_FILE), config) != 0 || Later(config.st_mtim, Now())) {
    return std::nullopt;
  }
  Result<Folder> root = Folder::Open(collection.folder);
  if (!root.ok()) return std::nullopt;
  std::vector<uint64_t> older;
  uint64_t stills = 0;
  // Only the artworks a rerender can redraw: described by their documents, not one-of-ones.
  for (const CollectionArtwork& artwork : collection.artworks) {
    if (artwork.files.still.empty() || !artwork.described || artwork.one_of_one) continue;
    Result<OpenedFile> still = OpenFileBeneath(*root, artwork.files.still);
    if (!still.ok()) continue;
    // Counted only once the still is opened, so the total in the message covers just the stills
    // that were compared.
    ++stills;
    if (Later(config.st_mtim, still->status.st_mtim)) older.push_back(artwork.edition);
  }
  if (older.empty()) return std::nullopt;
  std::string editions;
  for (size_t i = 0; i < older.size() && i < kFilesNamed; ++i) {
    editions += (i == 0 ? "" : ", ") + std::to_string(older[i]);
  }
  // The editions follow the collection's ascending order, so the ones named are the lowest.
  if (older.size() > kFilesNamed) {
    editions += " and " + std::to_string(older.size() - kFilesNamed) + " more";
  }
  return FormatMessage(kConfigNewer, {CONFIG_FILE, older.size(), stills, editions});
}

}  // namespace tessellor
