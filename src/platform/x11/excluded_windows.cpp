/*
 * Keeps the process-wide record of which windows stay out of captures: a list of ids under a mutex
 * and a separate atomic flag for the whole process. Threads that register windows and threads that
 * read the list meet only here. The support check is independent of both and asks the server over
 * a short-lived connection.
 */
#include "platform/x11/excluded_windows.hpp"

#include <X11/extensions/Xcomposite.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/x11/connection.hpp"

namespace vellora::platform::x11 {
namespace {

struct Registry {
  std::mutex mutex;
  std::vector<uint64_t> windows;
};

std::atomic<bool> whole_process{false};

// Leaked on purpose: capture threads read it until the process ends.
Registry& registry() {
  static auto* r = new Registry;
  return *r;
}

}  // namespace

void exclude_from_capture(uint64_t window) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  // Ids are kept once, so one include_in_capture() undoes any number of registrations.
  if (std::find(r.windows.begin(), r.windows.end(), window) == r.windows.end()) {
    r.windows.push_back(window);
  }
}

void include_in_capture(uint64_t window) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  std::erase(r.windows, window);
}

std::vector<uint64_t> excluded_windows() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  // Returns a copy made under the lock, so the caller can walk it while others register windows.
  return r.windows;
}

void exclude_this_process_from_capture() {
  whole_process = true;
}

bool this_process_excluded_from_capture() {
  return whole_process;
}

bool capture_exclusion_supported() {
  try {
    DisplayPtr display = connect();
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 2;
    // Composite 0.2 is the first with XCompositeNameWindowPixmap: 0.1 fails, 0.4 and 1.0 pass.
    return XCompositeQueryExtension(display.get(), &event_base, &error_base) &&
           XCompositeQueryVersion(display.get(), &major, &minor) && (major > 0 || minor >= 2);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace vellora::platform::x11
