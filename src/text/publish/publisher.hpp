#pragma once
// The text publisher of one streamed screen: while somebody subscribes to the screen's
// "text.json" track it takes the screen's samples (at most two a second) and keeps the track
// supplied with the screen's text. With redaction on it republishes what the capture loop's
// redaction read and masked; otherwise it reads the tiles that changed since they were last read
// on the reading pool, follows scrolling, holds back busy tiles, and writes a frame only when the
// text changed, after a stale mark when the screen changed greatly.
#include <atomic>
#include <functional>
#include <memory>

#include "base/async/task.hpp"
#include "base/async/time.hpp"
#include "reading/pool/pool.hpp"
#include "redact/stage/stage.hpp"
#include "relay/model.hpp"
#include "text/sample/sample.hpp"

namespace vellora::text {

struct PublisherInputs {
  relay::TrackProducer track;
  // The screen sampler's wanted flag, which the publisher sets while it wants samples, and the
  // receiving side of the sampler's channel. The publisher holds no sampler: the channel closes
  // when the screen's capture loop is gone, and the publisher ends with it.
  std::shared_ptr<std::atomic<bool>> wanted;
  std::shared_ptr<SampleChannel> samples;
  // Whether viewers want recognised text at all; absent = they do.
  std::function<bool()> text_on;
  // Reads the live redaction switch; absent = off.
  std::function<bool()> redact;
  // The words the screen's redaction read and masked; may be null.
  std::shared_ptr<redact::SharedTextStore> store;
  // None when the stream has no reading pool: the track then stays empty.
  reading::ReadingPool pool;
  async::Clock* clock = &async::monotonic_clock();
};

// Runs until the sample channel closes (then without error) or the track fails (its error).
// Without a pool it writes nothing and takes no sample, and still ends when the channel closes.
// Run it on the stream thread.
async::Task<void> publish_text_track(PublisherInputs inputs);

}  // namespace vellora::text
