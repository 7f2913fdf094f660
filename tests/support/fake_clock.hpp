#pragma once
// Time for the capture thread that moves only when the code under test sleeps or a test moves it.
#include <chrono>
#include <vector>

#include "capture/clock.hpp"

namespace vellora::testing {

class FakeClock final : public capture::Clock {
 public:
  capture::Instant now() override { return now_; }
  void sleep_until(capture::Instant when) override {
    sleeps.push_back(when);
    if (when > now_) {
      now_ = when;
    }
  }
  void advance(std::chrono::nanoseconds by) { now_ += by; }

  std::vector<capture::Instant> sleeps;

 private:
  capture::Instant now_ = capture::Instant(std::chrono::hours(1));
};

}  // namespace vellora::testing
