#pragma once
// The renditions of one screen as its capture loop drives them: each with its track, its catalog
// entry and, while somebody subscribes to it, an encoder on a codec thread of its own.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/task.hpp"
#include "capture/frame.hpp"
#include "media/producer.hpp"
#include "platform/encoder/encoder.hpp"
#include "platform/yuv/repeat_scaler.hpp"
#include "relay/model.hpp"
#include "stream/codec_thread.hpp"

namespace vellora::stream {

struct Rendition {
  uint32_t width = 0;
  uint32_t height = 0;
  platform::encoder::Settings settings;
  // Open while the rendition has subscribers and a picture has needed it.
  std::unique_ptr<CodecThread> encoder;
  media::LegacyTrackWriter track;
  // The track has at least one subscriber, as last seen by the capture loop.
  bool subscribed = false;
  // The bitrate the open encoder runs at, bits per second.
  uint64_t current_bitrate = 0;
  // Encoded frames written to the track so far.
  uint64_t frames_out = 0;
  // Scales the screen's pictures to this rendition's size while it has subscribers.
  std::optional<platform::yuv::RepeatScaler> scaler;
};

// The encoder settings of a screen rendition: its size, max(300,000, w x h x 15 / 8) bit/s, 60
// frames a second, a keyframe every 120 pictures and the screen's colour space.
platform::encoder::Settings rendition_settings(uint32_t width, uint32_t height, ColourSpace colour);

// Builds the ladder of a screen: every rendition's encoder is opened once and primed with a grey
// picture to learn its codec string and coded size, its track is created in the broadcast
// ("0.avc3", "1.avc3", ...) and added to the catalog. Fails with the encoder's or the
// packaging's error, "{encoder} emitted no usable parameter sets: {cause}" or "{codec} is not a
// codec this producer can publish".
async::Task<std::vector<Rendition>> build_renditions(uint32_t width, uint32_t height,
                                                     ColourSpace colour,
                                                     relay::BroadcastProducer& broadcast,
                                                     media::CatalogProducer& catalog,
                                                     const OpenEncoder& open);

// Encodes one picture for a subscribed rendition (nothing for one without subscribers), opening
// its encoder first when it has none; counts the bytes and publishes the frames, a keyframe
// opening a new group. Answers whether an encoder was opened.
async::Task<bool> encode_rendition(Rendition& rendition, const SharedPicture& picture,
                                   uint64_t timestamp_us, std::atomic<uint64_t>& encoded_bytes,
                                   const OpenEncoder& open);

// Moves the open encoders' bitrates to their share of the screen budget.
async::Task<void> follow_budget(std::vector<Rendition>& renditions, uint64_t budget,
                                uint64_t watched_screens);

// After the last subscriber of a rendition left: its encoder is closed and its open group
// finished, so that the next viewer starts on a new group.
void close_rendition(Rendition& rendition);

// Drains and closes every open encoder, publishing what they still held, finishes every track and
// then the catalog. The first error stops the finishing.
async::Task<void> finish_renditions(std::vector<Rendition>& renditions,
                                    media::CatalogProducer& catalog);

}  // namespace vellora::stream
