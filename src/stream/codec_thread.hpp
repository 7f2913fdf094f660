#pragma once
// A rendition's encoder on a codec thread of its own, so that encoding never holds up the stream
// thread. The capture loop is the only sender of requests and waits for each reply before the
// next; a request abandoned before its reply leaves the encoder unusable (it has to be closed and
// another opened), since the codec could be ahead of what the stream has published.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/async/task.hpp"
#include "platform/encoder/encoder.hpp"

namespace vellora::stream {

// Opens a rendition's encoder (the program's choice, handed down from where it is put together).
using OpenEncoder = platform::encoder::OpenEncoder;

// An I420 picture shared between the capture loop and the codec threads that encode it.
struct SharedPicture {
  std::shared_ptr<const std::vector<uint8_t>> i420;
  uint32_t width = 0;
  uint32_t height = 0;
};

class CodecThread {
 public:
  struct State;

  // Starts the codec thread and opens the encoder on it. Throws the encoder's error, or "codec
  // thread stopped unexpectedly".
  static async::Task<std::unique_ptr<CodecThread>> open(OpenEncoder open,
                                                        platform::encoder::Settings settings);
  // Ends the codec thread once it has done the request in hand; waits for nothing.
  ~CodecThread();
  CodecThread(const CodecThread&) = delete;
  CodecThread& operator=(const CodecThread&) = delete;

  const std::string& name() const { return name_; }

  // Makes the next picture a keyframe; expects no reply.
  void start();
  // The frames for this picture (possibly none).
  async::Task<std::vector<platform::encoder::EncodedFrame>> encode(const SharedPicture& picture,
                                                                   uint64_t timestamp_us);
  async::Task<void> set_bitrate(uint64_t bits_per_second);
  // The frames the encoder still holds.
  async::Task<std::vector<platform::encoder::EncodedFrame>> drain();
  // The frames the encoder still holds, before it is closed.
  async::Task<std::vector<platform::encoder::EncodedFrame>> finish();

  // Whether a request waits for its reply (or was abandoned while it did).
  bool in_call() const { return in_call_; }

 private:
  explicit CodecThread(std::shared_ptr<State> state, std::string name)
      : state_(std::move(state)), name_(std::move(name)) {}
  async::Task<std::vector<platform::encoder::EncodedFrame>> call(
      std::function<std::vector<platform::encoder::EncodedFrame>(platform::encoder::Encoder&)>
          work);

  std::shared_ptr<State> state_;
  std::string name_;
  bool in_call_ = false;
};

}  // namespace vellora::stream
