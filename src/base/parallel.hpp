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

}  // namespace tessellor
