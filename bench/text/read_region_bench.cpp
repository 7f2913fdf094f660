// read_region with Tesseract on dense screen text: a typical one-tile region (544 x 100), a band
// (1920 x 320) and a whole 1920 x 1080 screen, each on 1 and on 4 workers at once (every worker
// with its own engine). Reports milliseconds per reading and words per second.
#include <benchmark/benchmark.h>

#include "kit/render.hpp"
#include "platform/ocr/tesseract.hpp"
#include "text/read/region.hpp"

namespace vellora::text {
namespace {

// A 1920 x 1080 screen of 14 px monospace terminal and code text, drawn once.
const GreyImage& screen() {
  static const GreyImage image = [] {
    const char* tokens[] = {"const",
                            "auto",
                            "return",
                            "if",
                            "std::vector<int>",
                            "value",
                            "=",
                            "{",
                            "}",
                            "for",
                            "(size_t",
                            "i",
                            "<",
                            "n;",
                            "++i)",
                            "git",
                            "status",
                            "--short",
                            "README.md",
                            "src/text/read/region.cpp",
                            "0x7ffd3a2c",
                            "12:30:45",
                            "export",
                            "PATH=/usr/local/bin:$PATH",
                            "make",
                            "-j8",
                            "error:",
                            "warning:",
                            "TODO",
                            "user@host:~$",
                            "ls",
                            "-la",
                            "/var/log"};
    return testkit::terminal_screen(tokens, 1920, 1080);
  }();
  return image;
}

void read_benchmark(benchmark::State& state, Rect region) {
  thread_local ReadingEngine engine =
      new_ocr_engine([] { return platform::ocr::open_tesseract(); });
  const auto& image = screen();
  size_t words = 0;
  for (auto _ : state) {
    auto reading = read_region(engine, image.data(), image.width, region);
    for (const auto& line : reading.lines)
      words += line.size();
    benchmark::DoNotOptimize(reading);
  }
  state.counters["words/s"] = benchmark::Counter(double(words), benchmark::Counter::kIsRate);
  state.counters["words"] = benchmark::Counter(double(words), benchmark::Counter::kAvgIterations);
}

void BM_ReadTileRegion(benchmark::State& state) {
  read_benchmark(state, Rect{64, 128, 544, 100});
}
void BM_ReadBand(benchmark::State& state) {
  read_benchmark(state, Rect{0, 320, 1920, 320});
}
void BM_ReadScreen(benchmark::State& state) {
  read_benchmark(state, Rect{0, 0, 1920, 1080});
}

BENCHMARK(BM_ReadTileRegion)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(1)->Threads(4);
BENCHMARK(BM_ReadBand)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(1)->Threads(4);
BENCHMARK(BM_ReadScreen)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(1)->Threads(4);

}  // namespace
}  // namespace vellora::text

BENCHMARK_MAIN();
