#pragma once
// Which converter a capture uses. While calibrating, every new picture goes through every
// candidate: a GPU result must match the processor's, and once the processor has been timed on
// five pictures the fastest candidate wins; whatever ranked behind the processor is dropped. After
// that the first candidate converts, and one that fails gives way to the next, the processor
// last of all.
#include <chrono>
#include <string>
#include <vector>

#include "base/async/time.hpp"
#include "capture/frame.hpp"
#include "gpu/converter.hpp"

namespace vellora::gpu {

// The worst mean differences from the processor's frame a GPU converter may show, on the 0 to
// 255 scale.
inline constexpr double kLargestLumaDifference = 1.5;
inline constexpr double kLargestChromaDifference = 2.0;
// Calibration ends once the processor has more timings than this.
inline constexpr size_t kCalibrationSamples = 4;

struct FrameDifference {
  double luma = 0;
  double chroma = 0;
};

// The mean absolute differences of the Y plane, and of the U and V planes together, of two I420
// frames of one size.
FrameDifference frame_difference(const capture::CapturedFrame& candidate,
                                 const capture::CapturedFrame& cpu);

// The median of the timings after the first (which pays for warming up), the upper middle one
// for an even count; the longest duration when fewer than two timings are known.
std::chrono::nanoseconds median_duration(const std::vector<std::chrono::nanoseconds>& timings);

// "4.3ms": one digit after the point, in s, ms, µs or ns by size.
std::string format_duration(std::chrono::nanoseconds duration);

// The conversion step of the frame loop for one new picture: answers the frame to send (without
// capture time) or throws the error that ends the capture. Calibrates while `set.calibrating`,
// timing conversions on `clock`, and drops converters that fail. `before` is the frame of the
// picture before, which a picture that reports its changes may be converted over (and which is
// then taken).
capture::CapturedFrame convert_step(ConverterSet& set, const BgraView& picture, async::Clock& clock,
                                    capture::CapturedFrame* before = nullptr);

}  // namespace vellora::gpu
