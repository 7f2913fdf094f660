/*
 * Checks how a set of colour converters is timed, compared with the processor's output, ranked and
 * switched on failure. Fake converters take scripted times on a manual clock, so medians come out
 * exact, and each marks the last byte of its frame, which shows whose frame convert_step handed
 * back. The fixture keeps the set, the clock and the call counters together, and every step()
 * sends one picture through the set. Log lines are caught from standard output, so a capture has
 * to begin before the step that writes them. The later tests build sets with build_converters and
 * check when a calibration is skipped, remembered or repeated.
 */
#include "gpu/calibration.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <deque>
#include <variant>

#include "base/async/time.hpp"
#include "base/log.hpp"
#include "gpu/converter.hpp"

namespace vellora::gpu {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// A 10 x 2 picture makes an I420 frame of 30 bytes: 20 luma, then 5 for each chroma plane. The
// mean differences expected below rest on these counts.
constexpr uint32_t kWidth = 10;
constexpr uint32_t kHeight = 2;

// A frame of the test size, every byte 100 but the last, which tells converters apart.
capture::CapturedFrame marked(uint8_t last, int luma_offset_on_16 = 0) {
  // The last byte belongs to the second chroma plane, so a mark changes the chroma mean only,
  // while the offset touches 16 of the 20 luma bytes and the luma mean only.
  capture::CapturedFrame frame;
  frame.width = kWidth;
  frame.height = kHeight;
  frame.pixels.assign(kWidth * kHeight * 3 / 2, 100);
  frame.pixels.back() = last;
  for (int i = 0; i < 16; ++i) {
    frame.pixels[static_cast<size_t>(i)] = static_cast<uint8_t>(100 + luma_offset_on_16);
  }
  return frame;
}

// One scripted conversion: how long it takes, then its frame or its failure.
struct Step {
  std::chrono::nanoseconds takes;
  std::variant<capture::CapturedFrame, Error> result;
};

// Plays back its script one step per call, then falls back to default_time and its own mark once
// the script is empty. The picture it is given is ignored.
class Scripted final : public ColourConverter {
 public:
  Scripted(std::string name, async::ManualClock& clock, uint8_t mark, int& calls)
      : calls(calls), name_(std::move(name)), clock_(clock), mark_(mark) {}

  std::string_view name() const override { return name_; }
  capture::CapturedFrame convert(const BgraView&) override {
    // Counted before the outcome is known, so a conversion that throws counts as a call too.
    ++calls;
    Step step{default_time, marked(mark_)};
    if (!script.empty()) {
      step = std::move(script.front());
      script.pop_front();
    }
    // The clock moves before the result is looked at, so a failing conversion also takes its time.
    clock_.advance(step.takes);
    if (auto* error = std::get_if<Error>(&step.result)) {
      throw *error;
    }
    return std::get<capture::CapturedFrame>(step.result);
  }

  std::chrono::nanoseconds default_time = 1ms;
  std::deque<Step> script;
  int& calls;  // outlives the converter, which calibration may drop

 private:
  std::string name_;
  async::ManualClock& clock_;
  uint8_t mark_;
};

// The marks lie 1 and 2 above the processor's. Over 10 chroma bytes that is a mean difference of
// 0.1 or 0.2, small enough for a converter to stay in the running.
constexpr uint8_t kCpuMark = 100;
constexpr uint8_t kShaderMark = 101;
constexpr uint8_t kVideoMark = 102;

class Calibration : public ::testing::Test {
 protected:
  Calibration() {
    // The final 1 replaces a level already set in the environment. The tests look for info lines
    // in the output, so the level is set before the log is installed.
    setenv("SPDLOG_LEVEL", "info", 1);
    log::install_once();
    set.adapter = "llvmpipe";
    add("cpu", kCpuMark);
    add("shader", kShaderMark);
    add("video processor", kVideoMark);
    // The set is put together by hand here and not by build_converters, so calibration has to be
    // switched on explicitly.
    set.calibrating = true;
  }

  // Gives the set ownership of a new converter and keeps a plain pointer for scripting it. The
  // counter is picked by how many were added before, so calls has room for three; a fourth add
  // would index past its end.
  Scripted& add(std::string name, uint8_t mark) {
    auto converter =
        std::make_unique<Scripted>(std::move(name), clock, mark, calls[scripted.size()]);
    Scripted& ref = *converter;
    scripted.push_back(&ref);
    set.candidates.push_back({std::move(converter), {}});
    return ref;
  }

  // These go by the order of add, not by place in set.candidates, which calibration reorders. Once
  // the set has dropped a converter its pointer must not be used; read calls instead.
  Scripted& cpu() { return *scripted[0]; }
  Scripted& shader() { return *scripted[1]; }
  Scripted& video() { return *scripted[2]; }

  // Converts one empty picture and returns the last byte, the mark of the converter whose frame
  // was returned.
  uint8_t step() { return convert_step(set, BgraView{}, clock).pixels.back(); }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& c : set.candidates) {
      out.emplace_back(c.converter->name());
    }
    return out;
  }

  // Declared before the set, so it is destroyed after the converters that hold a reference to it.
  async::ManualClock clock;
  ConverterSet set;
  std::vector<Scripted*> scripted;
  std::array<int, 3> calls{};
};

// With 9, 4, 5, 6, 7 the leading 9 is left out and the upper middle of 4, 5, 6, 7 is 6. With 1, 8,
// 2 only 2 and 8 remain, which gives 8. When nothing remains the result is the largest duration,
// which ranks behind every real timing.
TEST(MedianDuration, LeavesOutTheFirstAndTakesTheUpperMiddle) {
  struct Case {
    std::vector<std::chrono::nanoseconds> timings;
    std::chrono::nanoseconds median;
  };
  const std::vector<Case> cases{
      {{9ms, 4ms, 5ms, 6ms, 7ms}, 6ms},
      {{1ms, 7ms, 3ms, 5ms}, 5ms},
      {{1ms, 8ms, 2ms}, 8ms},
      {{3ms}, std::chrono::nanoseconds::max()},
      {{}, std::chrono::nanoseconds::max()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(median_duration(c.timings), c.median) << c.timings.size();
  }
  EXPECT_EQ(format_duration(4'300'000ns), "4.3ms");
  // 1.25 is exact in binary, so one decimal is a true tie and goes to the even digit, 1.2. The
  // next two lines pin the change of unit at exactly 1000.
  EXPECT_EQ(format_duration(1'250'000'000ns), "1.2s");
  EXPECT_EQ(format_duration(1'000ns), "1.0µs");
  EXPECT_EQ(format_duration(999ns), "999.0ns");
}

TEST_F(Calibration, RanksByMedianAfterFiveFramesAndDropsWhatIsSlowerThanTheCpu) {
  struct Case {
    std::chrono::nanoseconds cpu, shader, video;
    // The names expected after calibration, fastest first. The measured text lists the converters
    // in set-up order instead, dropped ones included, and is not checked when empty.
    std::vector<std::string> kept;
    std::string measured;
  };
  const std::vector<Case> cases{
      {5ms, 2ms, 7ms, {"shader", "cpu"}, "cpu 5.0ms, shader 2.0ms, video processor 7.0ms"},
      {5ms, 2ms, 3ms, {"shader", "video processor", "cpu"}, ""},
      {5ms, 6ms, 3ms, {"video processor", "cpu"}, ""},
      // A tie goes to the converter set up first: the processor.
      {5ms, 5ms, 7ms, {"cpu"}, ""},
  };
  for (const Case& c : cases) {
    // Each case starts afresh. Clearing scripted matters twice: its pointers refer to converters
    // that went with the old set, and add picks the counter by its size.
    set = ConverterSet{};
    scripted.clear();
    calls = {};
    set.adapter = "llvmpipe";
    add("cpu", kCpuMark).default_time = c.cpu;
    add("shader", kShaderMark).default_time = c.shader;
    add("video processor", kVideoMark).default_time = c.video;
    set.calibrating = true;
    // The first timing pays for warming up and is left out of the median.
    shader().script.push_back({50ms, marked(kShaderMark)});

    ::testing::internal::CaptureStdout();
    for (int frame = 1; frame <= 5; ++frame) {
      EXPECT_EQ(step(), kCpuMark) << "every calibrated frame is the processor's";
      // Calibration is still on after frames 1 to 4 and ends within the fifth step, not at the
      // start of the sixth.
      EXPECT_EQ(set.calibrating, frame < 5);
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(names(), c.kept);
    EXPECT_THAT(out, HasSubstr("colour conversion chosen"));
    EXPECT_THAT(out, HasSubstr("path=" + c.kept.front()));
    if (!c.measured.empty()) {
      EXPECT_THAT(out, HasSubstr(c.measured));
    }
    for (const auto& candidate : set.candidates) {
      // The warm-up timing stays in the list, so all five are there; only the median leaves it
      // out.
      EXPECT_EQ(candidate.timings.size(), 5u);
    }
    // The sixth frame comes from the winner, whose mark replaces the processor's.
    EXPECT_EQ(step(), set.candidates.front().converter->name() == "cpu"      ? kCpuMark
                      : set.candidates.front().converter->name() == "shader" ? kShaderMark
                                                                             : kVideoMark);
    // The processor converts all five calibrated frames. It gets a sixth call only if it won,
    // since after the choice the front converter works alone.
    EXPECT_EQ(calls[0], set.candidates.front().converter->name() == "cpu" ? 6 : 5);
  }
}

TEST_F(Calibration, RulesOutAConverterThatDiffersOrFails) {
  // 16 of the 20 luma bytes off by 2: a mean of 1.6.
  shader().script.push_back({1ms, marked(kShaderMark, 2)});
  // Its first frame is within the limits, with a chroma mean of 0.2, so it survives frame 1 and is
  // ruled out by its error on frame 2. The caller still gets the processor's frame both times.
  video().script = {{1ms, marked(kVideoMark)}, {1ms, Error("vaSyncSurface: timed out")}};
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(step(), kCpuMark);
  EXPECT_EQ(names(), (std::vector<std::string>{"cpu", "video processor"}));
  EXPECT_EQ(step(), kCpuMark);
  EXPECT_EQ(names(), (std::vector<std::string>{"cpu"}));
  for (int frame = 3; frame <= 5; ++frame) {
    step();
  }
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(out, HasSubstr("colour conversion ruled out"));
  // Luma is 16 bytes x 2 / 20 = 1.6. Chroma is the mark alone, 1 / 10 = 0.1.
  EXPECT_THAT(out, HasSubstr("path=shader error=its frames differ from the CPU's by 1.6 in luma "
                             "and 0.1 in chroma"));
  EXPECT_THAT(out, HasSubstr("path=video processor error=vaSyncSurface: timed out"));
  EXPECT_THAT(out, HasSubstr("colour conversion chosen adapter=llvmpipe path=cpu"));
  EXPECT_FALSE(set.calibrating);
  // The counters live in the fixture, so they can be read after the converters are gone. They show
  // that a converter ruled out is not called again.
  EXPECT_EQ(calls[1], 1) << "the shader converter";
  EXPECT_EQ(calls[2], 2) << "the video processor";

  // A frame just inside both limits passes.
  FrameDifference inside = frame_difference(marked(0, 1), marked(0));
  // 16 bytes off by 1 over 20 give 0.8, and equal marks leave chroma at 0.
  EXPECT_DOUBLE_EQ(inside.luma, 0.8);
  EXPECT_DOUBLE_EQ(inside.chroma, 0.0);
}

TEST_F(Calibration, AConverterThatFailsMidStreamGivesWayToTheNext) {
  // With these times all three are kept and ranked shader, video processor, cpu, which is the
  // order of fallback tested below.
  shader().default_time = 1ms;
  video().default_time = 2ms;
  cpu().default_time = 3ms;
  for (int frame = 0; frame < 5; ++frame) {
    step();
  }
  ASSERT_EQ(names(), (std::vector<std::string>{"shader", "video processor", "cpu"}));
  EXPECT_EQ(step(), kShaderMark);

  // Scripted only after calibration, when the queues are empty, so these steps apply to the very
  // next conversions. The shader fails and the video processor converts the same picture; on the
  // following picture it fails too and the processor takes over.
  shader().script.push_back({1ms, Error("glReadPixels: GL_OUT_OF_MEMORY")});
  video().script.push_back({1ms, marked(kVideoMark)});
  video().script.push_back({1ms, Error("vaMapBuffer: the operation failed")});
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(step(), kVideoMark) << "the same picture goes to the next converter";
  EXPECT_EQ(step(), kCpuMark);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(out, HasSubstr("colour conversion failed; switching adapter=llvmpipe path=shader "
                             "next=video processor error=glReadPixels: GL_OUT_OF_MEMORY"));
  EXPECT_THAT(out, HasSubstr("path=video processor next=cpu"));
  // Both failed converters have left the set, so they are not tried again on later pictures.
  EXPECT_EQ(names(), (std::vector<std::string>{"cpu"}));

  // The processor is the last resort: its failure ends the capture.
  cpu().script.push_back({1ms, Error("BGRA to I420 failed for 10x2: no picture")});
  // With no converter left to switch to, the error reaches the caller and the processor stays in
  // the set.
  EXPECT_THROW(step(), Error);
  EXPECT_EQ(names(), (std::vector<std::string>{"cpu"}));
}

// Where no other converter could be set up, the set the program builds goes straight to the
// processor: nothing is timed and no choice is made.
TEST_F(Calibration, TheProcessorAloneIsNeverCalibrated) {
  // A factory that throws does not make build_converters fail; its converter is just left out of
  // the set.
  const OptionalConverter missing{
      "no shader colour conversion",
      [](int32_t, int32_t, uint32_t, uint32_t) -> std::unique_ptr<ColourConverter> {
        throw Error("no EGL display");
      }};
  ConverterSet alone = build_converters(kWidth, kHeight, kWidth, kHeight, "llvmpipe", {missing});
  const std::vector<uint8_t> pixels(size_t{kWidth} * kHeight * 4, 200);
  const BgraView picture{pixels.data(), kWidth * 4, kWidth, kHeight};
  ::testing::internal::CaptureStdout();
  // Seven frames are more than the five a calibration takes, so a choice would have been logged by
  // the end.
  for (int frame = 0; frame < 7; ++frame) {
    EXPECT_EQ(convert_step(alone, picture, clock).pixels.size(), size_t{kWidth} * kHeight * 3 / 2);
  }
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(out, Not(HasSubstr("colour conversion chosen")));
  ASSERT_EQ(alone.candidates.size(), 1u);
  EXPECT_EQ(alone.candidates.front().converter->name(), "cpu");
  EXPECT_TRUE(alone.candidates.front().timings.empty());
}

// A converter that gives the processor's frames, taking `takes` on the clock for each.
class Timed final : public ColourConverter {
 public:
  Timed(async::ManualClock& clock, std::chrono::nanoseconds takes)
      : clock_(clock), takes_(takes), inner_(make_cpu_converter(kWidth, kHeight)) {}
  std::string_view name() const override { return "shader"; }
  capture::CapturedFrame convert(const BgraView& picture) override {
    // The real conversion inside does not move the manual clock, so the cost is added by hand.
    clock_.advance(takes_);
    return inner_->convert(picture);
  }

 private:
  async::ManualClock& clock_;
  std::chrono::nanoseconds takes_;
  std::unique_ptr<ColourConverter> inner_;
};

// Once the processor won a calibration, a later capture of the same kind (adapter and sizes)
// converts on it at once, without setting up the GPU converter again only to drop it; another
// kind is calibrated as before.
TEST(CalibrationMemory, AKindTheProcessorWonIsNotSetUpAgain) {
  async::ManualClock clock;
  int set_ups = 0;
  // Counts how often the factory runs, which shows whether a set-up was skipped. The processor's
  // own converter knows nothing of this clock and measures 0, so 5 ms always loses to it.
  const OptionalConverter shader{
      "no shader colour conversion",
      [&](int32_t, int32_t, uint32_t, uint32_t) -> std::unique_ptr<ColourConverter> {
        ++set_ups;
        return std::make_unique<Timed>(clock, 5ms);
      }};
  const std::vector<uint8_t> pixels(size_t{kWidth} * kHeight * 4, 200);
  const BgraView picture{pixels.data(), kWidth * 4, kWidth, kHeight};
  auto calibrate = [&](ConverterSet& set) {
    // The bound of 8 ends the loop even if calibration never finishes; the check after it then
    // fails.
    for (int frame = 0; frame < 8 && set.calibrating; ++frame) {
      convert_step(set, picture, clock);
    }
    EXPECT_FALSE(set.calibrating);
  };
  // Shared by all the sets below, as it has to outlast the one whose calibration fills it.
  auto memory = std::make_shared<CalibrationMemory>();

  ConverterSet first =
      build_converters(kWidth, kHeight, kWidth, kHeight, "llvmpipe", {shader}, memory);
  EXPECT_EQ(set_ups, 1);
  calibrate(first);
  EXPECT_EQ(first.candidates.front().converter->name(), "cpu");

  ConverterSet again =
      build_converters(kWidth, kHeight, kWidth, kHeight, "llvmpipe", {shader}, memory);
  EXPECT_EQ(set_ups, 1);
  EXPECT_FALSE(again.calibrating);
  ASSERT_EQ(again.candidates.size(), 1u);
  EXPECT_EQ(again.candidates.front().converter->name(), "cpu");

  // Another adapter, or another size of the same one, is a kind of its own.
  ConverterSet elsewhere =
      build_converters(kWidth, kHeight, kWidth, kHeight, "a GPU", {shader}, memory);
  ConverterSet wider =
      build_converters(kWidth + 2, kHeight, kWidth, kHeight, "llvmpipe", {shader}, memory);
  // Both calls ran the factory, 1 + 2 = 3. For the wider set only the picture's width differs, 12
  // against 10, with the converted size unchanged.
  EXPECT_EQ(set_ups, 3);
  EXPECT_TRUE(elsewhere.calibrating);
  EXPECT_TRUE(wider.calibrating);
}

// A calibration a GPU converter won is not remembered: the next capture calibrates again.
TEST_F(Calibration, AWinOfAGpuConverterIsNotRemembered) {
  // What build_converters would fill in is set by hand, so that the set has a place to record its
  // result and a key to record it under.
  set.memory = std::make_shared<CalibrationMemory>();
  set.kind = {"llvmpipe", kWidth, kHeight, kWidth, kHeight};
  cpu().default_time = 5ms;
  ::testing::internal::CaptureStdout();
  for (int frame = 0; frame < 8 && set.calibrating; ++frame) {
    step();
  }
  ::testing::internal::GetCapturedStdout();
  // Shader and video processor both take the default 1 ms; the tie goes to the one set up first.
  EXPECT_EQ(names().front(), "shader");
  EXPECT_FALSE(set.memory->processor_won_before(set.kind));
}

}  // namespace
}  // namespace vellora::gpu
