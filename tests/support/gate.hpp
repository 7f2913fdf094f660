#pragma once
// A gate that holds every thread waiting at it until it is opened, once, by the test.
#include <condition_variable>
#include <mutex>

namespace vellora::testing {

struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  void wait() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return open; });
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    cv.notify_all();
  }
};

}  // namespace vellora::testing
