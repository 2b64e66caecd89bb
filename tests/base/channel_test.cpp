/*
 * Runs Channel between real threads to check that it hands values over instead of queueing them:
 * Send returns true once its value is taken, and false once the channel is closed. Receive gives
 * nothing after Close, which is what ends a receiving loop. Senders report their progress through
 * atomics, and each thread is joined before the final checks on its channel.
 */
#include "base/channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace tessellor {
namespace {

// The sender may never be more than the one value ahead that sits in its pending send:
// when value i is received, at most i + 1 sends have returned.
TEST(ChannelThreaded, HandsEachValueOverBeforeTheSendReturns) {
  Channel<std::unique_ptr<int>> channel;
  std::atomic<int> returned{0};
  const int values = 2000;
  std::thread sender([&] {
    for (int i = 0; i < values; ++i) {
      ASSERT_TRUE(channel.Send(std::make_unique<int>(i)));
      returned.fetch_add(1);
    }
    channel.Close();
  });
  int expected = 0;
  while (std::optional<std::unique_ptr<int>> value = channel.Receive()) {
    // An upper bound, since the sender may not yet have counted a send that returned. On receiving
    // value 3, sends 0 to 2 have returned and the send of 3 may have, so the count is at most 4.
    EXPECT_LE(returned.load(), expected + 1);
    ASSERT_NE(*value, nullptr);
    EXPECT_EQ(**value, expected);
    ++expected;
  }
  sender.join();
  EXPECT_EQ(expected, values);
  EXPECT_EQ(channel.Receive(), std::nullopt);
}

TEST(ChannelThreaded, SendWaitsForTheReceiver) {
  Channel<int> channel;
  std::atomic<bool> returned{false};
  std::thread sender([&] {
    EXPECT_TRUE(channel.Send(5));
    returned = true;
  });
  // Gives the sender time to reach Send; on a slow machine a late sender still leaves the flag
  // false.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned.load());  // nothing has taken the value yet
  EXPECT_EQ(channel.Receive(), 5);
  sender.join();
  EXPECT_TRUE(returned.load());
}

TEST(ChannelThreaded, CloseWakesAWaitingReceiverAndAWaitingSender) {
  Channel<int> receive_side;
  std::thread receiver([&] { EXPECT_EQ(receive_side.Receive(), std::nullopt); });
  // Makes it likely that the receiver is already waiting; if Close wins the race, the result
  // expected is the same.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  receive_side.Close();
  receiver.join();

  Channel<int> send_side;
  std::thread sender([&] { EXPECT_FALSE(send_side.Send(1)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  send_side.Close();
  sender.join();
  EXPECT_EQ(send_side.Receive(), std::nullopt);  // the pending value was dropped
  EXPECT_FALSE(send_side.Send(2));
}

TEST(ChannelThreaded, SeveralSendersEachHandOverTheirOwnValue) {
  Channel<int> channel;
  std::vector<std::thread> senders;
  for (int s = 0; s < 4; ++s) {
    senders.emplace_back([&channel, s] {
      // The value carries its sender: 2017 is item 17 of sender 2. Items stay below 1000, so the
      // two parts never mix.
      for (int i = 0; i < 100; ++i) EXPECT_TRUE(channel.Send(s * 1000 + i));
    });
  }
  std::vector<int> next(4, 0);
  for (int n = 0; n < 400; ++n) {
    const std::optional<int> value = channel.Receive();
    ASSERT_TRUE(value.has_value());
    const int s = *value / 1000;
    // Order is required within one sender; how the four interleave is left open.
    EXPECT_EQ(*value % 1000, next[static_cast<std::size_t>(s)]++);
  }
  for (std::thread& sender : senders) sender.join();
  channel.Close();
  EXPECT_EQ(channel.Receive(), std::nullopt);
}

}  // namespace
}  // namespace tessellor
