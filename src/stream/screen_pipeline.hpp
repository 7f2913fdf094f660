#pragma once
// The pipeline of one streamed screen, polled by the run on the stream thread: it builds the
// screen's renditions and their catalog, captures only while somebody watches, encodes every
// picture for each watched rendition on that rendition's codec thread and publishes it, makes the
// encoders' bitrates follow the screen budget and the capture rate follow the computer's load.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/async/mailbox.hpp"
#include "base/async/task.hpp"
#include "base/async/time.hpp"
#include "base/async/watched.hpp"
#include "capture/frame.hpp"
#include "capture/frame_rate_cell.hpp"
#include "media/producer.hpp"
#include "mirror/mirror.hpp"
#include "platform/encoder/encoder.hpp"
#include "reading/pool/pool.hpp"
#include "redact/stage/stage.hpp"
#include "relay/model.hpp"
#include "stream/codec_thread.hpp"
#include "stream/screen.hpp"
#include "text/sample/sample.hpp"

namespace vellora::stream {

// What the stream shares with the pipelines of all its screens.
struct StreamShared {
  // The instant the stream started: every video timestamp counts from it.
  async::TimePoint epoch{};
  // Screens that somebody watches, and bytes of every encoded frame (the statistics read both).
  std::shared_ptr<std::atomic<uint64_t>> watched_screens =
      std::make_shared<std::atomic<uint64_t>>(0);
  std::shared_ptr<std::atomic<uint64_t>> encoded_bytes = std::make_shared<std::atomic<uint64_t>>(0);
  // The screens' share of the relay's bandwidth estimate, bits per second; none while unknown.
  std::shared_ptr<async::Watched<std::optional<uint64_t>>> screen_budget =
      std::make_shared<async::Watched<std::optional<uint64_t>>>(std::nullopt);
  // Reads the `paused` switch of the live controls; absent = never paused.
  std::function<bool()> paused;
  // The mirror switch and the mirror thread's channel; pictures go out only while it is on.
  std::shared_ptr<std::atomic<bool>> mirror = std::make_shared<std::atomic<bool>>(false);
  std::optional<async::MailboxSender<mirror::MirrorPicture>> mirror_pictures;
  // Reads the `redact` switch of the live controls; absent = never on.
  std::function<bool()> redact;
  // The stream's reading pool; none when it could not start (no redaction then).
  reading::ReadingPool reading_pool;
  // The boxes each screen's redaction finds over the other screens' displays.
  std::shared_ptr<redact::DesktopBoxes> desktop_boxes = std::make_shared<redact::DesktopBoxes>();
  // Sees every picture that goes out, after redaction; may be empty.
  std::function<void(const capture::CapturedFrame& picture, uint64_t timestamp_us)> offer_sample;
};

struct PipelineInputs {
  // Names the screen in log events.
  std::string screen_name;
  // The display's id, which mirror pictures carry (none for the main display).
  std::optional<std::string> display_id;
  std::optional<std::string> capture_display;
  uint32_t width = 0;
  uint32_t height = 0;
  ColourSpace colour = ColourSpace::bt709;
  std::shared_ptr<capture::FrameRateCell> cell;
  std::shared_ptr<relay::BroadcastProducer> broadcast;
  std::shared_ptr<media::CatalogProducer> catalog;
  StreamShared shared;
  // The words read on the screen for redaction, which its text track shares.
  std::shared_ptr<redact::SharedTextStore> text_store = std::make_shared<redact::SharedTextStore>();
  // Where the screen lies on the desktop, for redaction; none = the screen is read alone.
  std::optional<redact::DesktopLink> desktop;
  // Takes grey samples of what goes out for the screen's text track.
  std::optional<text::Sampler> sampler;
  // The screen's stop switch: the pipeline finishes as soon as it turns true.
  std::shared_ptr<async::Watched<bool>> stop;
  StartCapture start_capture;
  OpenEncoder open_encoder;
  async::Clock* clock = &async::monotonic_clock();
};

// The inputs of a started screen's pipeline, with the given capture and encoders.
PipelineInputs pipeline_inputs(const StartedScreen& screen, StreamShared shared,
                               std::shared_ptr<async::Watched<bool>> stop,
                               StartCapture start_capture, OpenEncoder open_encoder);

// Runs the screen's pipeline until its stop switch turns true (finishing every open encoder and
// track) or a rendition track is closed; fails on the errors of capture, encoding and publishing.
// Run it on the stream thread.
async::Task<void> capture_loop(PipelineInputs inputs);

}  // namespace vellora::stream
