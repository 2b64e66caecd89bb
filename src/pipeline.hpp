// Renders artworks ahead on other cores while committing them strictly in edition order,
// so every file, document, console line and failure comes out as in a serial run.
#pragma once

#include <cstdint>
#include <deque>
#include <future>

#include "artwork.hpp"
#include "dna.hpp"
#include "init.hpp"

namespace tessellor {

class ArtworkPipeline {
 public:
  // `ahead`: how many artworks may be rendering while the oldest is committed (one per
  // core is enough to keep every core busy).
  ArtworkPipeline(const Config& config, unsigned ahead);
  ArtworkPipeline(const ArtworkPipeline&) = delete;
  ArtworkPipeline& operator=(const ArtworkPipeline&) = delete;

  // Starts rendering the DNA of sequence number `index`; commits the oldest pending
  // artworks first when `ahead` of them are already under way.
  void Submit(DNA dna, int64_t index);
  // Commits every pending artwork, oldest first.
  void Finish();

 private:
  struct Rendered {
    DNA dna;
    int64_t index = 0;
    RenderedImage still;
    std::optional<RenderedImage> gif;
  };
  void CommitOldest();

  const Config config_;
  const unsigned ahead_;
  std::deque<std::future<Rendered>> pending_;
};

}  // namespace tessellor
