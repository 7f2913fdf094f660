/*
 * Waits for a part's running work to reach zero, giving up at the deadline.
 */
#include "stream/stream_part.hpp"

#include <utility>

namespace vellora::stream {

async::Task<bool> StreamPart::finish(async::TimePoint deadline) {
  auto wait = [](async::Watched<std::size_t>& working) -> async::Task<void> {
    // Waiting from the version just seen means a change made before the wait begins isn't missed.
    auto seen = working.snapshot();
    while (seen.value > 0)
      seen = co_await working.changed(seen.version);
  };
  if (working_.get() == 0)
    co_return true;
  const auto now = clock_.now();
  // A deadline already past becomes a zero limit, not a negative one.
  const auto limit = deadline > now ? deadline - now : async::Duration::zero();
  auto waiting = wait(working_);
  co_return co_await async::with_timeout(limit, std::move(waiting), clock_);
}

}  // namespace vellora::stream
