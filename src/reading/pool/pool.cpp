#include "reading/pool/pool.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <typeinfo>
#include <utility>

#include "base/expected.hpp"
#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "base/thread_name.hpp"

namespace vellora::reading {

struct PoolShared {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::unique_ptr<PoolJob>> urgent;
  std::deque<std::unique_ptr<PoolJob>> ordinary;
  bool closed = false;
  PoolWork work;
};

namespace {

constexpr std::string_view kTarget = log_targets::kReading;
constexpr std::string_view kPanicked = "the reader panicked";

// The one message each worker sends while the pool starts: ready, or why it is not.
struct StartReports {
  std::mutex mutex;
  std::condition_variable changed;
  size_t outstanding = 0;
  size_t ready = 0;
  // A state, not a result: the error of the last worker that failed to open, which the start
  // throws when no worker opened.
  std::optional<Error> last_error;
};

void report(StartReports& reports, const Expected<void>& opened) {
  std::lock_guard lock(reports.mutex);
  if (!opened)
    reports.last_error = opened.error();
  else
    ++reports.ready;
  --reports.outstanding;
  reports.changed.notify_all();
}

// The next job, urgent first; none once the pool is closed and drained.
std::unique_ptr<PoolJob> take_job(PoolShared& shared) {
  std::unique_lock lock(shared.mutex);
  for (;;) {
    for (auto* queue : {&shared.urgent, &shared.ordinary}) {
      if (!queue->empty()) {
        std::unique_ptr<PoolJob> job = std::move(queue->front());
        queue->pop_front();
        return job;
      }
    }
    if (shared.closed)
      return nullptr;
    shared.wake.wait(lock);
  }
}

// The exception's type as the source names it ("std::out_of_range").
std::string type_name(const std::exception& e) {
  const char* mangled = typeid(e).name();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> plain(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  return status == 0 && plain ? std::string(plain.get()) : std::string(mangled);
}

uint32_t pixels_of(const Rect& r) {
  return uint32_t(uint64_t(r.w) * r.h);
}

void serve(ReadingEngine& engine, PoolShared& shared, const std::weak_ptr<ReadingPoolState>& pool) {
  while (auto job = take_job(shared)) {
    const auto t0 = std::chrono::steady_clock::now();
    bool panicked = false;
    Expected<void> outcome;
    // What the reader threw, for the log only: its type, never its text, which may quote what
    // was read. The job hears the fixed sentence.
    std::string panic;
    try {
      job->read(engine, shared.work);
    } catch (const Error& e) {
      // A reading that failed the ordinary way: its error goes to the client unchanged.
      outcome = e;
    } catch (const std::exception& e) {
      panicked = true;
      panic = type_name(e);
    } catch (...) {
      panicked = true;
      panic = "unknown";
    }
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    log::debug(log_targets::kReadingTimes, "read",
               {{"for_", std::string(job->purpose)},
                {"pixels", std::to_string(pixels_of(job->region))},
                {"ms", std::to_string(ms)}});
    if (panicked) {
      // A panic is a fault in the reader, not in the picture: it breaks the pool, so it must be
      // seen at the default filter.
      log::error(kTarget, kPanicked,
                 {{"for_", std::string(job->purpose)}, {"exception", std::move(panic)}});
      if (auto handle = pool.lock())
        handle->broken.store(true);
      outcome = Error(std::string(kPanicked));
    }
    if (!outcome)
      job->fail(outcome.error());
    else
      job->answer();
  }
}

// The workers of every pool that are still running; never destroyed, as detached workers may end
// while the process exits.
struct RunningWorkers {
  std::mutex mutex;
  std::condition_variable ended;
  size_t count = 0;
};

RunningWorkers& running_workers() {
  static auto* running = new RunningWorkers;
  return *running;
}

// Counts a worker from before its thread starts until its thread is done with the recogniser.
class RunningWorker {
 public:
  RunningWorker() {
    std::lock_guard lock(running_workers().mutex);
    ++running_workers().count;
  }
  RunningWorker(RunningWorker&& other) noexcept : counted_(std::exchange(other.counted_, false)) {}
  RunningWorker(const RunningWorker&) = delete;
  RunningWorker& operator=(const RunningWorker&) = delete;
  RunningWorker& operator=(RunningWorker&&) = delete;
  ~RunningWorker() {
    if (!counted_)
      return;
    RunningWorkers& running = running_workers();
    std::lock_guard lock(running.mutex);
    if (--running.count == 0)
      running.ended.notify_all();
  }

 private:
  bool counted_ = true;
};

struct WorkerContext {
  size_t index = 0;
  std::shared_ptr<StartReports> reports;
  std::shared_ptr<PoolShared> shared;
  std::weak_ptr<ReadingPoolState> pool;
  // The thread's argument outlives its locals: the worker is counted until its recogniser is gone.
  RunningWorker running;
};

void reader_worker(WorkerContext context) {
  const std::string name = "vellora-read-" + std::to_string(context.index);
  name_this_thread(name);
  std::optional<ReadingEngine> engine;
  try {
    engine.emplace(context.shared->work.open_engine());
  } catch (const Error& e) {
    report(*context.reports, e);
    return;
  } catch (const std::exception& e) {
    report(*context.reports, Error(e.what()));
    return;
  } catch (...) {
    // Anything else would end the whole program from this thread; the start hears of it instead.
    report(*context.reports, Error(std::string(kPanicked)));
    return;
  }
  report(*context.reports, {});
  context.reports.reset();
  serve(*engine, *context.shared, context.pool);
}

}  // namespace

ReadingPoolState::~ReadingPoolState() {
  if (!shared)
    return;
  {
    std::lock_guard lock(shared->mutex);
    shared->closed = true;
  }
  shared->wake.notify_all();
}

size_t reading_worker_count(unsigned processors) {
  if (processors == 0)
    return 2;
  return std::clamp<size_t>(processors / 2, 1, 4);
}

ReadingPool start_reading_pool(size_t workers, PoolWork work) {
  auto shared = std::make_shared<PoolShared>();
  shared->work = std::move(work);
  auto pool = std::make_shared<ReadingPoolState>();
  pool->shared = shared;
  auto reports = std::make_shared<StartReports>();
  const size_t n = std::max<size_t>(workers, 1);
  for (size_t i = 0; i < n; ++i) {
    {
      std::lock_guard lock(reports->mutex);
      ++reports->outstanding;
    }
    try {
      std::thread(reader_worker, WorkerContext{i, reports, shared, pool}).detach();
    } catch (const std::system_error& e) {
      // The handle goes on the way out and closes the pool: started workers end after their
      // report.
      throw Error(std::vector<std::string>{"starting a reading worker", e.what()});
    }
  }
  std::unique_lock lock(reports->mutex);
  reports->changed.wait(lock, [&] { return reports->outstanding == 0; });
  if (reports->ready > 0) {
    pool->workers = reports->ready;
    return pool;
  }
  if (reports->last_error)
    throw *reports->last_error;
  throw Error("no reading worker started");
}

size_t running_reading_workers() {
  RunningWorkers& running = running_workers();
  std::lock_guard lock(running.mutex);
  return running.count;
}

bool wait_for_reading_workers(std::chrono::milliseconds limit) {
  RunningWorkers& running = running_workers();
  std::unique_lock lock(running.mutex);
  return running.ended.wait_for(lock, limit, [&] { return running.count == 0; });
}

void submit_job(const ReadingPool& pool, JobPriority priority, std::unique_ptr<PoolJob> job) {
  if (!pool)
    return;
  PoolShared& shared = *pool->shared;
  {
    std::lock_guard lock(shared.mutex);
    (priority == JobPriority::urgent ? shared.urgent : shared.ordinary).push_back(std::move(job));
  }
  shared.wake.notify_one();
}

}  // namespace vellora::reading
