// The studio's workspace: "./config.json" as the user edits it in the page, the layers read
// through the run's own catalogue, and what the page asks of them (the odds and capacity, the
// check's findings, previews rendered by the run's still writer, saving). Every call may come
// from any server thread; one lock keeps them in turn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/status.hpp"

namespace tessellor::studio {

// Layers drawn for previews: per layer, the index of its element in the state's order.
using Picks = std::vector<size_t>;

class Session {
 public:
  // Reads "./config.json" and the layers; the failure is the reason the studio cannot start.
  static Result<std::unique_ptr<Session>> Open();
  ~Session();

  // The whole state as one JSON document: the layers in order with their elements, weights
  // and shares (configured and under the rules), the capacity, the check's findings, whether
  // there are edits to save.
  std::string State();

  // Puts the layers in `order` (a permutation of the present indices).
  Status Reorder(const std::vector<size_t>& order);
  // Gives the element `file` (its path under the layers directory) of layer `layer` the
  // weight `weight` for the odds and draws. File names are not changed: the weight lives in
  // them, so it is not saved.
  Status SetWeight(size_t layer, const std::string& file, int64_t weight);

  // The still PNG of the artwork made of `picks`, byte for byte as the run writes it.
  Result<std::vector<uint8_t>> Preview(const Picks& picks);
  // With "animation" configured: the artwork's animation in the first configured format,
  // byte for byte as the run writes it, and its media type.
  struct Animation {
    std::vector<uint8_t> bytes;
    std::string media_type;
  };
  Result<Animation> AnimatedPreview(const Picks& picks);
  // `count` artworks drawn from `seed` as the run draws (by weight, under the rules), the
  // layers in `locks` (layer -> element index) kept as given.
  Result<std::vector<Picks>> Draw(const std::map<size_t, size_t>& locks, size_t count,
                                  uint64_t seed);

  // Writes the edited configuration over "./config.json" (aside, then renamed), unless the
  // check finds errors in it; the message says what was written or why not.
  Result<std::string> Save();

  // The element files whose weight the page changed, each with the name that carries the new
  // weight (as "from" -> "to", paths under the layers directory): what Rename would do. A
  // file whose name cannot carry a weight is refused, named.
  struct Renaming {
    std::string from;
    std::string to;
  };
  Result<std::vector<Renaming>> Renames();
  // Renames those files in their folders, holding the output folder's lock, never over an
  // existing file; the page's weights are then the files' own. Stops at the first failure
  // (the files renamed before it keep their new names) and says which.
  Result<std::vector<Renaming>> Rename();

  // The bytes of a file under the layers directory (`relative` to it), never leaving it.
  Result<std::string> LayerFile(const std::string& relative);

 private:
  struct Impl;
  explicit Session(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  std::mutex mutex_;
};

}  // namespace tessellor::studio
