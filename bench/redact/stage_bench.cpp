// The redaction stage of the capture loop on a 1920 x 1080 terminal screen, each beside its
// reference in one run:
// - an unchanged frame through the stage with the switch on, beside copying the frame once;
// - a one-tile change from the frame that shows it to the frame that releases it, with 1, 2 and
//   4 reading workers (Tesseract), beside one engine reading the regions the stage reads for it;
// - switch-on to the first full vetting of the screen with 1 and 4 workers, beside one reading
//   of the whole screen on one engine; and of a screen of two terminals side by side;
// - a line printed across the terminal, on a row that was blank: from the frame that shows it to
//   the frame that releases it, with 1, 2 and 4 workers;
// - a log scrolling for 4 s, a line every 20 ms with 1 and 4 workers, every 50 and 100 ms with 4:
//   how far behind the screen the picture that goes out moves (median, worst), its longest
//   freeze (its place in the log not moving on), the longest it stood still (not a pixel of it
//   changing) while the log scrolled, and the stage's time per picture (median, worst);
// - a terminal that scrolls one line: from the frame that shows it to the frame that releases
//   the new line, with 1, 2 and 4 workers.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <string_view>
#include <thread>

#include "kit/render.hpp"
#include "platform/ocr/tesseract.hpp"
#include "reading/read/job.hpp"
#include "reading/read/region.hpp"
#include "reading/regions/regions.hpp"
#include "redact/stage/stage.hpp"
#include "redact/stage/tiles.hpp"

namespace vellora::redact {
namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t W = 1920, H = 1080;

const reading::GreyImage& terminal() {
  static const reading::GreyImage image = [] {
    const char* tokens[] = {"const",
                            "auto",
                            "return",
                            "if",
                            "std::vector<int>",
                            "value",
                            "=",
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
                            "12:30:45",
                            "export",
                            "PATH=/usr/local/bin:$PATH",
                            "make",
                            "-j8",
                            "error:",
                            "warning:",
                            "user@host:~$",
                            "ls",
                            "-la",
                            "/var/log"};
    return reading::testkit::terminal_screen(tokens, W, H);
  }();
  return image;
}

const char* const kTokens[] = {"const",        "auto",   "return",  "value",     "=",
                               "git",          "status", "--short", "README.md", "12:30:45",
                               "export",       "make",   "-j8",     "error:",    "warning:",
                               "user@host:~$", "ls",     "-la",     "/var/log"};

// Two terminals side by side, a light one and a dark one, whose lines do not line up: no row of
// the screen is blank across both. The kit's lines run on out of the picture; a terminal's end
// short of its window's edge, most of them well short: these end 120 columns short.
const reading::GreyImage& two_terminals() {
  static const reading::GreyImage image = [] {
    const reading::GreyImage left = reading::testkit::terminal_screen(kTokens, W / 2, H, 3);
    const reading::GreyImage right = reading::testkit::terminal_screen(kTokens, W / 2, H + 9, 4);
    auto pixels = std::make_shared<std::vector<uint8_t>>(size_t(W) * H);
    for (uint32_t y = 0; y < H; ++y)
      for (uint32_t x = 0; x < W / 2; ++x) {
        const bool border = x + 120 >= W / 2;
        (*pixels)[size_t(y) * W + x] = uint8_t(255 - (border ? left.at(0, 0) : left.at(x, y)));
        (*pixels)[size_t(y) * W + W / 2 + x] = border ? right.at(0, 0) : right.at(x, y + 9);
      }
    return reading::GreyImage{pixels, 0, W, H};
  }();
  return image;
}

// The line pitch of the kit's terminal, and a terminal 24 lines longer than the screen: the
// screen after `n` lines scrolled is its rows from n pitches down.
uint32_t pitch() {
  return uint32_t(reading::testkit::metrics(reading::testkit::Font::mono, 14).line_height + 3);
}

const reading::GreyImage& long_terminal() {
  static const reading::GreyImage image =
      reading::testkit::terminal_screen(kTokens, W, H + 24 * pitch(), 5);
  return image;
}

reading::GreyImage scrolled(uint32_t n) {
  const reading::GreyImage& all = long_terminal();
  const auto from = all.pixels->begin() + long(size_t(n) * pitch() * W);
  return reading::GreyImage{
      std::make_shared<std::vector<uint8_t>>(from, from + long(size_t(W) * H)), 0, W, H};
}

capture::CapturedFrame frame_of(const reading::GreyImage& luma) {
  capture::CapturedFrame f;
  f.width = luma.width;
  f.height = luma.height;
  f.pixels.assign(i420_size(luma.width, luma.height), 128);
  std::copy(luma.pixels->begin(), luma.pixels->end(), f.pixels.begin());
  return f;
}

std::unique_ptr<platform::ocr::Recognizer> open_tesseract() {
  return platform::ocr::open_tesseract();
}

reading::ReadingPool pool_of(size_t workers) {
  static std::map<size_t, reading::ReadingPool> pools;
  auto& pool = pools[workers];
  if (!pool) {
    reading::PoolWork work;
    work.open_engine = [] { return reading::new_ocr_engine(open_tesseract); };
    pool = reading::start_reading_pool(workers, std::move(work));
  }
  return pool;
}

// The capture loop shows the screen with the switch off, then switches on over what went out.
void show_then_switch_on(RedactionState& s, const capture::CapturedFrame& frame, uint64_t& time) {
  picture_went_out(
      s, std::make_shared<const capture::CapturedFrame>(redact_frame(s, false, frame, ++time)));
}

bool settled(const RedactionState& s) {
  return s.active && !s.active->batch &&
         std::none_of(s.active->pending.begin(), s.active->pending.end(),
                      [](uint8_t p) { return p != 0; });
}

// Frames every 2 ms until `done`; the time it took.
template <class Done>
double drive(RedactionState& state, const capture::CapturedFrame& frame, uint64_t& time,
             Done done) {
  const auto start = Clock::now();
  for (;;) {
    capture::CapturedFrame out = redact_frame(state, true, frame, ++time);
    if (done(out))
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The stage with 1, 2 and 4 reading workers.
void with_1_2_4_workers(benchmark::internal::Benchmark* b) {
  b->Arg(1)->Arg(2)->Arg(4);
}

void report_median(benchmark::State& state, std::vector<double> seconds) {
  if (seconds.empty())
    return;
  std::sort(seconds.begin(), seconds.end());
  state.counters["median_ms"] = seconds[seconds.size() / 2] * 1000;
  state.counters["max_ms"] = seconds.back() * 1000;
}

void BM_StageUnchangedFrame(benchmark::State& state) {
  reading::PoolWork instant;
  instant.open_engine = [] { return reading::ReadingEngine{}; };
  set_redaction_reading(instant, [](reading::ReadingEngine&, const FrameCopy&, const Rect&) {
    return RedactionReading{};
  });
  RedactionState s = new_redaction_state(reading::start_reading_pool(1, instant), nullptr);
  capture::CapturedFrame frame = frame_of(terminal());
  uint64_t time = 0;
  show_then_switch_on(s, frame, time);
  while (!settled(s))
    frame = redact_frame(s, true, std::move(frame), ++time);
  for (auto _ : state) {
    frame = redact_frame(s, true, std::move(frame), ++time);
    benchmark::DoNotOptimize(frame.pixels.data());
  }
}
BENCHMARK(BM_StageUnchangedFrame)->Unit(benchmark::kMillisecond);

void BM_ReferenceCopyFrame(benchmark::State& state) {
  const capture::CapturedFrame frame = frame_of(terminal());
  std::vector<uint8_t> copy(frame.pixels.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), frame.pixels.data(), copy.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ReferenceCopyFrame)->Unit(benchmark::kMillisecond);

// A character-sized mark inside the tile at column 20, row 16, drawn or taken away.
void toggle_mark(capture::CapturedFrame& frame, bool on) {
  for (uint32_t y = 16 * 32 + 10; y < 16 * 32 + 22; ++y)
    for (uint32_t x = 20 * 32 + 8; x < 20 * 32 + 16; ++x)
      frame.pixels[size_t(y) * W + x] = on ? 250 : terminal().at(x, y);
}

void BM_HoldBackOneTile(benchmark::State& state) {
  RedactionState s = new_redaction_state(pool_of(size_t(state.range(0))), nullptr);
  capture::CapturedFrame frame = frame_of(terminal());
  uint64_t time = 0;
  show_then_switch_on(s, frame, time);
  drive(s, frame, time, [&](const capture::CapturedFrame&) { return settled(s); });
  std::vector<double> latencies;
  bool on = false;
  for (auto _ : state) {
    on = !on;
    toggle_mark(frame, on);
    const double seconds = drive(s, frame, time, [&](const capture::CapturedFrame& out) {
      return out.pixels[size_t(16 * 32 + 15) * W + 20 * 32 + 10] ==
             frame.pixels[size_t(16 * 32 + 15) * W + 20 * 32 + 10];
    });
    state.SetIterationTime(seconds);
    latencies.push_back(seconds);
  }
  report_median(state, std::move(latencies));
}
BENCHMARK(BM_HoldBackOneTile)
    ->Apply(with_1_2_4_workers)
    ->Iterations(15)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_ReferenceReadTileRegion(benchmark::State& state) {
  thread_local reading::ReadingEngine engine = reading::new_ocr_engine(open_tesseract);
  // What the stage reads for that tile: the regions it builds around it on the screen with the
  // mark drawn (the whole line the tile is on), each read as a redaction job reads it.
  capture::CapturedFrame frame = frame_of(terminal());
  toggle_mark(frame, true);
  const auto pixels = std::make_shared<const std::vector<uint8_t>>(frame.pixels);
  const FrameCopy copy{pixels, W, H};
  const reading::TileGrid grid = reading::TileGrid::of(W, H);
  const std::vector<Rect> regions =
      reading::text_regions(grid, {16 * grid.columns + 20}, reading::plane_view(*pixels, W, H));
  uint64_t area = 0;
  for (const Rect& r : regions)
    area += uint64_t(r.w) * r.h;
  for (auto _ : state)
    for (const Rect& r : regions)
      benchmark::DoNotOptimize(read_for_redaction(engine, copy, r));
  state.counters["regions"] = double(regions.size());
  state.counters["pixels"] = double(area);
}
BENCHMARK(BM_ReferenceReadTileRegion)->Iterations(15)->Unit(benchmark::kMillisecond);

// The time from switching protection on to the whole of `frame` vetted.
void first_full_vetting(benchmark::State& state, const capture::CapturedFrame& frame) {
  const reading::ReadingPool pool = pool_of(size_t(state.range(0)));
  std::vector<double> times;
  for (auto _ : state) {
    RedactionState s = new_redaction_state(pool, nullptr);
    uint64_t time = 0;
    show_then_switch_on(s, frame, time);
    const double seconds =
        drive(s, frame, time, [&](const capture::CapturedFrame&) { return settled(s); });
    state.SetIterationTime(seconds);
    times.push_back(seconds);
  }
  report_median(state, std::move(times));
}

void BM_FirstFullVetting(benchmark::State& state) {
  first_full_vetting(state, frame_of(terminal()));
}
BENCHMARK(BM_FirstFullVetting)
    ->Arg(1)
    ->Arg(4)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_FirstFullVettingTwoWindows(benchmark::State& state) {
  first_full_vetting(state, frame_of(two_terminals()));
}
BENCHMARK(BM_FirstFullVettingTwoWindows)
    ->Arg(1)
    ->Arg(4)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The rows of the terminal's 16th line of text.
std::pair<uint32_t, uint32_t> sixteenth_line() {
  const reading::GreyImage& t = terminal();
  const uint8_t bg = t.at(0, 0);
  std::vector<std::pair<uint32_t, uint32_t>> runs;
  bool in_run = false;
  for (uint32_t y = 0; y < H; ++y) {
    bool ink = false;
    for (uint32_t x = 0; x < W && !ink; ++x)
      ink = t.at(x, y) != bg;
    if (ink && !in_run)
      runs.push_back({y, y + 1});
    else if (ink)
      runs.back().second = y + 1;
    in_run = ink;
  }
  return runs.at(15);
}

void BM_NewLine(benchmark::State& state) {
  RedactionState s = new_redaction_state(pool_of(size_t(state.range(0))), nullptr);
  const capture::CapturedFrame printed = frame_of(terminal());
  capture::CapturedFrame blank = printed;
  const auto [top, bottom] = sixteenth_line();
  for (uint32_t y = top; y < bottom; ++y)
    std::fill_n(blank.pixels.begin() + long(y) * W, W, terminal().at(0, 0));
  uint64_t time = 0;
  show_then_switch_on(s, blank, time);
  drive(s, blank, time, [&](const capture::CapturedFrame&) { return settled(s); });
  std::vector<double> latencies;
  for (auto _ : state) {
    const double seconds = drive(s, printed, time, [&](const capture::CapturedFrame&) {
      return settled(s) && s.active->held == printed.pixels;
    });
    state.SetIterationTime(seconds);
    latencies.push_back(seconds);
    state.PauseTiming();
    drive(s, blank, time, [&](const capture::CapturedFrame&) {
      return settled(s) && s.active->held == blank.pixels;
    });
    state.ResumeTiming();
  }
  report_median(state, std::move(latencies));
  state.counters["rows"] = double(bottom - top);
}
BENCHMARK(BM_NewLine)
    ->Apply(with_1_2_4_workers)
    ->Iterations(8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A terminal 240 lines longer than the screen, for a log that scrolls through it.
const reading::GreyImage& log_terminal() {
  static const reading::GreyImage image =
      reading::testkit::terminal_screen(kTokens, W, H + 240 * pitch(), 6);
  return image;
}

// The first row below the screen's last whole line: a terminal window holds whole lines, its
// rows below them are its background.
uint32_t below_last_line() {
  const reading::GreyImage& all = log_terminal();
  const uint8_t bg = all.at(0, 0);
  const auto blank = [&](uint32_t y) {
    for (uint32_t x = 0; x < W; ++x)
      if (all.at(x, y) != bg)
        return false;
    return true;
  };
  uint32_t y = H;
  while (y > 0 && !blank(y - 1))
    --y;
  return y;
}

capture::CapturedFrame log_at(uint32_t n) {
  static const uint32_t end = below_last_line();
  const reading::GreyImage& all = log_terminal();
  capture::CapturedFrame f;
  f.width = W;
  f.height = H;
  f.pixels.assign(i420_size(W, H), 128);
  std::copy_n(all.pixels->begin() + long(size_t(n) * pitch() * W), size_t(W) * end,
              f.pixels.begin());
  std::fill_n(f.pixels.begin() + long(size_t(W) * end), size_t(W) * (H - end), all.at(0, 0));
  return f;
}

void BM_FastScrollingLog(benchmark::State& state) {
  const reading::ReadingPool pool = pool_of(size_t(state.range(0)));
  const auto kEvery = std::chrono::milliseconds(state.range(1));
  const auto kLines = uint32_t(std::min<int64_t>(4000 / state.range(1), 200));
  std::vector<capture::CapturedFrame> frames;
  for (uint32_t n = 0; n <= kLines; ++n)
    frames.push_back(log_at(n));
  // Each picture's rows, hashed, to tell which line of the log a picture that went out shows.
  const auto row_hashes = [](const std::vector<uint8_t>& pixels) {
    std::vector<size_t> rows(H);
    for (uint32_t y = 0; y < H; ++y)
      rows[y] = std::hash<std::string_view>{}(
          std::string_view(reinterpret_cast<const char*>(pixels.data()) + size_t(y) * W, W));
    return rows;
  };
  std::vector<std::vector<size_t>> hashes;
  for (const auto& f : frames)
    hashes.push_back(row_hashes(f.pixels));
  std::vector<double> behind;
  double longest_freeze = 0, longest_still = 0;
  std::vector<double> calls;
  for (auto _ : state) {
    RedactionState s = new_redaction_state(pool, nullptr);
    uint64_t time = 0;
    show_then_switch_on(s, frames[0], time);
    drive(s, frames[0], time, [&](const capture::CapturedFrame&) { return settled(s); });
    const auto start = Clock::now();
    // Which line the picture that went out has reached (nearly all the rows it is judged on those
    // of the screen then), and since when it has not moved.
    uint32_t shown = 0;
    auto moved_at = start, changed_at = start;
    std::vector<size_t> last_rows;
    for (;;) {
      const auto now = Clock::now();
      const auto n = uint32_t(std::min<int64_t>((now - start) / kEvery, kLines));
      const capture::CapturedFrame out = redact_frame(s, true, frames[n], ++time);
      calls.push_back(std::chrono::duration<double>(Clock::now() - now).count());
      const std::vector<size_t> out_rows = row_hashes(out.pixels);
      if (out_rows != last_rows)
        changed_at = now;
      last_rows = out_rows;
      if (n < kLines)
        longest_still =
            std::max(longest_still, std::chrono::duration<double>(now - changed_at).count());
      // The lines scrolled in last are held back until they are read: the top four fifths of
      // the screen tell where the log is.
      std::vector<bool> boxed(H, false);
      std::fill(boxed.begin() + H * 4 / 5, boxed.end(), true);
      // A box is painted out to even edges.
      for (const Rect& r : s.active->rects)
        for (uint32_t y = r.y > 2 ? r.y - 2 : 0; y < std::min(r.bottom() + 2, H); ++y)
          boxed[y] = true;
      const auto unboxed = uint32_t(std::count(boxed.begin(), boxed.end(), false));
      for (uint32_t k = n; k > shown; --k) {
        uint32_t same = 0;
        for (uint32_t y = 0; y < H; ++y)
          same += !boxed[y] && out_rows[y] == hashes[k][y] ? 1 : 0;
        if (same * 20 >= unboxed * 19) {
          shown = k;
          moved_at = now;
          break;
        }
      }
      // The screen showed line `shown` until line shown + 1 came: the picture is that far behind.
      const auto next = start + (shown + 1) * kEvery;
      behind.push_back(shown < n ? std::chrono::duration<double>(now - next).count() : 0.0);
      longest_freeze =
          std::max(longest_freeze, std::chrono::duration<double>(now - moved_at).count());
      if (shown == kLines || now - start > std::chrono::seconds(20))
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  report_median(state, behind);
  state.counters["freeze_ms"] = longest_freeze * 1000;
  state.counters["still_ms"] = longest_still * 1000;
  std::sort(calls.begin(), calls.end());
  state.counters["call_med_ms"] = calls[calls.size() / 2] * 1000;
  state.counters["call_max_ms"] = calls.back() * 1000;
}
BENCHMARK(BM_FastScrollingLog)
    ->Args({1, 20})
    ->Args({4, 20})
    ->Args({4, 50})
    ->Args({4, 100})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_ScrollOneLine(benchmark::State& state) {
  RedactionState s = new_redaction_state(pool_of(size_t(state.range(0))), nullptr);
  uint32_t n = 0;
  capture::CapturedFrame frame = frame_of(scrolled(n));
  uint64_t time = 0;
  show_then_switch_on(s, frame, time);
  drive(s, frame, time, [&](const capture::CapturedFrame&) { return settled(s); });
  std::vector<double> latencies;
  for (auto _ : state) {
    n = (n + 1) % 24;
    frame = frame_of(scrolled(n));
    // Released: the stage holds the screen as it is, vetted.
    const double seconds = drive(s, frame, time, [&](const capture::CapturedFrame&) {
      return settled(s) && s.active->held == frame.pixels;
    });
    state.SetIterationTime(seconds);
    latencies.push_back(seconds);
  }
  report_median(state, std::move(latencies));
}
BENCHMARK(BM_ScrollOneLine)
    ->Apply(with_1_2_4_workers)
    ->Iterations(8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_ReferenceReadWholeScreen(benchmark::State& state) {
  thread_local reading::ReadingEngine engine = reading::new_ocr_engine(open_tesseract);
  for (auto _ : state)
    benchmark::DoNotOptimize(
        reading::read_text_job(engine, terminal().data(), W, Rect{0, 0, W, H}));
}
BENCHMARK(BM_ReferenceReadWholeScreen)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vellora::redact

BENCHMARK_MAIN();
