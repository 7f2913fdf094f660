// The microphone's clean-up, two candidates side by side on the same ten seconds of echo: speexdsp
// (echo canceller with its preprocessor: noise suppression and gain), which the voice uses, and
// webrtc-audio-processing (its echo canceller, noise suppression and adaptive digital gain). Each
// iteration cleans the whole clip in 10 ms steps; "echo_left_db" is the energy of what is left of
// the echo after the first two seconds, relative to the echo itself (lower is better).
#include <benchmark/benchmark.h>

#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "platform/audio/processing.hpp"

namespace {

using vellora::platform::audio::kStep;

constexpr std::size_t kRate = 48000;
constexpr std::size_t kClip = kRate * 10;
constexpr std::size_t kDelay = kRate / 1000 * 40;  // 40 ms from speaker to microphone

// Speech-like far end: noise shaped by a slow syllable envelope.
struct Scene {
  std::vector<float> far;
  std::vector<float> near;
  Scene() : far(kClip), near(kClip) {
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.2f);
    float low = 0;
    for (std::size_t i = 0; i < kClip; ++i) {
      low = 0.9f * low + 0.1f * noise(random);
      const double envelope = 0.5 + 0.5 * std::sin(2 * 3.14159265 * 3.0 * i / kRate);
      far[i] = static_cast<float>(low * 3 * envelope);
    }
    for (std::size_t i = kDelay; i < kClip; ++i)
      near[i] = 0.5f * far[i - kDelay];
  }
};

const Scene& scene() {
  static const Scene* s = new Scene();
  return *s;
}

double echo_left_db(const std::vector<float>& in, const std::vector<float>& out) {
  double before = 0;
  double after = 0;
  for (std::size_t i = 2 * kRate; i < kClip; ++i) {
    before += static_cast<double>(in[i]) * in[i];
    after += static_cast<double>(out[i]) * out[i];
  }
  return 10 * std::log10((after + 1e-12) / (before + 1e-12));
}

void BM_SpeexDsp(benchmark::State& state) {
  const Scene& s = scene();
  std::vector<float> out;
  for (auto _ : state) {
    vellora::platform::audio::VoiceProcessing processing;
    out = s.near;
    for (std::size_t at = 0; at + kStep <= kClip; at += kStep)
      processing.process(out.data() + at, s.far.data() + at);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["echo_left_db"] = echo_left_db(s.near, out);
  state.counters["core_share"] =
      benchmark::Counter(10.0 * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_WebrtcAudioProcessing(benchmark::State& state) {
  const Scene& s = scene();
  std::vector<float> out(kClip);
  for (auto _ : state) {
    std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create());
    apm->echo_cancellation()->Enable(true);
    apm->echo_cancellation()->set_suppression_level(webrtc::EchoCancellation::kHighSuppression);
    apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kHigh);
    apm->noise_suppression()->Enable(true);
    apm->gain_control()->set_mode(webrtc::GainControl::kAdaptiveDigital);
    apm->gain_control()->Enable(true);
    for (std::size_t at = 0; at + kStep <= kClip; at += kStep) {
      const float* far = s.far.data() + at;
      apm->AnalyzeReverseStream(&far, kStep, kRate, webrtc::AudioProcessing::kMono);
      apm->set_stream_delay_ms(40);
      const float* near = s.near.data() + at;
      float* dest = out.data() + at;
      apm->ProcessStream(&near, kStep, kRate, webrtc::AudioProcessing::kMono, kRate,
                         webrtc::AudioProcessing::kMono, &dest);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["echo_left_db"] = echo_left_db(s.near, out);
  state.counters["core_share"] =
      benchmark::Counter(10.0 * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_SpeexDsp)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WebrtcAudioProcessing)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
