#pragma once
// What tests of the relay client share: a configuration that retries quickly, and the wait for
// a broadcast's announcement.
#include <chrono>
#include <string>

#include "base/error.hpp"
#include "relay/client.hpp"
#include "relay/model.hpp"

namespace vellora::relay::testing {

// Retries after 40 ms, doubling up to 160 ms, with the jitter pinned to the whole wait, and no
// limit on reconnecting: a test waits on what happens, not on the back-off.
inline ClientConfig fast_config() {
  using namespace std::chrono_literals;
  ClientConfig c;
  c.backoff_initial = 40ms;
  c.backoff_max = 160ms;
  c.reconnect_timeout = 0ms;
  c.random = [] { return 1.0; };
  return c;
}

// The broadcast that `listener` announces at `path`, once it does. Fails when the origin closes
// first.
inline async::Task<BroadcastConsumer> announced(OriginConsumer& listener, std::string path) {
  for (;;) {
    auto a = co_await listener.next();
    if (!a)
      throw Error("origin closed");
    if (a->path == path && a->broadcast)
      co_return *a->broadcast;
  }
}

}  // namespace vellora::relay::testing
