// Microphone to viewer over loopback: a private PulseAudio server's pipe microphone plays a tone
// burst once a second into a live stream; a viewer on the loopback relay decodes the voice track
// and notes when each burst arrives. Beside it, as the reference, a plain recording of the same
// microphone through the sound server (the device path alone). Also the processor time of the
// voice's own threads ("capture" and "playback") as a share of one core, beside Opus coding alone.
//
// Run from the release build: bench/voice/bench_voice_latency [bursts]
#include <stdlib.h>

#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "media/reader.hpp"
#include "platform/audio/codec.hpp"
#include "platform/audio/pulse.hpp"
#include "stream/relay_fixture.hpp"
#include "stream/thread.hpp"
#include "support/pulse_server.hpp"
#include "voice/listen/decoder.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using namespace vellora;

// An RMS level between silence at 0 and the burst, a sine of amplitude 0.3 whose RMS is about
// 0.21.
constexpr double kLoud = 0.02;

double rms(const float* samples, std::size_t n) {
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i)
    sum += static_cast<double>(samples[i]) * samples[i];
  // An empty chunk counts as silence instead of dividing by zero.
  return n ? std::sqrt(sum / static_cast<double>(n)) : 0;
}

// Onsets: the first loud chunk after at least 300 ms of quiet.
class Onsets {
 public:
  void chunk(const float* samples, std::size_t n, Clock::time_point at) {
    // Every loud chunk moves last_loud_ forward, so a burst of 100 ms gives one onset, at its
    // first loud chunk, and the roughly 900 ms of quiet after it arms the next. last_loud_ is used
    // outside the lock, so one object must be fed by one thread at a time; only times_ is shared
    // with readers.
    const bool loud = rms(samples, n) > kLoud;
    if (loud && at - last_loud_ > 300ms) {
      std::lock_guard lock(mutex_);
      times_.push_back(at);
    }
    if (loud)
      last_loud_ = at;
  }
  std::vector<Clock::time_point> times() {
    // Returns a copy made under the lock, since the feeding thread may still be adding onsets.
    std::lock_guard lock(mutex_);
    return times_;
  }

 private:
  Clock::time_point last_loud_{};
  std::mutex mutex_;
  std::vector<Clock::time_point> times_;
};

// Matches each burst to the first onset after it, within a second.
std::vector<double> latencies(const std::vector<Clock::time_point>& sent,
                              const std::vector<Clock::time_point>& heard) {
  std::vector<double> out;
  for (auto t : sent) {
    // Needs heard in ascending order, as Onsets records it. A burst sent at 5.000 s and heard at
    // 5.040 s gives 40 ms. If that onset is lost, the next one at 6.040 s is 1040 ms away and the
    // burst is left out, so losses show as a smaller n and not as long latencies.
    auto it = std::find_if(heard.begin(), heard.end(), [t](auto h) { return h >= t; });
    if (it != heard.end() && *it - t < 1s)
      out.push_back(std::chrono::duration<double, std::milli>(*it - t).count());
  }
  return out;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty())
    return NAN;
  // Sorts its own copy. The index is rounded down: with 20 values, p = 0.5 takes index 9, 0.9
  // takes 17 and 1.0 takes 19, the maximum.
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

// Processor seconds of the process's threads with this name.
double thread_cpu(const std::string& name) {
  // Adds up only threads alive now, as an ended thread has no folder under /proc/self/task. A
  // difference between two calls is meaningful only while the named threads live on.
  double total = 0;
  const long ticks = sysconf(_SC_CLK_TCK);
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string got;
    std::getline(comm, got);
    if (got != name)
      continue;
    std::ifstream stat(task.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // The thread name stands in parentheses and may itself hold spaces or parentheses, so fields
    // are counted from after the last one. What remains begins at field 3, the state.
    auto rest = line.substr(line.rfind(')') + 2);
    std::istringstream fields(rest);
    std::string field;
    unsigned long utime = 0;
    unsigned long stime = 0;
    // Fields 14 and 15 are user and system time in clock ticks; at 100 ticks a second, 150 and 50
    // make 2 seconds.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14)
        utime = std::stoul(field);
      if (i == 15)
        stime = std::stoul(field);
    }
    total += static_cast<double>(utime + stime) / static_cast<double>(ticks);
  }
  return total;
}

// Encodes the given number of seconds of audio as fast as it can and divides the processor time
// used by that length. Frames of 960 samples at 50 a second make 48 kHz, so 20 seconds are 1000
// frames, and 0.1 s of processor time would be a share of 0.005.
double opus_alone_share(double seconds) {
  platform::audio::VoiceEncoder encoder({});
  std::vector<float> frame(960);
  for (std::size_t i = 0; i < frame.size(); ++i)
    frame[i] = static_cast<float>(0.3 * std::sin(i * 0.13));
  timespec a{};
  timespec b{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
  for (int n = 0; n < static_cast<int>(seconds * 50); ++n)
    encoder.encode(frame.data(), 960);
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
  // The nanosecond part may be negative and still adds up: from 1.9 s to 2.1 s is 1 - 0.8 = 0.2 s.
  const double used = static_cast<double>(b.tv_sec - a.tv_sec) + (b.tv_nsec - a.tv_nsec) / 1e9;
  return used / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const int bursts = argc > 1 ? std::atoi(argv[1]) : 20;
  setenv("SPDLOG_LEVEL", "off", 1);
  testing::PulseServer pulse;
  stream::testing::RelayThread relay;

  // Two flags, because the recording and the viewer must be told to stop while the feeder is still
  // supplying sound.
  std::atomic<bool> running{true};
  std::atomic<bool> feeding{true};
  std::mutex sent_mutex;
  std::vector<Clock::time_point> sent;
  // Silence with a 1 kHz burst of 100 ms once a second, in real time.
  std::thread feeder([&] {
    const auto begin = Clock::now();
    // Counts the samples fed so far and serves as the clock of the signal: position in the second,
    // phase of the tone and time of the next step all come from it. Steps of 480 samples are 10 ms
    // and divide 48000 evenly, so every second starts exactly on a step.
    std::size_t at = 0;
    std::vector<float> step(480);
    while (feeding) {
      const std::size_t in_second = at % 48000;
      const bool burst = in_second < 4800;
      for (std::size_t i = 0; i < step.size(); ++i)
        step[i] =
            burst ? static_cast<float>(0.3 * std::sin(2 * M_PI * 1000 * (at + i) / 48000.0)) : 0.0f;
      // Early bursts are played but not noted, while the stream starts up. The comparison is
      // strict, so the burst at sample 144000 is skipped too and the first one noted is at 192000,
      // four seconds in.
      if (in_second == 0 && at > 48000 * 3) {
        std::lock_guard lock(sent_mutex);
        // Noted before the samples are handed over, so the time spent writing them counts towards
        // the latency.
        sent.push_back(Clock::now());
      }
      pulse.speak(step);
      at += step.size();
      // Waits for a time reckoned from the start, not for a fixed pause, so delays in single steps
      // do not add up.
      std::this_thread::sleep_until(begin + std::chrono::microseconds(at * 1000000 / 48000));
    }
  });

  // The reference: the microphone read straight from the sound server.
  Onsets device_path;
  std::thread reference([&] {
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 1};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    // Asks for fragments of 10 ms (480 samples of 4 bytes, 1920 bytes), as a larger fragment would
    // add its own length to the reference latency.
    attr.fragsize = 480 * sizeof(float);
    int code = 0;
    pa_simple* s = pa_simple_new(nullptr, "reference", PA_STREAM_RECORD, "mic", "reference", &spec,
                                 nullptr, &attr, &code);
    std::vector<float> chunk(480);
    // If the connection fails, s is null and nothing is recorded; the reference row then shows n =
    // 0 and no numbers.
    while (s && running) {
      if (pa_simple_read(s, chunk.data(), chunk.size() * sizeof(float), &code) < 0)
        break;
      device_path.chunk(chunk.data(), chunk.size(), Clock::now());
    }
    if (s)
      pa_simple_free(s);
  });

  stream::StreamStart start;
  start.session = "bench";
  start.relay_url = relay.relay().url("b");
  start.broadcast = "b.hang";
  start.request.screens = {displays::main_display()};
  start.request.mic = true;
  start.screen_hooks = stream::testing::screens_without_display();
  start.audio = platform::audio::pulse_devices();
  auto started = stream::start_stream(std::move(start));
  // The viewer below looks the voice broadcast up by this name, so it must be announced first.
  while (!relay.announced("voices/host.hang"))
    std::this_thread::sleep_for(50ms);

  Onsets consumer;
  relay.on_relay([&relay, &consumer, &running] {
    boost::asio::co_spawn(
        relay.executor(),
        [](relay::testing::TestRelay& r, Onsets& onsets,
           std::atomic<bool>& live) -> async::Task<void> {
          // The coroutine gets its objects as parameters, not captures: captures would live in the
          // temporary lambda, which is gone once co_spawn returns, while the references point to
          // objects that main keeps.
          auto voice = r.origin().find("voices/host.hang");
          media::CatalogReader catalogs(voice->subscribe("catalog.json"));
          auto catalog = co_await catalogs.next();
          auto decoder = voice::make_decoder(catalog->audio.front().second);
          media::OrderedFrameReader frames(voice->subscribe("audio"), 300ms);
          while (live) {
            auto frame = co_await frames.next();
            if (!frame)
              break;
            auto samples = decoder->decode(frame->payload);
            // Stamped after decoding, so the decoder's time is part of the latency.
            onsets.chunk(samples.data(), samples.size(), Clock::now());
          }
        }(relay.relay(), consumer, running),
        boost::asio::detached);
    return 0;
  });

  // The difference from this baseline leaves out the processor time these threads used while
  // starting.
  const double cpu_before = thread_cpu("capture") + thread_cpu("playback");
  const auto wall_before = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(bursts + 4));
  const double cpu = thread_cpu("capture") + thread_cpu("playback") - cpu_before;
  const double wall = std::chrono::duration<double>(Clock::now() - wall_before).count();

  std::vector<Clock::time_point> bursts_sent;
  {
    // The feeder is still running and adding bursts, so the list is copied under its lock.
    std::lock_guard lock(sent_mutex);
    bursts_sent = sent;
  }
  // Both rows match the same list of bursts, but each drops what it did not hear within a second,
  // so their n can differ.
  const auto ours = latencies(bursts_sent, consumer.times());
  const auto device = latencies(bursts_sent, device_path.times());
  std::printf("%-44s %8s %8s %8s %6s\n", "microphone to consumer (ms)", "median", "p90", "max",
              "n");
  std::printf("%-44s %8.1f %8.1f %8.1f %6zu\n", "voice track over the loopback relay",
              percentile(ours, 0.5), percentile(ours, 0.9), percentile(ours, 1.0), ours.size());
  std::printf("%-44s %8.1f %8.1f %8.1f %6zu\n", "reference: sound server recording alone",
              percentile(device, 0.5), percentile(device, 0.9), percentile(device, 1.0),
              device.size());
  std::printf("\n%-44s %8s\n", "processor time, share of one core", "share");
  std::printf("%-44s %8.4f\n", "voice threads (capture, playback)", cpu / wall);
  std::printf("%-44s %8.4f\n", "reference: Opus coding alone", opus_alone_share(20));

  std::fflush(stdout);
  // The reference reads until the feeder stops: it ends first.
  running = false;
  // pa_simple_read blocks until a whole chunk has arrived, so with the feeder already stopped this
  // join might never return.
  reference.join();
  feeding = false;
  feeder.join();
  relay.on_relay([] { return 0; });
  // main is not a coroutine, so a runtime of its own drives stop_stream to its end before the
  // process exits.
  async::Runtime runtime(1);
  runtime.block_on(stream::stop_stream(started.handle));
  return 0;
}
