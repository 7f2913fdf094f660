// The audio pipeline on synthetic signals: the resampler's rates and channels, the microphone's
// echo and noise processing, and the speaker's mix of several voices.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "platform/audio/fake.hpp"
#include "platform/audio/processing.hpp"
#include "platform/audio/resampler.hpp"
#include "platform/audio/speaker.hpp"

namespace vellora::platform::audio {
namespace {

using namespace std::chrono_literals;

// `frames` frames of a sine of `hz` at `rate`, the same in each of `channels` channels.
std::vector<float> sine(double hz, std::uint32_t rate, std::uint32_t channels, std::size_t frames,
                        float amplitude = 0.5f) {
  std::vector<float> out;
  out.reserve(frames * channels);
  for (std::size_t n = 0; n < frames; ++n) {
    const auto value = static_cast<float>(
        amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(n) / rate));
    for (std::uint32_t c = 0; c < channels; ++c)
      out.push_back(value);
  }
  return out;
}

// Root mean square of one channel of interleaved samples, from frame `from` on.
double rms(const std::vector<float>& samples, std::uint32_t channels, std::size_t from = 0,
           std::uint32_t channel = 0) {
  double sum = 0;
  std::size_t count = 0;
  for (std::size_t i = from * channels + channel; i < samples.size(); i += channels) {
    sum += double{samples[i]} * samples[i];
    ++count;
  }
  return count == 0 ? 0.0 : std::sqrt(sum / static_cast<double>(count));
}

// Upward zero crossings per second of one channel, from frame `from` on.
double crossings_per_second(const std::vector<float>& samples, std::uint32_t channels,
                            std::uint32_t rate, std::size_t from) {
  std::size_t crossings = 0;
  const std::size_t frames = samples.size() / channels;
  for (std::size_t n = from + 1; n < frames; ++n)
    if (samples[(n - 1) * channels] < 0 && samples[n * channels] >= 0)
      ++crossings;
  return static_cast<double>(crossings) * rate / static_cast<double>(frames - from);
}

TEST(Resampler, KeepsPitchAndLevelAcrossRatesAndChannels) {
  struct Case {
    std::uint32_t in_rate, in_channels, out_rate, out_channels;
    double hz;
    double level;  // expected RMS of the output once settled
  } cases[] = {
      {48000, 2, 48000, 2, 440, 0.3536},
      {48000, 1, 48000, 2, 440, 0.3536},
      {24000, 1, 48000, 2, 440, 0.3536},
      {44100, 2, 48000, 2, 1000, 0.3536},
      {48000, 2, 16000, 1, 1000, 0.3536},
      {16000, 1, 48000, 2, 3000, 0.3536},
      // Above the new rate's Nyquist limit: filtered out rather than folded back.
      {48000, 2, 16000, 1, 12000, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.in_rate << "x" << c.in_channels << " -> " << c.out_rate
                                      << "x" << c.out_channels << " at " << c.hz << " Hz");
    Resampler resampler(c.in_rate, c.in_channels, c.out_rate, c.out_channels);
    const std::size_t in_frames = c.in_rate;  // one second, in pieces of 10 ms
    const auto in = sine(c.hz, c.in_rate, c.in_channels, in_frames);
    std::vector<float> out;
    const std::size_t piece = c.in_rate / 100;
    for (std::size_t at = 0; at < in_frames; at += piece)
      resampler.process(in.data() + at * c.in_channels, piece, out);
    ASSERT_EQ(out.size() % c.out_channels, 0u);
    const std::size_t out_frames = out.size() / c.out_channels;
    // The filter holds back a few milliseconds at most.
    EXPECT_LE(out_frames, c.out_rate);
    EXPECT_GE(out_frames, c.out_rate - c.out_rate / 100);
    const std::size_t settled = c.out_rate / 10;
    for (std::uint32_t ch = 0; ch < c.out_channels; ++ch)
      EXPECT_NEAR(rms(out, c.out_channels, settled, ch), c.level, 0.02) << "channel " << ch;
    if (c.level > 0) {
      EXPECT_NEAR(crossings_per_second(out, c.out_channels, c.out_rate, settled), c.hz,
                  c.hz * 0.02);
    }
  }
}

TEST(Resampler, RemixesChannelsExactlyAtOneRate) {
  const std::vector<float> stereo = {0.2f, 0.6f, -1.0f, 1.0f, 0.5f, 0.5f};
  Resampler down(48000, 2, 48000, 1);
  std::vector<float> mono;
  down.process(stereo.data(), 3, mono);
  EXPECT_EQ(mono, (std::vector<float>{0.4f, 0.0f, 0.5f}));

  Resampler up(48000, 1, 48000, 2);
  std::vector<float> both = {9.0f};  // appended to, never replaced
  up.process(mono.data(), 3, both);
  EXPECT_EQ(both, (std::vector<float>{9.0f, 0.4f, 0.4f, 0.0f, 0.0f, 0.5f, 0.5f}));

  for (auto [in, out] : {std::pair{3u, 2u}, std::pair{2u, 0u}}) {
    try {
      Resampler bad(48000, in, 48000, out);
      ADD_FAILURE() << in << " -> " << out;
    } catch (const Error& e) {
      EXPECT_EQ(e.text(), "channel remix only supports mono and stereo (got " +
                              std::to_string(in == 3 ? 3 : 0) + ")");
    }
  }
}

TEST(EchoReference, KeepsHalfASecondOfWhatPlayedInMono) {
  EchoReference reference;
  std::vector<float> mono(4);
  reference.pull(mono.data(), 4);
  EXPECT_EQ(mono, std::vector<float>(4, 0.0f)) << "nothing played: silence";

  const std::vector<float> stereo = {0.2f, 0.6f, -0.4f, 0.0f};
  reference.push(stereo.data(), 2);
  reference.pull(mono.data(), 4);
  EXPECT_EQ(mono, (std::vector<float>{0.4f, -0.2f, 0.0f, 0.0f}));

  // A second of play: only its last half second is kept, in order.
  std::vector<float> second(2 * kVoiceRate);
  for (std::size_t n = 0; n < kVoiceRate; ++n)
    second[2 * n] = second[2 * n + 1] = static_cast<float>(n) / kVoiceRate;
  reference.push(second.data(), kVoiceRate);
  std::vector<float> kept(kVoiceRate);
  reference.pull(kept.data(), kVoiceRate);
  EXPECT_FLOAT_EQ(kept[0], 0.5f);
  EXPECT_FLOAT_EQ(kept[kVoiceRate / 2 - 1], static_cast<float>(kVoiceRate - 1) / kVoiceRate);
  EXPECT_EQ(kept[kVoiceRate / 2], 0.0f);
}

// Runs `seconds` of a microphone signal through the processing in 10 ms steps; `played` gives
// the speaker's sample at the same frame (or none).
std::vector<float> process(VoiceProcessing& processing, double seconds,
                           const std::function<float(std::size_t)>& microphone,
                           const std::function<float(std::size_t)>& played = nullptr) {
  std::vector<float> out;
  std::vector<float> step(kStep);
  std::vector<float> far(kStep);
  const auto steps = static_cast<std::size_t>(seconds * 100);
  for (std::size_t s = 0; s < steps; ++s) {
    for (std::size_t i = 0; i < kStep; ++i) {
      step[i] = microphone(s * kStep + i);
      if (played)
        far[i] = played(s * kStep + i);
    }
    processing.process(step.data(), played ? far.data() : nullptr);
    out.insert(out.end(), step.begin(), step.end());
  }
  return out;
}

// A vowel-like sound: 200 Hz with two overtones, in syllables of 200 ms every 400 ms.
bool syllable(std::size_t n) {
  return std::fmod(static_cast<double>(n) / kVoiceRate, 0.4) < 0.2;
}
float voice(std::size_t n) {
  const double t = static_cast<double>(n) / kVoiceRate;
  return syllable(n) ? static_cast<float>(0.2 * std::sin(2 * std::numbers::pi * 200 * t) +
                                          0.1 * std::sin(2 * std::numbers::pi * 400 * t) +
                                          0.05 * std::sin(2 * std::numbers::pi * 600 * t))
                     : 0.0f;
}

// RMS of the samples from `from` on, inside syllables or between them (20 ms off each edge).
double rms_where(const std::vector<float>& samples, std::size_t from, bool inside) {
  double sum = 0;
  std::size_t count = 0;
  for (std::size_t n = from; n < samples.size(); ++n) {
    const double in_cycle = std::fmod(static_cast<double>(n) / kVoiceRate, 0.4);
    const bool well_inside = in_cycle > 0.02 && in_cycle < 0.18;
    const bool well_outside = in_cycle > 0.22 && in_cycle < 0.38;
    if (inside ? well_inside : well_outside) {
      sum += double{samples[n]} * samples[n];
      ++count;
    }
  }
  return std::sqrt(sum / static_cast<double>(std::max<std::size_t>(count, 1)));
}

TEST(VoiceProcessing, CancelsWhatTheSpeakerPlayed) {
  std::mt19937 random(7);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  // What viewers said, played: bursts of sound 300 ms long with quiet between them.
  std::vector<float> far(static_cast<std::size_t>(4 * kVoiceRate));
  for (std::size_t n = 0; n < far.size(); ++n)
    far[n] =
        (std::fmod(static_cast<double>(n) / kVoiceRate, 0.5) < 0.3 ? 0.2f : 0.01f) * normal(random);
  // Heard back 30 ms later at half its level, with and without the sharer talking over it.
  constexpr std::size_t kDelay = kVoiceRate / 100 * 3;
  const auto echo = [&](std::size_t n) { return n < kDelay ? 0.0f : 0.5f * far[n - kDelay]; };
  const auto played = [&](std::size_t n) { return far[n]; };
  const std::size_t last_second = 3 * kVoiceRate;

  // The same sound with and without the canceller knowing what played: knowing takes most of it
  // out.
  VoiceProcessing aware;
  VoiceProcessing unaware;
  const double heard = rms(process(aware, 4, echo, played), 1, last_second);
  const double unknown = rms(process(unaware, 4, echo), 1, last_second);
  EXPECT_LT(heard, 0.5 * unknown);

  // Talking over it: between syllables the echo is taken out the same way, within them the voice
  // stays.
  const auto talking = [&](std::size_t n) { return echo(n) + voice(n); };
  VoiceProcessing aware_talking;
  VoiceProcessing unaware_talking;
  const auto both = process(aware_talking, 4, talking, played);
  const auto plain = process(unaware_talking, 4, talking);
  std::vector<float> spoken(both.size());
  for (std::size_t n = 0; n < spoken.size(); ++n)
    spoken[n] = voice(n);
  EXPECT_LT(rms_where(both, last_second, false), 0.5 * rms_where(plain, last_second, false));
  EXPECT_GT(rms_where(both, last_second, true), 0.3 * rms_where(spoken, last_second, true));
}

TEST(VoiceProcessing, SuppressesASteadyHissAndKeepsTheVoice) {
  std::mt19937 random(11);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::vector<float> hiss(static_cast<std::size_t>(4 * kVoiceRate));
  for (auto& sample : hiss)
    sample = 0.02f * normal(random);
  const auto microphone = [&](std::size_t n) { return voice(n) + hiss[n]; };
  VoiceProcessing processing;
  const auto out = process(processing, 4, microphone);
  std::vector<float> in(out.size());
  for (std::size_t n = 0; n < in.size(); ++n)
    in[n] = microphone(n);
  const std::size_t last_second = 3 * kVoiceRate;
  const double before = rms_where(in, last_second, true) / rms_where(in, last_second, false);
  const double after = rms_where(out, last_second, true) / rms_where(out, last_second, false);
  EXPECT_GT(after, 2 * before) << "the voice stands out from the hiss at least twice as much";
  EXPECT_GT(rms_where(out, last_second, true), 0.3 * rms_where(in, last_second, true));
}

TEST(SpeakerMix, AddsTheVoicesConvertedAndClipsTheSum) {
  auto devices = std::make_shared<FakeDevices>();
  auto speaker = Speaker::open(devices);
  struct Voice {
    std::uint32_t rate, channels;
    float level;
  };
  struct Case {
    std::vector<Voice> voices;
    float expected;  // every sample once all voices play
  } cases[] = {
      {{{48000, 2, 0.25f}, {48000, 2, 0.5f}}, 0.75f},
      {{{48000, 1, 0.25f}, {48000, 2, -0.5f}}, -0.25f},
      {{{48000, 2, 0.75f}, {48000, 1, 0.5f}}, 1.0f},
      {{{48000, 2, -0.75f}, {48000, 2, -0.5f}}, -1.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    std::vector<std::unique_ptr<Sink>> sinks;
    for (const auto& v : c.voices)
      sinks.push_back(speaker->add_sink(v.rate, v.channels));
    EXPECT_EQ(speaker->sinks(), c.voices.size());
    const std::size_t before = devices->played().size();
    // 150 ms of each voice, written together; the steps that hold every voice are the mix.
    for (std::size_t i = 0; i < c.voices.size(); ++i) {
      const std::vector<float> level(c.voices[i].rate / 100 * 15 * c.voices[i].channels,
                                     c.voices[i].level);
      sinks[i]->write(level.data(), level.size() / c.voices[i].channels);
    }
    for (int i = 0; i < 200 && devices->played().size() < before + 2 * 48000 / 2; ++i)
      std::this_thread::sleep_for(10ms);
    const auto played = devices->played();
    ASSERT_GE(played.size(), before + 2 * 48000 / 2);
    std::size_t mixed = 0;
    for (std::size_t i = before; i < played.size(); ++i) {
      EXPECT_LE(std::abs(played[i]), 1.0f);
      if (played[i] == c.expected)
        ++mixed;
    }
    EXPECT_GE(mixed, 2u * 48000 / 10) << "at least 100 ms of both voices at once";
    sinks.clear();
    EXPECT_EQ(speaker->sinks(), 0u);
  }
}

TEST(SpeakerMix, AVoiceAtAnotherRateIsConvertedAndTheEchoReferenceHearsIt) {
  auto devices = std::make_shared<FakeDevices>();
  auto speaker = Speaker::open(devices);
  auto sink = speaker->add_sink(24000, 1);
  const auto tone = sine(1000, 24000, 1, 24000 / 10);
  const std::size_t before = devices->played().size();
  sink->write(tone.data(), tone.size());
  for (int i = 0; i < 200 && devices->played().size() < before + 2 * 48000 / 5; ++i)
    std::this_thread::sleep_for(10ms);
  auto played = devices->played();
  played.erase(played.begin(), played.begin() + static_cast<std::ptrdiff_t>(before));
  // Where the tone plays: 1 kHz in both channels at its level.
  const auto start = static_cast<std::size_t>(
      std::find_if(played.begin(), played.end(), [](float s) { return std::abs(s) > 0.01f; }) -
      played.begin());
  ASSERT_LT(start, played.size());
  std::vector<float> heard(played.begin() + static_cast<std::ptrdiff_t>(start),
                           played.begin() + static_cast<std::ptrdiff_t>(start + 2 * 4800));
  EXPECT_NEAR(rms(heard, 2, 480, 0), 0.3536, 0.03);
  EXPECT_NEAR(rms(heard, 2, 480, 1), 0.3536, 0.03);
  EXPECT_NEAR(crossings_per_second(heard, 2, 48000, 480), 1000, 30);

  // The echo reference holds what played, in mono.
  std::vector<float> reference(kVoiceRate / 2);
  speaker->echo_reference()->pull(reference.data(), reference.size());
  EXPECT_GT(rms(reference, 1), 0.05);
}

}  // namespace
}  // namespace vellora::platform::audio
