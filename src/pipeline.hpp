// Renders artworks ahead on other cores while committing them strictly in edition order,
// so every file, document, console line and failure comes out as in a serial run.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "artwork.hpp"
#include "dna.hpp"
#include "init.hpp"

namespace tessellor {

class ArtworkPipeline {
 public:
  // `ahead`: how many artworks may be rendering while the oldest is committed (one per
  // core is enough to keep every core busy).
  ArtworkPipeline(const Config& config, unsigned ahead);
  ~ArtworkPipeline();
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
  void Work();

  const Config config_;
  const unsigned ahead_;
  std::deque<std::future<Rendered>> pending_;

  // A fixed set of render threads: a thread per artwork would leave the allocator a new
  // arena per thread, and memory would grow with the count.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::packaged_task<Rendered()>> tasks_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace tessellor
