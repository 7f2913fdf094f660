/*
 * Checks the converter that hands BGRA pictures to a video processor and repacks the NV12 answer
 * into planar frames. A fake processor records what it was given and answers a computed pattern
 * with padded rows, so every byte of the result can be predicted. A second test puts failing
 * factories into the converter set-up and looks for the reasons in the log, then tries the real
 * device, which may or may not open.
 */
#include "gpu/video_processor_converter.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "gpu/gpu_converters.hpp"
#include "platform/vaproc/va.hpp"

namespace vellora::gpu {
namespace {

using platform::vaproc::Nv12;
using ::testing::HasSubstr;

// Answers a fixed NV12 picture with padded rows, as drivers map them.
class FakeProcessor final : public platform::vaproc::VideoProcessor {
 public:
  // The pattern makes a misplaced byte visible. For 6 by 4, luma counts from 16 to 39 without a
  // gap; chroma row 0 holds the pairs 100 200, 101 201, 102 202 and row 1 starts at 110 210.
  FakeProcessor(uint32_t width, uint32_t height) : width_(width), height_(height) {
    y_.resize(size_t{kPitch} * height);
    // The chroma padding is 0xee, a value the 6 by 4 pattern does not contain, so padding copied
    // into a plane would show.
    uv_.resize(size_t{kPitch} * height / 2, 0xee);
    for (uint32_t row = 0; row < height; ++row) {
      for (uint32_t x = 0; x < width; ++x) {
        y_[size_t{row} * kPitch + x] = static_cast<uint8_t>(16 + row * width + x);
      }
    }
    for (uint32_t row = 0; row < height / 2; ++row) {
      for (uint32_t j = 0; j < width / 2; ++j) {
        uv_[size_t{row} * kPitch + 2 * j] = static_cast<uint8_t>(100 + row * 10 + j);
        uv_[size_t{row} * kPitch + 2 * j + 1] = static_cast<uint8_t>(200 + row * 10 + j);
      }
    }
  }

  // Calls read before returning, with pointers into this object's own buffers. The picture itself
  // is not converted; its stride and first byte are noted for the test.
  void process(const uint8_t* bgra, uint32_t stride,
               const std::function<void(const Nv12&)>& read) override {
    seen_stride = stride;
    seen_first = bgra[0];
    read(Nv12{y_.data(), kPitch, uv_.data(), kPitch});
  }

  // Wider than the test's frame, so a copy that ignored the pitch would run into padding. The
  // constructor needs a width of at most this.
  static constexpr uint32_t kPitch = 64;
  uint32_t seen_stride = 0;
  uint8_t seen_first = 0;

 private:
  uint32_t width_;
  uint32_t height_;
  std::vector<uint8_t> y_;
  std::vector<uint8_t> uv_;
};

TEST(VideoProcessorConverter, SplitsTheInterleavedChromaAndDropsThePadding) {
  platform::vaproc::Settings asked;
  // Does not own the fake: the factory's caller gets it. The checks below read through this
  // pointer, so the converter has to be alive still.
  FakeProcessor* fake = nullptr;
  auto converter = make_video_processor_converter(
      [&](const platform::vaproc::Settings& s) {
        asked = s;
        auto made = std::make_unique<FakeProcessor>(s.width, s.height);
        fake = made.get();
        return made;
      },
      6, 4);
  EXPECT_EQ(converter->name(), "video processor");
  EXPECT_EQ(asked.width, 6u);
  EXPECT_EQ(asked.height, 4u);
  EXPECT_EQ(asked.matrix, ColourSpace::bt601);

  std::vector<uint32_t> picture(7 * 5, 0xff102030u);  // one column and row more than the frame
  const auto frame = convert_frame(
      *converter, BgraView{reinterpret_cast<const uint8_t*>(picture.data()), 28, 7, 5});
  EXPECT_EQ(fake->seen_stride, 28u);
  // The lowest byte of 0xff102030 comes first in memory, so the processor saw blue, 0x30.
  EXPECT_EQ(fake->seen_first, 0x30);
  // 24 luma bytes for 6 by 4, then two chroma planes of 3 by 2 with 6 bytes each.
  ASSERT_EQ(frame.pixels.size(), 36u);
  EXPECT_EQ(frame.colour_space, ColourSpace::bt601);
  const std::vector<uint8_t> y(frame.pixels.begin(), frame.pixels.begin() + 24);
  const std::vector<uint8_t> u(frame.pixels.begin() + 24, frame.pixels.begin() + 30);
  const std::vector<uint8_t> v(frame.pixels.begin() + 30, frame.pixels.end());
  for (uint8_t i = 0; i < 24; ++i) {
    EXPECT_EQ(y[i], 16 + i);
  }
  EXPECT_EQ(u, (std::vector<uint8_t>{100, 101, 102, 110, 111, 112}));
  EXPECT_EQ(v, (std::vector<uint8_t>{200, 201, 202, 210, 211, 212}));

  // Four columns are fewer than the six the frame needs.
  std::vector<uint32_t> small(4 * 4, 0);
  EXPECT_THROW(
      convert_frame(*converter, BgraView{reinterpret_cast<const uint8_t*>(small.data()), 16, 4, 4}),
      Error);
}

// Without a video device (as on these machines) the set-up fails with its reason, and the capture
// opens with the other converters.
TEST(VideoProcessorConverter, AFailedSetUpIsLoggedAndLeftOut) {
  // The last argument overwrites a level already set in the environment, so what is logged does
  // not depend on the shell that runs the test.
  setenv("SPDLOG_LEVEL", "info", 1);
  log::install_once();
  GpuConverters gpu = gpu_converters(
      {[] { return std::string("a test GPU"); }, nullptr,
       [](const platform::vaproc::Settings&) -> std::unique_ptr<platform::vaproc::VideoProcessor> {
         throw Error("the video processor doesn't convert BGRA to NV12");
       }});
  ::testing::internal::CaptureStdout();
  const ConverterSet set = build_converters(1366, 768, 1366, 768, gpu.adapter(), gpu.optional);
  const std::string out = ::testing::internal::GetCapturedStdout();
  // Both optional converters failed, so a single candidate is left and there is nothing to
  // calibrate between.
  ASSERT_EQ(set.candidates.size(), 1u);
  EXPECT_FALSE(set.calibrating);
  EXPECT_THAT(out, HasSubstr("no shader colour conversion adapter=a test GPU error=no GPU device"));
  EXPECT_THAT(out, HasSubstr("no video-processor colour conversion adapter=a test GPU "
                             "error=the video processor doesn't convert BGRA to NV12"));

  // The real device: where it does not open, the reason comes first.
  try {
    // Opening the device without an error passes too. Where it throws, the first link of the error
    // must be one of the known reasons or start with "va".
    make_video_processor_converter(platform::vaproc::open_va_video_processor, 64, 48);
  } catch (const Error& e) {
    const std::string first = e.links().front();
    EXPECT_TRUE(first == "no video device" || first == "no video context" ||
                first == "the video processor doesn't convert BGRA to NV12" ||
                first.starts_with("va"))
        << e.text();
  }
}

}  // namespace
}  // namespace vellora::gpu
