// Renders artworks ahead on other cores while committing them strictly in edition order,
// so every file, document, console line and failure comes out as in a serial run.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "draw/dna.hpp"
#include "run/artwork.hpp"
#include "workspace/catalogue.hpp"
#include "workspace/config.hpp"

namespace tessellor {

// Bytes one artwork in flight may hold at most, estimated from the canvas size and GIF
// export before anything is rendered: its render thread's canvas, encoder and decoder
// scratch, the finished file waiting for its turn, and the GIF frame and file.
uint64_t ArtworkMemoryEstimate(const Config& config);

// How many artworks may be in flight at once: as many as `budget_bytes` holds at
// `artwork_bytes` each, never fewer than one and never more than `ahead`.
unsigned AdmittedAhead(uint64_t budget_bytes, uint64_t artwork_bytes, unsigned ahead);

// The memory the artworks in flight may take: TESSELLOR_RENDER_MEMORY MiB when set,
// otherwise half of the physical memory. A bad value is the failure (see MemorySetting).
Result<uint64_t> RenderMemoryBudget();

// The layer files worth decoding before the first artwork, likeliest first: every element
// the draw can pick, when the run loads at least as many layer pictures as there are such
// elements (`count` artworks of one picture per layer); none for a shorter run, which
// would decode pictures it never draws.
std::vector<std::string> PrefetchPaths(const std::vector<Layer>& layers, int64_t count);

// What becomes of one rendered artwork: called on the thread that runs the pipeline, in
// the order of the artworks, with the still and, when the configuration exports GIFs and
// the still rendered, the animation (else nullptr), and with "animation" configured its
// animated files (else none). The run's is CommitAnimations, CommitStill then CommitGif.
// A commit of another command handles its own failures.
using CommitArtwork =
    std::function<void(const DNA& dna, int64_t index, const RenderedImage& still,
                       const RenderedImage* gif, const std::vector<RenderedImage>& animations)>;

// One artwork to make: the DNA drawn, or the one-of-one placed instead (which must
// outlive the pass), at sequence number `index`.
struct ArtworkOrder {
  DNA dna;
  const OneOfOne* one_of_one = nullptr;
  int64_t index = 0;
};

// Where the artworks come from, in order: fills `order` with the next one and returns
// true, or returns false when there is none left. Called on the thread that runs the
// pipeline; it may wait for a producer.
using NextArtwork = std::function<bool(ArtworkOrder& order)>;

// The artworks on the program's pool (base/parallel): rendered ahead on other cores,
// committed strictly in order.
class ArtworkPipeline {
 public:
  // `ahead`: how many artworks may be in flight while the oldest is committed (one per
  // core is enough to keep every core busy); as many workers render them. Fewer are
  // rendered ahead when the render memory budget or the descriptor limit does not allow
  // that many.
  // `render_memory_bytes`: the budget of artworks in flight (RenderMemoryBudget());
  // `layer_memory_bytes`: the budget of decoded layer pictures (LayerMemoryBudget()).
  // `commit`: what is done with each artwork; empty for the run's writers.
  ArtworkPipeline(const Config& config, unsigned ahead, uint64_t render_memory_bytes,
                  uint64_t layer_memory_bytes, CommitArtwork commit = {});
  ArtworkPipeline(const ArtworkPipeline&) = delete;
  ArtworkPipeline& operator=(const ArtworkPipeline&) = delete;

  // Fills the layer memory with the pictures of `paths`, in that order, on the workers,
  // until the memory has no free room. Peak memory is then reached within the first
  // artworks instead of growing as rare elements come up, and later artworks find their
  // layers decoded.
  void Prefetch(const std::vector<std::string>& paths);

  // Makes up to `count` artworks taken from `next`: renders them ahead and commits each
  // in turn (a one-of-one: its still, its animation when the configuration exports GIFs,
  // and their documents), as a serial run would. Returns how many were made, fewer than
  // `count` when `next` ran out first. A failure is returned at that artwork's commit, with
  // every earlier one written and its files left as they are: nothing is committed or
  // printed after it, and the workers only finish the renders they hold. `on_commit`, when
  // given, is told how many are made after each commit.
  Result<uint64_t> Run(uint64_t count, const NextArtwork& next,
                       const std::function<void(uint64_t made)>& on_commit = {});

 private:
  // One slot of the ring of artworks in flight.
  struct Slot {
    ArtworkOrder order;
    RenderedImage still;
    std::optional<RenderedImage> gif;
    std::vector<RenderedImage> animations;
  };
  void Render(Slot& slot, RenderScratch& scratch);
  Status Commit(const Slot& slot);

  const Config config_;
  const unsigned ahead_;
  const CommitArtwork commit_;
  // Decoded layers and finished frames, shared by the workers.
  LayerMemory memory_;
  // One per worker, by the number the pool gives it: its canvas and encoder buffers, kept
  // from one artwork to the next.
  std::vector<std::unique_ptr<RenderScratch>> scratch_;
};

}  // namespace tessellor
