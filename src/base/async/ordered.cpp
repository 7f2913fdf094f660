#include "base/async/ordered.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace vellora::async::detail {

namespace {

struct Held {
  std::uint64_t ticket;
  Executor executor;
  LockRank rank;
};

struct Registry {
  std::mutex mutex;
  std::uint64_t next = 1;
  std::vector<Held> held;
};

// Never destroyed: guards may still be let go while the process exits.
Registry& registry() {
  static auto* r = new Registry;
  return *r;
}

}  // namespace

void LockOrder::check(const Executor& executor, LockRank rank) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  for (const Held& held : r.held) {
    if (held.rank.level >= rank.level && held.executor == executor) {
      std::fprintf(stderr, "lock order broken: a task holding \"%s\" waits for \"%s\"\n",
                   held.rank.name, rank.name);
      std::fflush(stderr);
      std::abort();
    }
  }
}

std::uint64_t LockOrder::hold(const Executor& executor, LockRank rank) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  const std::uint64_t ticket = r.next++;
  r.held.push_back(Held{ticket, executor, rank});
  return ticket;
}

void LockOrder::release(std::uint64_t ticket) {
  Registry& r = registry();
  // Moved out so that the executor is let go without the registry's lock held.
  std::optional<Held> gone;
  {
    std::lock_guard lock(r.mutex);
    for (auto it = r.held.begin(); it != r.held.end(); ++it) {
      if (it->ticket == ticket) {
        gone.emplace(std::move(*it));
        r.held.erase(it);
        break;
      }
    }
  }
}

}  // namespace vellora::async::detail
