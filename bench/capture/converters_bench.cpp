// The three colour converters side by side on the same noisy picture, read-back included: the
// processor, the OpenGL ES shaders (llvmpipe where there is no GPU) and VA-API video processing
// where a video device answers. Last, the converter that calibration chooses on this machine
// at each size, in the label.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "base/async/time.hpp"
#include "gpu/calibration.hpp"
#include "gpu/converter.hpp"
#include "gpu/gpu_converters.hpp"
#include "gpu/shader_converter.hpp"
#include "gpu/video_processor_converter.hpp"
#include "platform/gl/egl.hpp"
#include "platform/vaproc/va.hpp"

namespace {

using namespace vellora;

struct Picture {
  std::vector<uint8_t> bgra;
  uint32_t width;
  uint32_t height;
  Picture(uint32_t w, uint32_t h) : bgra(size_t{w} * h * 4), width(w), height(h) {
    std::mt19937 random(7);
    for (auto& b : bgra) {
      b = static_cast<uint8_t>(random());
    }
  }
  gpu::BgraView view() const { return {bgra.data(), width * 4, width, height}; }
};

gpu::GpuConverters machine_converters() {
  return gpu::gpu_converters({platform::gl::adapter_name, platform::gl::open_device,
                              platform::vaproc::open_va_video_processor});
}

void run(benchmark::State& state,
         const std::function<std::unique_ptr<gpu::ColourConverter>(uint32_t, uint32_t)>& make) {
  const Picture picture(static_cast<uint32_t>(state.range(0)),
                        static_cast<uint32_t>(state.range(1)));
  std::unique_ptr<gpu::ColourConverter> converter;
  try {
    converter = make(picture.width, picture.height);
    gpu::convert_frame(*converter, picture.view());  // the first frame pays for warming up
  } catch (const std::exception& e) {
    state.SkipWithError(error_text(e).c_str());
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(gpu::convert_frame(*converter, picture.view()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * picture.bgra.size()));
}

void Cpu(benchmark::State& state) {
  run(state, [](uint32_t w, uint32_t h) { return gpu::make_cpu_converter(w, h); });
}

void Shader(benchmark::State& state) {
  state.SetLabel(platform::gl::adapter_name());
  run(state, [](uint32_t w, uint32_t h) {
    return gpu::make_shader_converter(platform::gl::open_device(), w, h);
  });
}

void VideoProcessor(benchmark::State& state) {
  run(state, [](uint32_t w, uint32_t h) {
    return gpu::make_video_processor_converter(platform::vaproc::open_va_video_processor, w, h);
  });
}

// A whole calibration (five new pictures through every converter that sets up) per iteration.
void Calibration(benchmark::State& state) {
  const Picture picture(static_cast<uint32_t>(state.range(0)),
                        static_cast<uint32_t>(state.range(1)));
  const gpu::GpuConverters machine = machine_converters();
  async::Clock& clock = async::monotonic_clock();
  std::string chosen;
  for (auto _ : state) {
    gpu::ConverterSet set = gpu::build_converters(
        static_cast<int32_t>(picture.width), static_cast<int32_t>(picture.height), picture.width,
        picture.height, machine.adapter(), machine.optional);
    while (set.calibrating) {
      benchmark::DoNotOptimize(gpu::convert_step(set, picture.view(), clock));
    }
    chosen = set.candidates.front().converter->name();
  }
  state.SetLabel("chooses " + chosen);
}

#define SIZES Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)
BENCHMARK(Cpu)->SIZES;
BENCHMARK(Shader)->SIZES;
BENCHMARK(VideoProcessor)->SIZES;
BENCHMARK(Calibration)->SIZES->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
