#include "base/async/blocking.hpp"

#include "base/async/blocking_pool.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include <mutex>

#include "base/async/wait_queue.hpp"

namespace vellora::async {

asio::thread_pool& blocking_pool() {
  static auto* pool = new asio::thread_pool(kBlockingThreads);
  return *pool;
}

}  // namespace vellora::async

namespace vellora::async::detail {

void post_blocking(asio::thread_pool& pool, Executor executor, std::function<void()> job,
                   std::function<void()> done) {
  auto life = ContextLifeService::of(executor);
  auto work = asio::make_work_guard(executor);
  asio::post(pool, [job = std::move(job), done = std::move(done), work = std::move(work),
                    life = std::move(life)]() mutable {
    job();
    // The caller's runtime may have ended while the job ran: then its completion can never run,
    // and the completion and the work count may only be released by a context that is gone.
    // Held while posting and until this thread has let go of its copies of the executor, so that
    // the runtime cannot start shutting down in between.
    std::lock_guard lock(life->mutex);
    if (!life->alive) {
      keep_forever(new std::pair(std::move(done), std::move(work)));
      return;
    }
    auto target = work.get_executor();
    asio::post(target, [done = std::move(done), work = std::move(work)]() mutable {
      done();
      work.reset();
    });
  });
}

}  // namespace vellora::async::detail
