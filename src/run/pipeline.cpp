// The rendering pipeline of the run and of rerender/reroll, on the program's pool.
#include "run/pipeline.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <new>

#include "base/constants.hpp"
#include "base/logger.hpp"
#include "base/messages.hpp"
#include "base/parallel.hpp"
#include "draw/dna.hpp"
#include "workspace/output_layout.hpp"

namespace tessellor {

namespace {

// Per canvas pixel, for a still: the canvas (4 bytes), the filtered rows and the deflate
// stream of the encoder (4 each), a decoded layer of canvas size (4) and the finished
// file held until its turn (up to 4). For a GIF on top: the frame's colour indices, its
// compressed data and the finished file (about 1 each).
constexpr uint64_t kStillBytesPerPixel = 20;
constexpr uint64_t kGifBytesPerPixel = 3;
// For each animation format: the stream's frame and the encoder's previous frame (4 each),
// and the finished file (a few bytes per pixel and frame, bounded here by a guess).
constexpr uint64_t kAnimationBytesPerPixel = 16;
// A video encoder's own pictures on top (lookahead, references, scaled copies), measured at
// 1000 x 1000: about 90 bytes a pixel for libx264's, 280 for libvpx-vp9's.
constexpr uint64_t kMp4EncoderBytesPerPixel = 96;
constexpr uint64_t kWebmEncoderBytesPerPixel = 288;

// Descriptors each render worker may hold (one layer file), and those kept for the
// console, the output file and its document.
constexpr uint64_t kReservedDescriptors = 16;

uint64_t CanvasSide(double size) {
  if (std::isnan(size)) return 0;
  return static_cast<uint64_t>(std::min(std::fabs(size), double{MAX_CANVAS_PIXELS}));
}

// How many render workers the soft descriptor limit leaves room for.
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
  uint64_t per_pixel = kStillBytesPerPixel + (config.Gif.Export ? kGifBytesPerPixel : 0);
  if (config.Animation) {
    for (const std::string& name : config.Animation->Formats) {
      per_pixel += kAnimationBytesPerPixel;
      const AnimationFormat* format = FindAnimationFormat(name);
      if (format == nullptr || !format->video) continue;
      per_pixel += *format->video == imaging::VideoFormat::kMp4 ? kMp4EncoderBytesPerPixel
                                                                : kWebmEncoderBytesPerPixel;
    }
  }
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
      // An animated collection shares the layer budget between stills and animated
      // elements.
      memory_(config.Animation ? layer_memory_bytes / 2 : layer_memory_bytes, FRAME_MEMORY_BYTES,
              config.Animation ? layer_memory_bytes / 2 : 0) {
  for (unsigned i = 0; i < ahead_; ++i) scratch_.push_back(std::make_unique<RenderScratch>());
}

void ArtworkPipeline::Prefetch(const std::vector<std::string>& paths) {
  // Decoding ahead takes every file as a still; an animated collection decodes its
  // elements as the artworks come.
  if (config_.Animation) return;
  // Set by the first file that finds no room: the files after it are skipped.
  std::atomic<bool> full{false};
  const Status done = ParallelFor(paths.size(), ahead_, [&](size_t i, unsigned worker) {
    if (full.load(std::memory_order_relaxed)) return Status::Ok();
    bool room = false;
    try {
      room = PrefetchLayer(paths[i], memory_, scratch_[worker]->layer);
    } catch (const std::bad_alloc&) {
      // Decoding ahead is only a head start: without memory for it, artworks decode their
      // layers as they come.
    }
    if (!room) full.store(true, std::memory_order_relaxed);
    return Status::Ok();
  });
  assert(done.ok());  // no file fails: one that is not decoded here is decoded by its artwork
  (void)done;
}

void ArtworkPipeline::Render(Slot& slot, RenderScratch& scratch) {
  const ArtworkOrder& order = slot.order;
  slot.gif.reset();
  slot.animations.clear();
  // A serial run stops at the still's failure, so the animation is not needed then.
  if (order.one_of_one != nullptr) {
    if (config_.Animation) {
      RenderedAnimations rendered =
          RenderAnimatedOneOfOne(*order.one_of_one, config_, order.index, scratch);
      slot.still = std::move(rendered.still);
      slot.animations = std::move(rendered.animations);
    } else {
      slot.still = RenderOneOfOne(*order.one_of_one, config_, order.index, /*gif=*/false, scratch);
    }
    if (config_.Gif.Export && !slot.still.failure) {
      slot.gif = RenderOneOfOne(*order.one_of_one, config_, order.index, /*gif=*/true, scratch);
    }
    return;
  }
  if (config_.Animation) {
    RenderedAnimations rendered = RenderAnimated(order.dna, config_, order.index, memory_, scratch);
    slot.still = std::move(rendered.still);
    slot.animations = std::move(rendered.animations);
  } else {
    slot.still = RenderStill(order.dna, config_, order.index, memory_, scratch);
  }
  if (config_.Gif.Export && !slot.still.failure) {
    slot.gif = RenderGif(order.dna, config_, order.index, memory_, scratch);
  }
}

Status ArtworkPipeline::Commit(const Slot& slot) {
  const ArtworkOrder& order = slot.order;
  // The animations go first: a still with its document is an artwork whose files are all
  // there.
  if (order.one_of_one != nullptr) {
    Status status = slot.still.failure ? Status::Ok() : CommitAnimations(slot.animations);
    if (status.ok())
      status = CommitOneOfOne(slot.still, *order.one_of_one, config_, order.index, /*gif=*/false);
    if (status.ok() && slot.gif) {
      status = CommitOneOfOne(*slot.gif, *order.one_of_one, config_, order.index, /*gif=*/true);
    }
    return status;
  }
  if (commit_) {
    commit_(order.dna, order.index, slot.still, slot.gif ? &*slot.gif : nullptr, slot.animations);
    return Status::Ok();
  }
  // The configuration is only read by the writers, so the pipeline's copy serves them all.
  Status status = slot.still.failure ? Status::Ok() : CommitAnimations(slot.animations);
  if (status.ok()) status = CommitStill(slot.still, order.dna, config_, order.index);
  if (status.ok() && slot.gif) status = CommitGif(*slot.gif, order.dna, config_, order.index);
  return status;
}

Result<uint64_t> ArtworkPipeline::Run(uint64_t count, const NextArtwork& next,
                                      const std::function<void(uint64_t made)>& on_commit) {
  // A ring of `ahead_` artworks: slot i % ahead_ is filled by the feed, rendered by a
  // worker and committed in turn, then its buffers serve artwork i + ahead_.
  std::vector<Slot> ring(ahead_);
  uint64_t made = 0;
  const Status done = ParallelInOrder(
      count, ahead_, ahead_,
      [&](size_t i) -> Result<bool> {
        Slot& slot = ring[i % ahead_];
        slot.order.one_of_one = nullptr;
        return next(slot.order);
      },
      [&](size_t i, unsigned worker) {
        Render(ring[i % ahead_], *scratch_[worker]);
        return Status::Ok();
      },
      [&](size_t i) {
        Slot& slot = ring[i % ahead_];
        if (Status committed = Commit(slot); !committed.ok()) return committed;
        // The finished files are let go now rather than when the slot comes round again.
        slot.still = RenderedImage();
        slot.gif.reset();
        slot.animations.clear();
        ++made;
        if (on_commit) on_commit(made);
        return Status::Ok();
      });
  if (!done.ok()) return done;
  return made;
}

}  // namespace tessellor
