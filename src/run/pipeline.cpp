// The rendering pipeline of the run driver.
#include "run/pipeline.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/constants.hpp"
#include "base/logger.hpp"
#include "base/messages.hpp"
#include "draw/dna.hpp"

namespace tessellor {

namespace {

// Per canvas pixel, for a still: the canvas (4 bytes), the filtered rows and the deflate
// stream of the encoder (4 each), a decoded layer of canvas size (4) and the finished
// file held until its turn (up to 4). For a GIF on top: the frame's colour indices, its
// compressed data and the finished file (about 1 each).
constexpr uint64_t kStillBytesPerPixel = 20;
constexpr uint64_t kGifBytesPerPixel = 3;

// Descriptors each render thread may hold (one layer file), and those kept for the
// console, the output file and its document.
constexpr uint64_t kReservedDescriptors = 16;

uint64_t CanvasSide(double size) {
  if (std::isnan(size)) return 0;
  return static_cast<uint64_t>(std::min(std::fabs(size), double{MAX_CANVAS_PIXELS}));
}

// How many render threads the soft descriptor limit leaves room for.
unsigned DescriptorAhead(unsigned ahead) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return ahead;
  const uint64_t available =
      limit.rlim_cur > kReservedDescriptors ? uint64_t{limit.rlim_cur} - kReservedDescriptors : 1;
  return static_cast<unsigned>(std::clamp<uint64_t>(available, 1, ahead));
}

}  // namespace

std::vector<std::string> PrefetchPaths(const std::vector<Layer>& layers, int64_t count) {
  struct Candidate {
    const std::string* path;
    long double odds;
  };
  std::vector<Candidate> candidates;
  for (const Layer& layer : layers) {
    const std::vector<int64_t> weights = EffectiveWeights(layer);
    long double total = 0;
    for (int64_t weight : weights) total += static_cast<long double>(weight);
    for (size_t i = 0; i < weights.size(); ++i) {
      if (weights[i] > 0) {
        candidates.push_back(
            {&layer.Elements[i].Path, static_cast<long double>(weights[i]) / total});
      }
    }
  }
  const auto pictures = static_cast<uint64_t>(std::max<int64_t>(count, 0));
  if (candidates.empty() || pictures < (candidates.size() + layers.size() - 1) / layers.size()) {
    return {};
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.odds > b.odds; });
  std::vector<std::string> paths;
  paths.reserve(candidates.size());
  for (const Candidate& candidate : candidates) paths.push_back(*candidate.path);
  return paths;
}

uint64_t ArtworkMemoryEstimate(const Config& config) {
  const uint64_t width = CanvasSide(config.Artwork.Width);
  const uint64_t height = CanvasSide(config.Artwork.Height);
  // A canvas past the limit is refused before anything is allocated.
  if (width != 0 && height > MAX_CANVAS_PIXELS / width) return 0;
  const uint64_t per_pixel = kStillBytesPerPixel + (config.Gif.Export ? kGifBytesPerPixel : 0);
  return width * height * per_pixel;
}

unsigned AdmittedAhead(uint64_t budget_bytes, uint64_t artwork_bytes, unsigned ahead) {
  ahead = std::max(1u, ahead);
  if (artwork_bytes == 0) return ahead;
  return static_cast<unsigned>(std::clamp<uint64_t>(budget_bytes / artwork_bytes, 1, ahead));
}

Result<uint64_t> RenderMemoryBudget() {
  const uint64_t physical = PhysicalMemory();
  return MemorySetting("TESSELLOR_RENDER_MEMORY", physical == 0 ? uint64_t{1} << 30 : physical / 2);
}

ArtworkPipeline::ArtworkPipeline(const Config& config, unsigned ahead, uint64_t render_memory_bytes,
                                 uint64_t layer_memory_bytes, CommitArtwork commit)
    : config_(config),
      ahead_(DescriptorAhead(
          AdmittedAhead(render_memory_bytes, ArtworkMemoryEstimate(config), ahead))),
      commit_(std::move(commit)),
      memory_(layer_memory_bytes) {
  for (unsigned i = 0; i < ahead_; ++i) scratch_.push_back(std::make_unique<RenderScratch>());
  for (unsigned i = 0; i < ahead_; ++i) {
    workers_.emplace_back([this, scratch = scratch_[i].get()] { Work(*scratch); });
  }
}

ArtworkPipeline::~ArtworkPipeline() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void ArtworkPipeline::Work(RenderScratch& scratch) {
  for (;;) {
    std::packaged_task<Rendered(RenderScratch&)> task;
    std::optional<std::string> path;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock,
                 [this] { return stopping_ || !tasks_.empty() || prefetched_ < prefetch_.size(); });
      if (prefetched_ < prefetch_.size() && !stopping_) {
        path = std::move(prefetch_[prefetched_++]);
      } else if (tasks_.empty()) {
        return;
      } else {
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
    }
    if (!path) {
      task(scratch);
      continue;
    }
    bool room = false;
    try {
      room = PrefetchLayer(*path, memory_, scratch.layer);
    } catch (const std::bad_alloc&) {
      // Decoding ahead is only a head start: without memory for it, artworks decode their
      // layers as they come.
    }
    if (!room) {
      std::lock_guard<std::mutex> lock(mutex_);
      prefetched_ = prefetch_.size();
    }
  }
}

void ArtworkPipeline::Prefetch(std::vector<std::string> paths) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    prefetch_ = std::move(paths);
    prefetched_ = 0;
  }
  wake_.notify_all();
}

void ArtworkPipeline::Submit(DNA dna, int64_t index) {
  while (pending_.size() >= ahead_) CommitOldest();
  std::packaged_task<Rendered(RenderScratch&)> task(
      [this, dna = std::move(dna), index](RenderScratch& scratch) mutable {
        Rendered rendered;
        rendered.still = RenderStill(dna, config_, index, memory_, scratch);
        // A serial run stops at the still's failure, so the animation is not needed then.
        if (config_.Gif.Export && !rendered.still.failure) {
          rendered.gif = RenderGif(dna, config_, index, memory_, scratch);
        }
        rendered.dna = std::move(dna);
        rendered.index = index;
        return rendered;
      });
  Enqueue(std::move(task));
}

void ArtworkPipeline::Enqueue(std::packaged_task<Rendered(RenderScratch&)> task) {
  pending_.push_back(task.get_future());
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void ArtworkPipeline::SubmitOneOfOne(const OneOfOne& artwork, int64_t index) {
  while (pending_.size() >= ahead_) CommitOldest();
  Enqueue(
      std::packaged_task<Rendered(RenderScratch&)>([this, &artwork, index](RenderScratch& scratch) {
        Rendered rendered;
        rendered.still = RenderOneOfOne(artwork, config_, index, /*gif=*/false, scratch);
        if (config_.Gif.Export && !rendered.still.failure) {
          rendered.gif = RenderOneOfOne(artwork, config_, index, /*gif=*/true, scratch);
        }
        rendered.index = index;
        rendered.one_of_one = &artwork;
        return rendered;
      }));
}

void ArtworkPipeline::CommitOldest() {
  Rendered rendered = pending_.front().get();
  pending_.pop_front();
  if (rendered.one_of_one != nullptr) {
    CommitOneOfOne(rendered.still, *rendered.one_of_one, config_, rendered.index, /*gif=*/false);
    if (rendered.gif) {
      CommitOneOfOne(*rendered.gif, *rendered.one_of_one, config_, rendered.index, /*gif=*/true);
    }
    return;
  }
  if (commit_) {
    commit_(rendered.dna, rendered.index, rendered.still, rendered.gif ? &*rendered.gif : nullptr);
    return;
  }
  // The configuration is only read by the writers, so the pipeline's copy serves them all.
  CommitStill(rendered.still, rendered.dna, config_, rendered.index);
  if (rendered.gif) CommitGif(*rendered.gif, rendered.dna, config_, rendered.index);
}

void ArtworkPipeline::Finish() {
  while (!pending_.empty()) CommitOldest();
}

}  // namespace tessellor
