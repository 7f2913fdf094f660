// The pointer track of a screen: the frame text, and when frames and groups go out.
#include <gtest/gtest.h>

#include <mutex>

#include "base/async/runtime.hpp"
#include "stream/screen_cursor.hpp"
#include "support/eventually.hpp"

namespace vellora::stream {
namespace {

using namespace std::chrono_literals;

TEST(CursorFrame, TextHasFixedDecimalsAndNulls) {
  struct Case {
    double t;
    std::optional<std::pair<double, double>> position;
    std::optional<uint64_t> on;
    std::string_view text;
  } cases[] = {
      {1234.6, std::pair{0.25, 0.5}, 0, R"({"t":1234.6,"x":0.2500,"y":0.5000,"on":0})"},
      {2718.2818, std::pair{0.41421356, 1.0}, 2, R"({"t":2718.3,"x":0.4142,"y":1.0000,"on":2})"},
      {5, std::nullopt, 1, R"({"t":5.0,"x":null,"y":null,"on":1})"},
      {0, std::nullopt, std::nullopt, R"({"t":0.0,"x":null,"y":null,"on":null})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cursor_frame_json(c.t, c.position, c.on), c.text);
  }
}

class FakePointer final : public platform::pointer::PointerReader {
 public:
  std::optional<platform::pointer::Point> position() override {
    std::lock_guard lock(mutex_);
    return point_;
  }
  void move(std::optional<platform::pointer::Point> p) {
    std::lock_guard lock(mutex_);
    point_ = p;
  }

 private:
  std::mutex mutex_;
  std::optional<platform::pointer::Point> point_;
};

struct CursorRun {
  async::Runtime runtime{1, "cursor-test"};
  async::ManualClock clock;
  relay::Origin origin;
  relay::BroadcastProducer broadcast = origin.create_broadcast("s.hang");
  relay::TrackProducer track = broadcast.create_track("cursor.json");
  std::shared_ptr<FakePointer> pointer = std::make_shared<FakePointer>();
  std::shared_ptr<async::Watched<bool>> stop = std::make_shared<async::Watched<bool>>(false);
  std::atomic<bool> paused{false};
  std::atomic<bool> ended{false};
  std::optional<std::string> failure;

  CursorRun() {
    CursorInputs in;
    in.rect = displays::DesktopRect{0, 0, 1920, 1080};
    in.track = track;
    in.epoch = clock.now();
    in.pointer = pointer;
    in.active_rects = [] {
      return std::vector<std::optional<displays::DesktopRect>>{
          displays::DesktopRect{0, 0, 1920, 1080}, std::nullopt,
          displays::DesktopRect{1920, 0, 1280, 720}};
    };
    in.paused = [this] { return paused.load(); };
    in.stop = stop;
    in.clock = &clock;
    runtime.spawn(run(this, std::move(in)));
    clock.wait_for_sleepers(1);
  }
  ~CursorRun() {
    stop->set(true);
    testing::eventually([&] { return ended.load(); });
  }
  static async::Task<void> run(CursorRun* self, CursorInputs in) {
    try {
      co_await cursor_track_task(std::move(in));
    } catch (const std::exception& e) {
      self->failure = e.what();
    }
    self->ended = true;
  }

  // Moves the clock on by one tick and lets the task handle it.
  void tick(async::Duration by = 16ms) {
    clock.advance(by);
    clock.wait_for_sleepers(1);
  }
  // The latest group's number and frames.
  std::pair<uint64_t, std::vector<std::string>> latest() {
    return runtime.block_on([this]() -> async::Task<std::pair<uint64_t, std::vector<std::string>>> {
      std::vector<std::string> frames;
      for (const auto& f : track.state()->latest->frames) {
        frames.emplace_back(f->begin(), f->end());
      }
      co_return std::pair{track.state()->latest->sequence, frames};
    }());
  }
};

TEST(CursorTrack, FramesFollowChangesWithAKeepAliveAndGroupsOfASecond) {
  CursorRun run;
  // The first tick came at once, before the pointer was anywhere: a frame without a position.
  auto [group, frames] = run.latest();
  EXPECT_EQ(group, 0u);
  EXPECT_EQ(frames, std::vector<std::string>{R"({"t":0.0,"x":null,"y":null,"on":null})"});

  run.pointer->move(platform::pointer::Point{480, 1080});  // the bottom edge belongs to the screen
  run.tick();
  run.tick();  // unchanged: nothing
  std::tie(group, frames) = run.latest();
  EXPECT_EQ(group, 0u);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1], R"({"t":16.0,"x":0.2500,"y":1.0000,"on":0})");

  // A still pointer: one keep-alive a second, each opening a new group.
  run.tick(1000ms);
  std::tie(group, frames) = run.latest();
  EXPECT_EQ(group, 1u);
  EXPECT_EQ(frames, std::vector<std::string>{R"({"t":1032.0,"x":0.2500,"y":1.0000,"on":0})"});

  // On another streamed screen: no position here, the other screen's number (a screen without a
  // rectangle still counts).
  run.pointer->move(platform::pointer::Point{2000, 100});
  run.tick();
  run.paused = true;
  run.tick();
  std::tie(group, frames) = run.latest();
  EXPECT_EQ(group, 1u);
  EXPECT_EQ(frames, (std::vector<std::string>{R"({"t":1032.0,"x":0.2500,"y":1.0000,"on":0})",
                                              R"({"t":1048.0,"x":null,"y":null,"on":2})",
                                              R"({"t":1064.0,"x":null,"y":null,"on":null})"}));

  run.stop->set(true);
  ASSERT_TRUE(testing::eventually([&] { return run.ended.load(); }));
  EXPECT_FALSE(run.failure) << *run.failure;
}

}  // namespace
}  // namespace vellora::stream
