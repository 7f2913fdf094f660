/*
 * Times the colour converters of a set against one another, then converts with the winner.
 * convert_step is the way in: while `calibrating` is set it hands the picture to calibrate, which
 * runs the candidates in turn and stores their timings, until end_calibration ranks them and
 * clears the flag. From then on convert_switching uses the front candidate and erases it if it
 * throws. The order of `candidates` carries the state: the processor must be first during
 * calibration, and it is last afterwards.
 */
#include "gpu/calibration.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "base/error.hpp"
#include "base/log.hpp"
#include "base/log_targets.hpp"

namespace vellora::gpu {
namespace {

constexpr std::string_view kCpuName = "cpu";

bool is_cpu(const ConverterCandidate& candidate) {
  return candidate.converter->name() == kCpuName;
}

// The sum is 64 bits wide because a 32-bit one could overflow beyond about 16.8 million bytes at
// the largest difference of 255.
uint64_t absolute_differences(const uint8_t* a, const uint8_t* b, size_t count) {
  uint64_t sum = 0;
  for (size_t i = 0; i < count; ++i) {
    sum += static_cast<uint64_t>(std::abs(int{a[i]} - int{b[i]}));
  }
  return sum;
}

// Each failure removes the front candidate and tries the same picture again with the next, so a
// failing GPU converter costs no frame. The loop ends with a frame or with the error of the last
// candidate.
capture::CapturedFrame convert_switching(ConverterSet& set, const BgraView& picture,
                                         capture::CapturedFrame* before) {
  for (;;) {
    ConverterCandidate& first = set.candidates.front();
    try {
      return convert_frame(*first.converter, picture, before);
    } catch (const std::exception& e) {
      // The processor is the last resort: its failure ends the capture.
      if (is_cpu(first) || set.candidates.size() == 1) {
        throw;
      }
      // The name is copied first because erasing destroys the converter it belongs to. `first`
      // must not be used after the erase either, as the elements have moved.
      const std::string path(first.converter->name());
      set.candidates.erase(set.candidates.begin());
      log::warn(log_targets::kGpu, "colour conversion failed; switching",
                {{"adapter", set.adapter},
                 {"path", path},
                 {"next", std::string(set.candidates.front().converter->name())},
                 {"error", error_text(e)}});
    }
  }
}

// Ranks the candidates by median and keeps those up to and including the processor. With the
// processor at 4 ms, a second candidate at 2 ms and a third at 6 ms, the order is 1, 0, 2, and the
// set becomes the second candidate followed by the processor.
void end_calibration(ConverterSet& set) {
  std::string measured;
  std::vector<std::chrono::nanoseconds> medians;
  for (const auto& candidate : set.candidates) {
    medians.push_back(median_duration(candidate.timings));
    if (!measured.empty()) {
      measured += ", ";
    }
    measured += fmt::format("{} {}", candidate.converter->name(), format_duration(medians.back()));
  }
  // Indices are sorted instead of the candidates, so that `medians` keeps matching them by
  // position.
  std::vector<size_t> order(set.candidates.size());
  for (size_t i = 0; i < order.size(); ++i) {
    order[i] = i;
  }
  // The sort is stable and the processor has index 0, so it wins a tie.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return medians[a] < medians[b]; });
  std::vector<ConverterCandidate> ranked;
  for (size_t i : order) {
    // This has to be asked before the move, which leaves the old entry without its converter.
    const bool cpu = is_cpu(set.candidates[i]);
    ranked.push_back(std::move(set.candidates[i]));
    if (cpu) {
      break;
    }
  }
  set.candidates = std::move(ranked);
  set.calibrating = false;
  // Only a processor in first place is recorded; build_converters then leaves out the optional
  // converters for this kind of capture.
  if (set.memory && is_cpu(set.candidates.front())) {
    set.memory->processor_won(set.kind);
  }
  log::info(log_targets::kGpu, "colour conversion chosen",
            {{"adapter", set.adapter},
             {"path", std::string(set.candidates.front().converter->name())},
             {"measured", measured}});
}

// The processor's frame is both the reference for the others and the frame answered, so a wrong or
// failing GPU converter never affects what is sent. An error from the processor itself is not
// caught here and reaches the caller.
capture::CapturedFrame calibrate(ConverterSet& set, const BgraView& picture, async::Clock& clock) {
  if (set.candidates.empty() || !is_cpu(set.candidates.front())) {
    throw std::logic_error("the CPU is always a candidate");
  }
  ConverterCandidate& cpu = set.candidates.front();
  const capture::Instant cpu_start = clock.now();
  capture::CapturedFrame frame = convert_frame(*cpu.converter, picture);
  cpu.timings.push_back(clock.now() - cpu_start);

  // Failures are only marked during the loop, since erasing there would shift the candidates still
  // to be tried. Entry 0, the processor, is never marked.
  std::vector<bool> ruled_out(set.candidates.size(), false);
  for (size_t i = 1; i < set.candidates.size(); ++i) {
    ConverterCandidate& candidate = set.candidates[i];
    const capture::Instant start = clock.now();
    try {
      capture::CapturedFrame theirs = convert_frame(*candidate.converter, picture);
      // The time is taken before the comparison, so checking the frame doesn't count against the
      // candidate.
      const auto elapsed = clock.now() - start;
      const FrameDifference difference = frame_difference(theirs, frame);
      if (difference.luma > kLargestLumaDifference ||
          difference.chroma > kLargestChromaDifference) {
        // Thrown inside the try block so that a frame that differs too much is logged and ruled
        // out just like a conversion that failed.
        throw Error(
            fmt::format("its frames differ from the CPU's by {:.1f} in luma and {:.1f} in "
                        "chroma",
                        difference.luma, difference.chroma));
      }
      candidate.timings.push_back(elapsed);
    } catch (const std::exception& e) {
      log::info(log_targets::kGpu, "colour conversion ruled out",
                {{"adapter", set.adapter},
                 {"path", std::string(candidate.converter->name())},
                 {"error", error_text(e)}});
      ruled_out[i] = true;
    }
  }
  std::vector<ConverterCandidate> kept;
  for (size_t i = 0; i < set.candidates.size(); ++i) {
    if (!ruled_out[i]) {
      kept.push_back(std::move(set.candidates[i]));
    }
  }
  set.candidates = std::move(kept);

  // A candidate still in the set has as many timings as the processor, because one failure removes
  // it. If all the others have gone, calibration still runs to its end with the processor alone,
  // which then counts as the winner.
  if (set.candidates.front().timings.size() > kCalibrationSamples) {
    end_calibration(set);
  }
  return frame;
}

}  // namespace

// The first width * height bytes count as luma and the rest as chroma. In a 4 x 2 frame that is 8
// and 4 bytes; luma differences adding up to 12 give 1.5, which is just within the limit. The
// counts are cut to the shorter buffer so that no read runs past either, and the divisors are at
// least 1 for an empty frame.
FrameDifference frame_difference(const capture::CapturedFrame& candidate,
                                 const capture::CapturedFrame& cpu) {
  const size_t luma = static_cast<size_t>(candidate.width) * candidate.height;
  const size_t luma_count = std::min({luma, candidate.pixels.size(), cpu.pixels.size()});
  const uint64_t luma_sum =
      absolute_differences(candidate.pixels.data(), cpu.pixels.data(), luma_count);
  const size_t theirs = candidate.pixels.size() - luma_count;
  const size_t ours = cpu.pixels.size() - luma_count;
  const uint64_t chroma_sum = absolute_differences(
      candidate.pixels.data() + luma_count, cpu.pixels.data() + luma_count, std::min(theirs, ours));
  return FrameDifference{
      static_cast<double>(luma_sum) / static_cast<double>(std::max<size_t>(luma, 1)),
      static_cast<double>(chroma_sum) / static_cast<double>(std::max<size_t>(theirs, 1))};
}

// Timings of 9, 3, 5, 4 and 6 ms lose the leading 9, sort to 3, 4, 5, 6 and give index 2, which is
// 5 ms. The longest duration for too few timings sorts such a candidate last.
std::chrono::nanoseconds median_duration(const std::vector<std::chrono::nanoseconds>& timings) {
  if (timings.size() < 2) {
    return std::chrono::nanoseconds::max();
  }
  std::vector<std::chrono::nanoseconds> rest(timings.begin() + 1, timings.end());
  std::sort(rest.begin(), rest.end());
  return rest[rest.size() / 2];
}

// The unit is chosen before rounding, so 999,960 ns reads "1000.0µs" and not "1.0ms".
std::string format_duration(std::chrono::nanoseconds duration) {
  const double ns = static_cast<double>(duration.count());
  if (ns >= 1e9) {
    return fmt::format("{:.1f}s", ns / 1e9);
  }
  if (ns >= 1e6) {
    return fmt::format("{:.1f}ms", ns / 1e6);
  }
  if (ns >= 1e3) {
    return fmt::format("{:.1f}µs", ns / 1e3);
  }
  return fmt::format("{:.1f}ns", ns);
}

// `before` is left alone while calibrating, and is otherwise taken only if a converter updates it
// in place.
capture::CapturedFrame convert_step(ConverterSet& set, const BgraView& picture, async::Clock& clock,
                                    capture::CapturedFrame* before) {
  // Calibration times every candidate on whole pictures alike.
  if (set.calibrating) {
    return calibrate(set, picture, clock);
  }
  if (set.candidates.empty()) {
    throw std::logic_error("the CPU is always a candidate");
  }
  return convert_switching(set, picture, before);
}

}  // namespace vellora::gpu
