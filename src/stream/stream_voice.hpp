#pragma once
// The voice of a running stream: the broadcast "voices/host.hang", the speaker for viewers'
// voices, and the microphone task and the listener, children of the part's own task group. What
// goes wrong is told to the sharer; none of it ends the stream.
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/async/task.hpp"
#include "base/async/task_group.hpp"
#include "base/async/time.hpp"
#include "platform/audio/speaker.hpp"
#include "relay/model.hpp"
#include "stream/run.hpp"

namespace vellora::stream {

class StreamVoice : public std::enable_shared_from_this<StreamVoice> {
 public:
  // Hands a sentence for "mic-error" to the run.
  using ReportError = std::function<void(std::string)>;

  // Creates the voice broadcast in `publish`; fails with "failed to create the voice broadcast"
  // and the cause.
  StreamVoice(async::Executor executor, relay::Origin& publish, ReportError report,
              async::Clock& clock);
  StreamVoice(const StreamVoice&) = delete;
  StreamVoice& operator=(const StreamVoice&) = delete;

  // Viewers heard just now (the statistics read it).
  const std::shared_ptr<std::atomic<std::uint64_t>>& talking() const { return talking_; }

  // Opens the speaker (none when there is none, which the sharer hears of once), then starts the
  // microphone task and the listener for viewers' voices from what the run was given.
  async::Task<void> start(const RunInputs& in, relay::Origin consume);
  // From now on the tasks' ends are the finishing's, and nobody hears of them.
  void stop() { stopping_ = true; }
  // Closes the broadcast; viewers see the voice go.
  void close_broadcast() { broadcast_.close(); }
  void cancel() { tasks_.cancel(); }
  async::Task<void> join() { return tasks_.join(); }

 private:
  ReportError report_;
  async::Clock& clock_;
  async::TaskGroup tasks_;
  relay::BroadcastProducer broadcast_;
  // Plays viewers' voices; none without a speaker.
  std::shared_ptr<platform::audio::Speaker> speaker_;
  std::shared_ptr<std::atomic<std::uint64_t>> talking_ =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  bool stopping_ = false;
};

}  // namespace vellora::stream
