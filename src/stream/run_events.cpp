/*
 * Turns what the run waits for into events: each watcher awaits one source and posts what it sees,
 * leaving the decisions to the run's loop. A watcher that throws posts nothing itself; the
 * converter passed along with it, such as the ones built here, makes the event from the exception.
 */
#include "stream/run_events.hpp"

#include <utility>
#include <vector>

namespace vellora::stream::run_events {

Events::Failed ends_stream(std::string what) {
  return [what = std::move(what)](std::exception_ptr error) -> RunEvent {
    return StreamEnded{std::make_exception_ptr(with_context(what, error))};
  };
}

Events::Failed warns(std::string what) {
  return [what = std::move(what)](std::exception_ptr error) -> RunEvent {
    return ChildFailed{what, error};
  };
}

async::Task<void> watch_stop(Events::Post post, async::OneshotReceiver<bool> stop) {
  co_await stop.receive();  // a sender dropped unfired counts as a stop
  post(StreamEnded{});
}

async::Task<void> watch_connection(Events::Post post, std::shared_ptr<relay::Client> client) {
  auto& connected = client->connected();
  auto seen = connected.snapshot();
  // Not yet connected posts nothing, since the run has already shown "connecting".
  if (seen.value)
    post(RelayState{true});
  for (;;) {
    seen = co_await connected.changed(seen.version);
    post(RelayState{seen.value});
  }
}

async::Task<void> watch_trouble(Events::Post post, std::shared_ptr<relay::Client> client) {
  auto& trouble = client->trouble();
  auto seen = trouble.snapshot();
  for (;;) {
    // An empty value is skipped, yet its version still counts for the next wait.
    if (seen.value)
      post(RelayTrouble{*seen.value});
    seen = co_await trouble.changed(seen.version);
  }
}

async::Task<void> watch_relay_end(Events::Post post, std::shared_ptr<relay::Client> client) {
  std::string cause = co_await client->ended();
  // The run closes the client only after serving has ended, so an end seen here is an error.
  post(StreamEnded{std::make_exception_ptr(
      Error(std::vector<std::string>{"relay connection failed", std::move(cause)}))});
}

async::Task<void> run_stats(Events::Post post, StatsInputs inputs) {
  co_await stats_loop(std::move(inputs));
  // Reached only when the loop returns without throwing: a normal end.
  post(StreamEnded{});
}

async::Task<void> serve_removals(Events::Post post,
                                 std::shared_ptr<async::Channel<RemoveRequest>> requests) {
  while (auto request = co_await requests->receive())
    post(RemoveAsked{std::move(*request)});
}

}  // namespace vellora::stream::run_events
