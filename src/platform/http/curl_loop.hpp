#pragma once
// The one thread that runs every libcurl transfer of the program, on libcurl's multi interface:
// a transfer waiting on a slow service costs a few bytes, not a thread, and the thread never
// waits on one transfer while the others could move.
#include <curl/curl.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vellora::platform::http::curl {

// What the loop drives: one easy handle at a time (a redirect gets a new one), and the checks
// libcurl's options cannot make (cancelling, the deadline of the whole reply).
class Job {
 public:
  virtual ~Job() = default;
  // Called once on the loop's thread, first: sets up the first easy handle and returns it, or
  // none when the job ended already (it has then called its completion).
  virtual CURL* begin() = 0;
  // The easy handle ended with `code` (it is no longer in the loop): the next handle to run, or
  // none when the job ended.
  virtual CURL* ended(CURLcode code) = 0;
  // Asked on every turn of the loop while a handle runs: whether the job must end now (it was
  // stopped, or ran out of time).
  virtual bool due(std::chrono::steady_clock::time_point now) = 0;
  // The running handle was taken out of the loop because `due` said so: end the job.
  virtual void halt() = 0;
};

class Loop {
 public:
  // The program's one loop; started on first use and never destroyed, since its thread may be
  // inside a transfer while the process exits.
  static Loop& instance();

  // Runs `job` from the loop's thread.
  void add(std::shared_ptr<Job> job);
  // Makes the loop look at its jobs soon: callable from any thread.
  void wake();
  // Runs `work` on the loop's thread soon (a share to clean up once nothing uses it).
  void later(std::function<void()> work);

 private:
  Loop();
  void run();
  void take_new();
  void start(const std::shared_ptr<Job>& job, CURL* handle);

  CURLM* multi_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<Job>> incoming_;
  std::vector<std::function<void()>> later_;
  // Only the loop's thread touches these.
  struct Running {
    CURL* handle;
    std::shared_ptr<Job> job;
  };
  std::vector<Running> running_;
  std::thread thread_;
};

}  // namespace vellora::platform::http::curl
