#pragma once
// The switches of a running stream that the interface flips while live: pausing, redaction and
// mirror pictures. A command only writes the value the session holds; the stream's own tasks
// watch it and react, so a command never waits for the stream thread.
#include "app/app_state.hpp"
#include "base/async.hpp"
#include "stream/handle.hpp"

namespace vellora::stream {

// Writes one switch of the live controls; the watchers wake only when it changed. False, with
// nothing written, when no session is live.
async::Task<bool> write_live_switch(app::AppState& state, bool LiveControls::*member, bool value);

// `set_paused` and `set_redact`: the switch written, or "not live".
async::Task<void> set_live_switch(app::AppState& state, bool LiveControls::*member, bool value);

// `set_mirror`: a plain flag the capture loops read once per picture; "not live" without a
// session.
async::Task<void> set_mirror(app::AppState& state, bool enabled);

}  // namespace vellora::stream
