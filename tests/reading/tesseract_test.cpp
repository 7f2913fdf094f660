// Real recognition with the system's Tesseract and English data: rendered code and terminal lines
// read back as lines of words with boxes on the ink.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <thread>

#include "kit/render.hpp"
#include "platform/ocr/tesseract.hpp"
#include "reading/ocr/chars.hpp"
#include "reading/read/job.hpp"
#include "reading/read/region.hpp"
#include "reading/regions/regions.hpp"

namespace vellora::reading {
namespace {

using testkit::Font;

// Letters the recogniser may confuse with each other count as one.
char32_t fold(char32_t c) {
  switch (c) {
    case U'l':
    case U'I':
    case U'|':
    case U'i':
    case U'!':
      return U'1';
    case U'O':
    case U'o':
    case U'Q':
      return U'0';
    case U'W':
      return U'w';
    case U'/':
      return U'7';
    default:
      return c;
  }
}

size_t edit_distance(const std::u32string& a, const std::u32string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j)
    row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t up = row[j];
      row[j] = std::min(
          {row[j] + 1, row[j - 1] + 1, diagonal + (fold(a[i - 1]) == fold(b[j - 1]) ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

bool similar(const std::string& read, const std::string& drawn) {
  auto r = to_scalars(read), d = to_scalars(drawn);
  return edit_distance(r, d) <= std::max<size_t>(1, d.size() / 10);
}

const std::vector<std::string> kTerminal = {
    "dev@build:~/src/vellora$ git status --short",
    "export API_TOKEN=sk_live_4eC39HqLyjWDarjtT1zdp7dc",
    "make_target  12:30  3.14  done.",
    "if (count > 0) { return items[0]; }",
    "The quick brown fox jumps over the lazy dog, again.",
};

// The fixtures are English; read them with English data whatever this machine's locale says.
ReadingEngine english_engine() {
  setenv("LC_ALL", "C.UTF-8", 1);
  return new_ocr_engine([] { return platform::ocr::open_tesseract(); });
}

struct Setting {
  Font font;
  uint32_t size;
};

class TerminalLines : public ::testing::TestWithParam<Setting> {
 protected:
  static ReadingEngine& engine() {
    static ReadingEngine* engine = new ReadingEngine(english_engine());
    return *engine;
  }
};

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words)
    out += (out.empty() ? "" : " ") + w;
  return out;
}

TEST_P(TerminalLines, ReadBackAsWordsOnTheirInk) {
  const auto [font, size] = GetParam();
  // Light on dark, as terminals often are: normalisation turns it into dark on light. Lines are
  // spaced as a terminal spaces them.
  auto page = testkit::render_page(font, size, kTerminal, 230, 30, 3);
  const auto& image = page.image;
  auto reading =
      read_region(engine(), image.data(), image.width, Rect{0, 0, image.width, image.height});

  ASSERT_EQ(reading.lines.size(), page.lines.size());
  size_t drawn_words = 0, placed = 0;
  for (size_t l = 0; l < page.lines.size(); ++l) {
    const auto& read = reading.lines[l];
    std::vector<std::string> read_texts, drawn_texts;
    for (const auto& w : read)
      read_texts.push_back(w.text);
    for (const auto& w : page.lines[l])
      drawn_texts.push_back(w.text);
    EXPECT_TRUE(similar(joined(read_texts), joined(drawn_texts))) << "line " << l;

    for (const auto& drawn : page.lines[l]) {
      ++drawn_words;
      const TextWord* best = nullptr;
      for (const auto& w : read)
        if (similar(w.text, drawn.text) && (!best || std::abs(int(w.x) - int(drawn.ink.x)) <
                                                         std::abs(int(best->x) - int(drawn.ink.x))))
          best = &w;
      if (!best)
        continue;  // the recogniser split or merged it; the line text still matched
      ++placed;
      // Boxes hug the ink within a couple of pixels.
      EXPECT_NEAR(double(best->x), drawn.ink.x, 2.0) << "line " << l;
      EXPECT_NEAR(double(best->x + best->w), drawn.ink.x + drawn.ink.w, 3.0) << "line " << l;
      EXPECT_NEAR(double(best->y), drawn.ink.y, 3.0) << "line " << l;
      EXPECT_NEAR(double(best->y + best->h), drawn.ink.y + drawn.ink.h, 3.0) << "line " << l;
    }
  }
  EXPECT_GE(10 * placed, 9 * drawn_words);
}

INSTANTIATE_TEST_SUITE_P(
    MonoAndSans, TerminalLines,
    ::testing::Values(Setting{Font::mono, 11}, Setting{Font::mono, 12}, Setting{Font::mono, 13},
                      Setting{Font::mono, 14}, Setting{Font::mono, 16}, Setting{Font::sans, 11},
                      Setting{Font::sans, 13}, Setting{Font::sans, 15}, Setting{Font::sans, 16}),
    [](const auto& param_info) {
      return std::string(param_info.param.font == Font::mono ? "mono" : "sans") +
             std::to_string(param_info.param.size);
    });

TEST(TesseractTextJob, RegionOffsetsMoveBoxesIntoFrameCoordinates) {
  auto engine = english_engine();
  testkit::Canvas canvas(400, 120, 250);
  auto drawn = canvas.text(Font::mono, 14, 130, 80, "status: ready", 10);
  auto image = canvas.image();
  auto lines = read_text_job(engine, image.data(), image.width, Rect{100, 40, 300, 70});
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_EQ(lines[0].size(), 2u);
  EXPECT_EQ(lines[0][0].text, "status:");
  EXPECT_EQ(lines[0][1].text, "ready");
  EXPECT_NEAR(double(lines[0][0].x), drawn[0].ink.x, 2.0);
  EXPECT_NEAR(double(lines[0][0].y), drawn[0].ink.y, 2.0);
}

TEST(TesseractTextJob, ChangedTileReadsBackTheWordsAroundIt) {
  // A 640 x 200 frame of dark text on a light screen; the tile under "password" changed.
  testkit::Canvas canvas(640, 200, 250);
  canvas.text(Font::sans, 14, 20, 40, "Settings and preferences", 20);
  auto line = canvas.text(Font::mono, 14, 20, 110, "db_user = admin   password = hunter22", 20);
  const auto frame = canvas.image();
  const auto grid = TileGrid::of(640, 200);
  const auto& target = line[3].ink;  // "password"
  const uint32_t tile = (target.y / 32) * grid.columns + target.x / 32;
  auto regions = text_regions(grid, {tile}, LumaView{frame.data(), 640, 200});
  ASSERT_EQ(regions.size(), 1u);

  auto engine = english_engine();
  auto lines = read_text_job(engine, frame.data(), frame.width, regions[0]);
  std::vector<TextWord> words;
  for (const auto& l : lines)
    words.insert(words.end(), l.begin(), l.end());
  auto found = std::find_if(words.begin(), words.end(),
                            [](const TextWord& w) { return w.text == "password"; });
  ASSERT_NE(found, words.end());
  EXPECT_NEAR(double(found->x), target.x, 2.0);
  EXPECT_NEAR(double(found->y), target.y, 3.0);
  // The underscore erased before reading is back in its word.
  EXPECT_TRUE(std::any_of(words.begin(), words.end(),
                          [](const TextWord& w) { return w.text == "db_user"; }));
}

TEST(TesseractWorkers, EachThreadReadsWithItsOwnEngine) {
  testkit::Canvas canvas(300, 40, 245);
  canvas.text(Font::sans, 15, 10, 26, "worker threads read alike", 15);
  const auto image = canvas.image();
  // As many as a reading pool has at most, opening their engines at the same moment.
  std::vector<std::string> read(4);
  std::latch opening(std::ptrdiff_t(read.size()));
  std::vector<std::thread> workers;
  english_engine();  // sets the locale before any thread reads the environment
  for (size_t i = 0; i < read.size(); ++i) {
    workers.emplace_back([&, i] {
      opening.arrive_and_wait();
      auto engine = new_ocr_engine([] { return platform::ocr::open_tesseract(); });
      for (const auto& line :
           read_region(engine, image.data(), image.width, Rect{0, 0, image.width, image.height})
               .lines)
        for (const auto& w : line)
          read[i] += w.text + " ";
    });
  }
  for (auto& t : workers)
    t.join();
  for (const auto& text : read)
    EXPECT_EQ(text, "worker threads read alike ");
}

}  // namespace
}  // namespace vellora::reading
