/*
 * Keeps a video encoder on a detached thread and lets coroutines use it through queued jobs.
 * Opening waits until the encoder is ready or has failed. After that, encoding, bitrate changes
 * and draining each queue a job and await its one-time reply, while start() queues and returns at
 * once. Jobs run in the order queued, so a start() takes effect before a later encode. The object
 * and the thread share the state, which lives until both have let go.
 */
#include "stream/codec_thread.hpp"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <variant>

#include "base/async/channel.hpp"
#include "base/error.hpp"
#include "base/thread_name.hpp"

namespace vellora::stream {

using platform::encoder::EncodedFrame;
using platform::encoder::Encoder;

namespace {

constexpr std::string_view kStopped = "codec thread stopped unexpectedly";
constexpr std::string_view kAhead =
    "a cancelled call left the codec ahead of this stream; drop it and open another";

using Outcome = std::variant<std::vector<EncodedFrame>, std::exception_ptr>;
using Job = std::function<void(Encoder&)>;

}  // namespace

// `mutex` guards the queue and `closed`. Once true, `closed` stays true.
struct CodecThread::State {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Job> jobs;
  bool closed = false;

  // Takes the next job; none once the thread is to end.
  std::optional<Job> next() {
    std::unique_lock lock(mutex);
    wake.wait(lock, [&] { return closed || !jobs.empty(); });
    // Closing wins over waiting jobs: they are abandoned, not finished.
    if (closed) {
      return std::nullopt;
    }
    Job job = std::move(jobs.front());
    jobs.pop_front();
    return job;
  }

  // False when the thread has ended.
  bool put(Job job) {
    {
      std::lock_guard lock(mutex);
      if (closed) {
        return false;
      }
      jobs.push_back(std::move(job));
    }
    wake.notify_one();
    return true;
  }
};

namespace {

using Opened = std::variant<std::string, std::exception_ptr>;

// The encoder is opened, used and destroyed on this thread alone, so its calls never overlap.
void codec_thread(std::shared_ptr<CodecThread::State> state, OpenEncoder open,
                  platform::encoder::Settings settings, async::OneshotSender<Opened> report) {
  name_this_thread("vellora-codec");
  std::unique_ptr<Encoder> encoder;
  try {
    encoder = open(settings);
    if (!encoder) {
      throw Error("encoder not open");
    }
  } catch (...) {
    report.send(std::current_exception());
    std::lock_guard lock(state->mutex);
    state->closed = true;
    return;
  }
  // The name is sent up once, so that reading it later needs no job.
  report.send(encoder->name());
  while (auto job = state->next()) {
    (*job)(*encoder);
  }
}

}  // namespace

async::Task<std::unique_ptr<CodecThread>> CodecThread::open(OpenEncoder open,
                                                            platform::encoder::Settings settings) {
  auto state = std::make_shared<State>();
  auto [tx, rx] = async::oneshot<Opened>();
  try {
    std::thread(codec_thread, state, std::move(open), settings, std::move(tx)).detach();
  } catch (const std::system_error&) {
    throw Error(std::string(kStopped));
  }
  std::optional<Opened> opened = co_await rx.receive();
  if (!opened) {
    throw Error(std::string(kStopped));
  }
  if (auto* failure = std::get_if<std::exception_ptr>(&*opened)) {
    std::rethrow_exception(*failure);
  }
  co_return std::unique_ptr<CodecThread>(
      new CodecThread(std::move(state), std::get<std::string>(std::move(*opened))));
}

// Does not wait for the thread: a job already running finishes first, then the thread sees
// `closed` and ends. Clearing the queue drops the reply senders, which wakes their waiters without
// an answer.
CodecThread::~CodecThread() {
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    state_->jobs.clear();
  }
  state_->wake.notify_one();
}

void CodecThread::start() {
  state_->put([](Encoder& encoder) { encoder.start(); });
}

// One call at a time. The flag is set before queuing and cleared only when a reply arrives. If an
// encode is cancelled while waiting, the thread still encodes that picture and its frames are lost
// to the stream, so the flag stays set and each later call is refused.
async::Task<std::vector<EncodedFrame>> CodecThread::call(
    std::function<std::vector<EncodedFrame>(Encoder&)> work) {
  if (in_call_) {
    throw Error(std::string(kAhead));
  }
  in_call_ = true;
  auto [tx, rx] = async::oneshot<Outcome>();
  // std::function needs a callable that can be copied; sharing the sender makes the job copyable.
  auto reply = std::make_shared<async::OneshotSender<Outcome>>(std::move(tx));
  const bool queued = state_->put([work = std::move(work), reply](Encoder& encoder) {
    try {
      reply->send(work(encoder));
    } catch (...) {
      reply->send(std::current_exception());
    }
  });
  if (!queued) {
    throw Error(std::string(kStopped));
  }
  // Dropped by the thread when it ends with the request still queued: no reply then.
  reply.reset();
  std::optional<Outcome> outcome = co_await rx.receive();
  if (!outcome) {
    throw Error(std::string(kStopped));
  }
  // Cleared before an error is rethrown: the codec did answer, so a failed job does not block the
  // next call.
  in_call_ = false;
  if (auto* failure = std::get_if<std::exception_ptr>(&*outcome)) {
    std::rethrow_exception(*failure);
  }
  co_return std::get<std::vector<EncodedFrame>>(std::move(*outcome));
}

// (Arguments of awaited calls are named: g++ 12 mishandles some temporaries there.)
async::Task<std::vector<EncodedFrame>> CodecThread::encode(const SharedPicture& picture,
                                                           uint64_t timestamp_us) {
  // The picture is captured by value, so its shared pixels stay alive for the thread even if the
  // caller is cancelled and lets go of its own.
  std::function<std::vector<EncodedFrame>(Encoder&)> work = [picture,
                                                             timestamp_us](Encoder& encoder) {
    return encoder.encode(
        {picture.i420->data(), picture.width, picture.height, timestamp_us, picture.i420});
  };
  std::vector<EncodedFrame> frames = co_await call(std::move(work));
  co_return frames;
}

// Waits until the encoder has taken the new rate, and passes on its error. The empty frame list is
// there to fit call().
async::Task<void> CodecThread::set_bitrate(uint64_t bits_per_second) {
  std::function<std::vector<EncodedFrame>(Encoder&)> work = [bits_per_second](Encoder& encoder) {
    encoder.set_bitrate(bits_per_second);
    return std::vector<EncodedFrame>{};
  };
  co_await call(std::move(work));
}

async::Task<std::vector<EncodedFrame>> CodecThread::drain() {
  std::function<std::vector<EncodedFrame>(Encoder&)> work = [](Encoder& encoder) {
    return encoder.drain();
  };
  std::vector<EncodedFrame> frames = co_await call(std::move(work));
  co_return frames;
}

async::Task<std::vector<EncodedFrame>> CodecThread::finish() {
  co_return co_await drain();
}

}  // namespace vellora::stream
