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

std::function<void()> resume_on(Executor executor, std::function<void()> done) {
  struct Pending {
    std::function<void()> done;
    decltype(asio::make_work_guard(std::declval<Executor&>())) work;
    std::shared_ptr<ContextLife> life;
  };
  auto pending = std::make_shared<Pending>(
      Pending{std::move(done), asio::make_work_guard(executor), ContextLifeService::of(executor)});
  return [pending]() mutable {
    // The caller's runtime may have ended while the work ran: then its completion can never
    // run, and the completion and the work count may only be released by a context that is
    // gone. Held while posting, so that the runtime cannot start shutting down in between.
    auto life = pending->life;
    std::lock_guard lock(life->mutex);
    if (!life->alive) {
      keep_forever(new std::shared_ptr<Pending>(std::move(pending)));
      return;
    }
    auto target = pending->work.get_executor();
    asio::post(target, [pending = std::move(pending)]() mutable {
      pending->done();
      pending->work.reset();
    });
  };
}

void post_blocking(asio::thread_pool& pool, Executor executor, std::function<void()> job,
                   std::function<void()> done) {
  asio::post(pool,
             [job = std::move(job), resume = resume_on(std::move(executor), std::move(done))] {
               job();
               resume();
             });
}

}  // namespace vellora::async::detail
