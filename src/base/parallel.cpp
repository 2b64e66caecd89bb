// The program's pool: workers take indexes from a shared counter; the caller waits on a
// condition variable, waking to report progress or to take the next result in order.
#include "base/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace tessellor {

namespace {

// Starts `worker(id)` on `threads` threads (at least one, at most `count` and 1024), with
// ids from 0; the caller joins them.
std::vector<std::thread> StartWorkers(size_t count, unsigned threads,
                                      const std::function<void(unsigned id)>& worker) {
  const unsigned workers =
      static_cast<unsigned>(std::clamp<size_t>(threads, 1, std::min<size_t>(count, 1024)));
  std::vector<std::thread> pool;
  pool.reserve(workers);
  for (unsigned t = 0; t < workers; ++t) pool.emplace_back(worker, t);
  return pool;
}

}  // namespace

Status ParallelFor(size_t count, unsigned threads,
                   const std::function<Status(size_t index, unsigned worker)>& work,
                   const std::function<void(size_t done, size_t total)>& progress) {
  if (count == 0) {
    if (progress) progress(0, 0);
    return Status::Ok();
  }
  std::atomic<size_t> next{0};
  std::mutex mutex;
  std::condition_variable changed;
  size_t done = 0;
  bool failed = false;
  size_t failed_index = count;
  Status failure;
  auto worker = [&](unsigned id) {
    for (;;) {
      const size_t i = next.fetch_add(1);
      if (i >= count) return;
      {
        std::lock_guard lock(mutex);
        if (failed) return;
      }
      Status status = work(i, id);
      std::lock_guard lock(mutex);
      if (!status.ok()) {
        if (i < failed_index) {
          failed_index = i;
          failure = std::move(status);
        }
        failed = true;
      } else {
        ++done;
      }
      changed.notify_one();
    }
  };
  std::vector<std::thread> pool = StartWorkers(count, threads, worker);
  {
    std::unique_lock lock(mutex);
    while (done < count && !failed) {
      changed.wait_for(lock, std::chrono::milliseconds(200));
      if (progress && !failed && done < count) {
        const size_t now = done;
        lock.unlock();
        progress(now, count);
        lock.lock();
      }
    }
  }
  for (std::thread& thread : pool) thread.join();
  if (failed) return failure;
  if (progress) progress(count, count);
  return Status::Ok();
}

Status ParallelInOrder(size_t count, unsigned threads, size_t window,
                       const std::function<Status(size_t index, unsigned worker)>& work,
                       const std::function<Status(size_t index)>& consume) {
  return ParallelInOrder(
      count, threads, window, [](size_t) -> Result<bool> { return true; }, work, consume);
}

Status ParallelInOrder(size_t count, unsigned threads, size_t window,
                       const std::function<Result<bool>(size_t index)>& feed,
                       const std::function<Status(size_t index, unsigned worker)>& work,
                       const std::function<Status(size_t index)>& consume) {
  if (count == 0) return Status::Ok();
  window = std::max<size_t>(window, 1);
  std::mutex mutex;
  std::condition_variable changed;
  size_t fed = 0;    // indexes below this one are fed: a worker may take them
  size_t next = 0;   // the next index a worker takes
  bool end = false;  // no index past `fed` comes: the stream ended, or the pass stopped
  // Slot index % window: whether work(index) is done, and how it went.
  std::vector<bool> ready(window, false);
  std::vector<Status> results(window);
  auto worker = [&](unsigned id) {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return end || next < fed; });
      if (next >= fed) return;
      const size_t i = next++;
      lock.unlock();
      Status status = work(i, id);
      lock.lock();
      results[i % window] = std::move(status);
      ready[i % window] = true;
      changed.notify_all();
    }
  };
  std::vector<std::thread> pool = StartWorkers(count, threads, worker);

  // Only the calling thread writes `fed` and `end`; `feeding` follows `fed` so that it
  // reads without the lock.
  size_t feeding = 0;   // the next index to feed
  size_t stop = count;  // the index feeding stopped at
  Status failure;       // of feed at `stop`, unless an earlier index fails
  auto close = [&] {
    std::lock_guard lock(mutex);
    end = true;
    changed.notify_all();
  };
  for (size_t i = 0; i < stop; ++i) {
    while (feeding < stop && feeding < i + window) {
      Result<bool> more = feed(feeding);
      if (!more.ok() || !*more) {
        if (!more.ok()) failure = more.status();
        stop = feeding;
        close();
        break;
      }
      std::lock_guard lock(mutex);
      fed = ++feeding;
      if (feeding == count) end = true;
      changed.notify_all();
    }
    if (i >= stop) break;
    Status status;
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return ready[i % window]; });
      ready[i % window] = false;
      status = std::move(results[i % window]);
    }
    if (status.ok()) status = consume(i);
    if (!status.ok()) {
      failure = std::move(status);
      {
        std::lock_guard lock(mutex);
        // Workers take nothing more: what they hold finishes unread.
        fed = next;
        end = true;
      }
      changed.notify_all();
      break;
    }
  }
  close();
  for (std::thread& thread : pool) thread.join();
  return failure;
}

}  // namespace tessellor
