// Publishing cost of the relay layer over loopback: one publishing client, the test relay and one
// viewing client in this process on one thread, so every figure includes all three. Each runs
// over every carriage (argument `carriage`: 0 the legacy framing, 1 QMux with its flow control,
// 2 QUIC) and, for QUIC, also through a proxy that loses 2% of the datagrams each way (argument
// `loss_pct`; the WebSocket runs cannot lose packets here, since the kernel's loss emulation is
// not available).
//   BM_PublishThroughput: frames of one video track written as fast as the pipe takes them;
//     reports Mbit/s arriving at the viewer and CPU µs per published megabit.
//   BM_FrameLatency: a 1080p60 stream at 6 Mbit/s (12.5 kB frames, a keyframe group per second)
//     plus three 1 Hz JSON tracks; each iteration writes one video frame and waits until the
//     viewer has it. The time per iteration is the layer's per-frame latency.
#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>
#include <chrono>

#include "media/legacy.hpp"
#include "relay/client.hpp"
#include "relay/lossy_proxy.hpp"
#include "relay/test_relay.hpp"

namespace {

using namespace vellora;
using namespace std::chrono_literals;
namespace asio = boost::asio;

relay::testing::RelayOptions relay_options(std::int64_t carriage) {
  relay::testing::RelayOptions options;
  options.quic = carriage == 2;
  return options;
}

struct Loop {
  asio::io_context io;
  std::int64_t carriage;
  relay::testing::TestRelay relay;
  std::optional<relay::testing::LossyProxy> proxy;
  relay::Origin publish;
  relay::Origin seen;
  relay::BroadcastProducer broadcast = publish.create_broadcast("bench.hang");
  relay::TrackProducer video = broadcast.create_track("0.avc3", 60);
  std::vector<relay::TrackProducer> side;
  std::shared_ptr<relay::Client> sender;
  std::shared_ptr<relay::Client> viewer;
  std::optional<relay::TrackConsumer> track;

  explicit Loop(std::int64_t carriage_, std::int64_t loss_pct = 0)
      : carriage(carriage_), relay(io.get_executor(), relay_options(carriage_)) {
    for (const char* name : {"stats.json", "cursor.json", "text.json"}) {
      side.push_back(broadcast.create_track(name));
    }
    relay::ClientConfig config;
    std::string url = relay.url();
    if (carriage == 2) {
      config.protocols.clear();
      config.quic_protocols = {"moq-lite-04"};
      config.ca_file = relay.ca_file();
      if (loss_pct > 0) {
        proxy.emplace(io.get_executor(),
                      relay::testing::ProxyOptions{.target_port = relay.port(),
                                                   .drop = static_cast<double>(loss_pct) / 100,
                                                   .tcp = false});
        url = proxy->url();
      }
    } else {
      config.protocols = {carriage == 1 ? "qmux-00.moq-lite-04" : "webtransport.moq-lite-04"};
    }
    sender = relay::Client::start(io.get_executor(), url, config, publish, relay::Origin());
    viewer = relay::Client::start(io.get_executor(), url, config, relay::Origin(), seen);
    auto listener = seen.announced();
    std::optional<relay::BroadcastConsumer> remote;
    while (!remote) {
      io.run_one_for(100ms);
      while (auto a = listener.try_next()) {
        if (a->path == "bench.hang" && a->broadcast)
          remote = a->broadcast;
      }
    }
    track.emplace(remote->subscribe("0.avc3"));
    while (video.subscribers() == 0)
      io.run_one_for(100ms);
  }

  // Runs the loop until the viewer holds `count` frames of group `sequence`.
  void wait_for(std::uint64_t sequence, std::size_t count) {
    for (;;) {
      auto& state = track->state();
      if (state->latest && state->latest->sequence == sequence &&
          state->latest->frames.size() >= count) {
        return;
      }
      io.run_one();
    }
  }
};

void BM_PublishThroughput(benchmark::State& state) {
  const auto frame_size = static_cast<std::size_t>(state.range(0));
  Loop loop(state.range(1), state.range(2));
  const transport::Bytes payload(frame_size, 0x5a);
  std::uint64_t ts = 0;
  std::int64_t bytes = 0;
  for (auto _ : state) {
    auto g = loop.video.append_group();
    for (int i = 0; i < 60; ++i)
      g.write_frame(media::encode_legacy_frame(ts++, payload));
    g.finish();
    loop.wait_for(g.sequence(), 60);
    bytes += static_cast<std::int64_t>(60 * frame_size);
  }
  state.SetBytesProcessed(bytes);
  state.counters["Mbit/s"] =
      benchmark::Counter(static_cast<double>(bytes) * 8 / 1e6, benchmark::Counter::kIsRate);
  // Everything runs on this one thread, so wall time per megabit is the CPU it costs.
  state.counters["s_per_Mbit"] =
      benchmark::Counter(static_cast<double>(bytes) * 8 / 1e6,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PublishThroughput)
    ->ArgNames({"frame", "carriage", "loss_pct"})
    ->ArgsProduct({{12500, 100000}, {0, 1, 2}, {0}})
    ->ArgsProduct({{12500, 100000}, {2}, {2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_FrameLatency(benchmark::State& state) {
  Loop loop(state.range(0), state.range(1));
  const transport::Bytes frame(12500, 0x5a);  // 6 Mbit/s at 60 frames a second
  const std::string json = R"({"rtt_ms":12.5,"send_bps":6000000,"watching":true})";
  std::uint64_t n = 0;
  std::optional<relay::GroupProducer> group;
  for (auto _ : state) {
    if (n % 60 == 0) {
      group.emplace(loop.video.append_group());
      for (auto& t : loop.side)
        t.append_group().write_frame(transport::Bytes(json.begin(), json.end()));
    }
    group->write_frame(media::encode_legacy_frame(n * 16667, frame));
    ++n;
    loop.wait_for(group->sequence(), static_cast<std::size_t>((n - 1) % 60 + 1));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(n * frame.size()));
}
BENCHMARK(BM_FrameLatency)
    ->ArgNames({"carriage", "loss_pct"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({2, 2})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
