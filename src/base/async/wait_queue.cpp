#include "base/async/wait_queue.hpp"

#include <vector>

namespace vellora::async::detail {

void keep_forever(void* waiter) {
  // Never freed on purpose: what such a waiter owns may only be released by the context it
  // belonged to, which is gone. Holding it here also keeps leak checkers quiet about it.
  static auto* mutex = new std::mutex;
  static auto* kept = new std::vector<void*>;
  std::lock_guard lock(*mutex);
  kept->push_back(waiter);
}

}  // namespace vellora::async::detail
