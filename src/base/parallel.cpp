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

Status ParallelInOrder(size_t count, unsigned threads, size_t window,
                       const std::function<Status(size_t index, unsigned worker)>& work,
                       const std::function<Status(size_t index)>& consume) {
  if (count == 0) return Status::Ok();
  window = std::max<size_t>(window, 1);
  std::mutex mutex;
  std::condition_variable changed;
  size_t next = 0;      // the next index a worker takes
  size_t consumed = 0;  // indexes below this one are consumed
  bool stopped = false;
  // Slot index % window: whether work(index) is done, and how it went.
  std::vector<bool> ready(window, false);
  std::vector<Status> results(window);
  auto worker = [&](unsigned id) {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return stopped || next >= count || next < consumed + window; });
      if (stopped || next >= count) return;
      const size_t i = next++;
      lock.unlock();
      Status status = work(i, id);
      lock.lock();
      results[i % window] = std::move(status);
      ready[i % window] = true;
      changed.notify_all();
    }
  };
  const unsigned workers =
      static_cast<unsigned>(std::clamp<size_t>(threads, 1, std::min<size_t>(count, 1024)));
  std::vector<std::thread> pool;
  pool.reserve(workers);
  for (unsigned t = 0; t < workers; ++t) pool.emplace_back(worker, t);
  Status failure;
  for (size_t i = 0; i < count && failure.ok(); ++i) {
    Status status;
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return ready[i % window]; });
      ready[i % window] = false;
      status = std::move(results[i % window]);
    }
    if (status.ok()) status = consume(i);
    std::lock_guard lock(mutex);
    if (status.ok()) {
      consumed = i + 1;
    } else {
      failure = std::move(status);
      stopped = true;
    }
    changed.notify_all();
  }
  for (std::thread& thread : pool) thread.join();
  return failure;
}

}  // namespace tessellor
