// A captured screen is mostly still, and the capture hands the last picture on at the full frame
// rate while nothing changes. OpenH264's screen mode spends nearly half the cost of a changed
// picture on each such repeat (scroll and scene analysis of the whole picture) to emit a delta
// frame of skipped blocks. Once a repeat has coded to such a frame the viewer's picture is
// final, so further repeats are let go without coding. Identity is judged on the bytes, not on
// where a picture came from: a capture that dropped a picture on a busy channel repeats one that
// the encoder never saw.
#include <algorithm>
#include <cstring>

#include "platform/encoder/h264_encoders.hpp"

namespace vellora::platform::encoder {
namespace {

// A delta frame this small holds no residual: every block was skipped.
constexpr std::size_t kSettledBytes = 64;
constexpr std::size_t kBlock = 4096;

std::size_t i420_bytes(uint32_t width, uint32_t height) {
  return std::size_t{width} * height + 2 * (std::size_t{(width + 1) / 2} * ((height + 1) / 2));
}

class SkipUnchanged final : public Encoder {
 public:
  explicit SkipUnchanged(std::unique_ptr<Encoder> inner) : inner_(std::move(inner)) {}

  const std::string& name() const override { return inner_->name(); }

  void start() override {
    inner_->start();
    settled_ = false;
  }

  std::vector<EncodedFrame> encode(const Picture& picture) override {
    const bool same = remember(picture);
    if (same && settled_) {
      return {};
    }
    std::vector<EncodedFrame> frames = inner_->encode(picture);
    // Only a repeat that coded to an empty delta shows that nothing is left to refine; a picture
    // the encoder dropped to hold its rate was never seen by the viewer.
    settled_ = same && frames.size() == 1 && !frames.front().keyframe &&
               frames.front().data.size() <= kSettledBytes;
    return frames;
  }

  void set_bitrate(uint64_t bits_per_second) override {
    inner_->set_bitrate(bits_per_second);
    // More bits may buy a sharper picture of the same content.
    settled_ = false;
  }

  std::vector<EncodedFrame> drain() override { return inner_->drain(); }

 private:
  // Whether the picture equals the one before; keeps it, by its owner when it has one, else as
  // a copy.
  bool remember(const Picture& picture) {
    const std::size_t size = i420_bytes(picture.width, picture.height);
    const uint8_t* bytes = picture.i420;
    const bool sized = picture.width == width_ && picture.height == height_;
    if (picture.owner) {
      const bool same =
          sized && kept_ != nullptr && (kept_ == bytes || std::memcmp(kept_, bytes, size) == 0);
      kept_owner_ = picture.owner;
      kept_ = bytes;
      width_ = picture.width;
      height_ = picture.height;
      previous_ = {};
      return same;
    }
    kept_owner_.reset();
    kept_ = nullptr;
    if (!sized || previous_.size() != size) {
      previous_.assign(bytes, bytes + size);
      width_ = picture.width;
      height_ = picture.height;
      return false;
    }
    std::size_t begin = 0;
    while (begin < size) {
      const std::size_t n = std::min(kBlock, size - begin);
      if (std::memcmp(previous_.data() + begin, bytes + begin, n) != 0) {
        break;
      }
      begin += n;
    }
    if (begin == size) {
      return true;
    }
    std::size_t end = size;
    while (end > begin) {
      const std::size_t n = std::min(kBlock, end - begin);
      if (std::memcmp(previous_.data() + end - n, bytes + end - n, n) != 0) {
        break;
      }
      end -= n;
    }
    // Only the changed span is copied, found from both ends in blocks, as a change mostly
    // touches a few rows.
    std::memcpy(previous_.data() + begin, bytes + begin, end - begin);
    return false;
  }

  std::unique_ptr<Encoder> inner_;
  std::shared_ptr<const void> kept_owner_;
  const uint8_t* kept_ = nullptr;
  std::vector<uint8_t> previous_;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  bool settled_ = false;
};

}  // namespace

std::unique_ptr<Encoder> skip_unchanged(std::unique_ptr<Encoder> encoder) {
  return std::make_unique<SkipUnchanged>(std::move(encoder));
}

}  // namespace vellora::platform::encoder
