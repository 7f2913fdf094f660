#pragma once
// The microphone's clean-up before coding: echo cancellation against what the speaker plays,
// noise suppression and automatic gain, on 10 ms steps of 48 kHz mono.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

struct SpeexEchoState_;
struct SpeexPreprocessState_;

namespace vellora::platform::audio {

inline constexpr std::uint32_t kVoiceRate = 48000;
inline constexpr std::size_t kStep = kVoiceRate / 100;  // 10 ms

// What the speaker played, 48 kHz stereo, for the echo canceller; written by the playback thread,
// read by the capture. Keeps at most half a second.
class EchoReference {
 public:
  void push(const float* stereo, std::size_t frames);
  // Fills `mono` with the next `frames` frames, silence where nothing was played.
  void pull(float* mono, std::size_t frames);

 private:
  std::mutex mutex_;
  std::deque<float> mono_;
};

class VoiceProcessing {
 public:
  VoiceProcessing();
  VoiceProcessing(const VoiceProcessing&) = delete;
  VoiceProcessing& operator=(const VoiceProcessing&) = delete;
  ~VoiceProcessing();

  // Cleans one 10 ms step in place; `played` is the speaker's step at the same time, or null.
  void process(float* step, const float* played);

 private:
  SpeexEchoState_* echo_ = nullptr;
  SpeexPreprocessState_* preprocess_ = nullptr;
  std::vector<std::int16_t> near_;
  std::vector<std::int16_t> far_;
  std::vector<std::int16_t> out_;
};

}  // namespace vellora::platform::audio
