#include "files/blocking.hpp"

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

namespace vellora::files::detail {

namespace {

// Never destroyed: a read may still be under way while the process exits.
boost::asio::thread_pool& pool() {
  static auto* threads = new boost::asio::thread_pool(4);
  return *threads;
}

}  // namespace

void post_blocking(async::Executor executor, std::function<void()> job,
                   std::function<void(std::exception_ptr)> done) {
  namespace asio = boost::asio;
  auto work = asio::make_work_guard(executor);
  asio::post(
      pool(), [job = std::move(job), done = std::move(done), work = std::move(work)]() mutable {
        job();
        // Everything of the caller's runtime moves into the completion and ends there. The
        // completion waits until this thread has let go of its executor copy: once the caller
        // resumes, its runtime may end, and that copy must not outlive it.
        auto posted = std::make_shared<std::atomic<bool>>(false);
        {
          auto target = work.get_executor();
          asio::post(target, [done = std::move(done), work = std::move(work), posted]() mutable {
            posted->wait(false);
            done(nullptr);
            work.reset();
          });
        }
        posted->store(true);
        posted->notify_one();
      });
}

}  // namespace vellora::files::detail
