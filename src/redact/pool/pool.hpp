#pragma once
// The reading pool: a few threads of a live session that run every text recognition, each with
// its own recogniser. Redaction jobs of the capture loops are always served before the text
// jobs of the text track. The pool closes when the last handle goes; its workers finish what is
// queued and end.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "base/async.hpp"
#include "base/error.hpp"
#include "reading/ocr/engine.hpp"
#include "reading/read/job.hpp"
#include "reading/types.hpp"
#include "redact/reading/reading.hpp"

namespace vellora::redact {

using RedactionOutcome = std::variant<RedactionReading, Error>;

struct RedactionReply {
  RedactionOutcome outcome;
  uint64_t serial = 0;
  uint64_t index = 0;
};

// The replies of one screen's redaction jobs: any number of workers post, the capture loop takes
// them without waiting. Once the capture loop has closed it, posts are dropped.
using ReplyInbox = async::Inbox<RedactionReply>;

struct RedactionJob {
  std::shared_ptr<ReplyInbox> reply;
  FrameCopy frame;
  Rect region;
  uint64_t serial = 0;
  uint64_t index = 0;
};

using TextOutcome = std::variant<std::vector<reading::TextLine>, Error>;

// What the workers run: the recogniser comes from whoever starts the pool; the readings are the
// program's own by default, a script in tests.
struct PoolWork {
  std::function<reading::ReadingEngine()> open_engine;
  std::function<RedactionReading(reading::ReadingEngine&, const FrameCopy&, const Rect&)>
      read_redaction = read_for_redaction;
  std::function<std::vector<reading::TextLine>(reading::ReadingEngine&, const uint8_t*, uint32_t,
                                               const Rect&)>
      read_text = reading::read_text_job;
};

struct PoolShared;

class ReadingPoolState {
 public:
  ~ReadingPoolState();
  // Consecutive failed redaction batches: the capture loops count them.
  std::atomic<uint32_t> failures{0};
  // A reading failed abnormally or a redaction job was refused; never cleared.
  std::atomic<bool> broken{false};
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

// False when refused (the pool is broken): the job is dropped without a reply.
bool submit_redaction_job(const ReadingPool& pool, RedactionJob job);

// The outcome arrives on the receiver; a job dropped unread closes it without a value.
async::OneshotReceiver<TextOutcome> submit_text_job(const ReadingPool& pool,
                                                    reading::GreyImage image, Rect region);
std::vector<async::OneshotReceiver<TextOutcome>> submit_text_jobs(const ReadingPool& pool,
                                                                  const reading::GreyImage& image,
                                                                  const std::vector<Rect>& regions);

}  // namespace vellora::redact
