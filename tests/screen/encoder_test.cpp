#include "platform/encoder/encoder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "base/error.hpp"
#include "platform/media/h264.hpp"
#include "screen/h264_decoder.hpp"
#include "screen/scrolling_text.hpp"

namespace vellora::platform::encoder {
namespace {

TEST(Encoder, WithoutAVideoDeviceTheSoftwareEncoderTakesOver) {
  if (std::filesystem::exists("/dev/dri")) {
    GTEST_SKIP() << "this machine has a video device";
  }
  Settings settings{640, 360, 432'000};
  try {
    open_vaapi_h264(settings);
    FAIL() << "a hardware encoder opened";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "no VA-API video device");
  }
  EXPECT_EQ(open_h264(settings)->name(), "OpenH264");
}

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

}  // namespace
}  // namespace vellora::platform::encoder
