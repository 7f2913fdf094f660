#pragma once
// The monotonic clock of the capture thread, injectable so that pacing can be tested without
// waiting.
#include <chrono>
#include <thread>

#include "capture/frame.hpp"

namespace vellora::capture {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Instant now() = 0;
  virtual void sleep_until(Instant when) = 0;
};

class SteadyClock final : public Clock {
 public:
  Instant now() override { return std::chrono::steady_clock::now(); }
  void sleep_until(Instant when) override { std::this_thread::sleep_until(when); }
};

}  // namespace vellora::capture
