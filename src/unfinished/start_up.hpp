#pragma once
// At start: ending the session that the previous run left live.
#include "base/async.hpp"
#include "platform/http/transport.hpp"
#include "unfinished/note.hpp"

namespace vellora::unfinished {

// Reads the note and asks the service the session was created at (through `transport`) to stop
// it. The note goes when the service confirmed or answered 4xx (the session is gone there);
// otherwise it stays for the next start. A base that may not be reached without TLS is not
// contacted. Reports in the log only; never fails.
async::Task<void> end_unfinished_session(platform::http::Transport& transport, LiveNote& note);

}  // namespace vellora::unfinished
