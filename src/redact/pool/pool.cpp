/*
 * Runs text recognition on detached threads that share one PoolShared. Submitters queue a job
 * under its mutex and wake a worker, which reads without the lock and delivers the outcome to the
 * job's inbox or oneshot sender. Workers own PoolShared but hold ReadingPoolState only weakly, so
 * dropping the last handle runs its destructor, which closes the queues, and the workers drain
 * them before leaving. Starting blocks on StartReports until the workers have reported. Because
 * detached threads cannot be joined, a count for the whole process tells when they are gone.
 */
#include "redact/pool/pool.hpp"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "base/log.hpp"

namespace vellora::redact {

struct TextJob {
  reading::GreyImage image;
  Rect region;
  async::OneshotSender<TextOutcome> done;
};

// The mutex guards both queues and `closed`. `work` is set before the first worker starts and is
// then read without the lock, so its functions must bear being called by several workers at once.
struct PoolShared {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<RedactionJob> redaction;
  std::deque<TextJob> text;
  bool closed = false;
  PoolWork work;
};

namespace {

constexpr std::string_view kTarget = "reading";
constexpr std::string_view kPanicked = "the reader panicked";

// The one message each worker sends while the pool starts: ready, or why it is not.
struct StartReports {
  std::mutex mutex;
  std::condition_variable changed;
  size_t outstanding = 0;
  size_t ready = 0;
  std::optional<Error> last_error;
};

// Must be called exactly once per started worker: a missing report would leave start_reading_pool
// waiting forever, and a second one would wrap `outstanding` below zero.
void report(StartReports& reports, std::optional<Error> error) {
  std::lock_guard lock(reports.mutex);
  if (error)
    reports.last_error = std::move(*error);
  else
    ++reports.ready;
  --reports.outstanding;
  reports.changed.notify_all();
}

using Job = std::variant<RedactionJob, TextJob>;

// The next job, redaction first; none once the pool is closed and drained.
std::optional<Job> take_job(PoolShared& shared) {
  std::unique_lock lock(shared.mutex);
  for (;;) {
    if (!shared.redaction.empty()) {
      Job job(std::move(shared.redaction.front()));
      shared.redaction.pop_front();
      return job;
    }
    if (!shared.text.empty()) {
      Job job(std::move(shared.text.front()));
      shared.text.pop_front();
      return job;
    }
    // Checked only after both queues proved empty, so closing the pool does not discard jobs
    // already queued.
    if (shared.closed)
      return std::nullopt;
    shared.wake.wait(lock);
  }
}

uint32_t pixels_of(const Rect& r) {
  return uint32_t(uint64_t(r.w) * r.h);
}

// Serves jobs until take_job returns none. `pool` is weak because a strong handle here would keep
// the pool from ever closing.
void serve(reading::ReadingEngine& engine, PoolShared& shared,
           const std::weak_ptr<ReadingPoolState>& pool) {
  while (auto job = take_job(shared)) {
    const auto t0 = std::chrono::steady_clock::now();
    const bool redaction = std::holds_alternative<RedactionJob>(*job);
    const Rect region =
        redaction ? std::get<RedactionJob>(*job).region : std::get<TextJob>(*job).region;
    bool panicked = false;
    std::optional<RedactionOutcome> redaction_outcome;
    std::optional<TextOutcome> text_outcome;
    try {
      if (redaction) {
        const auto& r = std::get<RedactionJob>(*job);
        redaction_outcome.emplace(shared.work.read_redaction(engine, r.frame, r.region));
      } else {
        const auto& t = std::get<TextJob>(*job);
        text_outcome.emplace(
            shared.work.read_text(engine, t.image.data(), t.image.width, t.region));
      }
    } catch (const Error& e) {
      // A reading that failed the ordinary way: its error goes to the client unchanged.
      if (redaction)
        redaction_outcome.emplace(e);
      else
        text_outcome.emplace(e);
    } catch (...) {
      // Anything thrown other than an Error counts as abnormal, standard exceptions included.
      // Catching it keeps this worker serving the queue, though the pool is marked broken below.
      panicked = true;
    }
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    log::debug(kTarget, "read",
               {{"for_", redaction ? "redaction" : "text"},
                {"pixels", std::to_string(pixels_of(region))},
                {"ms", std::to_string(ms)}});
    // The flag is set before the failure is delivered, so a client that reacts to the reply
    // already finds the pool refusing redaction jobs. The lock fails when the last handle has
    // gone, and then nobody is left to read the flag.
    if (panicked) {
      if (auto handle = pool.lock())
        handle->broken.store(true);
      if (redaction)
        redaction_outcome.emplace(Error(std::string(kPanicked)));
      else
        text_outcome.emplace(Error(std::string(kPanicked)));
    }
    // By now the outcome matching the job's kind has been filled by the reading, by its Error or
    // by the panic branch, so the dereferences below hold.
    if (redaction) {
      auto& r = std::get<RedactionJob>(*job);
      if (r.reply)
        r.reply->post(RedactionReply{std::move(*redaction_outcome), r.serial, r.index});
    } else {
      std::get<TextJob>(*job).done.send(std::move(*text_outcome));
    }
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
  // The context is moved on its way into the thread. Clearing the source's flag leaves one counted
  // owner, so a worker is subtracted once however often it moves.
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

// `shared` is strong so that the queues outlive the last handle while workers drain them; `pool`
// is weak so that workers do not hold the pool open.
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
  // Linux limits a thread name to 15 characters. The prefix takes 13, so indexes 0 to 99 fit; a
  // longer name is rejected and the thread keeps its former one, as the result is ignored.
  pthread_setname_np(pthread_self(), name.c_str());
  std::optional<reading::ReadingEngine> engine;
  try {
    engine.emplace(context.shared->work.open_engine());
  } catch (const Error& e) {
    report(*context.reports, e);
    return;
  } catch (const std::exception& e) {
    report(*context.reports, Error(e.what()));
    return;
  }
  report(*context.reports, std::nullopt);
  // The starter needs nothing more from this worker, so its share of the start state is let go
  // rather than held for the pool's lifetime.
  context.reports.reset();
  serve(*engine, *context.shared, context.pool);
}

}  // namespace

ReadingPoolState::~ReadingPoolState() {
  if (!shared)
    return;
  {
    // Closing under the mutex keeps a worker from missing the wake between its check of `closed`
    // and its wait. All are woken because each idle worker has to leave.
    std::lock_guard lock(shared->mutex);
    shared->closed = true;
  }
  shared->wake.notify_all();
}

// One processor gives 1 worker, 6 give 3, and 8 or more give 4.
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
      // Counted before the thread exists, since a quick worker may report before this loop goes
      // on.
      std::lock_guard lock(reports->mutex);
      ++reports->outstanding;
    }
    try {
      // The context, and with it the running count, is built before the thread starts. If starting
      // throws, destroying the context takes the count back.
      std::thread(reader_worker, WorkerContext{i, reports, shared, pool}).detach();
    } catch (const std::system_error& e) {
      // The handle goes on the way out and closes the pool: started workers end after their
      // report.
      throw Error(std::vector<std::string>{"starting a reading worker", e.what()});
    }
  }
  std::unique_lock lock(reports->mutex);
  reports->changed.wait(lock, [&] { return reports->outstanding == 0; });
  // One ready worker is enough, so the pool may run with fewer workers than asked for. When none
  // is ready, `pool` goes as the exception leaves and closes the queues.
  if (reports->ready > 0)
    return pool;
  if (reports->last_error)
    throw *reports->last_error;
  throw Error("no reading worker started");
}

size_t running_reading_workers() {
  RunningWorkers& running = running_workers();
  std::lock_guard lock(running.mutex);
  return running.count;
}

// The count is tested before waiting, so a limit of zero just polls. Workers of a pool started
// meanwhile count too.
bool wait_for_reading_workers(std::chrono::milliseconds limit) {
  RunningWorkers& running = running_workers();
  std::unique_lock lock(running.mutex);
  return running.ended.wait_for(lock, limit, [&] { return running.count == 0; });
}

// `broken` is read without the queue's lock: a job accepted just before the flag is set stays
// queued and is still served.
bool submit_redaction_job(const ReadingPool& pool, RedactionJob job) {
  if (!pool || pool->broken.load())
    return false;
  PoolShared& shared = *pool->shared;
  {
    std::lock_guard lock(shared.mutex);
    shared.redaction.push_back(std::move(job));
  }
  // Notified after the lock is released, so that the woken worker does not at once block on it.
  shared.wake.notify_one();
  return true;
}

async::OneshotReceiver<TextOutcome> submit_text_job(const ReadingPool& pool,
                                                    reading::GreyImage image, Rect region) {
  auto [done, receiver] = async::oneshot<TextOutcome>();
  // Without a pool, `done` is destroyed on return, which closes the receiver without a value.
  // `broken` is not consulted here, so a broken pool still takes text jobs. The explicit move is
  // needed because a structured binding is not moved implicitly on return.
  if (!pool)
    return std::move(receiver);
  PoolShared& shared = *pool->shared;
  {
    std::lock_guard lock(shared.mutex);
    shared.text.push_back(TextJob{std::move(image), region, std::move(done)});
  }
  shared.wake.notify_one();
  return std::move(receiver);
}

// Receivers come back in the order of `regions`, one for each, even though several workers may
// finish the jobs in another order.
std::vector<async::OneshotReceiver<TextOutcome>> submit_text_jobs(
    const ReadingPool& pool, const reading::GreyImage& image, const std::vector<Rect>& regions) {
  std::vector<async::OneshotReceiver<TextOutcome>> out;
  out.reserve(regions.size());
  for (const Rect& region : regions)
    out.push_back(submit_text_job(pool, image, region));
  return out;
}

}  // namespace vellora::redact
