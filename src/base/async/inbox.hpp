#pragma once
// An inbox: an unbounded FIFO queue that any number of producers post to without ever waiting, and
// that tasks read from in order of arrival. After close() posts are refused, and a reader gets
// what is queued and then nullopt. Thread-safe; a reader resumes on its own executor, never inline
// in post(). A channel without a bound underneath.
#include "base/async/channel.hpp"
#include "base/async/task.hpp"

#include <cstddef>
#include <limits>
#include <optional>
#include <utility>

namespace vellora::async {

template <class T>
class Inbox {
 public:
  Inbox() = default;
  Inbox(const Inbox&) = delete;
  Inbox& operator=(const Inbox&) = delete;

  // Queues `value`, or hands it to a waiting reader; never waits. False once the inbox is closed
  // (the value is dropped).
  bool post(T value) { return channel_.try_send(std::move(value)); }
  // The oldest value, waiting while there is none; nullopt once the inbox is closed and empty.
  Task<std::optional<T>> next() { return channel_.receive(); }
  // The oldest value if there is one now; never waits.
  std::optional<T> try_next() { return channel_.try_receive(); }
  // Refuses further posts; waiting readers get nullopt. What is queued stays for the readers.
  void close() { channel_.close(); }

  bool closed() const { return channel_.closed(); }
  std::size_t size() const { return channel_.size(); }

 private:
  Channel<T> channel_{std::numeric_limits<std::size_t>::max()};
};

}  // namespace vellora::async
