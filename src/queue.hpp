// A closable hand-over queue without buffer: Send returns only once a receiver has taken
// the value, so the sender can never run more than one value ahead.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

namespace tessellor {

template <typename T>
class Channel {
 public:
  Channel() = default;
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Offers `value` and waits until a receiver has taken it. Returns false (and drops the
  // value) when the channel is closed before it was taken.
  bool Send(T value);

  // Waits for the next value; std::nullopt once the channel is closed and empty.
  std::optional<T> Receive();

  // No further values; pending and later receives end with std::nullopt.
  void Close();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<T> slot_;
  bool closed_ = false;
  uint64_t sent_ = 0;   // values placed into the slot so far
  uint64_t taken_ = 0;  // values taken out of the slot so far
};

}  // namespace tessellor
