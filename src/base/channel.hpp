// A closable hand-over queue without buffer: Send returns only once a receiver has taken
// the value, so the sender can never run more than one value ahead.
#pragma once

#include <condition_variable>
#include <cstdint>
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

// The slot holds at most one offered value. A sender waits for the slot to be free, puts
// its value there under a ticket number and then waits until `taken_` reaches that ticket.
// Closing hands nothing further over: a value still in the slot is dropped by its sender.
template <typename T>
bool Channel<T>::Send(T value) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return closed_ || !slot_.has_value(); });
  if (closed_) return false;
  slot_.emplace(std::move(value));
  const uint64_t ticket = ++sent_;
  changed_.notify_all();
  changed_.wait(lock, [this, ticket] { return taken_ >= ticket || closed_; });
  if (taken_ >= ticket) return true;
  slot_.reset();
  return false;
}

template <typename T>
std::optional<T> Channel<T>::Receive() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return closed_ || slot_.has_value(); });
  if (closed_) return std::nullopt;
  std::optional<T> value = std::move(slot_);
  slot_.reset();
  ++taken_;
  changed_.notify_all();
  return value;
}

template <typename T>
void Channel<T>::Close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

}  // namespace tessellor
