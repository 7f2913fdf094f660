// Reading quality on the measuring set: word accuracy per category, secret recall from pixels
// and false positives on clean lines, for the program's reading path (every screen cut into
// reading regions as a changed screen is, each read for redaction) beside the reference
// (Tesseract with `--psm 6` on the screen enlarged twice, its words scanned for secrets).
//
//   bench_reading_quality [--threads N] [--misses]
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include <time.h>

#include "kit/measuring_set.hpp"
#include "platform/ocr/tesseract.hpp"
#include "redact/mask.hpp"
#include "redact/reading/reading.hpp"
#include "reference.hpp"
#include "secrets/detector.hpp"

namespace vellora::reading {
namespace {

using testkit::Category;
using testkit::Screen;
using testkit::Tally;

// Processor time of the calling thread: the machine is shared, so wall time says little.
double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The reader's boxes are already in pixels of the screen, so the secret boxes found from its words
// can be scored against the same truth as the program's own reading.
testkit::ScreenReading read_reference(bench::ReferenceReader& reader, const Screen& screen) {
  testkit::ScreenReading out;
  out.lines = reader.read(screen.image);
  out.boxes = redact::mask_secrets(out.lines);
  return out;
}

// Scores one true line at a time, so that a miss is shown beside what was read in the same place.
// Lines read in full print nothing.
void print_misses(const Screen& screen, const std::vector<TextLine>& read) {
  for (size_t i = 0; i < screen.lines.size(); ++i) {
    const auto& line = screen.lines[i];
    std::string truth, got;
    for (const auto& w : line.words)
      truth += w.text + " ";
    // A copy of the screen holding just this line lets score_words judge it by the same rules as
    // the whole screen; the tally starts fresh for each line.
    testkit::Screen one = screen;
    one.lines = {line};
    Tally t;
    // Only the read words whose centre lies on this line's rows.
    uint32_t top = UINT32_MAX, bottom = 0;
    // The rows run from top up to but not including bottom. Words with ink at y 100 and y 103,
    // both 14 high, give rows 100 to 116; a read word at y 98 and 16 high has its centre at 106
    // and is kept. A line without words leaves top above bottom, so nothing matches it.
    for (const auto& w : line.words)
      top = std::min(top, w.ink.y), bottom = std::max(bottom, w.ink.y + w.ink.h);
    std::vector<TextLine> mine;
    for (const auto& l : read) {
      TextLine kept;
      for (const auto& w : l)
        if (w.y + w.h / 2 >= top && w.y + w.h / 2 < bottom)
          kept.push_back(w);
      // Read lines with no word on these rows are dropped, while the remaining words keep their
      // grouping into lines.
      if (!kept.empty())
        mine.push_back(kept);
    }
    for (const auto& l : mine)
      for (const auto& w : l)
        got += w.text + " ";
    testkit::score_words(one, mine, t);
    if (t.exact < t.words)
      fmt::print("  [{}] {}\n  read: {}\n", screen.label(), truth, got);
  }
}

int run(int argc, char** argv) {
  unsigned threads = 3;
  bool misses = false;
  for (int i = 1; i < argc; ++i) {
    // The value is taken only if another argument follows, and ++i steps over it. A trailing
    // --threads and unknown arguments are passed over silently.
    if (!std::strcmp(argv[i], "--threads") && i + 1 < argc)
      threads = unsigned(std::atoi(argv[++i]));
    else if (!std::strcmp(argv[i], "--misses"))
      misses = true;
  }
  // Set before the workers start, because setenv must not run while another thread may be reading
  // the environment.
  setenv("LC_ALL", "C.UTF-8", 1);
  const auto started = std::chrono::steady_clock::now();
  const auto screens = testkit::measuring_set();
  fmt::print("{} screens drawn in {:.1f} s\n", screens.size(),
             std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());

  // The detector alone on the true text: every planted secret found, nothing on clean lines.
  Tally truth;
  for (const auto& screen : screens) {
    auto lines = testkit::truth_lines(screen);
    // A tally for this screen alone: covered_clean must speak of this screen when misses are
    // printed, not of the ones added up before it.
    Tally one;
    testkit::score_boxes(screen, redact::mask_secrets(lines), one);
    truth.add(one);
    if (misses && one.covered_clean)
      for (const auto& line : testkit::truth_lines(screen)) {
        // Each true line is scanned by itself and any hit is printed, so lines with planted
        // secrets can appear beside the clean ones, and a hit that needs several lines together
        // does not appear.
        std::vector<TextLine> single{line};
        if (!secrets::find_secrets(single).empty()) {
          std::string text;
          for (const auto& w : line)
            text += w.text + " ";
          fmt::print("  detector hit in the true text: {}\n", text);
        }
      }
  }
  fmt::print("detector on the true text: recall {:.3f} ({} secrets), false positives {:.3f}\n\n",
             truth.recall(), truth.secrets, truth.false_positives());

  std::map<Category, Tally> ours, reference;
  double ours_seconds = 0, reference_seconds = 0;
  // Guards both maps, both time sums and the printing of misses while the workers run.
  std::mutex mutex;
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      // Each worker has its own engine and reader, made before its first clock reading, so the
      // model load in the ReferenceReader constructor stays out of the times.
      ReadingEngine engine = new_ocr_engine([] { return platform::ocr::open_tesseract(); });
      bench::ReferenceReader reader;
      // The shared counter hands out each index once, so a worker that gets quick screens simply
      // takes more. With 10 screens and 3 workers, the indexes 10, 11 and 12 end the three loops.
      for (size_t i; (i = next++) < screens.size();) {
        const auto& screen = screens[i];
        // The clock counts this thread alone, so work handed to other threads would go missing
        // from the figures; scoring comes after t2 and is not counted.
        const double t0 = thread_seconds();
        auto mine = testkit::read_for_redaction(engine, screen);
        const double t1 = thread_seconds();
        auto theirs = read_reference(reader, screen);
        const double t2 = thread_seconds();
        Tally a, b;
        testkit::score(screen, mine, a);
        testkit::score(screen, theirs, b);
        // Taken only after reading and scoring, so the slow part runs in parallel. It must cover
        // the map lookups, since operator[] may insert a category, and it keeps the misses of one
        // screen together in the output.
        std::lock_guard lock(mutex);
        ours[screen.category].add(a);
        reference[screen.category].add(b);
        ours_seconds += t1 - t0;
        reference_seconds += t2 - t1;
        if (misses)
          print_misses(screen, mine.lines);
      }
    });
  }
  // After the joins no other thread touches the maps or sums, so they are read below without the
  // lock.
  for (auto& w : workers)
    w.join();

  fmt::print("{:<12} {:>6}   {:>8} {:>10}\n", "words", "count", "ours", "reference");
  Tally all_ours, all_reference;
  for (Category c : testkit::kCategories) {
    fmt::print("{:<12} {:>6}   {:>8.3f} {:>10.3f}\n", testkit::category_name(c), ours[c].words,
               ours[c].accuracy(), reference[c].accuracy());
    // The overall row comes from one merged tally, not from the mean of the rows above.
    all_ours.add(ours[c]);
    all_reference.add(reference[c]);
  }
  fmt::print("{:<12} {:>6}   {:>8.3f} {:>10.3f}\n\n", "overall", all_ours.words,
             all_ours.accuracy(), all_reference.accuracy());
  fmt::print("{:<28} {:>8} {:>10}\n", "secrets", "ours", "reference");
  fmt::print("{:<28} {:>8.3f} {:>10.3f}   ({} secrets)\n", "recall from pixels", all_ours.recall(),
             all_reference.recall(), all_ours.secrets);
  fmt::print("{:<28} {:>8.3f} {:>10.3f}   ({} clean lines)\n", "false positives",
             all_ours.false_positives(), all_reference.false_positives(), all_ours.clean_lines);
  // Summed over all workers, so it can exceed the time that passed on the clock.
  fmt::print("{:<28} {:>8.1f} {:>10.1f}\n", "processor time, s (all)", ours_seconds,
             reference_seconds);
  return 0;
}

}  // namespace
}  // namespace vellora::reading

int main(int argc, char** argv) {
  return vellora::reading::run(argc, argv);
}
