#pragma once
// The reading pool: a few threads of a live session that run every text recognition, each with
// its own recogniser. Urgent jobs (redaction, which holds the screen back) are always served
// before ordinary ones (the text track). The pool closes when the last handle goes; its workers
// finish what is queued and end.
#include <any>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "reading/ocr/engine.hpp"
#include "reading/read/job.hpp"
#include "reading/types.hpp"

namespace vellora::reading {

using ReadText =
    std::function<std::vector<TextLine>(ReadingEngine&, const uint8_t*, uint32_t, const Rect&)>;

// What the workers run: the recogniser comes from whoever starts the pool; the readings are the
// program's own by default, a script in tests.
struct PoolWork {
  std::function<ReadingEngine()> open_engine;
  ReadText read_text = read_text_job;
  // The reading that a user of the pool runs in its own jobs, kept with the pool for those jobs
  // (redaction's, scripted in tests); empty for the program's own.
  std::any extension;
};

// One job of any user: the worker reads it, logs the reading, then has it answer.
class PoolJob {
 public:
  PoolJob(std::string_view purpose, Rect region) : purpose(purpose), region(region) {}
  virtual ~PoolJob() = default;
  PoolJob(const PoolJob&) = delete;
  PoolJob& operator=(const PoolJob&) = delete;

  // Reads and keeps the outcome; throws vellora::Error when the reading fails the ordinary way,
  // anything else when it fails abnormally.
  virtual void read(ReadingEngine& engine, const PoolWork& work) = 0;
  // Sends the kept outcome.
  virtual void answer() = 0;
  // Sends `error` instead: the reading threw.
  virtual void fail(Error error) = 0;

  // What the reading is for, and the region it reads: the log tells them, never what was read.
  const std::string_view purpose;
  const Rect region;
};

enum class JobPriority { urgent, ordinary };

struct PoolShared;

class ReadingPoolState {
 public:
  ~ReadingPoolState();
  // Consecutive failed redaction batches: the capture loops count them.
  std::atomic<uint32_t> failures{0};
  // A reading failed abnormally or a redaction job was refused; never cleared.
  std::atomic<bool> broken{false};
  // How many workers it started: a reading the capture loop would wait on is cut into as many
  // parts as there are workers to read them at once.
  size_t workers = 1;
  std::shared_ptr<PoolShared> shared;
};

// Clones share one pool; the last one to go closes it.
using ReadingPool = std::shared_ptr<ReadingPoolState>;

// 2 when the processor count reads as 0, else half the processors within 1..4.
size_t reading_worker_count(unsigned processors);

// Starts max(workers, 1) threads "vellora-read-{i}" and waits until each has opened its
// recogniser or failed to. Throws the last worker's error when none opened one, "no reading
// worker started" when none reported, and "starting a reading worker: ..." when a thread could
// not start. Blocks: call it off the async threads.
ReadingPool start_reading_pool(size_t workers, PoolWork work = {});

// Reading workers of every pool that have not ended yet. A worker ends once its pool has closed
// and it has finished its job and let its recogniser go.
size_t running_reading_workers();

// Waits until no reading worker runs, at most `limit`; true when none does. Blocks.
bool wait_for_reading_workers(std::chrono::milliseconds limit);

// Queues `job` behind the jobs of its priority. A reading that throws anything but
// vellora::Error answers "the reader panicked", is logged as an error with the type it threw,
// and breaks the pool. Without a pool the job is dropped unanswered.
void submit_job(const ReadingPool& pool, JobPriority priority, std::unique_ptr<PoolJob> job);

}  // namespace vellora::reading
