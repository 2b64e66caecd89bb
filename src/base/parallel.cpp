// The commands' pool: workers take indexes from a shared counter; the caller waits on a
// condition variable, waking to report progress.
#include "base/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace tessellor {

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
  const unsigned workers =
      static_cast<unsigned>(std::clamp<size_t>(threads, 1, std::min<size_t>(count, 1024)));
  std::vector<std::thread> pool;
  pool.reserve(workers);
  for (unsigned t = 0; t < workers; ++t) pool.emplace_back(worker, t);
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

}  // namespace tessellor
