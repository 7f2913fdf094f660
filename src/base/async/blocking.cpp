#include "base/async/blocking.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

namespace vellora::async::detail {

void post_blocking(asio::thread_pool& pool, Executor executor, std::function<void()> job,
                   std::function<void()> done) {
  auto work = asio::make_work_guard(executor);
  asio::post(
      pool, [job = std::move(job), done = std::move(done), work = std::move(work)]() mutable {
        job();
        // Everything of the caller's runtime (the completion, the work guard) moves into the
        // completion and ends there, on the runtime's thread. The completion waits until this
        // thread has let go of the executor copy it posted with: once the caller resumes, its
        // runtime may end, and that copy must not outlive it.
        auto posted = std::make_shared<std::atomic<bool>>(false);
        {
          auto target = work.get_executor();
          asio::post(target, [done = std::move(done), work = std::move(work), posted]() mutable {
            posted->wait(false);
            done();
            work.reset();
          });
        }
        posted->store(true);
        posted->notify_one();
      });
}

}  // namespace vellora::async::detail
