// BGRA to I420 side by side: our converter in both matrices, the YUV library's BT.601
// conversion, and a plain copy of the same frame (the memory-bandwidth bound). Goal: our BT.709
// within 1.5x of the library and under 2x the copy. Also the processor converter's frame for a
// picture whose changed rows the capture reports (a seventh of them, as when ten of seventy lines
// of text are rewritten), whole and over the frame before, and one grab and conversion of the X
// server's screen per frame when $DISPLAY names a server that answers (skipped without one).
#include <benchmark/benchmark.h>
#include <libyuv/convert_from_argb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <random>
#include <vector>

#include "gpu/bgra_to_i420.hpp"
#include "gpu/converter.hpp"
#include "platform/x11/connection.hpp"
#include "platform/x11/grabber.hpp"

namespace {

using vellora::ColourSpace;

struct Frame {
  std::vector<uint8_t> bgra;
  std::vector<uint8_t> i420;
  uint32_t width;
  uint32_t height;
  Frame(uint32_t w, uint32_t h)
      : bgra(size_t{w} * h * 4), i420(size_t{w} * h * 3 / 2), width(w), height(h) {
    std::mt19937 random(7);
    for (auto& b : bgra) {
      b = static_cast<uint8_t>(random());
    }
  }
};

void ours(benchmark::State& state, ColourSpace space) {
  Frame f(static_cast<uint32_t>(state.range(0)), static_cast<uint32_t>(state.range(1)));
  const size_t luma = size_t{f.width} * f.height;
  for (auto _ : state) {
    vellora::gpu::bgra_to_i420(f.bgra.data(), f.width * 4, f.width, f.height, space,
                               {f.i420.data(), f.i420.data() + luma, f.i420.data() + luma * 5 / 4});
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bgra.size()));
}

void Ours709(benchmark::State& state) {
  ours(state, ColourSpace::bt709);
}
void Ours601(benchmark::State& state) {
  ours(state, ColourSpace::bt601);
}

void Libyuv601(benchmark::State& state) {
  Frame f(static_cast<uint32_t>(state.range(0)), static_cast<uint32_t>(state.range(1)));
  const int w = static_cast<int>(f.width);
  const int h = static_cast<int>(f.height);
  const size_t luma = size_t{f.width} * f.height;
  for (auto _ : state) {
    libyuv::ARGBToI420(f.bgra.data(), w * 4, f.i420.data(), w, f.i420.data() + luma, w / 2,
                       f.i420.data() + luma * 5 / 4, w / 2, w, h);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bgra.size()));
}

void Memcpy(benchmark::State& state) {
  Frame f(static_cast<uint32_t>(state.range(0)), static_cast<uint32_t>(state.range(1)));
  std::vector<uint8_t> copy(f.bgra.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), f.bgra.data(), f.bgra.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bgra.size()));
}

// 0: converted whole; 1: over the frame before, from the reported rows.
void CpuConverterChangedLines(benchmark::State& state) {
  Frame f(1920, 1080);
  auto converter = vellora::gpu::make_cpu_converter(f.width, f.height);
  const std::vector<vellora::PhysicalRect> lines{{4, 300, 1440, 150}};
  vellora::gpu::BgraView picture{f.bgra.data(), f.width * 4, f.width, f.height};
  picture.changed = lines;
  vellora::capture::CapturedFrame frame = vellora::gpu::convert_frame(*converter, picture);
  const bool over = state.range(0) == 1;
  for (auto _ : state) {
    frame = vellora::gpu::convert_frame(*converter, picture, over ? &frame : nullptr);
    benchmark::DoNotOptimize(frame.pixels.data());
  }
}

// Registered only when the X server answers (see main): without one there is nothing to grab.
void GrabAndConvert(benchmark::State& state) {
  auto display = vellora::platform::x11::connect();
  const auto monitor = vellora::platform::x11::query_monitors(display.get()).front();
  vellora::platform::x11::Grabber grabber(display.get(), monitor.width, monitor.height, 2);
  auto converter = vellora::gpu::make_cpu_converter(monitor.width & ~1u, monitor.height & ~1u);
  for (auto _ : state) {
    const auto pixels = grabber.grab(monitor.rect.x, monitor.rect.y);
    auto out = converter->convert({pixels.bgra, pixels.stride, monitor.width, monitor.height});
    benchmark::DoNotOptimize(out.pixels.data());
  }
}

#define SIZES ->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMicrosecond)
BENCHMARK(Ours709) SIZES;
BENCHMARK(Ours601) SIZES;
BENCHMARK(Libyuv601) SIZES;
BENCHMARK(Memcpy) SIZES;
BENCHMARK(CpuConverterChangedLines)->ArgName("over")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Whether $DISPLAY names an X server that lets this process connect.
bool display_answers() {
  if (std::getenv("DISPLAY") == nullptr) {
    return false;
  }
  try {
    vellora::platform::x11::connect();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  if (display_answers()) {
    benchmark::RegisterBenchmark("GrabAndConvert", GrabAndConvert)->Unit(benchmark::kMicrosecond);
  } else {
    std::fprintf(stderr, "GrabAndConvert skipped: no X server at $DISPLAY\n");
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
