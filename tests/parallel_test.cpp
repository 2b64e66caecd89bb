#include "base/parallel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace tessellor {
namespace {

// Consume sees every index once, in order, each after its own work and never more than
// the window behind the work started; the ring slot of an index is written only by its work.
TEST(ParallelInOrder, ConsumesInOrderWithWorkBoundedByTheWindow) {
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
TEST(ParallelInOrder, StopsAtTheFirstFailureInIndexOrder) {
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

}  // namespace
}  // namespace tessellor
