// Secret recall and false positives on the secret corpus as a viewer meets them: every family
// drawn in three fonts, 11 to 18 px, light and dark, each screen read through the program's
// reading path for redaction (cut into reading regions, each read, its secrets masked and
// boxed). A secret counts as caught only when no 6 characters of it in a row are readable on the
// picture or in the masked text. Today's figures stand beside the figures the detector had
// before it learnt to read through recognition noise.
//
//   bench_secret_recall [--threads N] [--screens N] [--misses]
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "corpus/corpus.hpp"
#include "corpus/screens.hpp"
#include "kit/measuring_set.hpp"
#include "platform/ocr/tesseract.hpp"
#include "recall_before.hpp"
#include "redact/mask.hpp"

namespace vellora::secrets::corpus {
namespace {

constexpr size_t kItemsPerScreen = 14;

std::string before_of(std::string_view name, bool recall) {
  for (const auto& b : kBefore)
    if (b.name == name)
      return fmt::format("{:.3f}", recall ? b.recall : b.false_positives);
  return "-";
}

void row(std::string_view name, const Figures& f, bool recall) {
  if (recall)
    fmt::print("{:<34} {:>6}   {:>8} {:>8.3f}\n", name, f.secrets, before_of(name, true),
               f.recall());
  else
    fmt::print("{:<34} {:>6}   {:>8} {:>8.3f}   {:>8.3f}\n", name, f.clean, before_of(name, false),
               f.false_positives(), f.clean ? double(f.edged_clean) / double(f.clean) : 0.0);
}

int run(int argc, char** argv) {
  unsigned threads = 4;
  size_t per_setting = 4;
  bool misses = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--threads") && i + 1 < argc)
      threads = unsigned(std::atoi(argv[++i]));
    else if (!std::strcmp(argv[i], "--screens") && i + 1 < argc)
      per_setting = size_t(std::atoi(argv[++i]));
    else if (!std::strcmp(argv[i], "--misses"))
      misses = true;
  }
  setenv("LC_ALL", "C.UTF-8", 1);
  const auto started = std::chrono::steady_clock::now();
  const auto settings = all_settings();
  const size_t screens_count = settings.size() * per_setting;
  const auto items =
      generate(11, screens_count * kItemsPerScreen / 2, screens_count * kItemsPerScreen / 2);
  std::vector<Screen> screens;
  for (size_t s = 0; s < screens_count; ++s) {
    std::vector<Item> mine(items.begin() + std::ptrdiff_t(s * kItemsPerScreen),
                           items.begin() + std::ptrdiff_t((s + 1) * kItemsPerScreen));
    screens.push_back(draw_screen(mine, settings[s % settings.size()]));
  }

  // The detector alone on the drawn text: what a perfect recogniser would leave it.
  std::map<Family, Figures> truth;
  for (const auto& screen : screens) {
    auto lines = truth_lines(screen);
    const auto boxes = redact::mask_secrets(lines);
    const Outcome outcome = score(screen, boxes, lines);
    for (const auto& [family, f] : outcome.by_family)
      truth[family].add(f);
    if (misses)
      for (const auto& m : outcome.misses)
        fmt::print("  drawn text {}\n", m);
  }

  std::map<Family, Figures> by_family;
  std::map<std::string, Figures> by_setting;
  std::map<uint32_t, Figures> by_size;
  std::vector<std::string> missed;
  std::mutex mutex;
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      auto engine = reading::new_ocr_engine([] { return platform::ocr::open_tesseract(); });
      for (size_t i; (i = next++) < screens.size();) {
        const Screen& screen = screens[i];
        reading::testkit::Screen drawn{reading::testkit::Category::terminal,
                                       screen.setting.font,
                                       screen.setting.pixel_size,
                                       screen.setting.dark,
                                       screen.image,
                                       {}};
        const auto read = reading::testkit::read_for_redaction(engine, drawn);
        const Outcome outcome = score(screen, read.boxes, read.lines);
        std::lock_guard lock(mutex);
        for (const auto& [family, f] : outcome.by_family) {
          by_family[family].add(f);
          by_setting[screen.setting.font_theme()].add(f);
          by_size[screen.setting.pixel_size].add(f);
        }
        missed.insert(missed.end(), outcome.misses.begin(), outcome.misses.end());
      }
    });
  }
  for (auto& w : workers)
    w.join();

  Figures all, all_truth;
  for (const auto& [family, f] : by_family)
    all.add(f);
  for (const auto& [family, f] : truth)
    all_truth.add(f);
  fmt::print("{} screens, {} secret items, {} clean items, read in {:.0f} s\n\n", screens.size(),
             all.secrets, all.clean,
             std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  fmt::print("on the drawn text (no reading): recall {:.3f}, false positives {:.3f}\n\n",
             all_truth.recall(), all_truth.false_positives());
  fmt::print("{:<34} {:>6}   {:>8} {:>8}\n", "recall from the screen", "items", "before", "now");
  for (Family family : kSecretFamilies)
    row(family_name(family), by_family[family], true);
  row("all secrets", all, true);
  fmt::print("\n{:<34} {:>6}   {:>8} {:>8}   {:>8}\n", "false positives", "items", "before", "now",
             "edged");
  for (Family kind : kCleanKinds)
    row(family_name(kind), by_family[kind], false);
  row("all clean lines", all, false);
  fmt::print("\n{:<34} {:>6}   {:>8} {:>8}   {:>8} {:>8}\n", "by font and theme", "items", "recall",
             "before", "fp", "before");
  for (const auto& [name, f] : by_setting)
    fmt::print("{:<34} {:>6}   {:>8.3f} {:>8}   {:>8.3f} {:>8}\n", name, f.secrets + f.clean,
               f.recall(), before_of(name, true), f.false_positives(), before_of(name, false));
  // Small text is where recognition fails most: glyphs under about 9 px of x-height (up to
  // 16 px type) lose underscores and confuse look-alikes.
  fmt::print("\n{:<34} {:>6}   {:>8} {:>8}   {:>8} {:>8}\n", "by size", "items", "recall", "before",
             "fp", "before");
  for (const auto& [size, f] : by_size) {
    const std::string name = fmt::format("{} px", size);
    fmt::print("{:<34} {:>6}   {:>8.3f} {:>8}   {:>8.3f} {:>8}\n", name, f.secrets + f.clean,
               f.recall(), before_of(name, true), f.false_positives(), before_of(name, false));
  }
  if (misses)
    for (const auto& m : missed)
      fmt::print("  {}\n", m);
  return 0;
}

}  // namespace
}  // namespace vellora::secrets::corpus

int main(int argc, char** argv) {
  return vellora::secrets::corpus::run(argc, argv);
}
