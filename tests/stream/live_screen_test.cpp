// A live screen of a real X display, end to end: the display's own capture, the capture and
// encode loop with the program's encoders and the pointer track on the stream thread's own X
// connection, published through the loopback relay to a third-party consumer that decodes every
// rendition with a real decoder and follows the pointer moved by xdotool.
#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdlib>
#include <map>

#include "base/async/runtime.hpp"
#include "base/error.hpp"
#include "media/h264.hpp"
#include "media/reader.hpp"
#include "platform/encoder/h264_encoders.hpp"
#include "platform/x11/pointer.hpp"
#include "platform/x11/x11_desktop.hpp"
#include "relay/client.hpp"
#include "relay/client_helpers.hpp"
#include "relay/test_relay.hpp"
#include "stream/screen_cursor.hpp"
#include "stream/screen_pipeline.hpp"
#include "support/h264_decoder.hpp"
#include "support/private_x_server.hpp"

namespace vellora::stream {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using relay::testing::announced;
using relay::testing::fast_config;

void move_pointer(int x, int y) {
  const std::string command = "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y);
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Decodes `count` frames of the rendition from the first group a viewer gets; every group opens
// with a keyframe. The pointer moves after every frame, so that the screen changes: an encoder
// sends nothing for a picture that repeats a settled one. Answers the decoded size.
async::Task<std::pair<int, int>> decode_rendition(relay::BroadcastConsumer& remote,
                                                  const std::string& name, int count) {
  auto track = remote.subscribe(name);
  std::pair<int, int> size{0, 0};
  int moves = 0;
  while (count > 0) {
    auto group = co_await track.next_group();
    if (!group) {
      throw Error("the rendition ended");
    }
    testing::H264Decoder decoder;
    for (bool first = true; count > 0; first = false) {
      auto frame = co_await group->read_frame();
      if (!frame) {
        break;
      }
      ++moves;
      move_pointer(100 + (moves * 37) % 800, 200 + moves % 2);
      const auto legacy = media::decode_legacy_frame(**frame);
      std::vector<uint8_t> au(legacy.payload.begin(), legacy.payload.end());
      if (first) {
        EXPECT_TRUE(media::has_idr(au)) << name << " group " << group->sequence();
      }
      if (auto picture = decoder.decode(au)) {
        size = {picture->width, picture->height};
        --count;
      }
    }
  }
  co_return size;
}

// Reads the pointer track until a frame holds `wanted` (a piece of its text).
async::Task<std::string> cursor_until(relay::TrackConsumer& track, const std::string& wanted) {
  for (;;) {
    auto group = co_await track.next_group();
    if (!group) {
      throw Error("the pointer track ended");
    }
    while (auto frame = co_await group->read_frame()) {
      std::string text((*frame)->begin(), (*frame)->end());
      if (text.find(wanted) != std::string::npos) {
        co_return text;
      }
    }
  }
}

TEST(LiveScreen, AConsumerDecodesEveryRenditionAndFollowsThePointer) {
  // 1920x1080. Kept to the end of the process: the capture thread lets go of its connection only
  // at its next picture after the loop has ended, and a server that vanishes under a connection
  // ends the process.
  static auto* x_server = new testing::PrivateXServer;
  ASSERT_EQ(x_server->failure(), "");
  if (!x_server->running()) {
    GTEST_SKIP() << "no Xvfb";
  }
  async::Runtime runtime(1, "vellora-stream");
  runtime.block_on([&]() -> async::Task<void> {
    using namespace asio::experimental::awaitable_operators;
    auto executor = co_await asio::this_coro::executor;
    relay::testing::TestRelay relay(executor);
    relay::Origin publish;
    relay::Origin seen;
    const displays::DesktopRect whole{0, 0, 1920, 1080};
    // Made before the co_await rather than as a temporary inside it: g++ 12 may destroy such a
    // temporary twice.
    const StartCapture start_capture = desktop_capture(platform::x11::open_desktop);
    StartedScreen screen =
        co_await start_screen(displays::main_display(), 0, "live.hang", publish, start_capture,
                              [&](const displays::DisplayInfo&, uint32_t, uint32_t) {
                                return std::optional<displays::DesktopRect>(whole);
                              });
    EXPECT_EQ(screen.width, 1920u);
    EXPECT_EQ(screen.height, 1080u);
    auto stop = std::make_shared<async::Watched<bool>>(false);
    StreamShared shared;
    shared.epoch = async::monotonic_clock().now();
    PipelineInputs inputs =
        pipeline_inputs(screen, shared, stop, start_capture, platform::encoder::open_h264);

    CursorInputs cursor;
    cursor.rect = screen.rect;
    cursor.track = screen.cursor_track;
    cursor.epoch = shared.epoch;
    cursor.pointer = platform::x11::open_pointer_reader();  // on the stream thread
    cursor.active_rects = [&] { return std::vector<std::optional<displays::DesktopRect>>{whole}; };
    cursor.stop = stop;

    auto sender = relay::Client::start(executor, relay.url(), fast_config(), publish, {});
    auto viewer = relay::Client::start(executor, relay.url(), fast_config(), {}, seen);

    auto consume = [&]() -> async::Task<void> {
      auto listener = seen.announced();
      auto remote = co_await announced(listener, "live.hang");
      media::CatalogReader catalogs(remote.subscribe("catalog.json"));
      auto catalog = co_await catalogs.next();
      while (catalog && catalog->video.size() < 2) {
        catalog = co_await catalogs.next();
      }
      std::map<std::string, std::pair<int, int>> listed;
      for (const auto& [name, video] : catalog->video) {
        listed[name] = {static_cast<int>(*video.coded_width),
                        static_cast<int>(*video.coded_height)};
      }
      EXPECT_EQ(listed, (std::map<std::string, std::pair<int, int>>{{"0.avc3", {1920, 1080}},
                                                                    {"1.avc3", {1280, 720}}}));
      for (const auto& [name, size] : listed) {
        const auto decoded = co_await decode_rendition(remote, name, 4);
        EXPECT_EQ(decoded, size) << name;
      }

      auto pointer = remote.subscribe("cursor.json");
      move_pointer(960, 270);
      co_await cursor_until(pointer, R"("x":0.5000,"y":0.2500,"on":0})");
      move_pointer(480, 810);
      co_await cursor_until(pointer, R"("x":0.2500,"y":0.7500,"on":0})");
      stop->set(true);
    };
    auto limited = [&]() -> async::Task<void> {
      const bool done = co_await async::with_timeout(120s, consume());
      if (!done) {
        stop->set(true);
        ADD_FAILURE() << "the consumer did not get there in time";
      }
    };
    co_await (capture_loop(std::move(inputs)) && cursor_track_task(std::move(cursor)) && limited());
    EXPECT_GT(shared.encoded_bytes->load(), 0u);
    sender->close();
    viewer->close();
    relay.stop();
  }());
}

}  // namespace
}  // namespace vellora::stream
