#include "stream/screen.hpp"

#include <gtest/gtest.h>

#include "base/async/runtime.hpp"
#include "base/error.hpp"

namespace vellora::stream {
namespace {

// Index 0 keeps the base as it is; a later one puts index + 1 before a trailing ".hang", so 9
// gives "s1-10.hang". The suffix needs its dot and its lower case: "hang" and "x.HANG" get the
// number at the end.
TEST(BroadcastName, NamesFollowTheIndex) {
  struct Case {
    std::string_view base;
    uint64_t index;
    std::string_view name;
  } cases[] = {
      {"s1.hang", 0, "s1.hang"}, {"s1.hang", 1, "s1-2.hang"}, {"s1.hang", 9, "s1-10.hang"},
      {".hang", 1, "-2.hang"},   {"hang", 1, "hang-2"},       {"x.HANG", 1, "x.HANG-2"},
      {"abc", 0, "abc"},         {"abc", 2, "abc-3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(broadcast_name(c.base, c.index), c.name) << c.base << " " << c.index;
  }
}

TEST(CaptureDisplay, ComesFromTheDisplayId) {
  EXPECT_EQ(capture_display_of(std::string("monitor:\\\\.\\DISPLAY2")), "\\\\.\\DISPLAY2");
  // An empty rest is still a display, unlike the nullopt below.
  EXPECT_EQ(capture_display_of(std::string("monitor:")), "");
  EXPECT_EQ(capture_display_of(std::string("display:1")), "display:1");
  EXPECT_EQ(capture_display_of(std::nullopt), std::nullopt);
}

struct Fixture {
  async::Runtime runtime{1, "screen-test"};
  relay::Origin origin;
  std::optional<std::string> asked;
  uint32_t width = 1920;
  uint32_t height = 1080;
  // Only its presence counts: the error thrown has a text of its own.
  std::optional<std::string> fail;

  StartCapture capture() {
    return
        [this](std::optional<std::string> display,
               std::shared_ptr<const capture::FrameRateCell>) -> async::Task<wgc::CaptureStarted> {
          // Noted before the failure check, so a failing capture leaves its display here too.
          asked = display;
          if (fail) {
            throw Error(std::vector<std::string>{"the capture thread exited"});
          }
          auto [sender, receiver] = async::mailbox<capture::CaptureMessage>();
          co_return wgc::CaptureStarted{std::move(receiver), width, height};
        };
  }

  StartedScreen start(const displays::DisplayInfo& display, uint64_t index, std::string base) {
    // The coroutine holds references to the arguments and to this frame, which is sound because
    // block_on returns only when it has finished.
    return runtime.block_on([&]() -> async::Task<StartedScreen> {
      co_return co_await start_screen(display, index, base, origin, capture(),
                                      [](const displays::DisplayInfo&, uint32_t w, uint32_t h) {
                                        return displays::DesktopRect{0, 0, double(w), double(h)};
                                      });
    }());
  }
};

TEST(StartScreen, AnswersTheBroadcastTracksCellAndColour) {
  Fixture f;
  displays::DisplayInfo display{
      "Office", std::string("monitor:DP-1"), std::string("DP-1"), 1920, 1080, true};
  StartedScreen screen = f.start(display, 1, "abc.hang");
  EXPECT_EQ(f.asked, "DP-1");
  EXPECT_EQ(screen.broadcast_name, "abc-2.hang");
  EXPECT_TRUE(f.origin.find("abc-2.hang").has_value());
  for (const char* track : {"catalog.json", "stats.json", "cursor.json", "text.json"}) {
    EXPECT_TRUE(screen.broadcast->has_track(track)) << track;
  }
  EXPECT_EQ(screen.width, 1920u);
  EXPECT_EQ(screen.colour, ColourSpace::bt709);
  // The target is set before a frame has been measured.
  EXPECT_EQ(screen.cell->target.load(), 30u);
  EXPECT_EQ(screen.cell->achieved.load(), 0u);
  EXPECT_FALSE(screen.cell->limited.load());
  ASSERT_TRUE(screen.rect.has_value());
  EXPECT_EQ(screen.rect->w, 1920.0);
}

TEST(StartScreen, ColourSpaceFollowsTheHeight) {
  // The change lies between 576 and 578 lines.
  for (auto [height, colour] :
       {std::pair{576u, ColourSpace::bt601}, std::pair{578u, ColourSpace::bt709},
        std::pair{1080u, ColourSpace::bt709}}) {
    // A new origin for each height, as one origin refuses a name still in use.
    Fixture f;
    f.height = height;
    EXPECT_EQ(f.start(displays::main_display(), 0, "s.hang").colour, colour) << height;
  }
}

TEST(StartScreen, FailuresNameTheirCause) {
  Fixture f;
  f.fail = "gone";
  displays::DisplayInfo display{"Office", std::string("monitor:DP-1"), std::string("DP-1"), 0, 0,
                                false};
  try {
    f.start(display, 0, "s.hang");
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "couldn't capture Office: the capture thread exited");
  }
  EXPECT_FALSE(f.origin.find("s.hang").has_value());

  Fixture g;
  // Kept in scope, so that its broadcast still exists when the second start asks for the same
  // name.
  StartedScreen first = g.start(displays::main_display(), 0, "s.hang");
  try {
    g.start(displays::main_display(), 0, "s.hang");
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_TRUE(e.text().starts_with("failed to create broadcast: ")) << e.text();
  }
  // The refused start must not take the first one's broadcast down with it.
  EXPECT_TRUE(g.origin.find("s.hang").has_value());
}

}  // namespace
}  // namespace vellora::stream
