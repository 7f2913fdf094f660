#pragma once
// What happens to a running stream, as events for the run's loop, and the run's watchers that post
// them: the stop signal, the relay coming and going, the statistics, and the requests to add or
// remove a screen.
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/async/channel.hpp"
#include "base/async/event_loop.hpp"
#include "base/async/task.hpp"
#include "base/error.hpp"
#include "base/expected.hpp"
#include "relay/client.hpp"
#include "stream/handle.hpp"
#include "stream/screen.hpp"
#include "stream/stats_loop.hpp"

namespace vellora::stream::run_events {

// An end that ends the stream: null for a normal end, else the error.
struct StreamEnded {
  std::exception_ptr error;
};
// A screen to add has started, or why it did not; the run answers the request.
struct AddDone {
  std::uint64_t index = 0;
  std::optional<StartedScreen> started;
  std::optional<Error> error;
};
// The service of add or remove requests has failed: the run answers them from now on.
struct AddsFailed {
  std::exception_ptr error;
};
struct RemovalsFailed {
  std::exception_ptr error;
};
// A child whose failure the stream survives: the run warns of it and goes on.
struct ChildFailed {
  std::string what;
  std::exception_ptr error;
};
struct RemoveAsked {
  RemoveRequest request;
};
struct RelayState {
  bool connected = false;
};
// The relay cannot be reached for now: why, and when the next try is.
struct RelayTrouble {
  relay::ConnectionTrouble trouble;
};
struct CameraError {
  std::string text;
};
struct MicError {
  std::string message;
};

using RunEvent = std::variant<StreamEnded, AddDone, AddsFailed, RemovalsFailed, ChildFailed,
                              RemoveAsked, RelayState, RelayTrouble, CameraError, MicError>;

// What the run's watchers and parts report, served one at a time in order of arrival.
using Events = async::EventLoop<RunEvent>;
using Answer = std::shared_ptr<async::OneshotSender<Expected<std::uint64_t>>>;

// A child of the run that fails ends the stream with its error under `what`.
Events::Failed ends_stream(std::string what);
// A child that fails is warned of under `what`, and the stream goes on without it.
Events::Failed warns(std::string what);

// A stop once the signal fires or its sender is dropped unfired.
async::Task<void> watch_stop(Events::Post post, async::OneshotReceiver<bool> stop);
// Whether the relay takes what the stream publishes, at once when it does and at every change.
async::Task<void> watch_connection(Events::Post post, std::shared_ptr<relay::Client> client);
// Each reason the relay stays out of reach.
async::Task<void> watch_trouble(Events::Post post, std::shared_ptr<relay::Client> client);
// The end of the relay client, which ends the stream with "relay connection failed" and its cause.
async::Task<void> watch_relay_end(Events::Post post, std::shared_ptr<relay::Client> client);
// The statistics until they fail; their end ends the stream.
async::Task<void> run_stats(Events::Post post, StatsInputs inputs);
// Each request to remove a screen, for the run to answer.
async::Task<void> serve_removals(Events::Post post,
                                 std::shared_ptr<async::Channel<RemoveRequest>> requests);

// Once the service of `requests` has failed, each request still to come is answered with `error`.
template <class Request>
async::Task<void> refuse(std::shared_ptr<async::Channel<Request>> requests, Error error) {
  while (auto request = co_await requests->receive()) {
    if (request->answer)
      request->answer->send(error);
  }
}

}  // namespace vellora::stream::run_events
