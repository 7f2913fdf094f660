// The conversation with an encoder on its codec thread.
#include "stream/codec_thread.hpp"

#include <gtest/gtest.h>

#include "base/async/runtime.hpp"
#include "base/async/time.hpp"
#include "base/error.hpp"
#include "support/gate.hpp"

namespace vellora::stream {
namespace {

using testing::Gate;

using namespace std::chrono_literals;
using platform::encoder::EncodedFrame;

// Stands in for an encoder whose bitrate change takes as long as the test likes. encode() answers
// at once with one frame that carries the picture's timestamp, while set_bitrate() blocks the
// thread it runs on.
class SlowEncoder final : public platform::encoder::Encoder {
 public:
  // Holds every bitrate change until the gate opens.
  explicit SlowEncoder(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
  const std::string& name() const override { return name_; }
  void start() override {}
  std::vector<EncodedFrame> encode(const platform::encoder::Picture& p) override {
    return {EncodedFrame{{0, 0, 0, 1, 0x65}, p.timestamp_us, true}};
  }
  void set_bitrate(uint64_t) override { gate_->wait(); }
  std::vector<EncodedFrame> drain() override { return {}; }

 private:
  std::shared_ptr<Gate> gate_;
  std::string name_ = "slow";
};

TEST(CodecThread, AnAbandonedCallLeavesTheEncoderUnusable) {
  async::Runtime runtime(1, "codec-test");
  auto gate = std::make_shared<Gate>();
  runtime.block_on([&]() -> async::Task<void> {
    // The factory and the encoder it makes each hold their own reference to the gate, so the gate
    // lives until the last of them is gone.
    OpenEncoder open = [gate](const platform::encoder::Settings&) {
      return std::make_unique<SlowEncoder>(gate);
    };
    platform::encoder::Settings settings{16, 16, 300'000};
    auto codec = co_await CodecThread::open(std::move(open), settings);
    EXPECT_EQ(codec->name(), "slow");
    // An I420 picture of 16 x 16 takes 16 x 16 x 3 / 2 = 384 bytes.
    SharedPicture picture{std::make_shared<const std::vector<uint8_t>>(384, uint8_t{128}), 16, 16};
    auto frames = co_await codec->encode(picture, 7);
    EXPECT_EQ(frames.size(), 1u);
    EXPECT_FALSE(codec->in_call());

    // The caller stops waiting for a bitrate change: the codec may be ahead of the stream now.
    auto change = codec->set_bitrate(500'000);
    // The gate is still shut, so the timeout wins and the task moved into it is given up. The
    // encoder is still inside set_bitrate(), so in_call() stays true and the next encode() has to
    // throw instead of queueing.
    const bool done = co_await async::with_timeout(50ms, std::move(change));
    EXPECT_FALSE(done);
    EXPECT_TRUE(codec->in_call());
    try {
      co_await codec->encode(picture, 8);
      ADD_FAILURE() << "the encoder took another request";
    } catch (const Error& e) {
      EXPECT_EQ(e.text(),
                "a cancelled call left the codec ahead of this stream; drop it and open another");
    }
    // Lets the blocked set_bitrate() return; otherwise it would stay in wait() with nobody left to
    // open the gate.
    gate->release();
  }());
}

TEST(CodecThread, AnEncoderThatCannotOpenFailsTheOpen) {
  async::Runtime runtime(1, "codec-test");
  runtime.block_on([&]() -> async::Task<void> {
    // The return type is spelled out because a body that only throws would deduce void, which does
    // not convert to a factory of encoders.
    OpenEncoder open =
        [](const platform::encoder::Settings&) -> std::unique_ptr<platform::encoder::Encoder> {
      throw Error("no encoder here");
    };
    platform::encoder::Settings settings{16, 16, 300'000};
    try {
      co_await CodecThread::open(std::move(open), settings);
      ADD_FAILURE() << "it opened";
    } catch (const Error& e) {
      EXPECT_EQ(e.text(), "no encoder here");
    }
  }());
}

}  // namespace
}  // namespace vellora::stream
