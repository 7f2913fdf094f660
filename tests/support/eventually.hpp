#pragma once
// Polls a condition that another thread (the window system, the UI loop) makes true, for up to
// thirty seconds: the bound only ends a failing wait, and a busy two-core machine is slow.
#include <chrono>
#include <thread>

namespace vellora::testing {

template <class F>
bool eventually(F f) {
  using namespace std::chrono_literals;
  for (int i = 0; i < 600; ++i) {
    if (f())
      return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

}  // namespace vellora::testing
