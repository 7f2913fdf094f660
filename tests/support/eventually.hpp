#pragma once
// Polls a condition that another thread (the window system, the UI loop) makes true, for up to
// ten seconds.
#include <chrono>
#include <thread>

namespace vellora::testing {

template <class F>
bool eventually(F f) {
  using namespace std::chrono_literals;
  for (int i = 0; i < 200; ++i) {
    if (f())
      return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

}  // namespace vellora::testing
