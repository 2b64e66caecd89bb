// The rendering pipeline of the run driver.
#include "pipeline.hpp"

#include <algorithm>

namespace tessellor {

ArtworkPipeline::ArtworkPipeline(const Config& config, unsigned ahead)
    : config_(config), ahead_(std::max(1u, ahead)) {
  for (unsigned i = 0; i < ahead_; ++i) workers_.emplace_back([this] { Work(); });
}

ArtworkPipeline::~ArtworkPipeline() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void ArtworkPipeline::Work() {
  for (;;) {
    std::packaged_task<Rendered()> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

void ArtworkPipeline::Submit(DNA dna, int64_t index) {
  while (pending_.size() >= ahead_) CommitOldest();
  std::packaged_task<Rendered()> task([this, dna = std::move(dna), index]() mutable {
    Rendered rendered;
    rendered.still = RenderStill(dna, config_, index);
    // A serial run stops at the still's failure, so the animation is not needed then.
    if (config_.Gif.Export && !rendered.still.failure && rendered.still.encode_error.empty()) {
      rendered.gif = RenderGif(dna, config_, index);
    }
    rendered.dna = std::move(dna);
    rendered.index = index;
    return rendered;
  });
  pending_.push_back(task.get_future());
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void ArtworkPipeline::CommitOldest() {
  Rendered rendered = pending_.front().get();
  pending_.pop_front();
  // The configuration is only read by the writers, so the pipeline's copy serves them all.
  CommitStill(rendered.still, rendered.dna, config_, rendered.index);
  if (rendered.gif) CommitGif(*rendered.gif, rendered.dna, config_, rendered.index);
}

void ArtworkPipeline::Finish() {
  while (!pending_.empty()) CommitOldest();
}

}  // namespace tessellor
