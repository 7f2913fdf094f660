/*
 * Moves the transfers forward from one detached thread. Other threads only append to two queues
 * under the mutex and wake the loop; each turn empties the queues, lets libcurl work, hands ended
 * handles back to their jobs, halts jobs that are due and then sleeps. A job that answers an ended
 * handle with another one goes on running; one that answers with none is dropped.
 */
#include "platform/http/curl_loop.hpp"

#include <pthread.h>

#include <algorithm>
#include <new>
#include <utility>

namespace vellora::platform::http::curl {

namespace {

// How long the loop sleeps at most while transfers run, so that their deadlines and stops are
// looked at even when libcurl has nothing to do.
constexpr int kBusyPollMs = 200;
constexpr int kIdlePollMs = 10000;

}  // namespace

Loop& Loop::instance() {
  static Loop* loop = new Loop();
  return *loop;
}

Loop::Loop() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  multi_ = curl_multi_init();
  if (!multi_)
    throw std::bad_alloc();
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "vellora-http");
    run();
  });
  thread_.detach();
}

void Loop::add(std::shared_ptr<Job> job) {
  {
    std::lock_guard lock(mutex_);
    incoming_.push_back(std::move(job));
  }
  wake();
}

// A wakeup sent while the loop is not polling makes its next poll return at once, so a job queued
// just before the sleep is not left waiting.
void Loop::wake() {
  curl_multi_wakeup(multi_);
}

void Loop::later(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    later_.push_back(std::move(work));
  }
  wake();
}

void Loop::start(const std::shared_ptr<Job>& job, CURL* handle) {
  // A refused handle is reported to the job like a failed transfer, and the job may offer another
  // one to try.
  for (;;) {
    if (curl_multi_add_handle(multi_, handle) == CURLM_OK) {
      running_.push_back(Running{handle, job});
      return;
    }
    handle = job->ended(CURLE_FAILED_INIT);
    if (!handle)
      return;
  }
}

void Loop::take_new() {
  std::vector<std::shared_ptr<Job>> jobs;
  std::vector<std::function<void()>> work;
  {
    // Swapping lets the callbacks run without the lock, so they may call add or later themselves;
    // what they queue is taken on the next turn.
    std::lock_guard lock(mutex_);
    jobs.swap(incoming_);
    work.swap(later_);
  }
  for (auto& fn : work)
    fn();
  for (auto& job : jobs) {
    if (CURL* handle = job->begin())
      start(job, handle);
  }
}

void Loop::run() {
  for (;;) {
    take_new();
    int active = 0;
    curl_multi_perform(multi_, &active);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
      if (message->msg != CURLMSG_DONE)
        continue;
      CURL* handle = message->easy_handle;
      // Copied out first, since removing the handle invalidates the message.
      const CURLcode code = message->data.result;
      const auto it = std::find_if(running_.begin(), running_.end(),
                                   [handle](const Running& r) { return r.handle == handle; });
      curl_multi_remove_handle(multi_, handle);
      if (it == running_.end())
        continue;
      auto job = std::move(it->job);
      running_.erase(it);
      if (CURL* next = job->ended(code))
        start(job, next);
    }
    const auto now = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < running_.size();) {
      if (!running_[i].job->due(now)) {
        ++i;
        continue;
      }
      // The next entry slides into the freed place, so i stays: with A, B, C and B due, C is
      // looked at next, at index 1.
      auto ending = std::move(running_[i]);
      running_.erase(running_.begin() + static_cast<std::ptrdiff_t>(i));
      curl_multi_remove_handle(multi_, ending.handle);
      ending.job->halt();
    }
    long wait = -1;
    curl_multi_timeout(multi_, &wait);
    const int cap = running_.empty() ? kIdlePollMs : kBusyPollMs;
    // A negative wait means libcurl has no timer set. While a transfer runs, a wait of 350 becomes
    // 200 and one of 50 stays 50.
    const int timeout = wait < 0 ? cap : static_cast<int>(std::min<long>(wait, cap));
    curl_multi_poll(multi_, nullptr, 0, timeout, nullptr);
  }
}

}  // namespace vellora::platform::http::curl
