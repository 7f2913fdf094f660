#pragma once
// Making sure a live session never outlives the program or its stream: the window-event
// listener that turns closing the main window while live into a stop-then-quit, and the clean-up
// after a stream has ended.
#include <cstdint>
#include <functional>
#include <string>

#include "app/app.hpp"
#include "app/live_session.hpp"
#include "base/async.hpp"
#include "platform/shell/shell.hpp"

namespace vellora::windows {

// The stop step of a session taken out of the state: ends its stream and asks the service at
// `base` to mark the session stopped, both at once; logs its own failures and throws only the
// cancellation of a time limit put on it.
using StopStep = std::function<async::Task<void>(app::LiveSession session, std::string base)>;

// What the quit flow and the clean-up need beyond the application.
struct SessionEnd {
  StopStep stop;
  // The clock of the quit's time limit.
  async::Clock* clock = &async::monotonic_clock();
};

// What the stream thread hands over once a stream has ended.
struct EndedStream {
  app::App* app = nullptr;
  const SessionEnd* end = nullptr;
  std::string id;
  // The go-live the stream belonged to.
  std::uint64_t generation = 0;
  // The service base address the session was started with.
  std::string base;
};

// On the UI thread for every event of every window: the chat window never closes; the main
// window closes only when nothing is live (a busy live lock counts as live; the quit task then
// runs instead); its destruction ends the process with code 0.
void on_window_event(app::App& app, const SessionEnd& end, platform::shell::Window& window,
                     platform::shell::WindowEvent& event);

// Takes the live session out, stops it under a 3-second limit and exits with code 0.
async::Task<void> quit_while_live(app::App& app, SessionEnd end);

// On the stream thread once per ended stream: takes the pointer sheets down, brings the main
// window back, puts the chat away and hands `finish_ended_session` to the runtime. Window
// failures are logged and skipped; never throws.
void after_stream_end(EndedStream ended);

// Takes the session out of the state only when it is still the ended go-live (same id, same
// generation), then stops it at the service.
async::Task<void> finish_ended_session(app::App& app, SessionEnd end, std::string id,
                                       std::uint64_t generation, std::string base);

// Closes every pointer sheet (window_labels::is_pointer_sheet); one that cannot be closed is logged
// and skipped.
void close_pointer_sheets(platform::shell::Shell& shell);

}  // namespace vellora::windows
