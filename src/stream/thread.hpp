#pragma once
// The stream thread `vellora-stream`: started once per go-live with everything the running
// stream shares with the live session, it runs the stream to its end on a runtime of its own,
// reports the end to analytics and the interface, and hands the clean-up back to the
// application.
#include <memory>

#include "base/async/task.hpp"
#include "stream/handle.hpp"
#include "stream/start.hpp"

namespace vellora::stream {

// Creates the switches, choices, queues, stop signal and mirror thread, queues "session.live"
// and starts the stream thread. Fails only when the thread cannot be started, with the system's
// text.
StartedStream start_stream(StreamStart start);

// Fires the stop signal and waits, off the runtime's threads, until the stream thread is gone.
// Never fails.
async::Task<void> stop_stream(std::shared_ptr<StreamHandle> handle);

}  // namespace vellora::stream
