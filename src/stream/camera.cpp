#include "stream/camera.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <stop_token>
#include <thread>
#include <utility>
#include <variant>

#include "base/async/blocking_pool.hpp"
#include "base/async/mailbox.hpp"
#include "base/async/select.hpp"
#include "base/error.hpp"
#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "base/thread_name.hpp"
#include "media/h264.hpp"
#include "media/producer.hpp"
#include "platform/yuv/yuv.hpp"
#include "stream/codec_thread.hpp"

namespace vellora::stream {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kTarget = log_targets::kStream;
constexpr std::string_view kAccessText =
    "Linux isn't letting Vellora use the camera. Turn on access to the camera device for your "
    "user: add it to the \"video\" group, then sign in again.";
// The lowest rate worth asking of the camera's encoder.
constexpr uint64_t kCameraFloor = 100'000;

platform::camera::Settings capture_settings(std::optional<std::string> device) {
  platform::camera::Settings settings;
  settings.device = std::move(device);
  settings.width = 640;
  settings.height = 360;
  settings.frame_rate = 30;
  return settings;
}

platform::encoder::Settings encoder_settings() {
  platform::encoder::Settings settings;
  settings.width = 640;
  settings.height = 360;
  settings.bitrate = kCameraBitrate;
  settings.frame_rate = 30;
  settings.keyframe_interval = 60;
  settings.colour = ColourSpace::bt601;
  return settings;
}

// What the camera's capture thread hands over: a picture, or how the camera ended.
struct CameraEnded {
  std::exception_ptr error;  // none: it stopped delivering
};
using CameraMessage = std::variant<platform::camera::Picture, CameraEnded>;

// The camera's capture thread: opens the camera and passes its pictures on, dropping those the
// stream has no room for yet.
class CameraCapture {
 public:
  CameraCapture(platform::camera::Cameras cameras, platform::camera::Settings settings) {
    auto [sender, receiver] = async::mailbox<CameraMessage>();
    receiver_ = std::move(receiver);
    thread_ = std::make_shared<std::jthread>(
        [open = std::move(cameras.open), settings = std::move(settings),
         sender = std::move(sender)](std::stop_token stop) mutable {
          name_this_thread("vellora-camera");
          try {
            if (!open)
              throw Error("no camera support");
            std::unique_ptr<platform::camera::Camera> camera = open(settings);
            for (;;) {
              std::optional<platform::camera::Picture> picture = camera->next(stop);
              if (stop.stop_requested())
                return;
              if (!picture) {
                sender.send(CameraEnded{});
                return;
              }
              if (sender.try_send(std::move(*picture)) == async::TrySend::closed)
                return;
            }
          } catch (const std::exception&) {
            if (!stop.stop_requested())
              sender.send(CameraEnded{std::current_exception()});
          }
        });
  }

  async::MailboxReceiver<CameraMessage>& pictures() { return receiver_; }

  // Stops capture and waits, off the stream thread, until the camera is closed.
  async::Task<void> stop() {
    receiver_.close();
    auto thread = std::move(thread_);
    if (!thread)
      co_return;
    thread->request_stop();
    auto join = [thread] { thread->join(); };
    try {
      co_await async::run_blocking(std::move(join));
    } catch (const std::exception& e) {
      // The thread ends by itself once it sees the stop.
      log::debug(kTarget, "the camera thread's end was not awaited", {{"error", error_text(e)}});
    }
  }

  ~CameraCapture() {
    // Not stopped through stop() (the run is going): let the thread end on its own.
    if (thread_) {
      thread_->request_stop();
      thread_->detach();
    }
  }

 private:
  async::MailboxReceiver<CameraMessage> receiver_;
  std::shared_ptr<std::jthread> thread_;
};

// The camera's encoder, primed once to learn what the catalog says of the track.
struct CameraEncoder {
  std::unique_ptr<CodecThread> codec;
  media::SpsInfo sps;
  uint64_t bitrate = kCameraBitrate;
};

async::Task<CameraEncoder> open_camera_encoder(platform::encoder::OpenEncoder open) {
  const platform::encoder::Settings settings = encoder_settings();
  CameraEncoder encoder;
  encoder.codec = co_await CodecThread::open(std::move(open), settings);
  encoder.codec->start();
  SharedPicture grey{std::make_shared<const std::vector<uint8_t>>(
                         platform::yuv::i420_size(settings.width, settings.height), uint8_t{128}),
                     settings.width, settings.height};
  std::vector<platform::encoder::EncodedFrame> frames = co_await encoder.codec->encode(grey, 0);
  if (frames.empty())
    frames = co_await encoder.codec->drain();
  std::vector<uint8_t> payload;
  for (const auto& frame : frames)
    payload.insert(payload.end(), frame.data.begin(), frame.data.end());
  try {
    encoder.sps = media::parse_first_sps(payload);
  } catch (const std::exception& e) {
    throw with_context(encoder.codec->name() + " emitted no usable parameter sets", e);
  }
  // The grey picture never goes out: the first camera picture opens the track with a keyframe.
  encoder.codec->start();
  co_return encoder;
}

// The bitrate the camera's encoder follows for a budget: at most its configured rate.
uint64_t camera_rate(uint64_t budget) {
  return std::clamp(budget, kCameraFloor, kCameraBitrate);
}

// Completes once the stop switch is on.
async::Task<void> until_stopped(async::Watched<bool>& stop) {
  auto seen = stop.snapshot();
  while (!seen.value)
    seen = co_await stop.changed(seen.version);
}

// One running camera: capture, encoding and publishing into the broadcast's track "0.avc3".
class CameraRun {
 public:
  CameraRun(const CameraInputs& in, relay::BroadcastProducer& broadcast,
            media::CatalogProducer& catalog, std::optional<std::string> device)
      : in_(in), broadcast_(broadcast), catalog_(catalog), device_(std::move(device)) {}

  enum class Outcome { stop, unwanted, device_changed, ended };

  // Runs until something ends it; the pipeline's own end (`ended`) leaves its error in `error`.
  async::Task<Outcome> run(uint64_t& controls_seen, uint64_t& device_seen) {
    try {
      co_await start();
    } catch (const std::exception&) {
      error = std::current_exception();
      co_return Outcome::ended;
    }
    for (;;) {
      auto device_change = in_.device ? in_.device->changed(device_seen) : never_changes();
      auto [stop, controls, device, message] =
          co_await async::select(until_stopped(*in_.stop), in_.controls->changed(controls_seen),
                                 std::move(device_change), capture_->pictures().next());
      if (stop || in_.stop->get())
        co_return Outcome::stop;
      if (controls) {
        controls_seen = controls->version;
        if (!camera_wanted(controls->value))
          co_return Outcome::unwanted;
      }
      if (device) {
        device_seen = device->version;
        co_return Outcome::device_changed;
      }
      if (message) {
        if (!*message)
          co_return Outcome::ended;  // the capture thread went without a word
        if (auto* ended = std::get_if<CameraEnded>(&**message)) {
          error = ended->error;
          co_return Outcome::ended;
        }
        try {
          co_await encode(std::get<platform::camera::Picture>(**message));
        } catch (const std::exception&) {
          error = std::current_exception();
          co_return Outcome::ended;
        }
      }
    }
  }

  // Ends capture and encoding, and the track.
  async::Task<void> stop() {
    if (capture_)
      co_await capture_->stop();
    capture_.reset();
    encoder_.codec.reset();
    track_.finish();
  }

  std::exception_ptr error;

 private:
  async::Task<void> start() {
    platform::encoder::OpenEncoder open = in_.open_encoder;
    encoder_ = co_await open_camera_encoder(std::move(open));
    const std::string codec = encoder_.sps.codec();
    const std::string name = media::next_track_name(broadcast_, ".avc3");
    track_ = media::LegacyTrackWriter(broadcast_.create_track(name, media::kVideoPriority));
    media::VideoConfig config;
    config.codec = codec;
    config.coded_width = encoder_.sps.width;
    config.coded_height = encoder_.sps.height;
    config.bitrate = kCameraBitrate;
    config.framerate = 30;
    catalog_.add_video(name, config);
    capture_.emplace(in_.cameras, capture_settings(device_));
  }

  async::Task<void> encode(const platform::camera::Picture& picture) {
    if (in_.budget) {
      if (const std::optional<uint64_t> budget = in_.budget->get()) {
        const uint64_t rate = camera_rate(*budget);
        const uint64_t change =
            rate > encoder_.bitrate ? rate - encoder_.bitrate : encoder_.bitrate - rate;
        if (change * 10 >= encoder_.bitrate) {
          co_await encoder_.codec->set_bitrate(rate);
          encoder_.bitrate = rate;
        }
      }
    }
    const auto since = in_.clock->now() - in_.epoch;
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(since).count();
    uint64_t timestamp = us > 0 ? static_cast<uint64_t>(us) : 0;
    if (last_timestamp_ && timestamp <= *last_timestamp_)
      timestamp = *last_timestamp_ + 1;
    last_timestamp_ = timestamp;
    SharedPicture shared{std::make_shared<const std::vector<uint8_t>>(picture.i420), picture.width,
                         picture.height};
    auto frames = co_await encoder_.codec->encode(shared, timestamp);
    for (const auto& frame : frames)
      track_.write(frame.timestamp_us, frame.data, frame.keyframe);
  }

  // The device choice's place in the select when there is no choice to follow.
  static async::Task<async::Versioned<std::optional<std::string>>> never_changes() {
    co_await async::never();
    co_return async::Versioned<std::optional<std::string>>{std::nullopt, 0};
  }

  const CameraInputs& in_;
  relay::BroadcastProducer& broadcast_;
  media::CatalogProducer& catalog_;
  std::optional<std::string> device_;
  CameraEncoder encoder_;
  media::LegacyTrackWriter track_;
  std::optional<CameraCapture> capture_;
  std::optional<uint64_t> last_timestamp_;
};

// Waits while the camera is not wanted; false once the run ends.
async::Task<bool> wait_until_wanted(const CameraInputs& in, uint64_t& controls_seen) {
  for (;;) {
    auto controls = in.controls->snapshot();
    controls_seen = controls.version;
    if (camera_wanted(controls.value))
      co_return true;
    auto [stop, changed] =
        co_await async::select(until_stopped(*in.stop), in.controls->changed(controls_seen));
    (void)changed;
    if (stop || in.stop->get())
      co_return false;
  }
}

}  // namespace

std::string camera_failure_text(const std::exception_ptr& error) {
  if (!error)
    return "The camera stopped.";
  try {
    std::rethrow_exception(error);
  } catch (const platform::camera::AccessRefused&) {
    return std::string(kAccessText);
  } catch (const std::exception& e) {
    return "Camera: " + error_text(e);
  } catch (...) {
    return "Camera: unknown error";
  }
}

async::Task<void> camera_task(CameraInputs in) {
  uint64_t controls_seen = 0;
  for (;;) {
    if (!co_await wait_until_wanted(in, controls_seen))
      co_return;
    auto chosen = in.device ? in.device->snapshot()
                            : async::Versioned<std::optional<std::string>>{std::nullopt, 0};
    uint64_t device_seen = chosen.version;

    relay::BroadcastProducer broadcast;
    std::optional<media::CatalogProducer> made;
    try {
      try {
        broadcast = in.publish->create_broadcast(std::string(kCameraBroadcast));
      } catch (const std::exception& e) {
        throw with_context("failed to create the camera broadcast", e);
      }
      made.emplace(broadcast);
    } catch (const std::exception&) {
      // The task ends here: the switch goes off so that nothing counts a camera that cannot run.
      in.controls->modify([](LiveControls& c) { c.camera = false; });
      throw;
    }
    media::CatalogProducer& catalog = *made;
    log::info(kTarget, "camera on", {{"device", chosen.value ? *chosen.value : "none"}});

    CameraRun camera(in, broadcast, catalog, chosen.value);
    const CameraRun::Outcome outcome = co_await camera.run(controls_seen, device_seen);
    co_await camera.stop();
    try {
      catalog.finish();
    } catch (const std::exception& e) {
      // The catalog's end is a courtesy to viewers; the broadcast goes all the same.
      log::debug(kTarget, "the camera's catalog did not end", {{"error", error_text(e)}});
    }
    broadcast.close();
    log::info(kTarget, "camera off");
    if (outcome == CameraRun::Outcome::stop || in.stop->get())
      co_return;
    if (outcome == CameraRun::Outcome::ended) {
      const std::string text = camera_failure_text(camera.error);
      log::warn(kTarget, "camera failed", {{"error", text}});
      // Always a change: the switch is known to be on here.
      in.controls->modify([](LiveControls& c) { c.camera = false; });
      if (in.report_error)
        in.report_error(text);
    }
  }
}

}  // namespace vellora::stream
