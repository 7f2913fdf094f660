#include "platform/ocr/fake.hpp"

namespace vellora::platform::ocr {

std::vector<Line> FakeRecognizer::recognize(const uint8_t* pixels, uint32_t width,
                                            uint32_t height) {
  seen_.push_back(
      Seen{std::vector<uint8_t>(pixels, pixels + size_t(width) * height), width, height});
  if (replies_.empty())
    return {};
  auto reply = std::move(replies_.front());
  replies_.pop_front();
  // A scripted error is thrown as the recogniser's own would be.
  return std::move(reply).value();
}

}  // namespace vellora::platform::ocr
