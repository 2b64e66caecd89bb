// The rendering pipeline of the run driver.
#include "pipeline.hpp"

#include <algorithm>

namespace tessellor {

ArtworkPipeline::ArtworkPipeline(const Config& config, unsigned ahead)
    : config_(config), ahead_(std::max(1u, ahead)) {}

void ArtworkPipeline::Submit(DNA dna, int64_t index) {
  while (pending_.size() >= ahead_) CommitOldest();
  pending_.push_back(std::async(std::launch::async, [this, dna = std::move(dna), index]() mutable {
    Rendered rendered;
    rendered.still = RenderStill(dna, config_, index);
    // A serial run stops at the still's failure, so the animation is not needed then.
    if (config_.Gif.Export && !rendered.still.failure && rendered.still.encode_error.empty()) {
      rendered.gif = RenderGif(dna, config_, index);
    }
    rendered.dna = std::move(dna);
    rendered.index = index;
    return rendered;
  }));
}

void ArtworkPipeline::CommitOldest() {
  Rendered rendered = pending_.front().get();
  pending_.pop_front();
  // Each writer gets its own copy of the configuration, as the serial writers do.
  CommitStill(rendered.still, rendered.dna, config_, rendered.index);
  if (rendered.gif) CommitGif(*rendered.gif, rendered.dna, config_, rendered.index);
}

void ArtworkPipeline::Finish() {
  while (!pending_.empty()) CommitOldest();
}

}  // namespace tessellor
