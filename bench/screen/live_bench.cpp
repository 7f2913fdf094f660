// A 1080p screen of a private Xvfb display, captured, converted and encoded by the program's
// pipeline, with the program's encoder (libx264 for screens; no VA-API device here), the
// libavcodec wrapper that the VA-API encoder runs in (over libx264, the hardware being absent)
// and, in the same run, libx264 as the reference encoder in the same pipeline (OpenH264, which
// the program's encoder replaced, when named):
//  - CPU: the share of one core that capture, conversion, scaling and encoding of both
//    renditions take while the screen shows changing text at 30 pictures a second (the drawing
//    client's own time left out; the X server's side of each grab is in the server's process);
//  - glass to glass: from a square changing colour on the X screen to the first picture a
//    consumer decodes through the loopback relay that shows the change.
// Run it from the release build; it starts its own Xvfb. bench/screen/peer-ffmpeg measures a
// peer capturing and encoding the same changing text.
#include <X11/Xlib.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/async/runtime.hpp"
#include "media/legacy.hpp"
#include "media/reader.hpp"
#include "platform/encoder/h264_encoders.hpp"
#include "platform/encoder/libav_h264.hpp"
#include "platform/x11/x11_desktop.hpp"
#include "relay/client.hpp"
#include "relay/test_relay.hpp"
#include "screen/shown_quality.hpp"
#include "screen/x264_encoder.hpp"
#include "stream/screen_pipeline.hpp"
#include "support/h264_decoder.hpp"
#include "support/private_x_server.hpp"

namespace vellora::bench {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

double cpu_seconds(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

enum class Scene { changing_text, still_text, square };

// A client drawing on the root window from a thread of its own.
class Drawer {
 public:
  explicit Drawer(Scene scene) : scene_(scene) {
    thread_ = std::thread([this] { run(); });
    while (!ready_) {
      std::this_thread::sleep_for(10ms);
    }
  }
  ~Drawer() {
    quit_ = true;
    thread_.join();
  }
  double cpu() const { return cpu_seconds(clock_); }
  // The time of the latest square change and its colour (true: white).
  std::pair<Clock::time_point, bool> last_change() {
    std::lock_guard lock(mutex_);
    return {changed_at_, white_};
  }
  int changes() const { return changes_; }

 private:
  void run() {
    pthread_getcpuclockid(pthread_self(), &clock_);
    Display* d = XOpenDisplay(nullptr);
    const Window root = DefaultRootWindow(d);
    GC gc = XCreateGC(d, root, 0, nullptr);
    const unsigned long black = BlackPixel(d, 0);
    const unsigned long white = WhitePixel(d, 0);
    XSetForeground(d, gc, 0x808080);
    XFillRectangle(d, root, gc, 0, 0, 1920, 1080);
    XSync(d, False);
    ready_ = true;
    auto next = Clock::now();
    for (uint32_t tick = 0; !quit_; ++tick) {
      if (scene_ != Scene::square) {
        // A page of text whose lines are rewritten in turn, ten a picture, as in a busy terminal
        // or an editor; or drawn once and left still, as a page being read.
        XSetForeground(d, gc, black);
        XSetBackground(d, gc, white);
        const int lines = scene_ == Scene::changing_text || tick < 7 ? 10 : 0;
        for (int n = 0; n < lines; ++n) {
          const int line = static_cast<int>((tick * 10 + n) % 70);
          char row[241];
          for (int c = 0; c < 240; ++c) {
            const uint32_t k = (line + tick) * 7919u + c * 31u;
            row[c] = (k % 9 == 0) ? ' ' : static_cast<char>('a' + k % 26);
          }
          row[240] = 0;
          XDrawImageString(d, root, gc, 4, 14 + line * 15, row, 240);
        }
        XSync(d, False);
        next += 33ms;
      } else {
        // A square that changes colour five times a second: far apart enough for the slowest
        // picture to show one change before the next.
        const bool now_white = tick % 2 == 0;
        XSetForeground(d, gc, now_white ? white : black);
        XFillRectangle(d, root, gc, 64, 64, 256, 256);
        XSync(d, False);
        {
          std::lock_guard lock(mutex_);
          changed_at_ = Clock::now();
          white_ = now_white;
        }
        ++changes_;
        next += 200ms;
      }
      std::this_thread::sleep_until(next);
    }
    XFreeGC(d, gc);
    XCloseDisplay(d);
  }

  Scene scene_;
  std::thread thread_;
  std::atomic<bool> ready_{false};
  std::atomic<bool> quit_{false};
  clockid_t clock_{};
  std::mutex mutex_;
  Clock::time_point changed_at_{};
  bool white_ = false;
  std::atomic<int> changes_{0};
};

async::Task<void> pause(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

struct CpuResult {
  double share = 0;
  double fps = 0;
  double kbits = 0;
  double full_kbits = 0;  // the 1080p rendition's own
  uint64_t full_keyframes = 0;
  uint64_t pictures = 0;
  double psnr_y = 0;  // dB, when judged
};

// Long enough for a steady rate, short enough for every encoder and scene in under two minutes.
constexpr int kSeconds = 8;

// What a run watches: both renditions, or the 1080p one alone (as a peer encoding one rendition
// does); and whether what its viewer is shown is judged (at a cost of its own, so apart from the
// CPU runs).
struct Watching {
  bool both = true;
  ShownQuality* quality = nullptr;
  uint32_t quality_width = 1920;  // the rendition judged
};

// What one rendition's encoders gave: its own bitrate, and its keyframes.
struct Counts {
  std::atomic<uint64_t> bytes{0};
  std::atomic<uint64_t> keyframes{0};
};

// An encoder whose output is counted as well.
class Counted final : public platform::encoder::Encoder {
 public:
  Counted(std::unique_ptr<Encoder> inner, std::shared_ptr<Counts> counts)
      : inner_(std::move(inner)), counts_(std::move(counts)) {}
  const std::string& name() const override { return inner_->name(); }
  void start() override { inner_->start(); }
  std::vector<platform::encoder::EncodedFrame> encode(
      const platform::encoder::Picture& picture) override {
    auto frames = inner_->encode(picture);
    for (const auto& frame : frames) {
      counts_->bytes += frame.data.size();
      counts_->keyframes += frame.keyframe ? 1 : 0;
    }
    return frames;
  }
  void set_bitrate(uint64_t bits_per_second) override { inner_->set_bitrate(bits_per_second); }
  std::vector<platform::encoder::EncodedFrame> drain() override { return inner_->drain(); }

 private:
  std::unique_ptr<Encoder> inner_;
  std::shared_ptr<Counts> counts_;
};

CpuResult measure_cpu(stream::OpenEncoder open, Scene scene, Watching watching = {}) {
  Drawer drawer(scene);
  if (watching.quality != nullptr) {
    open = watching.quality->watch(std::move(open), watching.quality_width);
  }
  // The codec threads may end after this run: the count is theirs as well.
  auto full = std::make_shared<Counts>();
  open = [open = std::move(open), full](const platform::encoder::Settings& settings) {
    auto encoder = open(settings);
    if (settings.width != 1920) {
      return encoder;
    }
    return std::unique_ptr<platform::encoder::Encoder>(
        std::make_unique<Counted>(std::move(encoder), full));
  };
  async::Runtime runtime(1, "vellora-stream");
  CpuResult result;
  runtime.block_on([&]() -> async::Task<void> {
    using namespace asio::experimental::awaitable_operators;
    relay::Origin origin;
    stream::StartedScreen screen = co_await stream::start_screen(
        displays::main_display(), 0, "cpu.hang", origin,
        stream::desktop_capture(platform::x11::open_desktop), nullptr);
    auto stop = std::make_shared<async::Watched<bool>>(false);
    stream::StreamShared shared;
    shared.epoch = Clock::now();
    stream::PipelineInputs inputs = stream::pipeline_inputs(
        screen, shared, stop, stream::desktop_capture(platform::x11::open_desktop),
        std::move(open));
    auto measure = [&]() -> async::Task<void> {
      while (!screen.broadcast->has_track("1.avc3")) {
        co_await pause(50ms);
      }
      auto full_track = screen.broadcast->consume().subscribe("0.avc3");
      std::optional<relay::TrackConsumer> small;
      if (watching.both) {
        small = screen.broadcast->consume().subscribe("1.avc3");
      }
      co_await pause(2s);  // capture started, encoders opened
      auto left_out = [&] {
        return drawer.cpu() + (watching.quality != nullptr ? watching.quality->cpu() : 0);
      };
      if (watching.quality != nullptr) {
        watching.quality->start_counting();
      }
      const double cpu0 = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - left_out();
      const auto t0 = Clock::now();
      const uint64_t bytes0 = shared.encoded_bytes->load();
      const uint64_t full0 = full->bytes;
      const uint64_t keyframes0 = full->keyframes;
      uint64_t fps_sum = 0;
      for (int i = 0; i < kSeconds; ++i) {
        co_await pause(1s);
        fps_sum += screen.cell->achieved;
      }
      const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
      result.share = (cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - left_out() - cpu0) / wall;
      result.fps = static_cast<double>(fps_sum) / kSeconds;
      result.kbits = static_cast<double>(shared.encoded_bytes->load() - bytes0) * 8 / 1000 / wall;
      result.full_kbits = static_cast<double>(full->bytes - full0) * 8 / 1000 / wall;
      result.full_keyframes = full->keyframes - keyframes0;
      result.pictures = fps_sum;
      if (watching.quality != nullptr) {
        result.psnr_y = watching.quality->mean_psnr_y();
      }
      stop->set(true);
    };
    co_await (stream::capture_loop(std::move(inputs)) && measure());
  }());
  return result;
}

relay::ClientConfig quick() {
  relay::ClientConfig c;
  c.backoff_initial = 40ms;
  c.reconnect_timeout = 0ms;
  return c;
}

// The sharer's side: the screen published through the relay until `stop`.
async::Task<void> publish_screen(stream::OpenEncoder open, std::string relay_url,
                                 relay::Origin& origin, std::shared_ptr<relay::Client>& client,
                                 std::shared_ptr<async::Watched<bool>> stop_switch,
                                 std::atomic<bool>& done) {
  stream::StartedScreen screen =
      co_await stream::start_screen(displays::main_display(), 0, "latency.hang", origin,
                                    stream::desktop_capture(platform::x11::open_desktop), nullptr);
  client = relay::Client::start(co_await asio::this_coro::executor, relay_url, quick(), origin, {});
  stream::StreamShared shared;
  shared.epoch = Clock::now();
  stream::PipelineInputs inputs = stream::pipeline_inputs(
      screen, shared, stop_switch, stream::desktop_capture(platform::x11::open_desktop),
      std::move(open));
  try {
    co_await stream::capture_loop(std::move(inputs));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "capture loop: %s\n", e.what());
  }
  client->close();
  done = true;
}

std::vector<double> measure_latency(stream::OpenEncoder open, int samples) {
  Drawer drawer(Scene::square);
  async::Runtime viewer_side(1, "viewer");
  async::Runtime stream_side(1, "vellora-stream");
  std::optional<relay::testing::TestRelay> relay;
  relay::Origin seen;
  std::shared_ptr<relay::Client> viewer;
  std::string url;
  viewer_side.block_on([&]() -> async::Task<void> {
    relay.emplace(co_await asio::this_coro::executor);
    url = relay->url();
    viewer = relay::Client::start(co_await asio::this_coro::executor, url, quick(), {}, seen);
  }());
  auto stop = std::make_shared<async::Watched<bool>>(false);
  std::atomic<bool> ended{false};
  std::shared_ptr<relay::Client> sender;
  relay::Origin publish;
  stream_side.spawn(publish_screen(std::move(open), url, publish, sender, stop, ended));

  std::vector<double> latencies;
  viewer_side.block_on([&]() -> async::Task<void> {
    auto listener = seen.announced();
    std::optional<relay::BroadcastConsumer> remote;
    while (!remote) {
      auto a = co_await listener.next();
      if (a && a->path == "latency.hang" && a->broadcast) {
        remote = a->broadcast;
      }
    }
    // The rendition tracks exist once the catalog lists them.
    media::CatalogReader catalogs(remote->subscribe("catalog.json"));
    auto catalog = co_await catalogs.next();
    while (catalog && catalog->video.empty()) {
      catalog = co_await catalogs.next();
    }
    relay::TrackConsumer track = remote->subscribe("0.avc3");
    int seen_change = -1;
    while (static_cast<int>(latencies.size()) < samples) {
      auto group = co_await track.next_group();
      if (!group) {
        break;
      }
      testing::H264Decoder decoder;
      while (auto frame = co_await group->read_frame()) {
        const auto legacy = media::decode_legacy_frame(**frame);
        std::vector<uint8_t> au(legacy.payload.begin(), legacy.payload.end());
        auto picture = decoder.decode(au);
        if (!picture) {
          continue;
        }
        const auto now = Clock::now();
        const auto [at, white] = drawer.last_change();
        const int change = drawer.changes();
        const uint8_t luma = picture->y[static_cast<std::size_t>(192) * picture->width + 192];
        const bool shows_white = luma > 128;
        // The first picture that shows the latest change, once per change (the first change
        // may predate the subscription and is not counted).
        if (change > 1 && change != seen_change && shows_white == white) {
          seen_change = change;
          latencies.push_back(std::chrono::duration<double, std::milli>(now - at).count());
          if (static_cast<int>(latencies.size()) >= samples) {
            break;
          }
        }
      }
    }
    stop->set(true);
  }());
  while (!ended) {
    std::this_thread::sleep_for(20ms);
  }
  viewer_side.block_on([&]() -> async::Task<void> {
    viewer->close();
    relay->stop();
    co_return;
  }());
  return latencies;
}

// The capture hands the pipeline 30 pictures a second here (the drawing's rate, the frame-rate
// control's first rung), while the renditions' settings name the ceiling of 60. A codec that
// counts on the rate it is opened for would give each picture half its share of the bitrate, so
// the encoders compared with ours are opened for the rate that comes.
constexpr uint32_t kPicturesComing = 30;

stream::OpenEncoder at_rate_coming(stream::OpenEncoder open) {
  return [open = std::move(open)](platform::encoder::Settings settings) {
    settings.frame_rate = std::min(settings.frame_rate, kPicturesComing);
    return open(settings);
  };
}

// libx264 through the wrapper as bench_screen_encode's best candidates have it: superfast, no
// psychovisual tuning or adaptive quantisation, a constant rate factor under the rendition's
// bitrate, told the capture's 30 pictures a second; each skipping unchanged pictures.
stream::OpenEncoder screen_x264(std::vector<std::pair<std::string, std::string>> extra) {
  return [extra](platform::encoder::Settings settings) {
    auto codec = platform::encoder::libx264_codec();
    codec.options = {{"preset", "superfast"},
                     {"tune", "zerolatency,psnr"},
                     {"profile", "baseline"},
                     {"threads", "1"},
                     {"forced-idr", "1"}};
    codec.options.insert(codec.options.end(), extra.begin(), extra.end());
    settings.frame_rate = kPicturesComing;
    return platform::encoder::skip_unchanged(platform::encoder::open_libav_h264(settings, codec));
  };
}

// The screen encoder with some of its libx264 settings changed for the 1080p rendition, the
// 720p one or both: the cheaper settings it could have.
using Options = std::vector<std::pair<std::string, std::string>>;
stream::OpenEncoder screen_variant(Options full, Options small) {
  return [full, small](const platform::encoder::Settings& settings) {
    auto codec = platform::encoder::screen_libx264_codec();
    bench::override_options(codec, settings.width == 1920 ? full : small);
    return platform::encoder::skip_unchanged(platform::encoder::open_libav_h264(settings, codec));
  };
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<std::size_t>(p * v.size()))];
}

}  // namespace
}  // namespace vellora::bench

int main(int argc, char** argv) {
  using namespace vellora;
  // Optional filters, for profiling one part alone: "cpu" or "latency" (or "alone" or "quality",
  // which run only when asked), "ours", "wrapper" or "reference" (or "unskipped", "openh264",
  // "crf36" or one of the variants below, which run only when named).
  const std::string_view only_part = argc > 1 ? argv[1] : "";
  const std::string_view only_encoder = argc > 2 ? argv[2] : "";
  // "draw SECONDS": only the changing text, on $DISPLAY, for another program to capture beside
  // this one (bench/screen/peer-ffmpeg).
  if (only_part == "draw") {
    if (getenv("DISPLAY") == nullptr || argc < 3) {
      std::fprintf(stderr, "usage: DISPLAY=:N %s draw SECONDS\n", argv[0]);
      return 2;
    }
    const bench::Drawer drawer(bench::Scene::changing_text);
    std::this_thread::sleep_for(std::chrono::seconds(std::atoi(argv[2])));
    return 0;
  }
  // Lives to the end of the process, like the capture threads' connections to it.
  auto* x = new testing::PrivateXServer;
  if (!x->running()) {
    std::fprintf(stderr, "no Xvfb\n");
    return 1;
  }
  struct Encoder {
    const char* name;
    std::string_view key;
    stream::OpenEncoder open;
    bool on_request = false;  // run only when named
  };
  std::vector<Encoder> encoders;
  // By default the program's encoder, the wrapper it would run the hardware in and the reference;
  // the encoders it replaced and a bench-only candidate when named, so that the default run
  // stays within two minutes. OpenH264 "unskipped" is opened without the program's seam: every
  // picture coded, repeats included.
  for (Encoder e :
       {Encoder{"ours (libx264)", "ours", platform::encoder::open_h264},
        Encoder{"OpenH264 every picture", "unskipped", platform::encoder::open_openh264, true},
        Encoder{"libavcodec wrapper", "wrapper",
                bench::at_rate_coming([](const platform::encoder::Settings& settings) {
                  // As the program would run the hardware encoder: skipping unchanged pictures.
                  return platform::encoder::skip_unchanged(platform::encoder::open_libav_h264(
                      settings, platform::encoder::libx264_codec()));
                })},
        Encoder{"OpenH264 (before)", "openh264",
                [](const platform::encoder::Settings& settings) {
                  return platform::encoder::skip_unchanged(
                      platform::encoder::open_openh264(settings));
                },
                true},
        Encoder{
            "libx264 crf 36, 2 s", "crf36",
            bench::screen_x264({{"crf", "36"}, {"x264-params", "vbv-bufsize=7776:ipratio=2.0"}}),
            true},
        Encoder{"libx264 (reference)", "reference", bench::at_rate_coming(bench::open_x264)},
        // Cheaper settings the screen encoder could have, measured when named: sub-pixel motion
        // refinement (as it had before), the fastest preset for the 720p rendition or both
        // (keeping the 4x4 intra blocks of text in predicted pictures), and the rate control
        // following the pictures' timestamps rather than the rate it was opened for.
        Encoder{"ours with subme 1", "subme1",
                bench::screen_variant({{"x264-params", "ipratio=2.0"}},
                                      {{"x264-params", "ipratio=2.0"}}),
                true},
        Encoder{"ours, 720p ultrafast", "small-ultrafast",
                bench::screen_variant({}, {{"preset", "ultrafast"}}), true},
        Encoder{"ours, ultrafast+i4x4", "ultrafast-i4x4",
                bench::screen_variant(
                    {{"preset", "ultrafast"}, {"x264-params", "ipratio=2.0:partitions=i4x4"}},
                    {{"preset", "ultrafast"}, {"x264-params", "ipratio=2.0:partitions=i4x4"}}),
                true},
        Encoder{"ours, timestamps' rate", "vfr",
                bench::screen_variant({{"x264-params", "ipratio=2.0:subme=0:force-cfr=0"}},
                                      {{"x264-params", "ipratio=2.0:subme=0:force-cfr=0"}}),
                true}}) {
    if (only_encoder.empty() ? !e.on_request : only_encoder == e.key) {
      encoders.push_back(std::move(e));
    }
  }
  if (only_part.empty() || only_part == "cpu") {
    for (const auto scene : {bench::Scene::changing_text, bench::Scene::still_text}) {
      std::printf(
          "1080p30 %s text, capture + conversion + scaling + encoding of 1920x1080 and "
          "1280x720:\n",
          scene == bench::Scene::changing_text ? "changing" : "still");
      for (const auto& e : encoders) {
        const auto r = bench::measure_cpu(e.open, scene);
        // Per picture, and what 30 pictures a second cost at that rate, should the machine have
        // delivered fewer.
        const double per_picture = r.fps > 0 ? r.share * 1000 / r.fps : 0;
        std::printf(
            "  %-23s %5.1f%% of one core at %.1f pictures/s (%.1f ms a picture, %.0f%% at 30/s), "
            "%.0f kbit/s (1080p %.0f, 720p %.0f), 1080p keyframes %llu in %llu pictures\n",
            e.name, r.share * 100, r.fps, per_picture, per_picture * 3, r.kbits, r.full_kbits,
            r.kbits - r.full_kbits, static_cast<unsigned long long>(r.full_keyframes),
            static_cast<unsigned long long>(r.pictures));
      }
    }
  }
  // Apart from the default run: each encoder with the 1080p rendition alone watched, as a peer
  // encoding that one rendition; and what a viewer of the 1080p rendition is shown while both are
  // watched.
  if (only_part == "alone") {
    std::printf(
        "1080p30 changing text, capture + conversion + encoding of 1920x1080 alone (nobody "
        "watches 1280x720):\n");
    for (const auto& e : encoders) {
      const auto r = bench::measure_cpu(e.open, bench::Scene::changing_text, {.both = false});
      const double per_picture = r.fps > 0 ? r.share * 1000 / r.fps : 0;
      std::printf(
          "  %-23s %5.1f%% of one core at %.1f pictures/s (%.1f ms a picture, %.0f%% at 30/s), "
          "%.0f kbit/s, keyframes %llu in %llu pictures\n",
          e.name, r.share * 100, r.fps, per_picture, per_picture * 3, r.kbits,
          static_cast<unsigned long long>(r.full_keyframes),
          static_cast<unsigned long long>(r.pictures));
    }
  }
  // "quality" judges what a viewer of the 1080p rendition is shown, "quality720" the 720p one.
  if (only_part == "quality" || only_part == "quality720") {
    const uint32_t width = only_part == "quality" ? 1920 : 1280;
    std::printf(
        "1080p30 changing text, both renditions watched: what a viewer of %ux%u is shown "
        "(mean luma PSNR of every picture against the encoder's input):\n",
        width, width * 9 / 16);
    for (const auto& e : encoders) {
      // Outlives the encoders, whose codec threads end on their own after the run.
      auto* quality = new bench::ShownQuality;
      const auto r = bench::measure_cpu(e.open, bench::Scene::changing_text,
                                        {.quality = quality, .quality_width = width});
      std::printf("  %-23s %.2f dB at %.1f pictures/s, %.0f kbit/s (1080p %.0f, 720p %.0f)\n",
                  e.name, r.psnr_y, r.fps, r.kbits, r.full_kbits, r.kbits - r.full_kbits);
    }
  }
  if (only_part.empty() || only_part == "latency") {
    std::printf(
        "glass to glass on loopback (square on the X screen -> decoded picture), 30 changes:\n");
    for (const auto& e : encoders) {
      const auto l = bench::measure_latency(e.open, 30);
      std::printf("  %-23s median %.1f ms, p90 %.1f ms, min %.1f ms, max %.1f ms (%zu samples)\n",
                  e.name, bench::percentile(l, 0.5), bench::percentile(l, 0.9),
                  bench::percentile(l, 0.0), bench::percentile(l, 1.0), l.size());
    }
  }
  return 0;
}
