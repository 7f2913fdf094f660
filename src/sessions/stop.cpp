/*
 * Ends a live session by running two halves at once: stopping the stream and telling the service.
 * Each half turns an ordinary failure into a log line or a returned text, while a cancellation
 * passes through. The note is forgotten on the service's answer alone, even when the stream did
 * not stop cleanly.
 */
#include "sessions/stop.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <exception>
#include <optional>

#include "api/context.hpp"
#include "base/error.hpp"
#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "unfinished/stop_request.hpp"

namespace vellora::sessions {

namespace {

async::Task<void> stream_half(async::Task<void> stop_stream) {
  try {
    co_await std::move(stop_stream);
  } catch (const std::exception& e) {
    // A stop cut off by the caller's time limit is the caller's to tell, not a failed stop.
    if (async::is_cancellation(std::current_exception()))
      throw;
    log::warn(log_targets::kMain, "the stream did not stop cleanly", {{"error", error_text(e)}});
  }
}

// Gives nothing on success, otherwise the failure's text for the caller to log.
async::Task<std::optional<std::string>> service_half(api::ApiContext& context,
                                                     const app::LiveSession& session) {
  try {
    co_await unfinished::post_session_stop(context, session.id, session.host_token);
  } catch (const std::exception& e) {
    if (async::is_cancellation(std::current_exception()))
      throw;
    co_return error_text(e);
  }
  co_return std::nullopt;
}

}  // namespace

async::Task<void> stop_live_session(platform::http::Transport& transport, app::LiveSession session,
                                    std::string base, async::Task<void> stop_stream,
                                    unfinished::LiveNote& note) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto context = api::make_api_context(transport, base);
  // With && an exception from one half cancels the other, so both catch first. The void half adds
  // no value: `failure` is the service's.
  auto failure = co_await (stream_half(std::move(stop_stream)) && service_half(context, session));
  if (failure) {
    log::warn(log_targets::kMain, "failed to mark session stopped", {{"error", *failure}});
  } else {
    note.forget(session.id, session.generation);
  }
}

}  // namespace vellora::sessions
