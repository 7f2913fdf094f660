/*
 * Stops, over HTTP, the session that an earlier run recorded in a note. The note is read, its
 * address checked and the stop request awaited; the outcome is kept in two locals that decide
 * whether the note is forgotten or left for another start.
 */
#include "unfinished/start_up.hpp"

#include <exception>

#include "api/context.hpp"
#include "base/error.hpp"
#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "platform/http/address.hpp"
#include "unfinished/stop_request.hpp"

namespace vellora::unfinished {

namespace {
constexpr std::string_view kTarget = log_targets::kUnfinished;
}

async::Task<void> end_unfinished_session(platform::http::Transport& transport, LiveNote& note) {
  const auto unfinished = note.read();
  if (!unfinished)
    co_return;
  if (!platform::http::may_contact(unfinished->base)) {
    log::warn(kTarget,
              "not ending the session the last run left live: its service address needs TLS "
              "outside loopback; the note is kept",
              {{"session", unfinished->id}});
    co_return;
  }
  auto context = api::make_api_context(transport, unfinished->base);
  // The outcome is collected here and acted on after the try: an empty failure means the stop was
  // accepted, and gone matters only when failure is set.
  std::optional<std::string> failure;
  bool gone = false;
  try {
    co_await post_session_stop(context, unfinished->id, unfinished->host_token);
  } catch (const StopRefused& refused) {
    failure = refused.text();
    // A 404 sets gone and the note is dropped below; a 503 leaves it false, as a failed send does,
    // and the note stays.
    gone = refused.status() >= 400 && refused.status() <= 499;
  } catch (const std::exception& e) {
    failure = error_text(e);
  }
  if (!failure) {
    log::info(kTarget, "ended the session the last run left live", {{"session", unfinished->id}});
    note.forget(unfinished->id);
  } else if (gone) {
    log::info(kTarget, "the session the last run left live is already gone",
              {{"session", unfinished->id}, {"error", *failure}});
    note.forget(unfinished->id);
  } else {
    log::warn(kTarget, "couldn't end the session the last run left live; trying again next launch",
              {{"session", unfinished->id}, {"error", *failure}});
  }
}

}  // namespace vellora::unfinished
