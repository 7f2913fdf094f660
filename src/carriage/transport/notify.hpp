#pragma once
// The relay layer's names for what it shares with the rest of the program: tasks, the one spawn
// policy and wake-up points come from base/async. A wait that must end on the first of several
// events selects them (base/async/select.hpp).
#include <boost/asio/awaitable.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/async/notify.hpp"
#include "base/async/spawn.hpp"
#include "base/async/task.hpp"

namespace vellora::transport {

namespace asio = boost::asio;

}  // namespace vellora::transport
