#pragma once
// Redaction jobs: regions of a screen frame read for redaction, as urgent jobs of the reading
// pool, with their replies posted to the capture loop that asked.
#include <cstdint>
#include <functional>
#include <memory>
#include <variant>

#include "base/async.hpp"
#include "base/error.hpp"
#include "reading/ocr/engine.hpp"
#include "reading/pool/pool.hpp"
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

using ReadRedaction =
    std::function<RedactionReading(reading::ReadingEngine&, const FrameCopy&, const Rect&)>;

// Has the pool started with `work` run `read` for its redaction jobs instead of
// read_for_redaction, as tests script it.
void set_redaction_reading(reading::PoolWork& work, ReadRedaction read);

// False when refused (no pool, or the pool is broken): the job is dropped without a reply.
bool submit_redaction_job(const reading::ReadingPool& pool, RedactionJob job);

}  // namespace vellora::redact
