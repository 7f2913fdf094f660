#include "platform/encoder/h264_encoders.hpp"

#include <gtest/gtest.h>

#include "base/error.hpp"
#include "media/h264.hpp"
#include "support/h264_decoder.hpp"
#include "support/scrolling_text.hpp"

namespace vellora::platform::encoder {
namespace {

// Every keyframe opens with SPS and PPS before its IDR slice, and a decoder that starts on any
// keyframe shows pictures of the stream's size.
TEST(Encoder, KeyframesCarryTheirParameterSets) {
  Settings settings{640, 360, 432'000, 60, 30};
  auto encoder = open_openh264(settings);
  encoder->start();
  testing::ScrollingText text(640, 360);
  int keyframes = 0;
  bool keyframe_asked = true;
  std::unique_ptr<testing::H264Decoder> decoder;
  for (uint32_t i = 0; i < 90; ++i) {
    if (i == 45) {
      encoder->start();  // as when a rendition's encoder is opened again
      keyframe_asked = true;
    }
    auto pixels = text.picture(i);
    for (auto& frame : encoder->encode({pixels.data(), 640, 360, 1'000'000ull + i * 33'333})) {
      if (keyframe_asked) {
        EXPECT_TRUE(frame.keyframe) << i;
        keyframe_asked = false;
      }
      if (frame.keyframe) {
        ++keyframes;
        auto sps = media::parse_first_sps(frame.data);
        EXPECT_EQ(sps.width, 640u);
        EXPECT_EQ(sps.height, 360u);
        EXPECT_TRUE(media::has_idr(frame.data));
        decoder = std::make_unique<testing::H264Decoder>();  // a viewer joining here
      }
      ASSERT_TRUE(decoder) << "a frame before the first keyframe";
      auto picture = decoder->decode(frame.data);
      ASSERT_TRUE(picture.has_value());
      EXPECT_EQ(picture->width, 640);
      EXPECT_EQ(picture->height, 360);
    }
  }
  EXPECT_GE(keyframes, 2);
}

struct RateCase {
  uint32_t width;
  uint32_t height;
  uint64_t bitrate;
  uint32_t fps;
};

// A minute of scrolling text that costs more than the target (without skipping, OpenH264 sends
// 150% to 185% of it here): what the viewers receive averages the asked rate within 15%, at the
// capture's rate rather than the 60 the settings name, and every picture decodes.
TEST(Encoder, RateControlHoldsTheTargetOnScrollingText) {
  for (const RateCase c : {RateCase{1280, 720, 600'000, 30}, RateCase{640, 360, 432'000, 60}}) {
    Settings settings{c.width, c.height, c.bitrate};
    auto encoder = open_openh264(settings);
    encoder->start();
    testing::ScrollingText text(c.width, c.height, 6);
    testing::H264Decoder decoder;
    uint64_t bytes = 0;
    uint32_t decoded = 0;
    const uint32_t pictures = 60 * c.fps;
    for (uint32_t i = 0; i < pictures; ++i) {
      auto pixels = text.picture(i);
      const uint64_t ts = uint64_t{i} * 1'000'000 / c.fps;
      for (auto& frame : encoder->encode({pixels.data(), c.width, c.height, ts})) {
        bytes += frame.data.size();
        auto picture = decoder.decode(frame.data);
        ASSERT_TRUE(picture.has_value());
        ASSERT_EQ(picture->width, static_cast<int>(c.width));
        ++decoded;
      }
    }
    const double rate = static_cast<double>(bytes) * 8 / 60.0;
    std::printf("%ux%u@%u target %llu: %.0f bit/s, %u of %u pictures\n", c.width, c.height, c.fps,
                static_cast<unsigned long long>(c.bitrate), rate, decoded, pictures);
    EXPECT_NEAR(rate, static_cast<double>(c.bitrate), 0.15 * static_cast<double>(c.bitrate))
        << c.width << "x" << c.height << " at " << c.bitrate;
    EXPECT_GT(decoded, 60u);  // at least a picture a second
  }
}

// Stands for the codec: records what it was given and answers a frame of the size asked for the
// step (none: dropped to hold the rate).
class ScriptedEncoder final : public Encoder {
 public:
  const std::string& name() const override { return name_; }
  void start() override { keyframe_ = true; }
  std::vector<EncodedFrame> encode(const Picture& picture) override {
    ++coded;
    last.assign(picture.i420, picture.i420 + picture.width * picture.height * 3 / 2);
    std::vector<EncodedFrame> out;
    if (answer > 0) {
      out.push_back({std::vector<uint8_t>(answer, 1), picture.timestamp_us, keyframe_});
    }
    keyframe_ = false;
    return out;
  }
  void set_bitrate(uint64_t) override {}
  std::vector<EncodedFrame> drain() override { return {}; }

  int coded = 0;
  std::size_t answer = 0;
  std::vector<uint8_t> last;

 private:
  std::string name_ = "scripted";
  bool keyframe_ = true;
};

enum class Before { nothing, keyframe, bitrate };

struct RepeatStep {
  // Bytes flipped from the picture before (offsets into a 256x128 picture of 12 blocks of 4 KiB):
  // a change in one block, at both ends, or undoing an earlier one.
  std::vector<std::size_t> flip;
  Before before;
  std::size_t answer;  // the codec's frame size when it is asked
  bool coded;
};

// How the pictures come: bytes good for the call only (kept as a copy), or with an owner, each
// picture in a buffer of its own or a repeat in the very buffer before.
enum class Held { for_the_call, owned_each, owned_repeats_shared };

class SkipUnchanged : public ::testing::TestWithParam<Held> {};

// A repeat is coded until one codes to an empty delta; later repeats are let go, and any change
// (found wherever it lies), a keyframe request, a new bitrate or a repeat of a picture the codec
// dropped is coded again.
TEST_P(SkipUnchanged, RepeatsAreLetGoOnceTheCodecHasNothingLeftToRefine) {
  const std::vector<RepeatStep> steps = {
      {{}, Before::nothing, 5000, true},          // first picture
      {{}, Before::nothing, 900, true},           // a repeat that still refines
      {{}, Before::nothing, 15, true},            // a repeat coded to an empty delta
      {{}, Before::nothing, 15, false},           // settled: let go
      {{30'000}, Before::nothing, 800, true},     // a change in a middle block
      {{}, Before::nothing, 15, true},            //
      {{}, Before::nothing, 15, false},           //
      {{100, 49'000}, Before::nothing, 0, true},  // a change at both ends, dropped by the codec
      {{}, Before::nothing, 15, true},            // the dropped picture's repeat is coded
      {{}, Before::nothing, 15, false},           //
      {{30'000}, Before::nothing, 15, true},      // undoing the middle change is a change
      {{}, Before::nothing, 15, true},            //
      {{}, Before::keyframe, 4000, true},         // a keyframe request codes a repeat
      {{}, Before::nothing, 15, true},            //
      {{}, Before::nothing, 15, false},           //
      {{}, Before::bitrate, 15, true},            // so does a new bitrate
      {{}, Before::nothing, 15, false},           //
  };
  auto scripted = std::make_unique<ScriptedEncoder>();
  ScriptedEncoder& codec = *scripted;
  auto encoder = skip_unchanged(std::move(scripted));
  EXPECT_EQ(encoder->name(), "scripted");
  std::vector<uint8_t> picture(256 * 128 * 3 / 2, 128);
  std::shared_ptr<const std::vector<uint8_t>> owned;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const RepeatStep& step = steps[i];
    for (std::size_t at : step.flip) {
      picture[at] ^= 0x5a;
    }
    // An owned buffer is never written: a change comes in a new one.
    if (GetParam() != Held::owned_repeats_shared || !owned || !step.flip.empty()) {
      owned = std::make_shared<const std::vector<uint8_t>>(picture);
    }
    if (step.before == Before::keyframe) {
      encoder->start();
    } else if (step.before == Before::bitrate) {
      encoder->set_bitrate(500'000);
    }
    codec.answer = step.answer;
    const int before = codec.coded;
    const auto frames = GetParam() == Held::for_the_call
                            ? encoder->encode({picture.data(), 256, 128, 1000 * (i + 1)})
                            : encoder->encode({owned->data(), 256, 128, 1000 * (i + 1), owned});
    EXPECT_EQ(codec.coded - before, step.coded ? 1 : 0) << "step " << i;
    EXPECT_EQ(frames.size(), step.coded && step.answer > 0 ? 1u : 0u) << "step " << i;
    if (step.coded) {
      EXPECT_EQ(codec.last, picture) << "step " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Pictures, SkipUnchanged,
                         ::testing::Values(Held::for_the_call, Held::owned_each,
                                           Held::owned_repeats_shared));

// With OpenH264 a still screen costs the repeats up to the first one coded, and then nothing.
TEST(SkipUnchangedOpenH264, SettlesOnAStillPicture) {
  auto encoder = skip_unchanged(open_openh264({640, 360, 432'000, 30}));
  encoder->start();
  testing::ScrollingText text(640, 360);
  testing::H264Decoder decoder;
  uint64_t ts = 1'000'000;
  auto encode = [&](const std::vector<uint8_t>& pixels) {
    ts += 33'333;
    auto frames = encoder->encode({pixels.data(), 640, 360, ts});
    for (const auto& frame : frames) {
      EXPECT_TRUE(decoder.decode(frame.data).has_value());
    }
    return frames;
  };
  for (uint32_t i = 0; i < 3; ++i) {
    encode(text.picture(i));
  }
  const auto still = text.picture(2);
  int coded = 0;
  bool settled = false;
  // At this low rate the encoder drops the repeats for a while after the scrolled pictures: a
  // dropped repeat is no reason to let the next go.
  while (!settled && coded < 60) {
    const auto frames = encode(still);
    ++coded;
    settled = frames.size() == 1 && frames.front().data.size() <= 64;
  }
  EXPECT_TRUE(settled) << "after " << coded << " repeats";
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(encode(still).empty()) << i;
  }
}

}  // namespace
}  // namespace vellora::platform::encoder
