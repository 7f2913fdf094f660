// The redaction stage under a terminal that scrolls: every picture moves the lines up one row,
// a new line appears at the bottom, and a slow scripted reader boxes the value of each secret
// line it sees whole. Plain lines are ink of level 100, a secret line's key name level 30 and its
// value level 31; each glyph's rows are offset a little from each other, as a letter's rows
// differ, and each line's glyphs from the next line's. No pixel of level 31 may leave the stage,
// and no box may lie over a plain line's ink in the picture it is painted over.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "redact/stage/stage.hpp"
#include "redact/stage/tiles.hpp"

namespace vellora::redact {
namespace {

constexpr uint8_t kPaper = 235, kPlain = 100, kKey = 30, kValue = 31;
constexpr uint32_t W = 640, H = 256;
// Rows of 19 pixels (a pitch that does not divide the tiles), glyphs 14 high, from y = 10.
constexpr uint32_t kTop = 10, kPitch = 19, kGlyph = 14, kRows = 12;
constexpr uint32_t kLeft = 12, kCell = 9;

// Line n of the terminal's output: every third one a secret.
bool is_secret(uint32_t n) {
  return n % 3 == 1;
}

// The screen after `lines` lines were printed: the last kRows of them, the newest at the bottom.
std::vector<uint8_t> terminal(uint32_t lines) {
  std::vector<uint8_t> picture(i420_size(W, H), 128);
  std::fill_n(picture.begin(), size_t(W) * H, kPaper);
  const uint32_t first = lines > kRows ? lines - kRows : 0;
  for (uint32_t n = first; n < lines; ++n) {
    const uint32_t y = kTop + (n - first) * kPitch;
    // Plain lines run across most of the terminal; a secret line is a key name, then a value.
    const uint32_t cells = is_secret(n) ? 40 : 60 - n % 7;
    for (uint32_t c = 0; c < cells; ++c) {
      if (is_secret(n) ? c == 8 : c % 11 == n % 11)
        continue;
      const uint8_t level = !is_secret(n) ? kPlain : c < 8 ? kKey : kValue;
      for (uint32_t k = 0; k < kGlyph; ++k)
        std::fill_n(picture.begin() + long(y + k) * W + kLeft + c * kCell + (k + c + n) % 3,
                    kCell - 4, level);
    }
  }
  return picture;
}

// Boxes the value of every secret line whose rows the region holds whole, as a recogniser that
// only sees a value for a secret next to its key name, a little slowly.
RedactionReading read_lines(const FrameCopy& frame, const Rect& region) {
  RedactionReading reading;
  const auto at = [&](uint32_t x, uint32_t y) { return (*frame.pixels)[size_t(y) * W + x]; };
  // A line's first glyph, a key name's, starts in its row `y`.
  const auto key_at = [&](uint32_t y) {
    for (uint32_t x = kLeft; x < kLeft + kCell; ++x)
      if (at(x, y) == kKey)
        return true;
    return false;
  };
  for (uint32_t y = region.y; y < region.y + region.h; ++y) {
    if (!key_at(y) || (y > 0 && key_at(y - 1)))
      continue;
    if (y + kGlyph > region.y + region.h || region.x > kLeft)
      continue;
    uint32_t x0 = 0, x1 = 0;
    for (uint32_t r = y; r < y + kGlyph; ++r)
      for (uint32_t x = region.x; x < region.x + region.w; ++x)
        if (at(x, r) == kValue)
          x0 = x0 && x0 < x ? x0 : x, x1 = std::max(x1, x + 1);
    if (x1)
      reading.rects.push_back(Rect{x0 - 1, y - 1, x1 - x0 + 2, kGlyph + 2});
  }
  return reading;
}

capture::CapturedFrame frame_of(const std::vector<uint8_t>& pixels) {
  capture::CapturedFrame f;
  f.pixels = pixels;
  f.width = W;
  f.height = H;
  return f;
}

uint32_t count_level(std::span<const uint8_t> picture, const Rect& r, uint8_t level) {
  uint32_t n = 0;
  for (uint32_t y = r.y; y < std::min(r.y + r.h, H); ++y)
    for (uint32_t x = r.x; x < std::min(r.x + r.w, W); ++x)
      n += picture[size_t(y) * W + x] == level ? 1 : 0;
  return n;
}

// The stage with the scripted reader on two workers, and the screen's pictures through it.
struct Terminal {
  RedactionState state;
  std::vector<uint8_t> screen = terminal(0);
  uint64_t time = 0;
  // Every region read, as the reader got it.
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<Rect>> read = std::make_shared<std::vector<Rect>>();
  // While set, the reader does not finish.
  std::shared_ptr<std::atomic<bool>> held_up = std::make_shared<std::atomic<bool>>(false);
  // The last picture that went out, and the boxes painted into it.
  capture::CapturedFrame out;
  std::vector<Rect> boxes;

  Terminal() {
    reading::PoolWork work;
    work.open_engine = [] { return reading::ReadingEngine{}; };
    auto reader = [mutex = mutex, read = read, held_up = held_up](
                      reading::ReadingEngine&, const FrameCopy& frame, const Rect& region) {
      {
        std::lock_guard lock(*mutex);
        read->push_back(region);
      }
      do
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
      while (held_up->load());
      return read_lines(frame, region);
    };
    set_redaction_reading(work, std::move(reader));
    state = new_redaction_state(reading::start_reading_pool(2, work), nullptr);
  }

  // The screen goes in, and what comes out is checked against what the stage painted its boxes
  // over (the screen, with the tiles it holds back taken from the held copy).
  void pass() {
    auto picture = std::make_shared<const capture::CapturedFrame>(
        redact_frame(state, true, frame_of(screen), ++time));
    picture_went_out(state, picture);
    out = *picture;
    const ActiveRedaction& active = *state.active;
    // While a batch reads, what goes out may follow a scroll on a copy of the held picture.
    const std::vector<uint8_t>& held = active.followed ? active.followed->held : active.held;
    const std::vector<Rect>& rects = active.followed ? active.followed->rects : active.rects;
    std::vector<uint8_t> under = screen;
    const std::vector<bool> changed = changed_tiles(held, screen, active.grid);
    for (uint32_t t = 0; t < active.grid.tile_count(); ++t)
      if (changed[t])
        copy_tile(held, under, W, H, reading::tile_rect(active.grid, t));
    const std::span<const uint8_t> shown(out.pixels.data(), size_t(W) * H);
    ASSERT_EQ(count_level(shown, Rect{0, 0, W, H}, kValue), 0u)
        << "a secret's value went out at picture " << time;
    boxes = rects;
    for (const Rect& box : rects)
      ASSERT_EQ(count_level(under, box, kPlain), 0u)
          << "picture " << time << ": the box at (" << box.x << ", " << box.y << ") " << box.w
          << "x" << box.h << " lies over a plain line";
  }

  void settle() {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!(state.active && !state.active->batch && state.active->held == screen)) {
      pass();
      if (::testing::Test::HasFatalFailure())
        return;
      ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the stage never read the screen";
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    pass();
  }

  // Every secret line on the screen after `lines` lines is boxed.
  void expect_secrets_boxed(uint32_t lines) const {
    for (uint32_t row = 0; row < kRows && row < lines; ++row) {
      const uint32_t n = lines - std::min(lines, kRows) + row;
      if (!is_secret(n))
        continue;
      const uint32_t y = kTop + row * kPitch + kGlyph / 2;
      EXPECT_TRUE(std::any_of(state.active->rects.begin(), state.active->rects.end(),
                              [&](const Rect& r) { return r.y <= y && y < r.y + r.h; }))
          << "row " << row << " after " << lines << " lines";
    }
  }
};

TEST(StageScroll, EveryPictureOfAScrollingTerminalCoversItsSecretsAndBoxesNoPlainLine) {
  Terminal t;
  auto& screen = t.screen;
  const auto pass = [&] { t.pass(); };
  const auto settle = [&] { t.settle(); };
  settle();

  // A line a picture, faster than the reader: pictures arrive while a batch reads an older one.
  for (uint32_t lines = 1; lines <= 30; ++lines) {
    screen = terminal(lines);
    pass();
    if (HasFatalFailure())
      return;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  settle();
  if (HasFatalFailure())
    return;
  // A line now and then, each read before the next, as commands a few seconds apart print.
  for (uint32_t lines = 31; lines <= 45; ++lines) {
    screen = terminal(lines);
    settle();
    if (HasFatalFailure())
      return;
  }
  // At rest, every secret line on the screen is boxed.
  t.expect_secrets_boxed(45);
}

TEST(StageScroll, ALineScrolledInIsReadWithoutTheLinesThatMerelyMoved) {
  Terminal t;
  t.screen = terminal(20);
  t.settle();
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  for (uint32_t lines = 21; lines <= 26; ++lines) {
    {
      std::lock_guard lock(*t.mutex);
      t.read->clear();
    }
    t.screen = terminal(lines);
    t.settle();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    // The new line, with the rows of the tiles it touched around it: not the dozen lines that
    // moved up.
    std::lock_guard lock(*t.mutex);
    uint32_t rows = 0;
    for (const Rect& r : *t.read)
      rows += r.h;
    EXPECT_LE(rows, 5 * kPitch) << "after " << lines << " lines";
    // The boxes moved with their lines.
    t.expect_secrets_boxed(lines);
  }
}

TEST(StageScroll, WhileABatchReadsThePictureFollowsTheLinesThatMerelyMoved) {
  Terminal t;
  t.screen = terminal(20);
  t.settle();
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  // A log faster than its reader: three more lines come while the first of them is read.
  t.held_up->store(true);
  for (uint32_t lines = 21; lines <= 24; ++lines) {
    t.screen = terminal(lines);
    t.pass();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    // Every line that was read before the batch is shown where it is now, its value boxed; only
    // the lines printed since are held back.
    for (uint32_t row = 0; row + (lines - 20) < kRows; ++row) {
      const uint32_t n = lines - kRows + row;
      for (uint32_t y = kTop + row * kPitch; y < kTop + row * kPitch + kGlyph; ++y)
        for (uint32_t x = kLeft; x < kLeft + 60 * kCell; ++x) {
          const uint8_t now = t.screen[size_t(y) * W + x], sent = t.out.pixels[size_t(y) * W + x];
          // A box is painted out to even edges.
          const bool boxed = std::any_of(t.boxes.begin(), t.boxes.end(), [&](const Rect& r) {
            return contains(Rect{r.x - 1, r.y - 1, r.w + 2, r.h + 2}, x, y);
          });
          if (boxed && sent == kBoxLuma)
            continue;
          ASSERT_EQ(sent, now) << "line " << n << " after " << lines << " lines, at (" << x << ", "
                               << y << ")";
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  t.held_up->store(false);
  t.settle();
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  t.expect_secrets_boxed(24);
}

}  // namespace
}  // namespace vellora::redact
