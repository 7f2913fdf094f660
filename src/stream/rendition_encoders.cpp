/*
 * Publishes one picture source as several H.264 renditions of different sizes, each with its own
 * track and encoder. A short-lived encoder per size first reveals the codec details the catalogue
 * needs; the lasting one opens only when a picture arrives for a subscribed rendition. Encoded
 * frames then go to the track, while bit rates follow a shared budget. Closing a rendition keeps
 * its track for a later encoder, whereas finishing flushes the encoders and ends the tracks, then
 * the catalogue.
 */
#include "stream/rendition_encoders.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/error.hpp"
#include "media/h264.hpp"
#include "platform/yuv/yuv.hpp"
#include "stream/screen_renditions.hpp"

namespace vellora::stream {

using platform::encoder::EncodedFrame;

namespace {

// The suffix goes into track names, the prefix is checked against the codec string the encoder
// really produced.
constexpr std::string_view kTrackSuffix = ".avc3";
constexpr std::string_view kCodecPrefix = "avc3.";

// Writes the frames in the order the encoder gave them. Two frames of 900 and 100 bytes add 1000
// to the counter and 2 to `frames_out`; an empty list changes neither.
void publish(Rendition& rendition, const std::vector<EncodedFrame>& frames,
             std::atomic<uint64_t>* encoded_bytes) {
  uint64_t bytes = 0;
  for (const auto& frame : frames) {
    bytes += frame.data.size();
  }
  // Null when the last frames are flushed at the end, which leaves them out of the byte count.
  if (encoded_bytes != nullptr) {
    encoded_bytes->fetch_add(bytes);
  }
  for (const auto& frame : frames) {
    rendition.track.write(frame.timestamp_us, frame.data, frame.keyframe);
  }
  rendition.frames_out += frames.size();
}

// The first parameter set of a freshly opened encoder, from one grey picture.
async::Task<media::SpsInfo> prime(const OpenEncoder& open,
                                  const platform::encoder::Settings& settings) {
  // (Arguments of awaited calls are named: g++ 12 mishandles some temporaries there.)
  OpenEncoder opener = open;
  // This encoder belongs to the coroutine and goes away with it; streaming opens another with the
  // same settings.
  auto encoder = co_await CodecThread::open(std::move(opener), settings);
  encoder->start();
  // All three planes hold 128, the middle value, which makes a neutral grey. At 1280x720 that is
  // 1,382,400 bytes, one and a half per pixel.
  SharedPicture grey{std::make_shared<const std::vector<uint8_t>>(
                         platform::yuv::i420_size(settings.width, settings.height), uint8_t{128}),
                     settings.width, settings.height};
  std::vector<EncodedFrame> frames = co_await encoder->encode(grey, 0);
  // An encoder may hold its first picture back, so an empty reply is followed by a drain to force
  // it out.
  if (frames.empty()) {
    frames = co_await encoder->drain();
  }
  // The parser takes one buffer, so the frames are joined in case the parameter set is not in the
  // first.
  std::vector<uint8_t> payload;
  for (const auto& frame : frames) {
    payload.insert(payload.end(), frame.data.begin(), frame.data.end());
  }
  try {
    co_return media::parse_first_sps(payload);
  } catch (const std::exception& e) {
    throw with_context(encoder->name() + " emitted no usable parameter sets", e);
  }
}

}  // namespace

// Priming and streaming both use these settings, so what the catalogue says of the codec matches
// what is sent later.
platform::encoder::Settings rendition_settings(uint32_t width, uint32_t height,
                                               ColourSpace colour) {
  platform::encoder::Settings settings;
  settings.width = width;
  settings.height = height;
  settings.bitrate = rendition_bitrate(width, height);
  settings.frame_rate = 60;
  settings.keyframe_interval = 120;
  settings.colour = colour;
  return settings;
}

async::Task<std::vector<Rendition>> build_renditions(uint32_t width, uint32_t height,
                                                     ColourSpace colour,
                                                     relay::BroadcastProducer& broadcast,
                                                     media::CatalogProducer& catalog,
                                                     const OpenEncoder& open) {
  std::vector<Rendition> renditions;
  for (const RenditionSize size : rendition_ladder(width, height)) {
    Rendition rendition;
    rendition.width = size.width;
    rendition.height = size.height;
    rendition.settings = rendition_settings(size.width, size.height, colour);
    // Priming and the codec check come before the track is created, so a size whose encoder fails
    // leaves no track or catalogue entry of its own.
    const media::SpsInfo sps = co_await prime(open, rendition.settings);
    const std::string codec = sps.codec();
    // For instance "avc3.640028" passes and "avc1.640028" throws.
    if (!codec.starts_with(kCodecPrefix)) {
      throw Error(fmt::format("{} is not a codec this producer can publish", codec));
    }
    const std::string name = media::next_track_name(broadcast, std::string(kTrackSuffix));
    rendition.track = media::LegacyTrackWriter(broadcast.create_track(name, media::kVideoPriority));
    media::VideoConfig config;
    config.codec = codec;
    // Taken from the encoder's output, not from the size asked for. The bit rate below is the
    // configured one and is not updated when the budget changes.
    config.coded_width = sps.width;
    config.coded_height = sps.height;
    config.bitrate = rendition.settings.bitrate;
    config.framerate = rendition.settings.frame_rate;
    catalog.add_video(name, config);
    renditions.push_back(std::move(rendition));
  }
  co_return renditions;
}

// Returns true only when this call opened the encoder. The arguments are held by reference across
// the awaits, so they must outlive the task.
async::Task<bool> encode_rendition(Rendition& rendition, const SharedPicture& picture,
                                   uint64_t timestamp_us, std::atomic<uint64_t>& encoded_bytes,
                                   const OpenEncoder& open) {
  // Skips the picture but leaves an open encoder alone; `close_rendition` is what drops it.
  if (!rendition.subscribed) {
    co_return false;
  }
  bool opened = false;
  if (!rendition.encoder) {
    rendition.encoder.reset();
    OpenEncoder opener = open;
    rendition.encoder = co_await CodecThread::open(std::move(opener), rendition.settings);
    if (!rendition.encoder) {
      throw Error("encoder not open");
    }
    // A new encoder starts from the configured rate, so a rate set by an earlier budget no longer
    // counts.
    rendition.current_bitrate = std::max(kMinBitrate, rendition.settings.bitrate);
    rendition.encoder->start();
    opened = true;
  }
  std::vector<EncodedFrame> frames = co_await rendition.encoder->encode(picture, timestamp_us);
  publish(rendition, frames, &encoded_bytes);
  co_return opened;
}

// Slots and changes share the index of `renditions`, so the vector must not be altered while this
// waits on an encoder.
async::Task<void> follow_budget(std::vector<Rendition>& renditions, uint64_t budget,
                                uint64_t watched_screens) {
  std::vector<BudgetSlot> slots;
  slots.reserve(renditions.size());
  for (const auto& r : renditions) {
    slots.push_back({r.encoder != nullptr, r.settings.bitrate, r.current_bitrate});
  }
  const auto changes = share_budget(budget, watched_screens, slots);
  for (std::size_t i = 0; i < renditions.size(); ++i) {
    if (changes[i] && renditions[i].encoder) {
      const uint64_t bitrate = *changes[i];
      co_await renditions[i].encoder->set_bitrate(bitrate);
      // Recorded only after the encoder has replied; if the call throws, the old rate stands for
      // the next sharing.
      renditions[i].current_bitrate = *changes[i];
    }
  }
}

// Frames the encoder still holds are dropped, not drained. The track stays usable, and the next
// encoder begins with a keyframe.
void close_rendition(Rendition& rendition) {
  rendition.encoder.reset();
  rendition.track.finish_group();
}

async::Task<void> finish_renditions(std::vector<Rendition>& renditions,
                                    media::CatalogProducer& catalog) {
  for (auto& rendition : renditions) {
    if (rendition.encoder) {
      std::vector<EncodedFrame> frames = co_await rendition.encoder->finish();
      publish(rendition, frames, nullptr);
      rendition.encoder.reset();
    }
    // Reached for renditions without an encoder too, so that every track ends before the catalogue
    // does.
    rendition.track.finish();
  }
  catalog.finish();
}

}  // namespace vellora::stream
