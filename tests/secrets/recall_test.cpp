// A fixed part of the secret corpus read from pixels through the reading path for redaction:
// recall and false positives must stay at least as good as the detector reaches, so a change
// that lets a misread secret out fails here. The part is every font and theme at the odd sizes;
// the detector leaks none of its 252 secrets and covers one of its 249 clean lines, and the
// floors leave two leaks and three more covered lines of room. `bench_secret_recall` prints the
// whole corpus.
#include <gtest/gtest.h>

#include <cstdlib>

#include "corpus/corpus.hpp"
#include "corpus/screens.hpp"
#include "kit/measuring_set.hpp"
#include "platform/ocr/tesseract.hpp"

namespace vellora::secrets::corpus {
namespace {

constexpr size_t kItemsPerScreen = 14;

TEST(SecretRecall, AFixedPartOfTheCorpusReadFromTheScreen) {
  setenv("LC_ALL", "C.UTF-8", 1);
  std::vector<Setting> settings;
  for (const Setting& s : all_settings())
    if (s.pixel_size % 2 == 1)
      settings.push_back(s);
  const auto items =
      generate(23, settings.size() * kItemsPerScreen / 2, settings.size() * kItemsPerScreen / 2);
  auto engine = reading::new_ocr_engine([] { return platform::ocr::open_tesseract(); });
  Figures all;
  std::string misses;
  for (size_t s = 0; s < settings.size(); ++s) {
    const std::vector<Item> mine(items.begin() + std::ptrdiff_t(s * kItemsPerScreen),
                                 items.begin() + std::ptrdiff_t((s + 1) * kItemsPerScreen));
    const Screen screen = draw_screen(mine, settings[s]);
    const reading::testkit::Screen drawn{reading::testkit::Category::terminal,
                                         screen.setting.font,
                                         screen.setting.pixel_size,
                                         screen.setting.dark,
                                         screen.image,
                                         {}};
    const auto read = reading::testkit::read_for_redaction(engine, drawn);
    const Outcome outcome = score(screen, read.boxes, read.lines);
    for (const auto& [family, f] : outcome.by_family)
      all.add(f);
    for (const auto& m : outcome.misses)
      if (m.find("] edged ") == std::string::npos)
        misses += m + "\n";
  }
  ASSERT_GE(all.secrets, 240u);
  EXPECT_GE(all.recall(), 0.99) << all.leaked << " of " << all.secrets << " leaked\n" << misses;
  EXPECT_LE(all.false_positives(), 0.02)
      << all.covered_clean << " of " << all.clean << " clean lines covered\n"
      << misses;
}

}  // namespace
}  // namespace vellora::secrets::corpus
