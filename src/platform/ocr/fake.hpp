#pragma once
// A scripted recogniser for exact tests: answers each call with the next scripted reading and
// keeps a copy of every image it was given.
#include <deque>

#include "base/expected.hpp"
#include "platform/ocr/recognizer.hpp"

namespace vellora::platform::ocr {

class FakeRecognizer final : public Recognizer {
 public:
  struct Seen {
    std::vector<uint8_t> pixels;
    uint32_t width = 0;
    uint32_t height = 0;
  };
  using Reply = Expected<std::vector<Line>>;

  explicit FakeRecognizer(uint32_t max_dimension = 10000, std::string tag = "en-US")
      : max_(max_dimension), tag_(std::move(tag)) {}

  // Replies are used in order; when none is left the recogniser reads nothing.
  void script(Reply reply) { replies_.push_back(std::move(reply)); }
  const std::vector<Seen>& seen() const { return seen_; }

  uint32_t max_image_dimension() const override { return max_; }
  std::string language_tag() const override { return tag_; }
  std::vector<Line> recognize(const uint8_t* pixels, uint32_t width, uint32_t height) override;

 private:
  uint32_t max_;
  std::string tag_;
  std::deque<Reply> replies_;
  std::vector<Seen> seen_;
};

}  // namespace vellora::platform::ocr
