#pragma once
// What a command holds of a running stream: the live switches, the device choices, the request
// queues into the run, the stop signal and the stream thread itself. The run on the stream thread
// holds the other ends.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/live_session.hpp"
#include "base/async.hpp"
#include "base/async/mailbox.hpp"
#include "base/expected.hpp"
#include "displays/display_info.hpp"
#include "mirror/mirror.hpp"
#include "voice/listen/policy.hpp"
#include "voice/microphone/microphone.hpp"

namespace vellora::stream {

using app::DeviceChoice;
using app::LiveControls;
using app::LiveSession;
using app::StreamedScreen;

struct AddRequest {
  displays::DisplayInfo display;
  std::shared_ptr<async::OneshotSender<Expected<std::uint64_t>>> answer;
};

struct RemoveRequest {
  // None: the main display chosen without an id.
  std::optional<std::string> display_id;
  std::shared_ptr<async::OneshotSender<Expected<std::uint64_t>>> answer;
};

// Requests that may wait in a queue; far more than anyone sends.
inline constexpr std::size_t kRequestQueue = 256;

// The thread `vellora-stream`. Joined by the stop step; let go (detached) when nobody joined it.
class StreamThread {
 public:
  StreamThread() = default;
  explicit StreamThread(std::thread thread, std::shared_ptr<std::atomic<bool>> exited)
      : thread_(std::move(thread)), exited_(std::move(exited)) {}
  StreamThread(const StreamThread&) = delete;
  StreamThread& operator=(const StreamThread&) = delete;
  ~StreamThread() {
    if (thread_.joinable())
      thread_.detach();
  }

  // Whether the thread has finished its work (its run, reports and clean-up hand-over).
  bool exited() const { return exited_ && exited_->load(); }
  // Blocks until the thread is gone; at once when it was joined before. Never call it from the
  // stream thread itself.
  void join() {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
      thread_.join();
  }

 private:
  std::thread thread_;
  std::shared_ptr<std::atomic<bool>> exited_;
};

struct StreamHandle {
  // Pictures of what went out, to the stream's mirror thread; none when that thread could not
  // start.
  std::optional<async::MailboxSender<mirror::MirrorPicture>> mirror_pictures;
  std::shared_ptr<std::atomic<bool>> mirror = std::make_shared<std::atomic<bool>>(false);
  // Stream time 0: taken just before the stream thread starts.
  async::TimePoint epoch{};
  std::shared_ptr<StreamThread> thread;
  std::shared_ptr<async::Watched<LiveControls>> controls =
      std::make_shared<async::Watched<LiveControls>>();
  // Whether the microphone opened when it was last switched on.
  std::shared_ptr<async::Watched<voice::MicrophoneReport>> mic_report =
      std::make_shared<async::Watched<voice::MicrophoneReport>>();
  // Whom the sharer may hear and who spoke just now; empty at every go-live.
  std::shared_ptr<voice::VoicePolicy> voice_policy = std::make_shared<voice::VoicePolicy>();
  std::shared_ptr<async::Channel<AddRequest>> add_requests =
      std::make_shared<async::Channel<AddRequest>>(kRequestQueue);
  std::shared_ptr<async::Channel<RemoveRequest>> remove_requests =
      std::make_shared<async::Channel<RemoveRequest>>(kRequestQueue);
  // Displays whose add was sent and not answered yet; guarded by the `live` lock.
  std::vector<std::optional<std::string>> adding;
  // Whether the last state the stream reported was "live" (the relay takes what it publishes),
  // for windows that open after that report went out.
  std::shared_ptr<std::atomic<bool>> published = std::make_shared<std::atomic<bool>>(false);
  // Fired once by the stop step; the run also ends when it is dropped unfired.
  std::shared_ptr<async::OneshotSender<bool>> stop_signal;
};

}  // namespace vellora::stream

namespace vellora::stream {

// A live record whose stream thread has exited by itself (failure, relay refusal, no screen left)
// and that the clean-up has not taken yet.
inline bool stream_ended(const app::LiveSession& session) {
  return session.stream && session.stream->thread && session.stream->thread->exited();
}

}  // namespace vellora::stream
