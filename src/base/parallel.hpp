// One pool for the program's long work (decoding every layer in check, thumbnails in
// report, the run's artworks): a fixed number of workers over a range of items, with a
// progress callback, or with results taken in order from items fed as a stream.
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

// ParallelInOrder over a stream: the items of indexes [0, count) or fewer come from
// `feed(index)`, called on the calling thread in index order, at most `window` indexes
// ahead of the last one consumed, so feed can move item `index` into ring slot
// index % window (slot i is written by feed(i) after consume(i - window) returned, then
// by work(i), then read by consume(i)). Work on an index starts only once its feed
// returned; the calling thread feeds as far as the window allows before it waits for the
// next result, so a feed that blocks (a producer that stalls) holds back only later items.
// `feed` returns true when it placed the item, false when the stream ended before it: the
// pass is then shorter, and the items fed are worked and consumed as usual. The first
// failure in index order, of feed, work or consume, stops further items and is returned:
// a feed failure at index i comes after the results of indexes below i. Count 0 calls
// nothing.
Status ParallelInOrder(size_t count, unsigned threads, size_t window,
                       const std::function<Result<bool>(size_t index)>& feed,
                       const std::function<Status(size_t index, unsigned worker)>& work,
                       const std::function<Status(size_t index)>& consume);

}  // namespace tessellor
