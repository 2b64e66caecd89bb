// Staleness: each element file is examined once, each still once, and their modification
// times compared.
#include "collection/staleness.hpp"

#include <sys/stat.h>

#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include "base/files.hpp"
#include "base/utilities.hpp"

namespace tessellor {
namespace {

bool Later(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// The modification times of element files, each examined once however many artworks
// share it.
class ElementTimes {
 public:
  explicit ElementTimes(const std::vector<Layer>& layers) : layers_(layers) {}

  std::optional<timespec> Of(size_t layer, size_t element) {
    const auto [at, fresh] = times_.try_emplace({layer, element});
    if (fresh) {
      struct stat status {};
      if (StatPath(layers_[layer].Elements[element].Path, status) == 0) at->second = status.st_mtim;
    }
    return at->second;
  }

 private:
  const std::vector<Layer>& layers_;
  std::map<std::pair<size_t, size_t>, std::optional<timespec>> times_;
};

}  // namespace

std::vector<StaleArtwork> FindStaleArtworks(const Collection& collection,
                                            const std::vector<Layer>& layers) {
  std::vector<StaleArtwork> stale;
  Result<Folder> root = Folder::Open(collection.folder);
  if (!root.ok()) return stale;
  ElementTimes times(layers);
  // For each element, the elements of its layer bearing its name (itself included): a
  // document names an element, and any file of that name may be the one drawn.
  std::vector<std::vector<std::vector<size_t>>> namesakes(layers.size());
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
    if (artwork.one_of_one || artwork.elements.size() != layers.size() ||
        artwork.files.still.empty()) {
      continue;
    }
    Result<OpenedFile> still = OpenFileBeneath(*root, artwork.files.still);
    if (!still.ok()) continue;
    const timespec written = still->status.st_mtim;
    std::optional<StaleArtwork> found;
    for (size_t l = 0; l < layers.size(); ++l) {
      for (const size_t e : namesakes[l][artwork.elements[l]]) {
        const std::optional<timespec> modified = times.Of(l, e);
        if (!modified || !Later(*modified, written)) continue;
        if (!found || Later(*modified, found->changed_at)) {
          found = StaleArtwork{artwork.edition, layers[l].Elements[e].Path, *modified, written};
        }
      }
    }
    if (found) stale.push_back(std::move(*found));
  }
  return stale;
}

}  // namespace tessellor
