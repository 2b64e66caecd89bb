// Renders artworks ahead on other cores while committing them strictly in edition order,
// so every file, document, console line and failure comes out as in a serial run.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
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

// What becomes of one rendered artwork: called on the thread that submits, in submission
// order, with the still and, when the configuration exports GIFs and the still rendered,
// the animation (else nullptr). The run's is CommitStill then CommitGif.
using CommitArtwork = std::function<void(const DNA& dna, int64_t index, const RenderedImage& still,
                                         const RenderedImage* gif)>;

class ArtworkPipeline {
 public:
  // `ahead`: how many artworks may be rendering while the oldest is committed (one per
  // core is enough to keep every core busy). Fewer are rendered ahead when the render
  // memory budget or the descriptor limit does not allow that many.
  // `render_memory_bytes`: the budget of artworks in flight (RenderMemoryBudget());
  // `layer_memory_bytes`: the budget of decoded layer pictures (LayerMemoryBudget()).
  // `commit`: what is done with each artwork; empty for the run's writers.
  ArtworkPipeline(const Config& config, unsigned ahead, uint64_t render_memory_bytes,
                  uint64_t layer_memory_bytes, CommitArtwork commit = {});
  ~ArtworkPipeline();
  ArtworkPipeline(const ArtworkPipeline&) = delete;
  ArtworkPipeline& operator=(const ArtworkPipeline&) = delete;

  // Fills the layer memory with the pictures of `paths`, in that order, on the render
  // threads before the artworks submitted after this call, until the memory has no free
  // room. Peak memory is then reached within the first artworks instead of growing as
  // rare elements come up, and later artworks find their layers decoded.
  void Prefetch(std::vector<std::string> paths);
  // Starts rendering the DNA of sequence number `index`; commits the oldest pending
  // artworks first when `ahead` of them are already under way.
  void Submit(DNA dna, int64_t index);
  // Places the one-of-one `artwork` (which must outlive the pipeline) as sequence number
  // `index`, in turn with the DNAs submitted: its still, its animation when the
  // configuration exports GIFs, and their documents.
  void SubmitOneOfOne(const OneOfOne& artwork, int64_t index);
  // Commits every pending artwork, oldest first.
  void Finish();

 private:
  struct Rendered {
    DNA dna;
    int64_t index = 0;
    RenderedImage still;
    std::optional<RenderedImage> gif;
    const OneOfOne* one_of_one = nullptr;  // placed instead of drawn from `dna`
  };
  void Enqueue(std::packaged_task<Rendered(RenderScratch&)> task);
  void CommitOldest();
  void Work(RenderScratch& scratch);

  const Config config_;
  const unsigned ahead_;
  const CommitArtwork commit_;
  std::deque<std::future<Rendered>> pending_;
  // Decoded layers and finished frames, shared by the workers.
  LayerMemory memory_;
  // One per worker: its canvas and encoder buffers.
  std::vector<std::unique_ptr<RenderScratch>> scratch_;

  // A fixed set of render threads: a thread per artwork would leave the allocator a new
  // arena per thread, and memory would grow with the count.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::packaged_task<Rendered(RenderScratch&)>> tasks_;
  // Layer files to decode ahead, taken front to back before any task.
  std::vector<std::string> prefetch_;
  size_t prefetched_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace tessellor
