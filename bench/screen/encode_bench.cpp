// Encoding time per picture of 1920x1080 desktop content (scrolling text, and text whose lines
// are rewritten), for each rendition of a 1080p screen: the program's software encoder (libx264
// tuned for screens) and OpenH264 in its screen-content real-time mode behind it, beside libx264
// (veryfast, zerolatency) at the same bitrate, once as the reference and once in the libavcodec
// wrapper that the VA-API encoder runs in (with its NV12 conversion; the hardware itself can't be
// measured without a video device), other settings of libx264 for screen text in that wrapper,
// and the scaling that the smaller rendition needs first. Each encoder's bitrate and the luma PSNR
// of what a viewer is shown for each picture say what the time bought.
#include <benchmark/benchmark.h>
#include <libyuv/compare.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "platform/encoder/h264_encoders.hpp"
#include "platform/encoder/libav_h264.hpp"
#include "platform/yuv/repeat_scaler.hpp"
#include "platform/yuv/yuv.hpp"
#include "screen/x264_encoder.hpp"
#include "stream/rendition_encoders.hpp"
#include "support/h264_decoder.hpp"
#include "support/scrolling_text.hpp"

namespace vellora::bench {
namespace {

// One group of pictures: the renditions' keyframe interval.
constexpr uint32_t kPictures = 120;

enum Scene : int64_t { kScrolling = 0, kRewritten = 1 };

// A page that scrolls six rows a picture, or one whose lines are rewritten in turn, a seventh
// of them a picture, as in a busy terminal (what bench_screen_live draws): there the motion search
// finds nothing and every new line is coded afresh.
std::vector<std::vector<uint8_t>> pictures(uint32_t width, uint32_t height, int64_t scene) {
  // Drawn at 1080p and scaled, as the program makes the smaller rendition.
  constexpr uint32_t kLine = 18;  // rows of one line of text
  constexpr uint32_t kTurn = 7;   // pictures between two rewrites of a line
  testing::ScrollingText text(1920, 1080, scene == kScrolling ? 6 : kLine * 61);
  std::vector<uint8_t> shown = text.picture(0);
  std::vector<std::vector<uint8_t>> out;
  platform::yuv::RepeatScaler scaler(width, height);
  for (uint32_t i = 0; i < kPictures; ++i) {
    if (scene == kScrolling) {
      shown = text.picture(i);
    } else {
      const auto page = text.picture(i + 1);  // another page's lines
      for (uint32_t top = (i % kTurn) * kLine; top < 1080; top += kTurn * kLine) {
        const std::size_t from = static_cast<std::size_t>(top) * 1920;
        const std::size_t rows = std::min<uint32_t>(kLine, 1080 - top);
        std::copy_n(page.begin() + static_cast<std::ptrdiff_t>(from), rows * 1920,
                    shown.begin() + static_cast<std::ptrdiff_t>(from));
      }
    }
    out.push_back(width == 1920 ? shown
                                : *scaler.scale(std::make_shared<const std::vector<uint8_t>>(shown),
                                                1920, 1080));
  }
  return out;
}

template <class Open>
void encode(benchmark::State& state, Open open) {
  const auto width = static_cast<uint32_t>(state.range(0));
  const auto height = static_cast<uint32_t>(state.range(1));
  const auto input = pictures(width, height, state.range(2));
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
  // of the timed part. A picture the encoder skipped leaves the one before on the viewer's screen,
  // which is measured against the input it stands for; each picture shown counts once.
  testing::H264Decoder decoder;
  std::vector<uint8_t> shown;
  double squared_error = 0;
  uint64_t measured = 0;
  uint64_t skipped = 0;
  for (auto _ : state) {
    const auto& p = input[i % kPictures];
    // 30 pictures a second, as a 1080p screen is captured.
    auto frames = encoder->encode({p.data(), width, height, i * 33'333});
    state.PauseTiming();
    bool decoded = false;
    for (const auto& f : frames) {
      bytes += f.data.size();
      if (auto picture = decoder.decode(f.data)) {
        shown = std::move(picture->y);
        decoded = true;
      }
    }
    skipped += decoded ? 0 : 1;
    if (!shown.empty()) {
      // The YUV library's vector sum: a loop over doubles took a third of the program's time.
      squared_error += static_cast<double>(
          libyuv::ComputeSumSquareError(shown.data(), p.data(), static_cast<int>(shown.size())));
      ++measured;
    }
    state.ResumeTiming();
    ++i;
  }
  state.counters["kbit/s"] = benchmark::Counter(static_cast<double>(bytes) * 8 / 1000 / (i / 30.0));
  state.counters["skipped"] = static_cast<double>(skipped);
  if (measured > 0) {
    const double mse = squared_error / (double(measured) * width * height);
    state.counters["psnr_y_db"] = mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99;
  }
}

void BM_EncodeOpenH264(benchmark::State& state) {
  encode(state, platform::encoder::open_openh264);
}
// The program's software encoder as it is opened, told 60 pictures a second while 30 come.
void BM_EncodeSoftware(benchmark::State& state) {
  encode(state, platform::encoder::open_software_h264);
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
    ->Args({1920, 1080, kScrolling})
    ->Args({1280, 720, kScrolling})
    ->Args({1920, 1080, kRewritten})
    ->Args({1280, 720, kRewritten})
    ->Iterations(kGroups* kPictures)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeSoftware)
    ->Args({1920, 1080, kScrolling})
    ->Args({1280, 720, kScrolling})
    ->Args({1920, 1080, kRewritten})
    ->Args({1280, 720, kRewritten})
    ->Iterations(kGroups* kPictures)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeX264Reference)
    ->Args({1920, 1080, kScrolling})
    ->Args({1280, 720, kScrolling})
    ->Iterations(kGroups* kPictures)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeLibavWrapper)
    ->Args({1920, 1080, kScrolling})
    ->Args({1280, 720, kScrolling})
    ->Iterations(kGroups* kPictures)
    ->Unit(benchmark::kMillisecond);

// libx264 set for screen text through the wrapper, each told the rate the pictures really come
// at (a codec opened for 60 a second while 30 arrive spends half its budget): the candidates the
// software encoder was chosen from. "psnr" turns psychovisual tuning and adaptive
// quantisation off; a constant rate factor under the rendition's bitrate as the ceiling spends
// less on easy pictures; a larger buffer (vbv-bufsize in kbit: two seconds of the 1080p
// rendition) and ipratio give keyframes more, as scrolled text copies from them for a whole group.
struct Candidate {
  const char* name;
  std::vector<std::pair<std::string, std::string>> options;
  bool at_720p = true;
};
const std::vector<Candidate>& candidates() {
  static const std::vector<Candidate> table = {
      {"X264Wrapper30", {}},
      {"X264UltrafastPsnrCrf32",
       {{"preset", "ultrafast"}, {"tune", "zerolatency,psnr"}, {"crf", "32"}}},
      {"X264SuperfastPsnrCrf32",
       {{"preset", "superfast"}, {"tune", "zerolatency,psnr"}, {"crf", "32"}}},
      {"X264VeryfastPsnrCrf32", {{"tune", "zerolatency,psnr"}, {"crf", "32"}}},
      {"X264SuperfastPsnrCrf36Buffer2sIpratio2",
       {{"preset", "superfast"},
        {"tune", "zerolatency,psnr"},
        {"crf", "36"},
        {"x264-params", "vbv-bufsize=7776:ipratio=2.0"}}},
      // The software encoder's settings before sub-pixel refinement was left out (BM_EncodeSoftware
      // has them now), at 1080p only: the whole program stays within two minutes.
      {"X264SuperfastPsnrCrf36Ipratio2Subme1",
       {{"preset", "superfast"},
        {"tune", "zerolatency,psnr"},
        {"crf", "36"},
        {"x264-params", "ipratio=2.0"}},
       false},
      // At OpenH264's bitrate, for the look at the same cost in bits.
      {"X264SuperfastPsnrCrf38Buffer2sIpratio2.5",
       {{"preset", "superfast"},
        {"tune", "zerolatency,psnr"},
        {"crf", "38"},
        {"x264-params", "vbv-bufsize=7776:ipratio=2.5"}}},
  };
  return table;
}

void register_candidates() {
  for (const auto& candidate : candidates()) {
    auto* registered = benchmark::RegisterBenchmark(
        (std::string("BM_Encode") + candidate.name).c_str(), [&candidate](benchmark::State& state) {
          encode(state, [&candidate](platform::encoder::Settings settings) {
            auto codec = platform::encoder::libx264_codec();
            bench::override_options(codec, candidate.options);
            settings.frame_rate = 30;
            return platform::encoder::open_libav_h264(settings, codec);
          });
        });
    registered->Args({1920, 1080, kScrolling});
    if (candidate.at_720p) {
      registered->Args({1280, 720, kScrolling});
    }
    // Rewritten text at 1080p only: the whole program stays within two minutes.
    registered->Args({1920, 1080, kRewritten})
        ->Iterations(kGroups * kPictures)
        ->Unit(benchmark::kMillisecond);
  }
}

void BM_Scale1080To720(benchmark::State& state) {
  testing::ScrollingText text(1920, 1080);
  const auto whole = text.picture(0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(platform::yuv::scale_i420({whole.data(), 1920, 1080}, 1280, 720));
  }
}
BENCHMARK(BM_Scale1080To720)->Unit(benchmark::kMillisecond);

// The same as the pipeline scales a changing screen for its second rendition, again and again:
// every row changed (scrolled text) or a seventh of them (lines rewritten in turn). Each result is
// held until the next comes, as the encoder holds it to find an unchanged picture.
void BM_RepeatScale1080To720(benchmark::State& state) {
  const int64_t scene = state.range(0);
  const auto frames = pictures(1920, 1080, scene);
  std::vector<platform::yuv::SharedI420> shared;
  for (const auto& frame : frames) {
    shared.push_back(std::make_shared<const std::vector<uint8_t>>(frame));
  }
  platform::yuv::RepeatScaler scaler(1280, 720);
  std::size_t i = 0;
  platform::yuv::SharedI420 held;
  for (auto _ : state) {
    held = scaler.scale(shared[i++ % shared.size()], 1920, 1080);
    benchmark::DoNotOptimize(held.get());
  }
}
BENCHMARK(BM_RepeatScale1080To720)->Arg(kScrolling)->Arg(kRewritten)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vellora::bench

int main(int argc, char** argv) {
  vellora::bench::register_candidates();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
