// The redaction stage with a scripted reader: a pixel of level 7 stands for a secret (the reader
// boxes every such pixel it sees, with a 2-pixel margin), and nothing of level 7 may ever leave
// the stage while the switch is on.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "redact/stage/stage.hpp"
#include "redact/stage/tiles.hpp"
#include "support/eventually.hpp"

namespace vellora::redact {
namespace {

using namespace std::chrono_literals;
using reading::TextWord;

constexpr uint8_t kSecret = 7;
constexpr uint8_t kPaper = 200;
constexpr uint32_t W = 256, H = 128;

struct Frame {
  std::vector<uint8_t> pixels = std::vector<uint8_t>(i420_size(W, H), 128);
  Frame() { std::fill_n(pixels.begin(), W * H, kPaper); }
  Frame& fill(const Rect& r, uint8_t level) {
    for (uint32_t y = r.y; y < r.y + r.h; ++y)
      for (uint32_t x = r.x; x < r.x + r.w; ++x)
        pixels[y * W + x] = level;
    return *this;
  }
  capture::CapturedFrame captured() const {
    capture::CapturedFrame f;
    f.pixels = pixels;
    f.width = W;
    f.height = H;
    return f;
  }
};

uint8_t luma(const capture::CapturedFrame& f, uint32_t x, uint32_t y) {
  return f.pixels[size_t(y) * f.width + x];
}
bool shows_secret(const capture::CapturedFrame& f) {
  return std::find(f.pixels.begin(), f.pixels.begin() + long(f.width) * f.height, kSecret) !=
         f.pixels.begin() + long(f.width) * f.height;
}

// The box around the secret pixels of a region, and one word per region over it.
RedactionReading scripted_reading(const FrameCopy& frame, const Rect& region) {
  uint32_t x0 = UINT32_MAX, y0 = UINT32_MAX, x1 = 0, y1 = 0;
  for (uint32_t y = region.y; y < region.y + region.h; ++y)
    for (uint32_t x = region.x; x < region.x + region.w; ++x)
      if ((*frame.pixels)[size_t(y) * frame.width + x] == kSecret) {
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x + 1),
        y1 = std::max(y1, y + 1);
      }
  RedactionReading reading;
  if (x1 > 0) {
    reading.rects.push_back(Rect{x0 - 2, y0 - 2, x1 - x0 + 4, y1 - y0 + 4});
    reading.lines.push_back({TextWord{"••••••••", x0, y0, x1 - x0, y1 - y0}});
  }
  reading.lines.push_back({TextWord{"plain", region.x, region.y, 1, 1}});
  return reading;
}

// The worker's side of the script; the worker shares it, so it outlives any test's end.
struct Script {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = true;
  int busy = 0;
  std::function<RedactionReading(const FrameCopy&, const Rect&)> reader;
};

class Stage : public ::testing::Test {
 protected:
  void SetUp() override {
    reading::PoolWork work;
    work.open_engine = [] { return reading::ReadingEngine{}; };
    set_redaction_reading(work, [script = script_](reading::ReadingEngine&, const FrameCopy& frame,
                                                   const Rect& region) {
      std::unique_lock lock(script->mutex);
      ++script->busy;
      script->cv.wait(lock, [&] { return script->open; });
      --script->busy;
      if (script->reader)
        return script->reader(frame, region);
      return scripted_reading(frame, region);
    });
    state_ = new_redaction_state(reading::start_reading_pool(1, work), nullptr);
    state_.clock = &clock_;
  }
  void TearDown() override {
    script({});
    release();
    state_ = RedactionState();
    EXPECT_TRUE(testing::eventually([&] {
      std::lock_guard lock(script_->mutex);
      return script_->busy == 0;
    }));
  }

  void hold() {
    std::lock_guard lock(script_->mutex);
    script_->open = false;
  }
  void release() {
    {
      std::lock_guard lock(script_->mutex);
      script_->open = true;
    }
    script_->cv.notify_all();
  }
  void script(std::function<RedactionReading(const FrameCopy&, const Rect&)> reader) {
    std::lock_guard lock(script_->mutex);
    script_->reader = std::move(reader);
  }

  // Passes the frame through the stage and, as the capture loop does, reports the answer as the
  // picture that went out.
  capture::CapturedFrame pass(const Frame& frame, bool redact = true) {
    auto out = std::make_shared<const capture::CapturedFrame>(
        redact_frame(state_, redact, frame.captured(), ++time_));
    if (redact) {
      EXPECT_FALSE(shows_secret(*out)) << "a secret went out at frame " << time_;
    }
    picture_went_out(state_, out);
    return *out;
  }
  // Passes the frame until no batch is in flight; the last output.
  capture::CapturedFrame settle(const Frame& frame) {
    capture::CapturedFrame out = pass(frame);
    EXPECT_TRUE(testing::eventually([&] {
      out = pass(frame);
      return !state_.active || !state_.active->batch;
    }));
    return pass(frame);
  }
  const RedactionBatch& batch() { return *state_.active->batch; }
  void reply(uint64_t serial, uint64_t index, RedactionOutcome outcome) {
    state_.replies->post(RedactionReply{std::move(outcome), serial, index});
  }

  std::shared_ptr<Script> script_ = std::make_shared<Script>();
  async::ManualClock clock_;
  RedactionState state_;
  uint64_t time_ = 0;
};

TEST_F(Stage, WithoutAPoolFramesPassAsTheyAre) {
  RedactionState none = new_redaction_state(nullptr, nullptr);
  Frame frame;
  frame.fill(Rect{10, 10, 4, 4}, kSecret);
  capture::CapturedFrame in = frame.captured();
  const uint8_t* data = in.pixels.data();
  capture::CapturedFrame out = redact_frame(none, true, std::move(in), 1);
  EXPECT_EQ(out.pixels.data(), data);
}

TEST_F(Stage, SwitchingOnHoldsTheScreenAsItWasUntilRead) {
  Frame plain;
  pass(plain, false);
  hold();
  // Same size as before: the screen as it is goes out and every tile is read once.
  capture::CapturedFrame in = plain.captured();
  const uint8_t* data = in.pixels.data();
  capture::CapturedFrame first = redact_frame(state_, true, std::move(in), ++time_);
  EXPECT_EQ(first.pixels.data(), data) << "an unchanged screen goes out without a copy";
  ASSERT_TRUE(state_.active && state_.active->batch);
  EXPECT_EQ(batch().tiles.size(), size_t(8 * 4));

  // A secret appears while that batch is read: its tile shows the held screen.
  Frame secret = plain;
  secret.fill(Rect{70, 40, 20, 8}, kSecret);
  capture::CapturedFrame held = pass(secret);
  EXPECT_EQ(luma(held, 75, 42), kPaper);
  release();
  settle(plain);  // the first batch ends; the secret's tile was read as plain paper
  EXPECT_TRUE(state_.active->rects.empty());

  capture::CapturedFrame covered = settle(secret);
  ASSERT_EQ(state_.active->rects.size(), 1u);
  EXPECT_EQ(state_.active->rects[0], (Rect{68, 38, 24, 12}));
  EXPECT_EQ(luma(covered, 75, 42), kBoxLuma);
  EXPECT_EQ(luma(covered, 68, 38), kBoxLuma);
  EXPECT_EQ(luma(covered, 66, 38), kPaper);
  // The masked word went with the box; the other words are the store's.
  std::lock_guard lock(state_.text_store->mutex);
  EXPECT_GE(state_.text_store->sequence, 2u);
  EXPECT_EQ(state_.text_store->width, W);
  for (const auto& w : state_.text_store->words)
    EXPECT_EQ(w.text, "plain");
}

// Switching on after frames that never went out (the loop repeated its pause picture, nobody
// watched, or the capture was let go and started again): the screen as the viewers last saw it
// is shown until the new content has been read, however long ago that was.
TEST_F(Stage, SwitchingOnShowsOnlyWhatWentOutBefore) {
  Frame plain;
  plain.fill(Rect{0, 0, 8, 8}, 30);
  pass(plain, false);
  Frame secret = plain;
  secret.fill(Rect{70, 40, 20, 8}, kSecret);
  // Passed the stage with the switch off, but never handed on: not what the viewers saw.
  redact_frame(state_, false, secret.captured(), ++time_);
  hold();
  capture::CapturedFrame first = pass(secret);
  EXPECT_EQ(luma(first, 75, 42), kPaper);
  EXPECT_EQ(luma(first, 2, 2), 30);
  ASSERT_TRUE(state_.active && state_.active->batch);
  EXPECT_EQ(batch().tiles.size(), size_t(8 * 4)) << "every tile is read once";
  release();
  capture::CapturedFrame covered = settle(secret);
  EXPECT_EQ(luma(covered, 75, 42), kBoxLuma);
  EXPECT_EQ(luma(covered, 2, 2), 30);

  // Nothing went out at this size yet: grey until read.
  RedactionState fresh = new_redaction_state(state_.pool, nullptr);
  redact_frame(fresh, false, secret.captured(), ++time_);
  hold();
  capture::CapturedFrame grey = redact_frame(fresh, true, secret.captured(), ++time_);
  EXPECT_EQ(luma(grey, 75, 42), kBoxLuma);
  EXPECT_EQ(luma(grey, 2, 2), kBoxLuma);
  EXPECT_FALSE(shows_secret(grey));
  release();
}

TEST_F(Stage, AScreenNeverSeenStartsGreyAndFillsInAsRead) {
  Frame plain;
  hold();
  capture::CapturedFrame grey = pass(plain);
  EXPECT_EQ(luma(grey, 0, 0), kBoxLuma);
  EXPECT_EQ(grey.pixels[W * H], kBoxChroma);
  release();
  capture::CapturedFrame shown = settle(plain);
  EXPECT_EQ(luma(shown, 0, 0), kPaper);
  EXPECT_EQ(luma(shown, W - 1, H - 1), kPaper);
  // A new size starts grey again.
  capture::CapturedFrame small;
  small.width = 64;
  small.height = 32;
  small.pixels.assign(i420_size(64, 32), kPaper);
  hold();
  EXPECT_EQ(luma(redact_frame(state_, true, small, ++time_), 5, 5), kBoxLuma);
}

TEST_F(Stage, RepliesOutOfOrderStaleOrOutOfRangeAreSortedOut) {
  Frame plain;
  settle(plain);
  hold();
  // Changes in tile rows 0 and 3 are read as two regions.
  Frame changed = plain;
  changed.fill(Rect{40, 4, 10, 6}, 30).fill(Rect{200, 100, 10, 6}, 30);
  EXPECT_EQ(luma(pass(changed), 45, 6), kPaper);
  ASSERT_TRUE(state_.active->batch);
  ASSERT_EQ(batch().regions.size(), 2u);
  const uint64_t serial = batch().serial;
  const Rect box{1, 2, 30, 20};

  reply(serial, 1, RedactionReading{{box}, {}});
  reply(serial + 1, 0, RedactionReading{{Rect{0, 0, W, H}}, {}});
  reply(serial, 2, RedactionReading{{Rect{0, 0, W, H}}, {}});
  pass(changed);
  ASSERT_TRUE(state_.active->batch) << "one region is still unread";
  EXPECT_TRUE(state_.active->rects.empty());
  reply(serial, 1, RedactionReading{{Rect{0, 0, W, H}}, {}});  // a second answer changes nothing
  reply(serial, 0, RedactionReading{{}, {}});
  capture::CapturedFrame out = pass(changed);
  EXPECT_FALSE(state_.active->batch);
  EXPECT_EQ(state_.active->rects, std::vector<Rect>{box});
  EXPECT_EQ(luma(out, 45, 6), 30);
  EXPECT_EQ(luma(out, 5, 5), kBoxLuma);
}

TEST_F(Stage, AFailedBatchHoldsTheChangeAndIsRetriedLater) {
  Frame plain;
  settle(plain);
  hold();
  Frame changed = plain;
  changed.fill(Rect{100, 60, 4, 4}, 30);
  for (uint32_t attempt = 1; attempt <= 3; ++attempt) {
    pass(changed);
    ASSERT_TRUE(state_.active->batch);
    reply(batch().serial, 0, Error("the recogniser could not read"));
    capture::CapturedFrame out = pass(changed);
    EXPECT_FALSE(state_.active->batch);
    EXPECT_EQ(luma(out, 101, 61), kPaper) << "a change that was not vetted stays held";
    EXPECT_EQ(state_.pool->failures.load(), attempt);
    pass(changed);
    EXPECT_FALSE(state_.active->batch) << "no batch within 500 ms";
    clock_.advance(500ms);
  }
  release();
  capture::CapturedFrame shown = settle(changed);
  EXPECT_EQ(state_.pool->failures.load(), 0u);
  EXPECT_EQ(luma(shown, 101, 61), 30);
}

TEST_F(Stage, ABrokenPoolFreezesTheScreenAndNothingUnvettedGoesOut) {
  Frame plain;
  settle(plain);
  script([](const FrameCopy&, const Rect&) -> RedactionReading {
    throw std::logic_error("reader fault");
  });
  Frame changed = plain;
  changed.fill(Rect{100, 60, 4, 4}, kSecret);
  capture::CapturedFrame out = settle(changed);
  EXPECT_TRUE(state_.pool->broken.load());
  clock_.advance(1s);
  for (int i = 0; i < 5; ++i) {
    out = pass(changed);
    EXPECT_FALSE(state_.active->batch) << "a broken pool refuses every batch";
  }
  EXPECT_EQ(luma(out, 101, 61), kPaper);
  // A picture the stage cannot vet is never sent as it is either.
  capture::CapturedFrame torn = changed.captured();
  torn.pixels.resize(W * H);
  capture::CapturedFrame sent = redact_frame(state_, true, std::move(torn), ++time_);
  EXPECT_EQ(sent.pixels.size(), i420_size(W, H));
  EXPECT_EQ(luma(sent, 101, 61), kPaper);
  // Switched off, the screen goes out as it is.
  EXPECT_EQ(luma(pass(changed, false), 101, 61), kSecret);
}

TEST_F(Stage, ABlinkingCursorBesideAPasswordNeverUncoversIt) {
  // The reader finds the password only every other time, as a recogniser might with a cursor
  // drawn next to it; the cursor shares the password's tile but not its box.
  Frame shown;
  shown.fill(Rect{40, 40, 30, 8}, kSecret);
  settle(shown);
  ASSERT_EQ(state_.active->rects.size(), 1u);
  std::atomic<int> reads{0};
  script([&](const FrameCopy& frame, const Rect& region) {
    RedactionReading r = scripted_reading(frame, region);
    if (reads++ % 2 == 0)
      r.rects.clear();
    return r;
  });
  const Rect cursor{78, 38, 2, 12};
  for (int batch = 0; batch < 50; ++batch) {
    Frame blink = shown;
    if (batch % 2 == 0)
      blink.fill(cursor, 0);
    capture::CapturedFrame out = settle(blink);
    EXPECT_EQ(luma(out, 55, 44), kBoxLuma) << "batch " << batch;
    EXPECT_EQ(luma(out, 79, 44), batch % 2 == 0 ? 0 : kPaper) << "the cursor is shown";
  }
  EXPECT_GE(reads.load(), 50);
  // When the pixels under the box change, the box follows the new reading.
  script({});
  Frame moved;
  moved.fill(Rect{140, 80, 20, 8}, kSecret);
  settle(moved);
  EXPECT_EQ(state_.active->rects, (std::vector<Rect>{Rect{138, 78, 24, 12}}));
}

// The reader finds a secret only whole: a piece of it left visible beside a window laid over the
// rest reads clean, as a random piece with its key name hidden may. What a box covered stays
// covered where it still shows the same pixels; the rest of the box goes with what hid it.
TEST_F(Stage, AWindowOverOneEndOfABoxLeavesTheRestCovered) {
  const Rect secret{40, 40, 60, 8};
  script([&](const FrameCopy& frame, const Rect& region) {
    RedactionReading r = scripted_reading(frame, region);
    for (uint32_t x = secret.x; x < secret.right(); ++x)
      if ((*frame.pixels)[size_t(secret.y) * frame.width + x] != kSecret)
        r.rects.clear();
    return r;
  });
  struct Case {
    const char* what;
    Rect window;
    std::vector<uint32_t> covered;  // columns of the secret's row that must stay boxed
    std::vector<uint32_t> shown;    // columns that show the window
  };
  const Case cases[] = {
      {"over its left end", {0, 0, 70, H}, {72, 98}, {60}},
      {"over its right end", {80, 0, 100, H}, {40, 78}, {90}},
      {"over its middle", {60, 0, 20, H}, {42, 98}, {70}},
  };
  for (const Case& c : cases) {
    Frame shown;
    shown.fill(secret, kSecret);
    settle(shown);
    ASSERT_EQ(luma(pass(shown), 70, 44), kBoxLuma) << c.what;
    Frame covered = shown;
    covered.fill(c.window, 90);
    const capture::CapturedFrame out = settle(covered);
    for (uint32_t x : c.covered)
      EXPECT_EQ(luma(out, x, 44), kBoxLuma) << c.what << ", column " << x;
    for (uint32_t x : c.shown)
      EXPECT_EQ(luma(out, x, 44), 90) << c.what << ", column " << x;
    // Gone again: the secret is whole and read as one.
    EXPECT_EQ(luma(settle(shown), 70, 44), kBoxLuma) << c.what;
    settle(Frame{});
  }
}

TEST_F(Stage, ARepliedBatchFromBeforeSwitchingOffAndOnIsIgnored) {
  Frame plain;
  settle(plain);
  hold();
  Frame changed = plain;
  changed.fill(Rect{100, 60, 4, 4}, 30);
  pass(changed);
  const uint64_t old_serial = batch().serial;
  pass(changed, false);
  EXPECT_FALSE(state_.active);
  pass(changed);
  ASSERT_TRUE(state_.active->batch);
  EXPECT_NE(batch().serial, old_serial);
  reply(old_serial, 0, RedactionReading{{Rect{0, 0, W, H}}, {}});
  pass(changed);
  EXPECT_TRUE(state_.active->batch);
  EXPECT_TRUE(state_.active->rects.empty());
}

TEST_F(Stage, BoxesAndWordsOfABatchAreSettled) {
  Frame plain;
  settle(plain);
  hold();
  Frame changed = plain;
  changed.fill(Rect{40, 4, 10, 6}, 30).fill(Rect{200, 100, 10, 6}, 30);
  pass(changed);
  const uint64_t serial = batch().serial;
  const Rect box{20, 20, 10, 10};
  const TextWord touching{"left", 10, 20, 10, 10};   // ends where the box starts
  const TextWord overlapping{"over", 29, 29, 5, 5};  // one pixel inside it
  reply(serial, 0, RedactionReading{{box, Rect{22, 22, 4, 4}}, {{touching, overlapping}}});
  reply(serial, 1, RedactionReading{{box}, {}});
  pass(changed);
  EXPECT_EQ(state_.active->rects, std::vector<Rect>{box});
  ASSERT_EQ(state_.active->words.size(), 1u);
  EXPECT_EQ(state_.active->words[0].text, "left");
}

TEST(Boxes, ArePaintedOnEvenEdgesWithinThePicture) {
  struct Case {
    Rect box;
    Rect painted;  // expected grey area
  };
  const std::vector<Case> cases = {
      {{3, 5, 4, 4}, {2, 4, 6, 6}},        // odd edges widen to even ones
      {{60, 28, 10, 10}, {60, 28, 4, 4}},  // clipped at the right and bottom edges
      {{64, 0, 4, 4}, {0, 0, 0, 0}},       // wholly outside
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> picture(i420_size(64, 32), kPaper);
    paint_box(picture, 64, 32, c.box);
    for (uint32_t y = 0; y < 32; ++y)
      for (uint32_t x = 0; x < 64; ++x) {
        const bool in = x >= c.painted.x && x < c.painted.x + c.painted.w && y >= c.painted.y &&
                        y < c.painted.y + c.painted.h;
        ASSERT_EQ(picture[y * 64 + x], in ? kBoxLuma : kPaper) << x << "," << y;
      }
    const size_t chroma = std::count(picture.begin() + 64 * 32, picture.end(), kBoxChroma);
    EXPECT_EQ(chroma, 2 * size_t(c.painted.w / 2) * (c.painted.h / 2));
  }
}

TEST(Tiles, AChangeInChromaAloneChangesTheTile) {
  std::vector<uint8_t> a(i420_size(64, 64), 100), b = a;
  const reading::TileGrid grid = reading::TileGrid::of(64, 64);
  EXPECT_EQ(changed_tiles(a, b, grid), std::vector<bool>(4, false));
  b[64 * 64 + 16 * 32 + 20] = 1;  // U plane, row 16, column 20: tile 3
  EXPECT_EQ(changed_tiles(a, b, grid), (std::vector<bool>{false, false, false, true}));
  EXPECT_EQ(tiles_to_read({false, true, false, false}, {0, 0, 1, 0}),
            (std::vector<uint32_t>{1, 2}));
}

}  // namespace
}  // namespace vellora::redact
