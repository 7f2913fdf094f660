// The libavcodec wrapper the VA-API encoder runs in, driven here over libavcodec's software H.264
// encoder (no video device on these machines): everything but the device itself. Each case runs
// over the ways an encoder may differ in the wrapper: parameter sets with every IDR or only apart
// from the pictures, a rate that changes in place or by opening the codec again, and pictures
// taken as NV12 (as the hardware's are uploaded) or as I420.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "media/h264.hpp"
#include "platform/encoder/libav_h264.hpp"
#include "platform/encoder/nal_units.hpp"
#include "platform/encoder/sps_colour.hpp"
#include "support/h264_decoder.hpp"
#include "support/scrolling_text.hpp"

namespace vellora::platform::encoder {
namespace {

struct Variant {
  const char* what;
  bool rate_in_place;
  bool parameter_sets_apart;
  bool takes_i420 = true;
};

const Variant kVariants[] = {
    {"parameter sets with each IDR", true, false},
    {"parameter sets given once, apart", true, true},
    {"reopened for a new rate", false, false},
    {"pictures taken as NV12", true, false, false},
};

LibavCodec codec_for(const Variant& v) {
  LibavCodec codec = libx264_codec();
  codec.rate_changes_in_place = v.rate_in_place;
  codec.parameter_sets_apart = v.parameter_sets_apart;
  codec.takes_i420 = v.takes_i420;
  return codec;
}

// The types of the access unit's NAL units, in order of appearance.
std::vector<int> nal_types(const std::vector<uint8_t>& au) {
  std::vector<int> types;
  for (const platform::encoder::annexb::NalUnit& nal : platform::encoder::annexb::nal_units(au))
    types.push_back(nal.type);
  return types;
}

// One picture in, its access unit out, with its timestamp; a keyframe for the first picture,
// after start() and every keyframe interval, each an IDR picture with SPS and PPS in front
// that a viewer starting on it decodes from there on.
TEST(LibavH264, KeyframesOnStartAndEveryIntervalCarryTheirParameterSets) {
  for (const Variant& v : kVariants) {
    SCOPED_TRACE(v.what);
    auto encoder = open_libav_h264({640, 360, 432'000, 60, 30}, codec_for(v));
    EXPECT_EQ(encoder->name(), "libx264");
    encoder->start();
    testing::ScrollingText text(640, 360);
    std::unique_ptr<testing::H264Decoder> viewer;
    std::vector<uint32_t> keyframes;
    for (uint32_t i = 0; i < 90; ++i) {
      if (i == 45) {
        encoder->start();
      }
      const uint64_t ts = 1'000'000 + uint64_t{i} * 16'667;
      auto pixels = text.picture(i);
      const auto frames = encoder->encode({pixels.data(), 640, 360, ts});
      ASSERT_EQ(frames.size(), 1u) << i;
      const EncodedFrame& frame = frames.front();
      EXPECT_EQ(frame.timestamp_us, ts) << i;
      ASSERT_GE(frame.data.size(), 4u);
      EXPECT_EQ(frame.data[0] | frame.data[1], 0) << "Annex B start code " << i;
      const std::vector<int> types = nal_types(frame.data);
      const bool idr = std::find(types.begin(), types.end(), 5) != types.end();
      EXPECT_EQ(frame.keyframe, idr) << i;
      if (frame.keyframe) {
        keyframes.push_back(i);
        const auto at = [&](int type) {
          return std::find(types.begin(), types.end(), type) - types.begin();
        };
        EXPECT_LT(at(7), at(8)) << i;
        EXPECT_LT(at(8), at(5)) << i;
        const auto sps = media::parse_first_sps(frame.data);
        EXPECT_EQ(sps.width, 640u);
        EXPECT_EQ(sps.height, 360u);
        viewer = std::make_unique<testing::H264Decoder>();
      }
      ASSERT_TRUE(viewer) << "a frame before the first keyframe";
      const auto picture = viewer->decode(frame.data);
      ASSERT_TRUE(picture.has_value()) << i;
      EXPECT_EQ(picture->width, 640);
    }
    for (uint32_t expected : {0u, 30u, 45u, 75u}) {
      EXPECT_NE(std::find(keyframes.begin(), keyframes.end(), expected), keyframes.end())
          << expected;
    }
    for (std::size_t k = 1; k < keyframes.size(); ++k) {
      EXPECT_LE(keyframes[k] - keyframes[k - 1], 30u);
    }
  }
}

// The stream describes the settings' colours: BT.709 or BT.601 (SMPTE 170M), limited range.
TEST(LibavH264, TheStreamCarriesTheColourDescription) {
  struct Case {
    ColourSpace colour;
    uint32_t code;  // primaries, transfer and matrix alike
  };
  for (const Case c : {Case{ColourSpace::bt709, 1}, Case{ColourSpace::bt601, 6}}) {
    for (const Variant& v : kVariants) {
      SCOPED_TRACE(v.what);
      Settings settings{320, 240, 300'000};
      settings.colour = c.colour;
      auto encoder = open_libav_h264(settings, codec_for(v));
      std::vector<uint8_t> grey(320 * 240 * 3 / 2, 128);
      const auto frames = encoder->encode({grey.data(), 320, 240, 0});
      ASSERT_EQ(frames.size(), 1u);
      const auto colour = testing::sps_colour(frames.front().data);
      ASSERT_TRUE(colour.has_value());
      EXPECT_FALSE(colour->full_range);
      EXPECT_EQ(colour->primaries, c.code);
      EXPECT_EQ(colour->transfer, c.code);
      EXPECT_EQ(colour->matrix, c.code);
    }
  }
}

struct Span {
  uint64_t bytes = 0;
  uint32_t pictures = 0;
  double bits_per_second(uint32_t fps) const {
    return static_cast<double>(bytes) * 8 * fps / pictures;
  }
};

// Scrolling text that costs more than either rate: what goes out follows the first rate, then
// the new one, which the codec is given before the next picture.
TEST(LibavH264, ANewBitrateTakesEffectOnTheNextPicture) {
  constexpr uint32_t kFps = 30;
  for (const Variant& v : kVariants) {
    SCOPED_TRACE(v.what);
    auto encoder = open_libav_h264({640, 360, 150'000, kFps}, codec_for(v));
    encoder->start();
    testing::ScrollingText text(640, 360, 6);
    testing::H264Decoder viewer;
    Span before;
    Span after;
    for (uint32_t i = 0; i < 20 * kFps; ++i) {
      const bool changed = i >= 10 * kFps;
      if (i == 10 * kFps) {
        encoder->set_bitrate(500'000);
      }
      auto pixels = text.picture(i);
      const auto frames =
          encoder->encode({pixels.data(), 640, 360, uint64_t{i} * 1'000'000 / kFps});
      ASSERT_EQ(frames.size(), 1u);
      if (i == 10 * kFps && !v.rate_in_place) {
        EXPECT_TRUE(frames.front().keyframe) << "a reopened codec starts on a keyframe";
      }
      ASSERT_TRUE(viewer.decode(frames.front().data).has_value()) << i;
      Span& span = changed ? after : before;
      span.bytes += frames.front().data.size();
      ++span.pictures;
    }
    std::printf("%s: %.0f bit/s, then %.0f bit/s\n", v.what, before.bits_per_second(kFps),
                after.bits_per_second(kFps));
    EXPECT_NEAR(before.bits_per_second(kFps), 150'000, 30'000);
    // libx264's average rate control carries its past over a change in place: it reaches the
    // new rate over seconds (about 80% of it over these ten).
    EXPECT_GT(after.bits_per_second(kFps), 0.75 * 500'000);
    EXPECT_LT(after.bits_per_second(kFps), 1.2 * 500'000);
  }
}

// Pictures at a third of the settings' rate: a codec that takes its rate control only when it
// opens is opened again at the rate they come at (on a keyframe), and spends the rate it was
// given rather than a third of it.
TEST(LibavH264, ACodecOpenedAgainFollowsTheRatePicturesComeAt) {
  constexpr uint32_t kFps = 20;
  LibavCodec reopened = libx264_codec();
  reopened.rate_changes_in_place = false;
  struct Case {
    const char* what;
    LibavCodec codec;
  };
  // The screen encoder's constant quality spends what the text needs up to the bitrate: the
  // scrolling text here needs more, so it runs at its ceiling, which a codec counting on 60
  // pictures a second would put at a third.
  const std::vector<Case> cases = {
      {"a codec whose bitrate changes by reopening", reopened},
      {"the screen encoder, whose bitrate changes in place", screen_libx264_codec()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto encoder = open_libav_h264({640, 360, 200'000, 60}, c.codec);
    encoder->start();
    testing::ScrollingText text(640, 360, 6);
    Span later;
    std::vector<uint32_t> keyframes;
    for (uint32_t i = 0; i < 15 * kFps; ++i) {
      auto pixels = text.picture(i);
      const auto frames =
          encoder->encode({pixels.data(), 640, 360, uint64_t{i} * 1'000'000 / kFps});
      ASSERT_EQ(frames.size(), 1u);
      if (frames.front().keyframe) {
        keyframes.push_back(i);
      }
      if (i >= 5 * kFps) {
        later.bytes += frames.front().data.size();
        ++later.pictures;
      }
    }
    std::printf("%s, at %u pictures a second: %.0f bit/s, keyframes at", c.what, kFps,
                later.bits_per_second(kFps));
    for (uint32_t k : keyframes) {
      std::printf(" %u", k);
    }
    std::printf("\n");
    EXPECT_NEAR(later.bits_per_second(kFps), 200'000, 40'000);
    // The first picture, the reopening once the rate is known, then every 120 pictures.
    ASSERT_GE(keyframes.size(), 2u);
    EXPECT_EQ(keyframes[0], 0u);
    EXPECT_GT(keyframes[1], 20u);
    EXPECT_LT(keyframes[1], 40u);
  }
}

// Pictures faster than the 30 a second the screen encoder was opened for: it keeps to its
// bitrate, with no keyframe but the interval's (a codec opened again at 45 a second would start on
// one, and 1080p at that rate would take a level above the one the catalog names).
TEST(LibavH264, TheScreenEncoderKeepsToItsBitrateWhenPicturesComeFasterThanItCountsOn) {
  for (const uint32_t fps : {36u, 45u}) {
    SCOPED_TRACE(fps);
    auto encoder = open_libav_h264({640, 360, 200'000, 60}, screen_libx264_codec());
    encoder->start();
    testing::ScrollingText text(640, 360, 6);
    Span later;
    for (uint32_t i = 0; i < 15 * fps; ++i) {
      auto pixels = text.picture(i);
      const auto frames = encoder->encode({pixels.data(), 640, 360, uint64_t{i} * 1'000'000 / fps});
      ASSERT_EQ(frames.size(), 1u);
      EXPECT_EQ(frames.front().keyframe, i % 120 == 0) << i;
      if (i >= 5 * fps) {
        later.bytes += frames.front().data.size();
        ++later.pictures;
      }
    }
    std::printf("at %u pictures a second: %.0f bit/s\n", fps, later.bits_per_second(fps));
    EXPECT_GT(later.bits_per_second(fps), 0.8 * 200'000);
    EXPECT_LT(later.bits_per_second(fps), 1.08 * 200'000);
  }
}

// Nothing is held back in this low-latency setting; a drained encoder takes pictures again,
// starting on a keyframe a new viewer decodes (the camera primes its encoder this way).
// A picture with an owner is lent to libavcodec, which lets go of it; the stream is the one its
// copy, or its NV12 copy, gives. One size has chroma rows of an odd length.
TEST(LibavH264, LentPicturesEncodeAsCopiedOnesAndAreLetGo) {
  for (const auto& [width, height] : {std::pair{640u, 360u}, std::pair{966u, 544u}}) {
    SCOPED_TRACE(width);
    std::vector<std::vector<uint8_t>> streams;
    std::vector<std::weak_ptr<const std::vector<uint8_t>>> lent;
    for (const bool owned : {true, false}) {
      for (const bool i420 : {true, false}) {
        if (owned && !i420) {
          continue;
        }
        LibavCodec codec = screen_libx264_codec();
        codec.takes_i420 = i420;
        auto encoder = open_libav_h264({width, height, 800'000, 30, 30}, codec);
        testing::ScrollingText text(width, height);
        std::vector<uint8_t> stream;
        for (uint32_t i = 0; i < 12; ++i) {
          auto pixels = std::make_shared<const std::vector<uint8_t>>(text.picture(i));
          Picture picture{pixels->data(), width, height, 1'000'000 + uint64_t{i} * 33'333};
          if (owned) {
            picture.owner = pixels;
            lent.push_back(pixels);
          }
          for (const EncodedFrame& frame : encoder->encode(picture)) {
            stream.insert(stream.end(), frame.data.begin(), frame.data.end());
          }
        }
        streams.push_back(std::move(stream));
      }
    }
    ASSERT_EQ(streams.size(), 3u);
    EXPECT_FALSE(streams[0].empty());
    EXPECT_TRUE(streams[0] == streams[1]);
    EXPECT_TRUE(streams[0] == streams[2]);
    EXPECT_TRUE(std::all_of(lent.begin(), lent.end(), [](const auto& p) { return p.expired(); }));
  }
}

TEST(LibavH264, DrainGivesWhatIsHeldAndTheNextPictureStartsAgain) {
  for (const Variant& v : kVariants) {
    SCOPED_TRACE(v.what);
    auto encoder = open_libav_h264({320, 240, 300'000, 30}, codec_for(v));
    testing::ScrollingText text(320, 240);
    for (uint32_t i = 0; i < 5; ++i) {
      auto pixels = text.picture(i);
      EXPECT_EQ(encoder->encode({pixels.data(), 320, 240, 1000u + i}).size(), 1u);
    }
    EXPECT_TRUE(encoder->drain().empty());
    EXPECT_TRUE(encoder->drain().empty());
    auto pixels = text.picture(5);
    const auto frames = encoder->encode({pixels.data(), 320, 240, 2000});
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames.front().keyframe);
    EXPECT_EQ(frames.front().timestamp_us, 2000u);
    testing::H264Decoder viewer;
    EXPECT_TRUE(viewer.decode(frames.front().data).has_value());
  }
}

// What the wrapper refuses, each with an error naming the encoder and the reason.
TEST(LibavH264, RefusalsAreClearErrors) {
  struct Case {
    const char* what;
    std::function<void()> act;
    std::string error;
  };
  LibavCodec missing = libx264_codec();
  missing.encoder = "h264_nothing";
  LibavCodec bad_option = libx264_codec();
  bad_option.options.push_back({"no-such-option", "1"});
  std::vector<uint8_t> small(64 * 64 * 3 / 2, 128);
  const std::vector<Case> cases = {
      {"a codec libavcodec lacks",
       [&] {
         open_libav_h264({640, 360, 300'000}, missing);
       },
       "this libavcodec has no h264_nothing encoder"},
      {"an odd size",
       [] {
         open_libav_h264({641, 360, 300'000}, libx264_codec());
       },
       "libx264 can't encode 641x360"},
      {"an unknown option",
       [&] {
         open_libav_h264({640, 360, 300'000}, bad_option);
       },
       "libx264 refused the option no-such-option=1"},
      {"a picture of another size",
       [&] {
         open_libav_h264({640, 360, 300'000}, libx264_codec())->encode({small.data(), 64, 64, 0});
       },
       "libx264 was given a 64x64 picture for a 640x360 stream"},
      {"no rate",
       [] {
         open_libav_h264({640, 360, 300'000}, libx264_codec())->set_bitrate(0);
       },
       "libx264 refused 0 bit/s"},
  };
  for (const Case& c : cases) {
    try {
      c.act();
      ADD_FAILURE() << c.what << ": no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.links().front(), c.error) << c.what;
    }
  }
}

}  // namespace
}  // namespace vellora::platform::encoder
