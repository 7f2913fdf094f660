// The redaction stage with a line of text that grows one character at a time, read by a script
// that, like the detector, only knows a value for a secret when its key name is in the same
// reading. Characters are blocks of level 30 (the key name) and 31 (the value); no pixel of level
// 31 may ever leave the stage.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "redact/stage/stage.hpp"
#include "redact/stage/tiles.hpp"

namespace vellora::redact {
namespace {

constexpr uint8_t kPaper = 230, kKey = 30, kValue = 31;
constexpr uint32_t W = 1024, H = 96;
constexpr uint32_t kLineTop = 40, kLineHeight = 12;
// Character cells 10 pixels apart; the key name takes the first 8, a space, then the value.
constexpr uint32_t kCell = 10, kLeft = 16, kKeyChars = 8;

Rect cell(uint32_t i) {
  return Rect{kLeft + i * kCell, kLineTop, kCell - 2, kLineHeight};
}

// Boxes the value's characters on the line when the region holds the key name's first column.
RedactionReading key_then_value(const FrameCopy& frame, const Rect& region) {
  RedactionReading reading;
  const auto at = [&](uint32_t x, uint32_t y) { return (*frame.pixels)[size_t(y) * W + x]; };
  const uint32_t y = kLineTop + kLineHeight / 2;
  if (region.x > kLeft || region.x + region.w <= kLeft || region.y > y ||
      region.y + region.h <= y || at(kLeft, y) != kKey)
    return reading;
  uint32_t x0 = 0, x1 = 0;
  for (uint32_t x = region.x; x < region.x + region.w; ++x)
    if (at(x, y) == kValue)
      x0 = x0 ? x0 : x, x1 = x + 1;
  if (x1)
    reading.rects.push_back(Rect{x0 - 1, kLineTop - 1, x1 - x0 + 2, kLineHeight + 2});
  return reading;
}

capture::CapturedFrame frame_of(const std::vector<uint8_t>& pixels) {
  capture::CapturedFrame f;
  f.pixels = pixels;
  f.width = W;
  f.height = H;
  return f;
}

bool shows_value(const capture::CapturedFrame& f) {
  return std::find(f.pixels.begin(), f.pixels.begin() + long(W) * H, kValue) !=
         f.pixels.begin() + long(W) * H;
}

// The stage over a screen read by a script. settle() passes the screen until it has been read as
// it is, and fails the test if a pixel of a value ever goes out.
struct StageScreen {
  explicit StageScreen(ReadRedaction read, size_t workers = 1) {
    reading::PoolWork work;
    work.open_engine = [] { return reading::ReadingEngine{}; };
    set_redaction_reading(work, std::move(read));
    state = new_redaction_state(reading::start_reading_pool(workers, work), nullptr);
    std::fill_n(screen.begin(), size_t(W) * H, kPaper);
  }

  void settle() {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (true) {
      auto out = std::make_shared<const capture::CapturedFrame>(
          redact_frame(state, true, frame_of(screen), ++time));
      picture_went_out(state, out);
      ASSERT_FALSE(shows_value(*out)) << "a value character went out at frame " << time;
      if (!state.active->batch && state.active->held == screen)
        return;
      ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the stage never read the screen";
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  void fill(const Rect& r, uint8_t level) {
    for (uint32_t y = r.y; y < r.bottom(); ++y)
      std::fill_n(screen.begin() + long(y) * W + r.x, r.w, level);
  }

  RedactionState state;
  std::vector<uint8_t> screen = std::vector<uint8_t>(i420_size(W, H), 128);
  uint64_t time = 0;
};

TEST(StageLines, ALineRevealedOneCharacterAtATimeIsCoveredFromTheFirstValueCharacter) {
  StageScreen s([](reading::ReadingEngine&, const FrameCopy& frame, const Rect& region) {
    return key_then_value(frame, region);
  });
  s.settle();

  // 90 characters: the value runs from column 106 to the right half of the screen, far beyond
  // where a region around its last tile alone would reach back.
  for (uint32_t i = 0; i < 90; ++i) {
    if (i == kKeyChars)
      continue;  // the space
    s.fill(cell(i), i < kKeyChars ? kKey : kValue);
    s.settle();
    if (HasFatalFailure())
      return;
  }
  // The last box covers the whole value, the tiles read before included.
  ASSERT_FALSE(s.state.active->rects.empty());
  const Rect& box = s.state.active->rects.front();
  EXPECT_LE(box.x, cell(kKeyChars + 1).x);
  EXPECT_GE(box.x + box.w, cell(89).x + cell(89).w);
}

// A word drawn as a run of character cells of one level, on the row of tiles at `top`.
struct Block {
  uint32_t first, count, top;
  uint8_t level;
  const char* text;
};

Rect box(const Block& b) {
  return Rect{cell(b.first).x, b.top, b.count * kCell - 2, kLineHeight};
}

// A script that reads the blocks as their words: those whose middle lies in the region and that
// are on the screen, a line of them per row. The region's own judgement of them is the stage's
// to make.
ReadRedaction blocks_read_as_words(std::vector<Block> blocks) {
  return [blocks = std::move(blocks)](reading::ReadingEngine&, const FrameCopy& frame,
                                      const Rect& region) {
    RedactionReading reading;
    std::vector<uint32_t> rows;
    for (const Block& b : blocks)
      if (std::find(rows.begin(), rows.end(), b.top) == rows.end())
        rows.push_back(b.top);
    for (const uint32_t top : rows) {
      reading::TextLine line;
      for (const Block& b : blocks) {
        const Rect r = box(b);
        if (b.top == top && contains(region, r.x + r.w / 2, r.y + r.h / 2) &&
            (*frame.pixels)[size_t(r.y + 1) * W + r.x] == b.level)
          line.push_back(reading::TextWord{b.text, r.x, r.y, r.w, r.h});
      }
      if (!line.empty())
        reading.lines.push_back(line);
    }
    return reading;
  };
}

// A key name, then its value far to the right on the same line (a table, a padded listing): the
// value's tiles are read on their own, and a reading that sees no key name finds no secret.
TEST(StageLines, AValueReadApartFromItsKeyNameIsJudgedWithTheLineItIsOn) {
  const std::vector<Block> blocks = {{0, 8, kLineTop, kKey, "password"},
                                     {9, 1, kLineTop, kKey, "="},
                                     {40, 16, kLineTop, kValue, "\"JjDvxXHhbKX6ET\""}};
  StageScreen s(blocks_read_as_words(blocks));
  s.settle();
  s.fill(box(blocks[0]), blocks[0].level);
  s.fill(box(blocks[1]), blocks[1].level);
  s.settle();
  s.fill(box(blocks[2]), blocks[2].level);
  s.settle();
  if (HasFatalFailure())
    return;
  EXPECT_TRUE(std::any_of(s.state.active->rects.begin(), s.state.active->rects.end(),
                          [&](const Rect& r) { return contains(r, box(blocks[2])); }));
  // The key name stays readable and published; the value is neither.
  ASSERT_EQ(s.state.active->words.size(), 2u);
  EXPECT_EQ(s.state.active->words[0].text, "password");
}

// A word changed in a long line already read: only the words around the change are read again;
// the line is judged whole with the words read there before, so a value whose key name lies far
// to its left is still covered.
TEST(StageLines, AChangeInALongLineIsReadAroundItAndJudgedWithTheWordsReadBefore) {
  const std::vector<Block> blocks = {{0, 8, kLineTop, kKey, "password"},
                                     {9, 1, kLineTop, kKey, "="},
                                     {60, 16, kLineTop, kValue, "\"JjDvxXHhbKX6ET\""}};
  auto widths = std::make_shared<std::vector<uint32_t>>();
  StageScreen s([read = blocks_read_as_words(blocks), widths](
                    reading::ReadingEngine& engine, const FrameCopy& frame, const Rect& region) {
    widths->push_back(region.w);
    return read(engine, frame, region);
  });
  s.settle();
  s.fill(box(blocks[0]), blocks[0].level);
  s.fill(box(blocks[1]), blocks[1].level);
  s.settle();
  widths->clear();
  s.fill(box(blocks[2]), blocks[2].level);
  s.settle();
  if (HasFatalFailure())
    return;
  EXPECT_TRUE(std::any_of(s.state.active->rects.begin(), s.state.active->rects.end(),
                          [&](const Rect& r) { return contains(r, box(blocks[2])); }));
  // The value's word and a little around it, not the line from its key name on.
  ASSERT_FALSE(widths->empty());
  EXPECT_LT(*std::max_element(widths->begin(), widths->end()), 16 * kCell + 2 * 64 + 64);
  ASSERT_EQ(s.state.active->words.size(), 2u);
  EXPECT_EQ(s.state.active->words[0].text, "password");
}

// A quoted value too long for its terminal's line, wrapped onto the next: the next line's tiles
// are read apart from the first's, after the first line's value is boxed.
TEST(StageLines, AValueWrappedOntoTheNextLineIsCoveredWhenItsContinuationIsReadApart) {
  // Rows in two rows of tiles: the first line's tiles hold nothing of the second's.
  constexpr uint32_t kFirst = 18, kSecond = 36;
  const std::vector<Block> blocks = {{0, 8, kFirst, kKey, "password"},
                                     {9, 1, kFirst, kKey, "="},
                                     {11, 29, kFirst, kValue, "\"JjDvxXHhbKX6ETab3Cq9LmPw7Rk"},
                                     {0, 13, kSecond, kValue, "x7Kq2Wm9Pv4T\""}};
  StageScreen s(blocks_read_as_words(blocks));
  s.settle();
  for (size_t i = 0; i < 3; ++i)
    s.fill(box(blocks[i]), blocks[i].level);
  s.settle();
  s.fill(box(blocks[3]), blocks[3].level);
  s.settle();
  if (HasFatalFailure())
    return;
  // The key name stays published; neither part of the value is.
  ASSERT_EQ(s.state.active->words.size(), 2u);
  EXPECT_EQ(s.state.active->words[1].text, "=");
}

// A new line across the screen, with workers to spare: it is read in pieces at once, each cut
// in a space between words, and judged whole, so that a value read in another piece than its
// key name is covered and no word is kept twice from the context a piece is read with.
TEST(StageLines, ANewLongLineIsSharedAmongIdleReadersAndJudgedWhole) {
  std::vector<Block> blocks = {{0, 8, kLineTop, kKey, "password"},
                               {9, 1, kLineTop, kKey, "="},
                               {30, 16, kLineTop, kValue, "\"JjDvxXHhbKX6ET\""}};
  for (uint32_t first = 47; first + 5 <= 100; first += 6)
    blocks.push_back(Block{first, 5, kLineTop, kKey, "lorem"});
  auto regions = std::make_shared<std::vector<Rect>>();
  auto mutex = std::make_shared<std::mutex>();
  StageScreen s(
      [read = blocks_read_as_words(blocks), regions, mutex](
          reading::ReadingEngine& engine, const FrameCopy& frame, const Rect& region) {
        {
          std::lock_guard lock(*mutex);
          regions->push_back(region);
        }
        return read(engine, frame, region);
      },
      4);
  s.settle();
  {
    std::lock_guard lock(*mutex);
    regions->clear();
  }
  for (const Block& b : blocks)
    s.fill(box(b), b.level);
  s.settle();
  if (HasFatalFailure())
    return;
  EXPECT_TRUE(std::any_of(s.state.active->rects.begin(), s.state.active->rects.end(),
                          [&](const Rect& r) { return contains(r, box(blocks[2])); }));
  {
    std::lock_guard lock(*mutex);
    ASSERT_GE(regions->size(), 3u);
    for (const Rect& r : *regions)
      EXPECT_LT(r.w, box(blocks.back()).right() - kLeft) << "a piece, not the line";
  }
  // Every word but the value, once.
  ASSERT_EQ(s.state.active->words.size(), blocks.size() - 1);
  std::vector<uint32_t> xs;
  for (const auto& w : s.state.active->words)
    xs.push_back(w.x);
  std::sort(xs.begin(), xs.end());
  EXPECT_EQ(std::adjacent_find(xs.begin(), xs.end()), xs.end());
}

}  // namespace
}  // namespace vellora::redact
