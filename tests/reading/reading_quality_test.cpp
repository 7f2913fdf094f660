// The measuring set read through the reading path as redaction reads a changed screen: word
// accuracy per category, secret recall from pixels and false positives on clean lines must stay
// at least at a floor a little under what the path reaches, so a change that reads worse fails.
// `bench_reading_quality` prints the figures themselves.
#include <gtest/gtest.h>

#include <cstdlib>

#include "kit/measuring_set.hpp"
#include "platform/ocr/tesseract.hpp"

namespace vellora::reading {
namespace {

using testkit::Category;

struct Floor {
  Category category;
  double words;            // least word accuracy
  double recall;           // least share of secrets with no 6 characters in a row left readable
  double false_positives;  // largest share of clean lines with a character under a box
};

class ReadingQuality : public ::testing::TestWithParam<Floor> {};

TEST_P(ReadingQuality, StaysAtOrAboveItsFloor) {
  const Floor floor = GetParam();
  setenv("LC_ALL", "C.UTF-8", 1);
  ReadingEngine engine = new_ocr_engine([] { return platform::ocr::open_tesseract(); });
  testkit::Tally tally;
  for (const auto& screen : testkit::measuring_set(floor.category))
    testkit::score(screen, testkit::read_for_redaction(engine, screen), tally);

  EXPECT_GE(tally.accuracy(), floor.words) << tally.exact << " of " << tally.words << " words";
  EXPECT_GE(tally.recall(), floor.recall) << tally.leaked << " of " << tally.secrets << " leaked";
  EXPECT_LE(tally.false_positives(), floor.false_positives)
      << tally.covered_clean << " of " << tally.clean_lines << " clean lines covered";
}

INSTANTIATE_TEST_SUITE_P(Categories, ReadingQuality,
                         ::testing::Values(Floor{Category::terminal, 0.97, 0.97, 0.06},
                                           Floor{Category::environment, 0.77, 0.91, 0.03},
                                           Floor{Category::listing, 0.96, 1.0, 0.02},
                                           Floor{Category::code, 0.98, 0.97, 0.03},
                                           Floor{Category::prose, 0.99, 1.0, 0.02}),
                         [](const auto& param_info) {
                           std::string name(testkit::category_name(param_info.param.category));
                           return name == "ls -l" ? std::string("listing") : name;
                         });

}  // namespace
}  // namespace vellora::reading
