#pragma once
// A screen's frame rate, shared without locks between the stream's capture loop (which sets the
// target and measures the achieved and the sent rates), the capture thread (which paces itself by
// the target) and the statistics loop (which reports all three).
#include <atomic>
#include <chrono>
#include <cstdint>

namespace vellora::capture {

struct FrameRateCell {
  std::atomic<uint32_t> target{30};
  std::atomic<uint32_t> achieved{0};
  // Of those, the pictures a second that reached the relay: an encoder leaves out a picture that
  // did not change, so a still screen sends next to nothing while it is captured in full.
  std::atomic<uint32_t> sent{0};
  std::atomic<bool> limited{false};
};

// The time between two capture ticks at a target rate: one second for 0 or 1 frames a second.
constexpr std::chrono::nanoseconds tick_interval(uint32_t target) {
  if (target <= 1) {
    return std::chrono::seconds(1);
  }
  return std::chrono::nanoseconds(1'000'000'000 / target);
}

}  // namespace vellora::capture
