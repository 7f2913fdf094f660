#pragma once
// A small OpenH264 encoder of a moving test pattern, for tests and the sample publisher: every
// keyframe carries its SPS and PPS in front of the IDR slice.
#include <cstdint>
#include <memory>
#include <vector>

namespace vellora::testing {

struct EncodedPicture {
  std::vector<std::uint8_t> annexb;
  bool keyframe = false;
};

class TestPatternEncoder {
 public:
  // Fails with vellora::Error when OpenH264 refuses the settings.
  TestPatternEncoder(int width, int height, int fps, int bitrate, int keyframe_interval);
  ~TestPatternEncoder();
  TestPatternEncoder(const TestPatternEncoder&) = delete;
  TestPatternEncoder& operator=(const TestPatternEncoder&) = delete;

  // Encodes picture `index` of the pattern; empty when the encoder skipped it.
  EncodedPicture encode(int index);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vellora::testing
