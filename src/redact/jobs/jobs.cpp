/*
 * Wraps a redaction job as urgent pool work: read() fills a result, then answer() or fail() posts
 * it, tagged with the job's serial and index.
 */
#include "redact/jobs/jobs.hpp"

#include <any>
#include <optional>
#include <utility>

namespace vellora::redact {

namespace {

class UrgentRedactionJob final : public reading::PoolJob {
 public:
  // The base is initialised before job_, so job.region is read before job is moved from.
  explicit UrgentRedactionJob(RedactionJob job)
      : PoolJob("redaction", job.region), job_(std::move(job)) {}

  void read(reading::ReadingEngine& engine, const reading::PoolWork& work) override {
    // The pointer form yields null when the extension is empty or holds another type, so
    // read_for_redaction runs instead of a throw.
    const auto* scripted = std::any_cast<ReadRedaction>(&work.extension);
    reading_.emplace(scripted ? (*scripted)(engine, job_.frame, job_.region)
                              : read_for_redaction(engine, job_.frame, job_.region));
  }
  // Needs a completed read(), since reading_ is empty until then.
  void answer() override { reply(std::move(*reading_)); }
  void fail(Error error) override { reply(std::move(error)); }

 private:
  void reply(RedactionOutcome outcome) {
    if (job_.reply)
      job_.reply->post(RedactionReply{std::move(outcome), job_.serial, job_.index});
  }

  RedactionJob job_;
  std::optional<RedactionReading> reading_;
};

}  // namespace

void set_redaction_reading(reading::PoolWork& work, ReadRedaction read) {
  work.extension = std::move(read);
}

// On false nothing is queued and no reply is posted.
bool submit_redaction_job(const reading::ReadingPool& pool, RedactionJob job) {
  if (!pool || pool->broken.load())
    return false;
  reading::submit_job(pool, reading::JobPriority::urgent,
                      std::make_unique<UrgentRedactionJob>(std::move(job)));
  return true;
}

}  // namespace vellora::redact
