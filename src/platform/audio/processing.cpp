/*
 * Runs the microphone through SpeexDSP: samples become 16-bit, pass the echo canceller, then the
 * preprocessor, and return as floats in the same buffer. EchoReference is the queue between the
 * threads, filled in stereo and emptied in mono. Both Speex states adapt as they go, so steps must
 * come in order, from one microphone per object.
 */
#include "platform/audio/processing.hpp"

#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cmath>

namespace vellora::platform::audio {

namespace {

constexpr std::size_t kEchoKept = kVoiceRate / 2;
// The echo path the canceller models: 200 ms covers a desktop's speaker-to-microphone delay.
constexpr int kEchoTail = static_cast<int>(kVoiceRate / 5);

// Clamped first, since a louder sample would not fit 16 bits. 0.5 scales to 16383.5 and rounds to
// 16384.
std::int16_t to_pcm16(float sample) {
  const float scaled = std::clamp(sample, -1.0f, 1.0f) * 32767.0f;
  return static_cast<std::int16_t>(std::lround(scaled));
}

}  // namespace

void EchoReference::push(const float* stereo, std::size_t frames) {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < frames; ++i)
    mono_.push_back(0.5f * (stereo[2 * i] + stereo[2 * i + 1]));
  // The oldest sound goes first, so a stalled capture finds the latest half second, 24000 samples.
  while (mono_.size() > kEchoKept)
    mono_.pop_front();
}

void EchoReference::pull(float* mono, std::size_t frames) {
  std::lock_guard lock(mutex_);
  // Does not wait for playback: with 300 samples queued and 480 wanted, 300 are taken and 180
  // zeros follow.
  const std::size_t have = std::min(frames, mono_.size());
  std::copy(mono_.begin(), mono_.begin() + static_cast<std::ptrdiff_t>(have), mono);
  mono_.erase(mono_.begin(), mono_.begin() + static_cast<std::ptrdiff_t>(have));
  std::fill(mono + have, mono + frames, 0.0f);
}

VoiceProcessing::VoiceProcessing() : near_(kStep), far_(kStep), out_(kStep) {
  const int step = static_cast<int>(kStep);
  int rate = static_cast<int>(kVoiceRate);
  echo_ = speex_echo_state_init(step, kEchoTail);
  speex_echo_ctl(echo_, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
  preprocess_ = speex_preprocess_state_init(step, rate);
  int on = 1;
  speex_preprocess_ctl(preprocess_, SPEEX_PREPROCESS_SET_DENOISE, &on);
  speex_preprocess_ctl(preprocess_, SPEEX_PREPROCESS_SET_AGC, &on);
  float level = 12000.0f;
  speex_preprocess_ctl(preprocess_, SPEEX_PREPROCESS_SET_AGC_LEVEL, &level);
  // Lets the preprocessor damp the echo that the canceller leaves. It keeps this pointer, which is
  // why the destructor destroys the preprocessor first.
  speex_preprocess_ctl(preprocess_, SPEEX_PREPROCESS_SET_ECHO_STATE, echo_);
}

VoiceProcessing::~VoiceProcessing() {
  speex_preprocess_state_destroy(preprocess_);
  speex_echo_state_destroy(echo_);
}

void VoiceProcessing::process(float* step, const float* played) {
  for (std::size_t i = 0; i < kStep; ++i) {
    near_[i] = to_pcm16(step[i]);
    far_[i] = played ? to_pcm16(played[i]) : 0;
  }
  speex_echo_cancellation(echo_, near_.data(), far_.data(), out_.data());
  speex_preprocess_run(preprocess_, out_.data());
  for (std::size_t i = 0; i < kStep; ++i)
    step[i] = static_cast<float>(out_[i]) / 32768.0f;
}

}  // namespace vellora::platform::audio
