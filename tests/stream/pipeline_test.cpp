// The capture and encode loop of one screen, fed by a stand-in capture: viewers through the relay
// get groups that open with a keyframe of the catalog's size, the capture runs only while
// somebody watches, an unwatched screen idles and then lets its capture go, and a screen that
// changes size under its viewers keeps its renditions. With redaction on, no picture that went
// out ever shows a secret, whatever the loop did while the pictures stopped going out.
#include "stream/screen_pipeline.hpp"

#include "platform/encoder/h264_encoders.hpp"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <mutex>

#include "base/async/runtime.hpp"
#include "base/error.hpp"
#include "media/h264.hpp"
#include "media/reader.hpp"
#include "reading/pool/pool.hpp"
#include "redact/jobs/jobs.hpp"
#include "redact/stage/tiles.hpp"
#include "relay/client.hpp"
#include "relay/client_helpers.hpp"
#include "relay/test_relay.hpp"
#include "stream/fake_capture.hpp"
#include "support/eventually.hpp"
#include "support/h264_decoder.hpp"

namespace vellora::stream {
namespace {

using namespace std::chrono_literals;
using relay::testing::fast_config;
namespace asio = boost::asio;
using testing::eventually;
using testing::FakeCapture;

async::Task<void> pause(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

template <class F>
async::Task<void> until(F done) {
  for (int i = 0; i < 1000 && !done(); ++i) {
    co_await pause(10ms);
  }
  if (!done()) {
    throw Error("condition not met in time");
  }
}

// A frame of a rendition track: its timestamp and the H.264 access unit.
media::LegacyFrame frame_of(const relay::FramePtr& frame) {
  return media::decode_legacy_frame(*frame);
}

// Reads `count` frames from the track's groups after group `after`, each group with a decoder
// that starts on its first frame, and checks that every group opens with SPS, PPS and IDR and
// every picture has the given size. Answers the last group's sequence number.
async::Task<uint64_t> expect_decodable(relay::TrackConsumer& track, int count, uint32_t width,
                                       uint32_t height, std::optional<uint64_t> after = {}) {
  uint64_t sequence = 0;
  while (count > 0) {
    auto group = co_await track.next_group();
    if (!group) {
      throw Error("the track ended");
    }
    sequence = group->sequence();
    if (after && sequence <= *after) {
      continue;  // a group from before, finished
    }
    testing::H264Decoder decoder;
    for (bool first = true; count > 0; first = false) {
      auto frame = co_await group->read_frame();
      if (!frame) {
        break;
      }
      const auto legacy = frame_of(*frame);
      std::vector<uint8_t> au(legacy.payload.begin(), legacy.payload.end());
      if (first) {
        EXPECT_TRUE(media::has_idr(au));
        const auto sps = media::parse_first_sps(au);
        EXPECT_EQ(sps.width, width);
        EXPECT_EQ(sps.height, height);
      }
      auto picture = decoder.decode(au);
      if (picture) {
        EXPECT_EQ(picture->width, static_cast<int>(width));
        EXPECT_EQ(picture->height, static_cast<int>(height));
      }
      --count;
    }
  }
  co_return sequence;
}

struct Screen {
  FakeCapture capture;
  relay::Origin origin;
  StartedScreen started;
  StreamShared shared;
  std::shared_ptr<async::Watched<bool>> stop = std::make_shared<async::Watched<bool>>(false);

  Screen(uint32_t width, uint32_t height) : capture(width, height) {}

  async::Task<void> start(const std::string& name = "s.hang") {
    started =
        co_await start_screen(displays::main_display(), 0, name, origin, capture.start(), nullptr);
  }

  PipelineInputs inputs(async::Clock* clock = &async::monotonic_clock()) {
    shared.epoch = clock->now();
    PipelineInputs in =
        pipeline_inputs(started, shared, stop, capture.start(), platform::encoder::open_openh264);
    in.clock = clock;
    return in;
  }
};

TEST(ScreenPipeline, ViewersThroughTheRelayGetKeyframeGroupsOfTheCatalogSize) {
  async::Runtime runtime(1, "pipeline-test");
  Screen screen(1280, 720);
  runtime.block_on([&]() -> async::Task<void> {
    using namespace asio::experimental::awaitable_operators;
    auto executor = co_await asio::this_coro::executor;
    relay::testing::TestRelay relay(executor);
    relay::Origin seen;
    co_await screen.start();
    auto sender = relay::Client::start(executor, relay.url(), fast_config(), screen.origin, {});
    auto viewer = relay::Client::start(executor, relay.url(), fast_config(), {}, seen);

    auto watch = [&]() -> async::Task<void> {
      auto listener = seen.announced();
      auto remote = co_await relay::testing::announced(listener, "s.hang");
      media::CatalogReader catalogs(remote.subscribe("catalog.json"));
      auto catalog = co_await catalogs.next();
      while (catalog && catalog->video.empty()) {
        catalog = co_await catalogs.next();
      }
      if (catalog->video.size() != 1) {
        throw Error("the catalog should hold one rendition");
      }
      const auto& [name, video] = catalog->video[0];
      EXPECT_EQ(name, "0.avc3");
      EXPECT_TRUE(video.codec.starts_with("avc3.42")) << video.codec;
      EXPECT_EQ(video.coded_width, 1280u);
      EXPECT_EQ(video.coded_height, 720u);
      EXPECT_EQ(video.bitrate, 1728000u);
      EXPECT_EQ(video.framerate, 60.0);
      EXPECT_EQ(video.container, "legacy");
      EXPECT_FALSE(video.description);
      EXPECT_TRUE(catalog->audio.empty());
      // Nobody watched yet: only the start's own capture ran, to learn the size.
      EXPECT_EQ(screen.capture.starts(), 1);

      uint64_t first_group = 0;
      uint32_t rate = 0;
      {
        auto track = remote.subscribe("0.avc3");
        first_group = co_await expect_decodable(track, 5, 1280, 720);
        EXPECT_EQ(screen.capture.starts(), 2);
        EXPECT_EQ(screen.shared.watched_screens->load(), 1u);
        rate = screen.started.cell->target;  // 30, unless a slow machine brought it down
      }
      // The last viewer left: the screen idles at 10 pictures a second and counts as unwatched.
      co_await until([&] { return screen.started.cell->target == 10; });
      EXPECT_EQ(screen.shared.watched_screens->load(), 0u);
      EXPECT_EQ(screen.started.cell->achieved.load(), 0u);
      {
        // Back within 15 s: the same capture, the former rate, and a new group on a new encoder.
        auto track = remote.subscribe("0.avc3");
        co_await expect_decodable(track, 3, 1280, 720, first_group);
        EXPECT_GE(screen.started.cell->target.load(), 20u);
        EXPECT_LE(screen.started.cell->target.load(), rate);
        EXPECT_EQ(screen.capture.starts(), 2);
      }
      screen.stop->set(true);
    };
    co_await (capture_loop(screen.inputs()) && watch());
    EXPECT_GT(screen.shared.encoded_bytes->load(), 0u);
    EXPECT_EQ(screen.shared.watched_screens->load(), 0u);
    EXPECT_GE(screen.started.cell->target.load(), 20u);
    sender->close();
    viewer->close();
    relay.stop();
  }());
}

// Runs the loop on the runtime while the test thread moves a manual clock and plays the viewer.
struct LoopRun {
  async::Runtime runtime{1, "pipeline-test"};
  async::ManualClock clock;
  Screen screen;
  std::optional<relay::TrackConsumer> viewer;
  std::atomic<bool> ended{false};
  std::optional<std::string> failure;

  LoopRun(
      uint32_t width, uint32_t height,
      std::function<void(PipelineInputs&)> adjust = [](PipelineInputs&) {})
      : screen(width, height) {
    runtime.block_on(screen.start());
    PipelineInputs inputs = screen.inputs(&clock);
    adjust(inputs);
    runtime.spawn(loop(this, std::move(inputs)));
  }
  // A plain function rather than a lambda: the task outlives the expression that starts it.
  static async::Task<void> loop(LoopRun* self, PipelineInputs inputs) {
    try {
      co_await capture_loop(std::move(inputs));
    } catch (const std::exception& e) {
      self->failure = error_text(e);
    }
    self->ended = true;
  }
  ~LoopRun() {
    screen.stop->set(true);
    eventually([&] { return ended.load(); });
    runtime.block_on([this]() -> async::Task<void> {
      viewer.reset();
      co_return;
    }());
  }

  void watch(const std::string& track = "0.avc3") {
    // The loop makes its rendition tracks when it starts.
    eventually([&] {
      return runtime.block_on(
          [&]() -> async::Task<bool> { co_return screen.started.broadcast->has_track(track); }());
    });
    runtime.block_on([&]() -> async::Task<void> {
      viewer = screen.started.broadcast->consume().subscribe(track);
      co_return;
    }());
  }
  void leave() {
    runtime.block_on([&]() -> async::Task<void> {
      viewer.reset();
      co_return;
    }());
  }
  uint32_t target() const { return screen.started.cell->target; }
  uint64_t watched() const { return screen.shared.watched_screens->load(); }
};

TEST(ScreenPipeline, UnwatchedScreenIdlesThenReleasesItsCapture) {
  LoopRun run(640, 360);
  // Nobody watches: the loop waits for a viewer or the stop without capturing.
  ASSERT_TRUE(eventually([&] { return run.screen.stop->watchers() == 1; }));
  EXPECT_EQ(run.screen.capture.starts(), 1);
  EXPECT_EQ(run.watched(), 0u);

  run.watch();
  ASSERT_TRUE(eventually([&] { return run.screen.shared.encoded_bytes->load() > 0; }));
  EXPECT_EQ(run.screen.capture.starts(), 2);
  EXPECT_EQ(run.watched(), 1u);

  run.leave();
  ASSERT_TRUE(eventually([&] { return run.target() == 10; }));
  EXPECT_EQ(run.watched(), 0u);
  run.clock.advance(14s);
  run.watch();  // back after 14 s: the old rate on the same capture
  ASSERT_TRUE(eventually([&] { return run.target() == 30; }));
  EXPECT_EQ(run.watched(), 1u);
  EXPECT_EQ(run.screen.capture.starts(), 2);

  run.leave();
  ASSERT_TRUE(eventually([&] { return run.target() == 10; }));
  run.clock.advance(16s);  // 16 s without a viewer: the capture goes, the rate comes back
  ASSERT_TRUE(eventually([&] { return run.target() == 30; }));
  EXPECT_EQ(run.watched(), 0u);
  EXPECT_EQ(run.screen.capture.starts(), 2);

  run.watch();  // a later viewer starts a new capture
  ASSERT_TRUE(eventually([&] { return run.screen.capture.starts() == 3 && run.watched() == 1; }));
  EXPECT_FALSE(run.failure) << *run.failure;
}

TEST(ScreenPipeline, StopWhileUnwatchedPutsTheSavedRateBack) {
  LoopRun run(640, 360);
  run.screen.started.cell->target = 45;
  run.watch();
  ASSERT_TRUE(eventually([&] { return run.watched() == 1; }));
  run.leave();
  ASSERT_TRUE(eventually([&] { return run.target() == 10; }));
  run.screen.stop->set(true);
  ASSERT_TRUE(eventually([&] { return run.ended.load(); }));
  EXPECT_EQ(run.target(), 45u);
  EXPECT_EQ(run.watched(), 0u);
  EXPECT_FALSE(run.failure) << *run.failure;
}

TEST(ScreenPipeline, CaptureFailureEndsTheLoopWithItsError) {
  LoopRun run(640, 360);
  run.watch();
  ASSERT_TRUE(eventually([&] { return run.screen.shared.encoded_bytes->load() > 0; }));
  run.screen.capture.fail();
  ASSERT_TRUE(eventually([&] { return run.ended.load(); }));
  EXPECT_EQ(run.failure, "the display went away");
}

// A display that changes size under its viewers: the capture starts again at the new size and
// every picture is scaled to the renditions' sizes, so the catalog and the decoded pictures stay
// as they were.
TEST(ScreenPipeline, ResizeWhileWatchedKeepsTheCatalogAndTheDecodedSize) {
  LoopRun run(1280, 720);
  run.watch();
  const std::string catalog = run.runtime.block_on([&]() -> async::Task<std::string> {
    co_return run.screen.started.catalog->catalog().to_json();
  }());
  ASSERT_TRUE(eventually([&] { return run.screen.shared.encoded_bytes->load() > 0; }));
  run.screen.capture.resize(1600, 900);
  ASSERT_TRUE(eventually([&] { return run.screen.capture.starts() == 3; }));
  const uint64_t before = run.screen.shared.encoded_bytes->load();
  ASSERT_TRUE(eventually([&] { return run.screen.shared.encoded_bytes->load() > before + 10000; }));
  EXPECT_EQ(run.watched(), 1u);
  EXPECT_FALSE(run.failure) << *run.failure;
  EXPECT_EQ(run.screen.started.catalog->catalog().to_json(), catalog);

  // A viewer joining after the resize decodes the screen at the catalog's size.
  const uint64_t last = run.runtime.block_on([&]() -> async::Task<uint64_t> {
    co_return *run.screen.started.broadcast->consume().state()->tracks.at("0.avc3")->last_sequence;
  }());
  run.leave();
  ASSERT_TRUE(eventually([&] { return run.target() == 10; }));
  run.runtime.block_on([&]() -> async::Task<void> {
    auto track = run.screen.started.broadcast->consume().subscribe("0.avc3");
    co_await expect_decodable(track, 3, 1280, 720, last);
  }());
}

// Pausing repeats the last picture that went out with fresh timestamps; the mirror gets at most a
// picture every 500 ms, at most 480 pixels wide.
TEST(ScreenPipeline, PauseRepeatsTheLastPictureAndTheMirrorGetsOneEveryHalfSecond) {
  std::atomic<bool> paused{false};
  std::mutex mutex;
  std::vector<std::pair<const capture::CapturedFrame*, uint64_t>> offered;
  auto [mirror_sender, mirror] = async::mailbox<mirror::MirrorPicture>();
  LoopRun run(960, 540, [&](PipelineInputs& in) {
    in.shared.paused = [&] { return paused.load(); };
    in.shared.mirror->store(true);
    in.shared.mirror_pictures = mirror_sender;
    in.shared.offer_sample = [&](const capture::CapturedFrame& picture, uint64_t ts) {
      std::lock_guard lock(mutex);
      offered.emplace_back(&picture, ts);
    };
  });
  mirror_sender.reset();
  run.watch();
  auto count = [&] {
    std::lock_guard lock(mutex);
    return offered.size();
  };
  ASSERT_TRUE(eventually([&] { return count() >= 5; }));
  auto picture = mirror.try_receive();
  ASSERT_TRUE(picture.has_value());
  EXPECT_EQ(picture->width, 480u);
  EXPECT_EQ(picture->height, 270u);
  EXPECT_EQ(picture->pixels.size(), 480u * 270 * 4);
  EXPECT_FALSE(picture->screen.has_value());
  const std::size_t seen = count();
  ASSERT_TRUE(eventually([&] { return count() >= seen + 5; }));
  EXPECT_FALSE(mirror.try_receive().has_value());  // the clock has not moved
  run.clock.advance(500ms);
  ASSERT_TRUE(eventually([&] { return mirror.try_receive().has_value(); }));

  paused = true;
  const std::size_t at_pause = count() + 1;  // the picture in hand may still be a new one
  ASSERT_TRUE(eventually([&] { return count() >= at_pause + 5; }));
  std::lock_guard lock(mutex);
  for (std::size_t i = at_pause + 1; i < offered.size(); ++i) {
    EXPECT_EQ(offered[i].first, offered[at_pause].first) << i;
    EXPECT_GT(offered[i].second, offered[i - 1].second) << i;
  }
}

// Records the bitrate changes that reach the encoder.
class RecordingEncoder final : public platform::encoder::Encoder {
 public:
  RecordingEncoder(std::unique_ptr<platform::encoder::Encoder> inner,
                   std::shared_ptr<std::vector<uint64_t>> changes,
                   std::shared_ptr<std::mutex> mutex)
      : inner_(std::move(inner)), changes_(std::move(changes)), mutex_(std::move(mutex)) {}
  const std::string& name() const override { return inner_->name(); }
  void start() override { inner_->start(); }
  std::vector<platform::encoder::EncodedFrame> encode(
      const platform::encoder::Picture& picture) override {
    return inner_->encode(picture);
  }
  void set_bitrate(uint64_t bits) override {
    inner_->set_bitrate(bits);
    std::lock_guard lock(*mutex_);
    changes_->push_back(bits);
  }
  std::vector<platform::encoder::EncodedFrame> drain() override { return inner_->drain(); }

 private:
  std::unique_ptr<platform::encoder::Encoder> inner_;
  std::shared_ptr<std::vector<uint64_t>> changes_;
  std::shared_ptr<std::mutex> mutex_;
};

// A 640x360 rendition asks for 432,000 bit/s; the open encoder follows 70% of the budget, but
// never above that and not for changes under a tenth. An encoder that opens under a known budget
// starts at its share.
TEST(ScreenPipeline, OpenEncodersFollowTheScreenBudget) {
  auto changes = std::make_shared<std::vector<uint64_t>>();
  auto mutex = std::make_shared<std::mutex>();
  std::shared_ptr<async::Watched<std::optional<uint64_t>>> budget;
  LoopRun run(640, 360, [&](PipelineInputs& in) {
    budget = in.shared.screen_budget;
    in.open_encoder = [changes, mutex](const platform::encoder::Settings& settings) {
      return std::make_unique<RecordingEncoder>(platform::encoder::open_openh264(settings), changes,
                                                mutex);
    };
  });
  auto recorded = [&] {
    std::lock_guard lock(*mutex);
    return *changes;
  };
  budget->set(500'000);
  run.watch();
  ASSERT_TRUE(eventually([&] { return recorded() == std::vector<uint64_t>{350'000}; }));
  budget->set(480'000);  // 336,000: less than a tenth away
  budget->set(5'000'000);
  ASSERT_TRUE(eventually([&] { return recorded() == std::vector<uint64_t>{350'000, 432'000}; }));
  budget->set(std::nullopt);
  EXPECT_FALSE(run.failure) << *run.failure;
}

// A screen whose picture the test sets, read by a scripted recogniser that boxes every pixel of
// level 7 (the secret) with a margin of 2; every picture that goes out is checked for it.
class RedactedScreen {
 public:
  static constexpr uint32_t W = 640, H = 360;
  static constexpr uint8_t kSecret = 7;
  static constexpr Rect kSecretArea{300, 160, 40, 10};
  static constexpr Rect kMark{8, 8, 16, 16};

  RedactedScreen()
      : run(W, H, [this](PipelineInputs& in) {
          in.shared.paused = [this] { return paused.load(); };
          in.shared.redact = [this] { return redact.load(); };
          in.shared.reading_pool = scripted_pool();
          in.shared.offer_sample = [this](const capture::CapturedFrame& picture, uint64_t) {
            offered(picture);
          };
        }) {
    run.screen.capture.show(picture(false));
  }

  static std::vector<uint8_t> picture(bool secret) {
    std::vector<uint8_t> pixels(redact::i420_size(W, H), 128);
    std::fill_n(pixels.begin(), W * H, uint8_t{200});
    auto fill = [&](const Rect& r, uint8_t level) {
      for (uint32_t y = r.y; y < r.y + r.h; ++y)
        std::fill_n(pixels.begin() + y * W + r.x, r.w, level);
    };
    fill(kMark, 30);
    if (secret)
      fill(kSecretArea, kSecret);
    return pixels;
  }

  uint64_t count() {
    std::lock_guard lock(mutex);
    return offered_count;
  }
  // Waits until `n` more pictures went out.
  bool more(uint64_t n) {
    const uint64_t from = count();
    return eventually([&] { return count() >= from + n; });
  }
  // Whether the last picture that went out shows the screen with the secret boxed (rather than
  // a grey screen that was never read).
  bool boxed() {
    std::lock_guard lock(mutex);
    return last_at_secret == redact::kBoxLuma && last_at_mark == 30;
  }
  uint64_t secrets_shown() {
    std::lock_guard lock(mutex);
    return secret_pictures;
  }

  std::atomic<bool> paused{false};
  std::atomic<bool> redact{false};

 private:
  std::mutex mutex;
  uint64_t offered_count = 0;
  uint64_t secret_pictures = 0;
  uint8_t last_at_secret = 0;
  uint8_t last_at_mark = 0;

 public:
  // Last, so that the loop starts after everything it reports to and ends before it goes.
  LoopRun run;

 private:
  static reading::ReadingPool scripted_pool() {
    reading::PoolWork work;
    work.open_engine = [] { return reading::ReadingEngine{}; };
    redact::set_redaction_reading(
        work, [](reading::ReadingEngine&, const redact::FrameCopy& frame, const Rect& region) {
          uint32_t x0 = UINT32_MAX, y0 = UINT32_MAX, x1 = 0, y1 = 0;
          for (uint32_t y = region.y; y < region.y + region.h; ++y)
            for (uint32_t x = region.x; x < region.x + region.w; ++x)
              if ((*frame.pixels)[size_t(y) * frame.width + x] == kSecret) {
                x0 = std::min(x0, x), y0 = std::min(y0, y);
                x1 = std::max(x1, x + 1), y1 = std::max(y1, y + 1);
              }
          redact::RedactionReading reading;
          if (x1 > 0)
            reading.rects.push_back(Rect{x0 - 2, y0 - 2, x1 - x0 + 4, y1 - y0 + 4});
          return reading;
        });
    return reading::start_reading_pool(1, std::move(work));
  }

  void offered(const capture::CapturedFrame& picture) {
    const auto luma = std::span(picture.pixels).first(size_t(picture.width) * picture.height);
    const bool secret = std::find(luma.begin(), luma.end(), kSecret) != luma.end();
    std::lock_guard lock(mutex);
    ++offered_count;
    secret_pictures += secret ? 1 : 0;
    last_at_secret = luma[size_t(kSecretArea.y + 5) * picture.width + kSecretArea.x + 20];
    last_at_mark = luma[size_t(kMark.y + 4) * picture.width + kMark.x + 4];
  }
};

// The sharer stops the pictures going out (a pause, or the viewers' absence until the capture is
// let go), opens a secret, switches redaction on and lets the pictures go again: the screen as
// the viewers last saw it is shown until the secret was read, and then it goes out boxed.
TEST(ScreenPipeline, RedactionSwitchedOnWhilePicturesStoppedGoingOutShowsNoSecret) {
  enum class Gap { pause, release, release_while_paused };
  for (const Gap gap : {Gap::pause, Gap::release, Gap::release_while_paused}) {
    SCOPED_TRACE(static_cast<int>(gap));
    RedactedScreen screen;
    LoopRun& run = screen.run;
    run.watch();
    ASSERT_TRUE(screen.more(3));
    if (gap == Gap::pause) {
      screen.paused = true;
      ASSERT_TRUE(screen.more(2));
    } else {
      run.leave();
      ASSERT_TRUE(eventually([&] { return run.target() == 10; }));
      run.clock.advance(16s);  // nobody watched for 16 s: the capture is let go
      ASSERT_TRUE(eventually([&] { return run.target() == 30 && run.watched() == 0; }));
      screen.paused = gap == Gap::release_while_paused;
    }
    run.screen.capture.show(RedactedScreen::picture(true));
    screen.redact = true;
    if (gap != Gap::pause) {
      run.watch();
      ASSERT_TRUE(eventually([&] { return run.screen.capture.starts() == 3; }));
    }
    // Still paused: the pause picture repeats; it never holds what was not read.
    ASSERT_TRUE(screen.more(5));
    EXPECT_EQ(screen.secrets_shown(), 0u);
    screen.paused = false;
    ASSERT_TRUE(eventually([&] { return screen.boxed(); })) << "the secret is boxed once read";
    ASSERT_TRUE(screen.more(3));
    EXPECT_EQ(screen.secrets_shown(), 0u) << "a picture showed the secret";
    EXPECT_FALSE(run.failure) << *run.failure;
  }
}

}  // namespace
}  // namespace vellora::stream
