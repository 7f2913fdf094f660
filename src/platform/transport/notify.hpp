#pragma once
// The relay layer's names for what it shares with the rest of the program: tasks, the one spawn
// policy and wake-up points come from base/async; Interrupt is its own.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <vector>

#include "base/async/notify.hpp"
#include "base/async/spawn.hpp"
#include "base/async/task.hpp"

namespace vellora::transport {

namespace asio = boost::asio;

// Something that ends a wait early: its notify point fires and its flag reads true.
struct Interrupt {
  async::Notify* notify = nullptr;
  const bool* flag = nullptr;
};

inline bool interrupted(const std::vector<Interrupt>& interrupts) {
  for (const auto& i : interrupts) {
    if (i.flag && *i.flag)
      return true;
  }
  return false;
}

}  // namespace vellora::transport
