// Going live and stopping over loopback, through the command dispatcher as the interface calls
// them, against the fake service whose grant points at the test relay (both in this process):
//   BM_GoLiveToLive: go_live answered and the first "live" status emitted.
//   BM_StopToEnded: stop called until the "ended" status is emitted.
//   BM_RelayConnect (reference): a bare relay client connecting to the same relay.
// With a display ($DISPLAY) the screen is really captured; without one it starts without it.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "base/log.hpp"
#include "fake_service/fake_service.hpp"
#include "relay/test_relay.hpp"
#include "stream/live_commands.hpp"

namespace {

using namespace vellora;
using namespace std::chrono;
namespace asio = boost::asio;

class Statuses final : public app::Events {
 public:
  void emit(std::string_view event, const json::Value& payload) override {
    if (event != "stream-status")
      return;
    std::lock_guard lock(mutex_);
    last_ = payload.as_object()[1].second.as_string();
    changed_.notify_all();
  }
  void reset() {
    std::lock_guard lock(mutex_);
    last_.clear();
  }
  void wait_for(const std::string& state) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return last_ == state; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string last_;
};

struct World {
  asio::io_context relay_io;
  asio::executor_work_guard<asio::io_context::executor_type> work{relay_io.get_executor()};
  moq::testing::TestRelay relay{relay_io.get_executor()};
  std::thread relay_thread{[this] { relay_io.run(); }};
  fake::FakeService service;
  async::Runtime runtime{2};
  app::AppState state;
  Statuses statuses;
  app::App application{state, runtime, statuses};
  app::Dispatcher dispatcher{application};

  World() {
    setenv("VELLORA_API_URL", service.base().c_str(), 1);
    const std::string session =
        R"({"id":"s1","watch_url":"https://w/s1","password":"pw","host_token":"h",)"
        R"("publish":{"relay_url":")" +
        relay.url("b?jwt=x") + R"(","broadcast":"b.hang"},"public":false})";
    service.on("POST", "/api/sessions", fake::json(200, session));
    service.on("POST", "/api/sessions/s1/stop", fake::json(204, ""));
    auto hooks = std::make_shared<stream::LiveHooks>();
    hooks->list_displays = [] { return displays::list_displays(); };
    hooks->screens = stream::program_screen_hooks();
    if (getenv("DISPLAY") == nullptr) {
      hooks->screens.start_capture =
          [](std::optional<std::string>,
             std::shared_ptr<const capture::FrameRateCell>) -> async::Task<wgc::CaptureStarted> {
        auto [sender, receiver] = capture::make_channel<capture::CaptureMessage>();
        co_return wgc::CaptureStarted{std::move(receiver), 1920, 1080};
      };
    }
    hooks->analytics = false;
    hooks->end.stop = [](stream::LiveSession live, std::string) -> async::Task<void> {
      co_await app::stop_stream(live);
    };
    stream::attach_live_commands(dispatcher, hooks);
  }
  ~World() {
    asio::post(relay_io, asio::use_future([this] { relay.stop(); })).get();
    work.reset();
    relay_io.stop();
    relay_thread.join();
  }

  void call(const std::string& name, const std::string& args) {
    std::promise<void> done;
    app::Call c{name, args, "main", [&done](bool ok, std::string text) {
                  if (!ok)
                    std::fprintf(stderr, "%s\n", text.c_str());
                  done.set_value();
                }};
    dispatcher.invoke(std::move(c));
    done.get_future().get();
  }
};

constexpr const char* kGoLive =
    R"({"displays":[],"record":false,"mic":false,"micDevice":null,"camera":false,)"
    R"("cameraDevice":null,"scheduled":null})";

void BM_GoLiveToLive(benchmark::State& state) {
  World world;
  for (auto _ : state) {
    world.statuses.reset();
    const auto start = steady_clock::now();
    world.call("go_live", kGoLive);
    world.statuses.wait_for("live");
    state.SetIterationTime(duration<double>(steady_clock::now() - start).count());
    world.call("stop", "{}");
  }
}
BENCHMARK(BM_GoLiveToLive)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_StopToEnded(benchmark::State& state) {
  World world;
  for (auto _ : state) {
    world.statuses.reset();
    world.call("go_live", kGoLive);
    world.statuses.wait_for("live");
    const auto start = steady_clock::now();
    world.call("stop", "{}");
    world.statuses.wait_for("ended");
    state.SetIterationTime(duration<double>(steady_clock::now() - start).count());
  }
}
BENCHMARK(BM_StopToEnded)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_RelayConnect(benchmark::State& state) {
  asio::io_context io;
  moq::testing::TestRelay relay(io.get_executor());
  for (auto _ : state) {
    const auto start = steady_clock::now();
    auto client = moq::Client::start(io.get_executor(), relay.url("b"), moq::ClientConfig{},
                                     moq::Origin(), moq::Origin());
    while (!client->connected().get())
      io.run_one_for(milliseconds(100));
    state.SetIterationTime(duration<double>(steady_clock::now() - start).count());
    client.reset();
    io.poll();
  }
  relay.stop();
  io.poll();
}
BENCHMARK(BM_RelayConnect)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
