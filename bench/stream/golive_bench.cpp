// Going live and stopping over loopback, through the command dispatcher as the interface calls
// them, against the fake service whose grant points at the test relay (both in this process),
// with a viewer on the relay that watches the screen's full-size rendition:
//   BM_GoLiveToLive: go_live answered and the first "live" status emitted; the counter
//     first_picture_ms is the time until the viewer read the first picture of the screen.
//   BM_StopToEnded: stop called until the "ended" status is emitted, on a stream whose screen is
//     captured and watched (the viewer has its first picture), so that stopping winds down the
//     capture and the encoders rather than waiting for them to open.
//   BM_RelayConnect (reference): a bare relay client connecting to the same relay.
// With a display ($DISPLAY, e.g. under scripts/lib/desktop-session) the screen is really
// captured; without one it starts on a capture that delivers nothing and no picture is awaited.
// With SPDLOG_LEVEL set the stream's log goes to standard output, as the program's does, between
// the benchmark's lines: --benchmark_out=FILE keeps the figures apart from it.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "base/log.hpp"
#include "fake_service/fake_service.hpp"
#include "main/linux_platform.hpp"
#include "media/reader.hpp"
#include "relay/test_relay.hpp"
#include "stream/commands.hpp"
#include "stream/live_commands.hpp"
#include "support/curl_transport.hpp"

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
  // Bounded, so that a stream that never gets there fails the run instead of hanging it.
  void wait_for(const std::string& state) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, seconds(30), [&] { return last_ == state; }))
      throw std::runtime_error("no \"" + state + "\" status within 30 s (last: " + last_ + ")");
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string last_;
};

struct World {
  asio::io_context relay_io;
  asio::executor_work_guard<asio::io_context::executor_type> work{relay_io.get_executor()};
  relay::testing::TestRelay relay{relay_io.get_executor()};
  std::thread relay_thread{[this] { relay_io.run(); }};
  fake::FakeService service;
  async::Runtime runtime{2};
  app::AppState state;
  Statuses statuses;
  app::App application{state, runtime, statuses, vellora::testing::curl_transport()};
  app::Dispatcher dispatcher{application};
  // The viewer: its client, what it was announced, and the rendition it watches. Used on the
  // relay's thread only.
  relay::Origin seen;
  std::shared_ptr<relay::Client> viewer;
  std::optional<relay::OriginConsumer> announced;
  std::optional<relay::TrackConsumer> watching;
  const bool display = getenv("DISPLAY") != nullptr;

  World() {
    setenv("VELLORA_API_URL", service.base().c_str(), 1);
    const std::string session =
        R"({"id":"s1","watch_url":"https://w/s1","password":"pw","host_token":"h",)"
        R"("publish":{"relay_url":")" +
        relay.url("b?jwt=x") + R"(","broadcast":"b.hang"},"public":false})";
    service.on("POST", "/api/sessions", fake::json(200, session));
    service.on("POST", "/api/sessions/s1/stop", fake::json(204, ""));
    auto hooks = std::make_shared<stream::LiveHooks>();
    const program::Platform chosen = program::linux_platform();
    hooks->list_displays = [open_desktop = chosen.desktop] {
      return displays::list_displays(open_desktop).value();
    };
    hooks->screens = stream::program_screen_hooks(
        {chosen.desktop, chosen.pointer, chosen.encoder, chosen.recognizer});
    if (!display) {
      hooks->screens.start_capture =
          [](std::optional<std::string>,
             std::shared_ptr<const capture::FrameRateCell>) -> async::Task<wgc::CaptureStarted> {
        auto [sender, receiver] = async::mailbox<capture::CaptureMessage>();
        co_return wgc::CaptureStarted{std::move(receiver), 1920, 1080};
      };
    }
    hooks->analytics = false;
    hooks->end.stop = [](stream::LiveSession live, std::string) -> async::Task<void> {
      co_await app::stop_stream(live);
    };
    stream::attach_commands(dispatcher, hooks);
    relay::ClientConfig quick;
    quick.backoff_initial = milliseconds(40);
    quick.reconnect_timeout = milliseconds(0);
    on_relay_thread([&] {
      viewer = relay::Client::start(relay_io.get_executor(), relay.url(""), quick, relay::Origin(),
                                    seen);
      announced.emplace(seen.announced());
    });
  }
  ~World() {
    on_relay_thread([this] {
      watching.reset();
      announced.reset();
      viewer->close();
      viewer.reset();
    });
    asio::post(relay_io, asio::use_future([this] { relay.stop(); })).get();
    work.reset();
    relay_io.stop();
    relay_thread.join();
  }

  template <class F>
  void on_relay_thread(F f) {
    asio::post(relay_io, asio::use_future(std::move(f))).get();
  }

  // Subscribes to the screen's full-size rendition once the screen broadcast is announced and
  // its catalog lists the video, and waits for the first picture. Nothing without a display.
  void watch_first_picture() {
    if (!display)
      return;
    auto watch = [this]() -> async::Task<void> {
      std::optional<relay::BroadcastConsumer> screen;
      while (!screen) {
        auto next = co_await announced->next();
        if (!next)
          throw std::runtime_error("the viewer's origin closed");
        if (next->path == "b.hang" && next->broadcast)
          screen = next->broadcast;
      }
      media::CatalogReader catalogs(screen->subscribe("catalog.json"));
      auto catalog = co_await catalogs.next();
      while (catalog && catalog->video.empty())
        catalog = co_await catalogs.next();
      watching.emplace(screen->subscribe("0.avc3"));
      for (;;) {
        auto group = co_await watching->next_group();
        if (!group)
          throw std::runtime_error("the rendition ended before its first picture");
        if (co_await group->read_frame())
          co_return;
      }
    };
    auto done = asio::co_spawn(relay_io, watch(), asio::use_future);
    if (done.wait_for(seconds(30)) != std::future_status::ready)
      throw std::runtime_error("no picture at the viewer within 30 s");
    done.get();
  }

  void stop_watching() {
    on_relay_thread([this] { watching.reset(); });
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
  double picture_ms = 0;
  for (auto _ : state) {
    world.statuses.reset();
    const auto start = steady_clock::now();
    world.call("go_live", kGoLive);
    world.statuses.wait_for("live");
    state.SetIterationTime(duration<double>(steady_clock::now() - start).count());
    world.watch_first_picture();
    picture_ms += duration<double, std::milli>(steady_clock::now() - start).count();
    world.stop_watching();
    world.call("stop", "{}");
    world.statuses.wait_for("ended");
  }
  state.counters["first_picture_ms"] =
      benchmark::Counter(picture_ms, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_GoLiveToLive)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_StopToEnded(benchmark::State& state) {
  World world;
  for (auto _ : state) {
    world.statuses.reset();
    world.call("go_live", kGoLive);
    world.statuses.wait_for("live");
    world.watch_first_picture();
    const auto start = steady_clock::now();
    world.call("stop", "{}");
    world.statuses.wait_for("ended");
    state.SetIterationTime(duration<double>(steady_clock::now() - start).count());
    world.stop_watching();
  }
}
BENCHMARK(BM_StopToEnded)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_RelayConnect(benchmark::State& state) {
  asio::io_context io;
  relay::testing::TestRelay relay(io.get_executor());
  for (auto _ : state) {
    const auto start = steady_clock::now();
    auto client = relay::Client::start(io.get_executor(), relay.url("b"), relay::ClientConfig{},
                                       relay::Origin(), relay::Origin());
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

int main(int argc, char** argv) {
  if (getenv("SPDLOG_LEVEL") != nullptr)
    vellora::log::install_once();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
