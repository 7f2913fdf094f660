// read_region with Tesseract on dense screen text: a typical one-tile region (544 x 100), a band
// (1920 x 320) and a whole 1920 x 1080 screen, each on 1 and on 4 workers at once (every worker
// with its own engine). Reports milliseconds per reading and words per second. Beside them: the
// reference reading of the same tile (Tesseract as its command line reads it with `--psm 6`,
// model load excluded), and a whole changed screen read for redaction by a pool of 4 workers.
#include <benchmark/benchmark.h>

#include <chrono>
#include <numeric>
#include <thread>

#include "kit/render.hpp"
#include "platform/ocr/tesseract.hpp"
#include "reading/ocr/engine.hpp"
#include "reading/pool/pool.hpp"
#include "reading/read/normalize.hpp"
#include "reading/read/region.hpp"
#include "reading/regions/regions.hpp"
#include "redact/jobs/jobs.hpp"
#include "reference.hpp"

namespace vellora::reading {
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

// The tile alone, as the reference reads a picture file of it.
void BM_ReferenceTile(benchmark::State& state) {
  thread_local bench::ReferenceReader reader;
  const Rect tile{64, 128, 544, 100};
  const auto& image = screen();
  GreyImage crop{
      std::make_shared<const std::vector<uint8_t>>(crop_plane(image.data(), image.width, tile)), 0,
      tile.w, tile.h};
  size_t words = 0;
  for (auto _ : state) {
    auto lines = reader.read(crop);
    for (const auto& line : lines)
      words += line.size();
  }
  state.counters["words"] = benchmark::Counter(double(words), benchmark::Counter::kAvgIterations);
}

// Every tile of the screen changed: its reading regions go to a pool of 4 workers as redaction
// jobs, and the time runs until the last reply is in.
void BM_ScreenOnFourWorkers(benchmark::State& state) {
  static reading::ReadingPool pool = reading::start_reading_pool(
      4, reading::PoolWork{
             [] { return new_ocr_engine([] { return platform::ocr::open_tesseract(); }); }});
  const auto& image = screen();
  const auto grid = TileGrid::of(image.width, image.height);
  std::vector<uint32_t> all(grid.tile_count());
  std::iota(all.begin(), all.end(), 0u);
  const auto regions = text_regions(grid, all, LumaView{image.data(), image.width, image.height});
  const redact::FrameCopy frame{image.pixels, image.width, image.height};
  uint64_t serial = 0;
  for (auto _ : state) {
    auto replies = std::make_shared<redact::ReplyInbox>();
    ++serial;
    for (size_t i = 0; i < regions.size(); ++i)
      redact::submit_redaction_job(pool,
                                   redact::RedactionJob{replies, frame, regions[i], serial, i});
    size_t received = 0;
    while (received < regions.size()) {
      if (replies->try_next())
        ++received;
      else
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  state.counters["regions"] = double(regions.size());
}

BENCHMARK(BM_ReadTileRegion)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(1)->Threads(4);
BENCHMARK(BM_ReadBand)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(1)->Threads(4);
BENCHMARK(BM_ReferenceTile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScreenOnFourWorkers)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadScreen)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(1)->Threads(4);

}  // namespace
}  // namespace vellora::reading

BENCHMARK_MAIN();
