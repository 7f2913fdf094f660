// Encoding time per picture of 1920x1080 desktop content (scrolling text), for each rendition of
// a 1080p screen: the program's software encoder (OpenH264 in its screen-content real-time mode)
// beside libx264 (veryfast, zerolatency) at the same bitrate, once as the reference and once in
// the libavcodec wrapper that the VA-API encoder runs in (with its NV12 conversion; the hardware
// itself can't be measured without a video device), and the scaling that the smaller rendition
// needs first. Each encoder's bitrate and the luma PSNR of its decoded pictures say what the time
// bought.
#include <benchmark/benchmark.h>

#include <cmath>

#include "platform/encoder/h264_encoders.hpp"
#include "platform/encoder/libav_h264.hpp"
#include "platform/yuv/yuv.hpp"
#include "screen/h264_decoder.hpp"
#include "screen/scrolling_text.hpp"
#include "screen/x264_encoder.hpp"
#include "stream/rendition_encoders.hpp"

namespace vellora::bench {
namespace {

// One group of pictures: the renditions' keyframe interval.
constexpr uint32_t kPictures = 120;

std::vector<std::vector<uint8_t>> pictures(uint32_t width, uint32_t height) {
  // Drawn at 1080p and scaled, as the program makes the smaller rendition.
  testing::ScrollingText text(1920, 1080, 6);
  std::vector<std::vector<uint8_t>> out;
  for (uint32_t i = 0; i < kPictures; ++i) {
    auto whole = text.picture(i);
    out.push_back(width == 1920
                      ? whole
                      : platform::yuv::scale_i420({whole.data(), 1920, 1080}, width, height));
  }
  return out;
}

template <class Open>
void encode(benchmark::State& state, Open open) {
  const auto width = static_cast<uint32_t>(state.range(0));
  const auto height = static_cast<uint32_t>(state.range(1));
  const auto input = pictures(width, height);
  auto settings = stream::rendition_settings(width, height, ColourSpace::bt709);
  if (kPictures % settings.keyframe_interval != 0) {
    state.SkipWithError("the pictures are not whole groups");
    return;
  }
  auto encoder = open(settings);
  encoder->start();
  uint64_t i = 0;
  uint64_t bytes = 0;
  // What a viewer sees, beside the bitrate: the decoded pictures' luma against the input's, out
  // of the timed part.
  testing::H264Decoder decoder;
  double squared_error = 0;
  uint64_t decoded = 0;
  for (auto _ : state) {
    const auto& p = input[i % kPictures];
    // 30 pictures a second, as a 1080p screen is captured.
    auto frames = encoder->encode({p.data(), width, height, i * 33'333});
    state.PauseTiming();
    for (const auto& f : frames) {
      bytes += f.data.size();
      if (const auto picture = decoder.decode(f.data)) {
        for (size_t k = 0; k < picture->y.size(); ++k) {
          const double d = double(picture->y[k]) - double(p[k]);
          squared_error += d * d;
        }
        ++decoded;
      }
    }
    state.ResumeTiming();
    ++i;
  }
  state.counters["kbit/s"] = benchmark::Counter(static_cast<double>(bytes) * 8 / 1000 / (i / 30.0));
  if (decoded > 0) {
    const double mse = squared_error / (double(decoded) * width * height);
    state.counters["psnr_y_db"] = mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99;
  }
}

void BM_EncodeOpenH264(benchmark::State& state) {
  encode(state, platform::encoder::open_openh264);
}
void BM_EncodeX264Reference(benchmark::State& state) {
  encode(state, open_x264);
}
void BM_EncodeLibavWrapper(benchmark::State& state) {
  encode(state, [](const platform::encoder::Settings& settings) {
    return platform::encoder::open_libav_h264(settings, platform::encoder::libx264_codec());
  });
}
// Whole groups of pictures, each opened by its keyframe: a count left to the library would end
// part way through a group and weigh its one keyframe differently from run to run.
constexpr int kGroups = 2;
BENCHMARK(BM_EncodeOpenH264)
    ->Args({1920, 1080})
    ->Args({1280, 720})
    ->Iterations(kGroups* kPictures)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeX264Reference)
    ->Args({1920, 1080})
    ->Args({1280, 720})
    ->Iterations(kGroups* kPictures)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeLibavWrapper)
    ->Args({1920, 1080})
    ->Args({1280, 720})
    ->Iterations(kGroups* kPictures)
    ->Unit(benchmark::kMillisecond);

void BM_Scale1080To720(benchmark::State& state) {
  testing::ScrollingText text(1920, 1080);
  const auto whole = text.picture(0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(platform::yuv::scale_i420({whole.data(), 1920, 1080}, 1280, 720));
  }
}
BENCHMARK(BM_Scale1080To720)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vellora::bench

BENCHMARK_MAIN();
