#pragma once
// A loopback test relay on a thread of its own, the events a stream emits, and screens that start
// without a display.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/async.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "relay/model.hpp"
#include "relay/test_relay.hpp"
#include "stream/screen_tasks.hpp"
#include "support/eventually.hpp"

namespace vellora::stream::testing {

class RelayThread {
 public:
  RelayThread() : relay_(io_.get_executor()) {
    thread_ = std::thread([this] { io_.run(); });
  }
  ~RelayThread() {
    boost::asio::post(io_, boost::asio::use_future([this] { relay_.stop(); })).get();
    work_.reset();
    io_.stop();
    thread_.join();
  }

  // Runs `f` on the relay's thread and gives its result.
  template <class F>
  auto on_relay(F f) {
    return boost::asio::co_spawn(
               io_, [f = std::move(f)]() mutable -> async::Task<decltype(f())> { co_return f(); },
               boost::asio::use_future)
        .get();
  }

  // Runs the task on the relay's thread and waits for it.
  template <class T>
  T await(async::Task<T> task) {
    return boost::asio::co_spawn(io_, std::move(task), boost::asio::use_future).get();
  }

  relay::testing::TestRelay& relay() { return relay_; }
  boost::asio::any_io_executor executor() { return io_.get_executor(); }

  bool announced(const std::string& path) {
    return on_relay([this, path] { return relay_.origin().find(path).has_value(); });
  }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{
      io_.get_executor()};
  relay::testing::TestRelay relay_;
  std::thread thread_;
};

class EventLog {
 public:
  void add(std::string_view event, const json::Value& payload) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::string(event) + " " + json::write(payload));
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // The "stream-status" states so far, in order.
  std::vector<std::string> states() const {
    std::vector<std::string> out;
    for (const auto& line : lines()) {
      if (line.rfind("stream-status ", 0) != 0)
        continue;
      auto payload = json::parse(line.substr(14));
      std::string state = payload.as_object()[1].second.as_string();
      if (payload.as_object().size() > 2)
        state += " " + payload.as_object()[2].second.as_string();
      out.push_back(state);
    }
    return out;
  }
  bool saw_state(const std::string& state, std::size_t times = 1) const {
    const auto all = states();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), state)) >= times;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Screens of 1280 x 720 that start without a display and stay until stopped; a display named
// "broken" cannot be captured.
inline ScreenHooks screens_without_display() {
  ScreenHooks hooks;
  hooks.start_capture =
      [](std::optional<std::string> display,
         std::shared_ptr<const capture::FrameRateCell>) -> async::Task<wgc::CaptureStarted> {
    if (display && *display == "broken")
      throw Error("the capture thread exited");
    auto [sender, receiver] = async::mailbox<capture::CaptureMessage>();
    co_return wgc::CaptureStarted{std::move(receiver), 1280, 720};
  };
  hooks.locate = {};
  hooks.reading_pool = {};
  // The screen holds its place in the stream until stopped; its own tasks are tested elsewhere.
  hooks.start_tasks = [](const StartedScreen&, const ScreenContext&,
                         std::shared_ptr<async::Watched<bool>> stop) {
    ScreenTasks tasks;
    tasks.pipeline = [](std::shared_ptr<async::Watched<bool>> stopped) -> async::Task<void> {
      auto seen = stopped->snapshot();
      while (!seen.value)
        seen = co_await stopped->changed(seen.version);
    }(std::move(stop));
    return tasks;
  };
  return hooks;
}

}  // namespace vellora::stream::testing
