#include "base/parallel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace tessellor {
namespace {

// Consume sees every index once, in order, each after its own work and never more than
// the window behind the work started; the ring slot of an index is written only by its work.
TEST(ParallelInOrderThreaded, ConsumesInOrderWithWorkBoundedByTheWindow) {
  const size_t count = 500, window = 4;
  std::vector<size_t> slots(window);
  std::atomic<size_t> started{0};
  std::atomic<bool> too_far{false};
  size_t expected = 0;
  const Status status = ParallelInOrder(
      count, 3, window,
      [&](size_t index, unsigned worker) -> Status {
        EXPECT_LT(worker, 3u);
        started.fetch_add(1);
        slots[index % window] = index * 7;
        return Status::Ok();
      },
      [&](size_t index) -> Status {
        EXPECT_EQ(index, expected++);
        EXPECT_EQ(slots[index % window], index * 7);
        if (started.load() > index + window + 1) too_far = true;
        return Status::Ok();
      });
  EXPECT_TRUE(status.ok());
  EXPECT_EQ(expected, count);
  EXPECT_FALSE(too_far.load()) << "work ran more than the window ahead";
  EXPECT_TRUE(ParallelInOrder(0, 2, 1, nullptr, nullptr).ok());
}

// The first failure in index order wins, whether work or consume fails, and nothing past
// it is consumed.
TEST(ParallelInOrderThreaded, StopsAtTheFirstFailureInIndexOrder) {
  const struct {
    size_t failing_work[2];
    size_t failing_consume;
    std::string message;
    size_t consumed;
  } cases[] = {
      {{40, 90}, 1000, "work 40", 40},
      {{90, 1000}, 60, "consume 60", 60},
      {{1000, 1000}, 1000, "", 200},
  };
  for (const auto& c : cases) {
    size_t consumed = 0;
    const Status status = ParallelInOrder(
        200, 2, 8,
        [&](size_t index, unsigned) -> Status {
          if (index == c.failing_work[0] || index == c.failing_work[1]) {
            return Status::Error("work " + std::to_string(index));
          }
          return Status::Ok();
        },
        [&](size_t index) -> Status {
          if (index == c.failing_consume) return Status::Error("consume " + std::to_string(index));
          ++consumed;
          return Status::Ok();
        });
    EXPECT_EQ(status.message(), c.message);
    EXPECT_EQ(consumed, c.consumed) << c.message;
  }
}

// Items fed as a stream: feed runs in index order on the calling thread, never more than
// the window ahead of consume, and only up to the count or the end of the stream; each
// item goes from feed through work to consume in its ring slot.
TEST(ParallelInOrderThreaded, FeedsInOrderWithinTheWindowUntilTheStreamEnds) {
  const size_t count = 300;
  struct Case {
    unsigned threads;
    size_t window;
    size_t stream;  // items the stream has
  };
  for (const Case c : {Case{3, 4, 1000}, Case{3, 4, 137}, Case{1, 1, 50}, Case{2, 1, 1000},
                       Case{4, 16, 0}, Case{2, 3, 300}}) {
    struct Slot {
      size_t fed = 0, worked = 0;
    };
    std::vector<Slot> ring(c.window);
    size_t next_fed = 0, consumed = 0;
    const Status status = ParallelInOrder(
        count, c.threads, c.window,
        [&](size_t index) -> Result<bool> {
          EXPECT_EQ(index, next_fed);
          EXPECT_LT(index, consumed + c.window);
          EXPECT_LT(index, count);
          if (index == c.stream) return false;
          ++next_fed;
          ring[index % c.window].fed = index;
          return true;
        },
        [&](size_t index, unsigned worker) -> Status {
          EXPECT_LT(worker, c.threads);
          Slot& slot = ring[index % c.window];
          EXPECT_EQ(slot.fed, index);
          slot.worked = index * 7;
          return Status::Ok();
        },
        [&](size_t index) -> Status {
          EXPECT_EQ(index, consumed);
          EXPECT_EQ(ring[index % c.window].worked, index * 7);
          ++consumed;
          return Status::Ok();
        });
    EXPECT_TRUE(status.ok()) << status.message();
    EXPECT_EQ(consumed, std::min(count, c.stream)) << c.stream;
    EXPECT_EQ(next_fed, consumed);
  }
  const Status none = ParallelInOrder(
      0, 2, 4, [](size_t) -> Result<bool> { throw std::logic_error("fed"); },
      [](size_t, unsigned) -> Status { throw std::logic_error("worked"); },
      [](size_t) -> Status { throw std::logic_error("consumed"); });
  EXPECT_TRUE(none.ok());
}

// The first failure in index order wins, whether feed, work or consume fails; a feed that
// fails comes after every item fed before it, and nothing is fed past a failure.
TEST(ParallelInOrderThreaded, FedStreamStopsAtTheFirstFailureInIndexOrder) {
  constexpr size_t kNever = 1000;
  const struct {
    size_t failing_feed, failing_work, failing_consume;
    std::string message;
    size_t consumed;
  } cases[] = {
      {50, kNever, kNever, "feed 50", 50}, {50, 30, kNever, "work 30", 30},
      {50, 70, kNever, "feed 50", 50},     {50, kNever, 20, "consume 20", 20},
      {0, kNever, kNever, "feed 0", 0},    {kNever, 49, 49, "work 49", 49},
      {kNever, 120, 60, "consume 60", 60},
  };
  for (const auto& c : cases) {
    size_t consumed = 0, last_fed = 0;
    const Status status = ParallelInOrder(
        200, 3, 8,
        [&](size_t index) -> Result<bool> {
          last_fed = index;
          if (index == c.failing_feed) return Status::Error("feed " + std::to_string(index));
          return true;
        },
        [&](size_t index, unsigned) -> Status {
          if (index == c.failing_work) return Status::Error("work " + std::to_string(index));
          return Status::Ok();
        },
        [&](size_t index) -> Status {
          if (index == c.failing_consume) return Status::Error("consume " + std::to_string(index));
          ++consumed;
          return Status::Ok();
        });
    EXPECT_EQ(status.message(), c.message);
    EXPECT_EQ(consumed, c.consumed) << c.message;
    EXPECT_LE(last_fed, std::min(c.failing_feed, c.consumed + 8)) << c.message;
  }
}

// A feed that waits (a producer that stalls) holds back only the items after it: the items
// fed before it are worked meanwhile. Here feed(5) waits until work(4) is done.
TEST(ParallelInOrderThreaded, WorkGoesOnWhileTheFeedWaits) {
  std::mutex mutex;
  std::condition_variable done;
  bool fourth_done = false;
  size_t consumed = 0;
  const Status status = ParallelInOrder(
      10, 2, 8,
      [&](size_t index) -> Result<bool> {
        if (index == 5) {
          std::unique_lock lock(mutex);
          done.wait(lock, [&] { return fourth_done; });
        }
        return true;
      },
      [&](size_t index, unsigned) -> Status {
        if (index == 4) {
          std::lock_guard lock(mutex);
          fourth_done = true;
          done.notify_all();
        }
        return Status::Ok();
      },
      [&](size_t) -> Status {
        ++consumed;
        return Status::Ok();
      });
  EXPECT_TRUE(status.ok());
  EXPECT_EQ(consumed, 10u);
}

}  // namespace
}  // namespace tessellor
