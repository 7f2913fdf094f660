// moq-sample: publishes a broadcast NAME through the relay layer with a catalog.json and a
// 0.avc3 track of a few seconds of OpenH264-encoded test pattern (one group per keyframe), then
// exits. Used by the interop test.
//
// Usage: moq-sample RELAY_URL NAME [--seconds N] [--wait-subscriber SECONDS]
//   --wait-subscriber  before encoding, wait up to SECONDS for a subscriber to 0.avc3
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/error.hpp"
#include "base/log.hpp"
#include "media/h264.hpp"
#include "media/producer.hpp"
#include "relay/client.hpp"
#include "test_encoder.hpp"

namespace {

using namespace vellora;
using namespace std::chrono_literals;
namespace asio = boost::asio;

struct Options {
  std::string url;
  std::string name;
  int seconds = 3;
  int wait_subscriber = 0;
};

// The encoder gets all four values. The catalog repeats only the bitrate and the frame rate; its
// width and height are read back from the encoded stream.
constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kFps = 30;
constexpr int kBitrate = 300000;

// Redirecting the error into ec makes a cancelled timer end the sleep quietly instead of throwing.
// A duration of zero or less completes without a real wait.
async::Task<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  boost::system::error_code ec;
  co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

async::Task<void> wait_subscriber(relay::TrackProducer track, bool* done) {
  try {
    co_await track.wait_subscribed(true);
  } catch (const Error&) {
  }
  *done = true;
}

// Returns normally on a failed connection, having set the status itself; other failures leave as
// exceptions for guarded. The broadcast and its track exist before the client starts, but the
// catalog gets its entry only once a picture has been encoded.
async::Task<void> publish(const Options& options, int* status) {
  auto executor = co_await asio::this_coro::executor;
  relay::Origin origin;
  auto broadcast = origin.create_broadcast(options.name);
  media::CatalogProducer catalog(broadcast);
  // The same name goes to the track and to its catalog entry. A reader that picks its track from
  // the catalog, as moq-consume does, subscribes by that name, so the two must not differ.
  const std::string track_name = media::next_track_name(broadcast, ".avc3");
  auto video = broadcast.create_track(track_name, media::kVideoPriority);
  testing::TestPatternEncoder encoder(kWidth, kHeight, kFps, kBitrate, kFps);

  relay::ClientConfig config;
  config.reconnect_timeout = 10s;
  // The filled origin is the one to publish from; the empty one takes the consuming side, since
  // nothing is read here.
  auto client = relay::Client::start(executor, options.url, config, origin, relay::Origin());
  // The version handed to changed belongs to the snapshot just tested, so the wait is for
  // something newer than what was seen. An ended client also leaves the loop, and the check after
  // it tells the two outcomes apart.
  for (;;) {
    auto now = client->connected().snapshot();
    if (now.value || client->has_ended())
      break;
    co_await client->connected().changed(now.version);
  }
  if (!client->connected().get()) {
    std::string why = co_await client->ended();
    std::fprintf(stderr, "moq-sample: %s\n", why.c_str());
    *status = 1;
    co_return;
  }

  // The first picture decides the catalog entry: codec string and coded size from its SPS.
  auto first = encoder.encode(0);
  auto sps = media::parse_first_sps(first.annexb);
  media::VideoConfig config_entry;
  config_entry.codec = sps.codec();
  config_entry.coded_width = sps.width;
  config_entry.coded_height = sps.height;
  config_entry.bitrate = kBitrate;
  config_entry.framerate = kFps;
  catalog.add_video(track_name, config_entry);

  if (options.wait_subscriber > 0) {
    bool subscribed = false;
    async::spawn(executor, wait_subscriber(video, &subscribed));
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(options.wait_subscriber);
    while (!subscribed && std::chrono::steady_clock::now() < deadline)
      co_await sleep_for(10ms);
  }

  media::LegacyTrackWriter writer(video);
  const auto start = std::chrono::steady_clock::now();
  int frames = 0, groups = 0;
  // With the default of 3 seconds this is 90 pictures.
  const int total = options.seconds * kFps;
  for (int i = 0; i < total; ++i) {
    // The first picture is moved from only at i = 0; later rounds must not touch it.
    auto picture = i == 0 ? std::move(first) : encoder.encode(i);
    // A picture without bytes is not written, but its slot still passes: the timestamp and the due
    // time depend on i, not on the number of frames written.
    if (!picture.annexb.empty()) {
      // Multiplying before dividing keeps rounding from adding up: frames 1, 2 and 3 get 33333,
      // 66666 and 100000 microseconds.
      const auto ts = static_cast<std::uint64_t>(i) * 1000000 / kFps;
      // Only frames the writer accepts are counted, so the closing line may report fewer than the
      // total.
      if (writer.write(ts, picture.annexb, picture.keyframe)) {
        ++frames;
        if (picture.keyframe)
          ++groups;
      }
    }
    // Each due time is counted from the start, not from the previous frame, so slow encoding or
    // the sleep's rounding down to whole milliseconds is made up later. A late frame is followed
    // at once by the next.
    const auto due =
        start + std::chrono::microseconds(static_cast<std::int64_t>(i + 1) * 1000000 / kFps);
    const auto now = std::chrono::steady_clock::now();
    if (due > now)
      co_await sleep_for(std::chrono::duration_cast<std::chrono::milliseconds>(due - now));
  }
  // The track ends first, then the catalog, and both before the broadcast closes; the client must
  // stay open through the pauses so that these endings can still go out.
  writer.finish();
  catalog.finish();
  // Give the last frames time to leave before the broadcast is withdrawn.
  co_await sleep_for(500ms);
  broadcast.close();
  co_await sleep_for(100ms);
  client->close();
  std::printf("published %s: %d frames in %d groups\n", options.name.c_str(), frames, groups);
  std::fflush(stdout);
  *status = 0;
}

// Options is held by reference across suspensions, so the caller's object must outlive the
// coroutine; main keeps it until run returns.
async::Task<void> guarded(const Options& options, int* status) {
  try {
    co_await publish(options, status);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "moq-sample: %s\n", error_text(e).c_str());
    *status = 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  vellora::log::install_once();
  Options options;
  int positional = 0;
  for (int i = 1; i < argc; ++i) {
    // An option given last, without its value, fails this test and is taken as a positional
    // argument.
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      options.seconds = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--wait-subscriber") == 0 && i + 1 < argc) {
      options.wait_subscriber = std::max(0, std::atoi(argv[++i]));
    } else if (positional == 0) {
      options.url = argv[i];
      ++positional;
    } else if (positional == 1) {
      options.name = argv[i];
      ++positional;
    } else {
      // Far from 2 and never counted up again, so one argument too many leads to the usage message
      // whatever follows.
      positional = 99;
    }
  }
  if (positional != 2) {
    std::fprintf(stderr,
                 "usage: moq-sample RELAY_URL NAME [--seconds N] [--wait-subscriber SECONDS]\n");
    return 2;
  }
  asio::io_context io;
  int status = 1;
  async::spawn(io.get_executor(), guarded(options, &status));
  // There is no time limit here: run returns once no work is left on the context, so anything
  // still waiting on it keeps the tool alive.
  io.run();
  return status;
}
