#pragma once
// The stop step of a live session: the stream ends and the service is told, both at once; the
// crash note goes once the service confirmed.
#include <string>

#include "app/live_session.hpp"
#include "base/async.hpp"
#include "platform/http/transport.hpp"
#include "unfinished/note.hpp"

namespace vellora::sessions {

// Runs `stop_stream` (which ends the session's stream and waits for its thread) and the stop
// request to `base` (through `transport`) together and waits for both. A failed request is logged
// and leaves the note for the next start; a confirmed one forgets this go-live's note. Never fails
// on its own; a stop cancelled from outside (by a time limit) ends with that cancellation, so the
// caller can tell.
async::Task<void> stop_live_session(platform::http::Transport& transport, app::LiveSession session,
                                    std::string base, async::Task<void> stop_stream,
                                    unfinished::LiveNote& note);

}  // namespace vellora::sessions
