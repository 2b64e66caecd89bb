// One pool for the commands' long work (decoding every layer in check, thumbnails in
// report): a fixed number of workers over a range of items, with a progress callback.
#pragma once

#include <cstddef>
#include <functional>

#include "base/status.hpp"

namespace tessellor {

// Runs `work(index, worker)` for every index in [0, count) on `threads` workers (at least
// one, at most `count`), each taking the next index as it finishes one. `worker` runs from
// 0 to the number of workers - 1, so per-worker state lives in a vector the caller owns,
// never in thread_local storage. A failure stops further items from starting, and the
// failure of the lowest index met is returned. Meanwhile the calling thread reports
// `progress(done, count)` a few times a second, and (count, count) once all succeeded.
Status ParallelFor(size_t count, unsigned threads,
                   const std::function<Status(size_t index, unsigned worker)>& work,
                   const std::function<void(size_t done, size_t total)>& progress = {});

// Runs `work(index, worker)` for every index in [0, count) on `threads` workers (at least
// one, at most `count`), and `consume(index)` on the calling thread in index order, each as
// soon as its work is done, while the workers go on with later indexes. Work runs at most
// `window` indexes (at least one) ahead of the last one consumed, so what work hands to
// consume can live in a ring of `window` slots (slot index % window) that the caller owns:
// slot i is written only by work(i), after consume(i - window) returned. The first
// failure in index order, of work or of consume, stops further items and is returned.
Status ParallelInOrder(size_t count, unsigned threads, size_t window,
                       const std::function<Status(size_t index, unsigned worker)>& work,
                       const std::function<Status(size_t index)>& consume);

}  // namespace tessellor
