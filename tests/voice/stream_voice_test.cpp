// The voice of a running stream against a private PulseAudio server and the loopback relay: the
// microphone's tone reaches a viewer as Opus, a viewer's voice is heard in the speaker unless the
// policy blocks it, and a stream without a speaker goes on.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/log.hpp"
#include "media/producer.hpp"
#include "media/reader.hpp"
#include "platform/audio/codec.hpp"
#include "platform/audio/fake.hpp"
#include "platform/audio/pulse.hpp"
#include "stream/relay_fixture.hpp"
#include "stream/thread.hpp"
#include "support/pulse_server.hpp"
#include "voice/listen/decoder.hpp"
#include "voice/tone.hpp"

namespace vellora::stream {
namespace {

using namespace std::chrono_literals;
using vellora::testing::eventually;
using voice::testing::peak_frequency;
using voice::testing::rms;
using voice::testing::sine;

// Shared setup for tests that run real streams. Members are destroyed in reverse order of
// declaration, so the sound server, declared first, goes last, after everything that may still use
// it.
class StreamVoice : public ::testing::Test {
 protected:
  StreamVoice() {
    setenv("SPDLOG_LEVEL", "info", 1);
    setenv("NO_COLOR", "1", 1);
    log::install_once();
  }
  // Streams stop first, while the event log, relay and runtime they use still exist. The feeder
  // must be joined here too: destroying a joinable std::thread ends the process, and its loop uses
  // the sound server.
  ~StreamVoice() override {
    for (auto& s : streams)
      runtime.block_on(stop_stream(s.handle));
    feeding = false;
    if (feeder.joinable())
      feeder.join();
  }

  // Empty until a test emplaces it, so a test with fake devices starts no server. `feed_tone`
  // dereferences it and needs it filled first.
  std::optional<vellora::testing::PulseServer> pulse;
  testing::RelayThread relay;
  testing::EventLog events;
  async::Runtime runtime{1, "voice-test"};
  std::vector<StartedStream> streams;
  std::atomic<bool> feeding{false};
  std::thread feeder;

  // The returned reference points into `streams`; another call may reallocate the vector and leave
  // it dangling.
  StartedStream& start(std::shared_ptr<platform::audio::Devices> audio, bool mic) {
    StreamStart s;
    s.session = "s1";
    s.relay_url = relay.relay().url("b");
    s.broadcast = "b.hang";
    s.request.screens = {displays::main_display()};
    s.request.mic = mic;
    // Captures the fixture itself, which is why the destructor has to stop each stream before the
    // members go.
    s.emit = [this](std::string_view event, const json::Value& payload) {
      events.add(event, payload);
    };
    s.screen_hooks = testing::screens_without_display();
    s.relay.backoff_initial = 50ms;
    s.relay.backoff_max = 200ms;
    s.audio = std::move(audio);
    streams.push_back(start_stream(std::move(s)));
    return streams.back();
  }

  // Plays a tone into the server's microphone pipe in real time until the test ends.
  void feed_tone(double frequency) {
    // Set before the thread starts, or its loop could read false and end without playing anything.
    feeding = true;
    feeder = std::thread([this, frequency] {
      const auto begin = std::chrono::steady_clock::now();
      std::size_t sent = 0;
      while (feeding) {
        // 480 samples are 10 ms at 48 kHz. Passing `sent` as the starting sample keeps the sine's
        // phase unbroken from chunk to chunk.
        pulse->speak(sine(frequency, 0.3, 480, sent));
        sent += 480;
        // The deadline counts from `begin`, not from the last wake-up, so delays don't add up:
        // after three chunks, 1440 samples give 30000 microseconds.
        std::this_thread::sleep_until(begin + std::chrono::microseconds(sent * 1000000 / 48000));
      }
    });
  }

  // Reads through the whole log and keeps the last match, so the newest statistics win; empty if
  // none have arrived. The 13 characters cut off are the event name and its space.
  std::optional<json::Value> last_stats() const {
    std::optional<json::Value> found;
    for (const auto& line : events.lines())
      if (line.rfind("stream-stats ", 0) == 0)
        found = json::parse(line.substr(13));
    return found;
  }
};

// What a viewer gets of the sharer's voice: the catalog's audio rendition and `seconds` of
// decoded sound.
struct Heard {
  media::AudioConfig config;
  std::vector<float> samples;
};

// The broadcast is looked up once and its absence throws, so callers wait for the announcement
// first; only reading the catalog is retried.
async::Task<Heard> listen_to_host(relay::testing::TestRelay& relay, double seconds) {
  auto voice = relay.origin().find("voices/host.hang");
  if (!voice)
    throw Error("no voice broadcast");
  // The catalog comes with the microphone task's first turn, a moment after the announcement.
  auto executor = co_await boost::asio::this_coro::executor;
  Heard heard;
  for (int attempt = 0;; ++attempt) {
    bool found = false;
    // A coroutine can't co_await inside a catch handler, so the handler only swallows the error,
    // and `found` decides afterwards whether to leave or pause.
    try {
      media::CatalogReader catalogs(voice->subscribe("catalog.json"));
      // A catalog may arrive before it has an audio rendition; reading goes on until an update
      // carries one.
      while (!found) {
        auto catalog = co_await catalogs.next();
        if (!catalog)
          throw Error("catalog ended");
        if (!catalog->audio.empty()) {
          heard.config = catalog->audio.front().second;
          found = true;
        }
      }
    } catch (const std::exception&) {
      // Attempts 0 to 50 are forgiven, each followed by a 100 ms pause, so about five seconds of
      // pauses pass before the 52nd failure is thrown on.
      if (attempt > 50)
        throw;
    }
    if (found)
      break;
    boost::asio::steady_timer pause(executor, 100ms);
    co_await pause.async_wait(boost::asio::use_awaitable);
  }
  auto decoder = voice::make_decoder(heard.config);
  media::OrderedFrameReader frames(voice->subscribe("audio"), 300ms);
  // For 2.0 seconds the target is 96000 samples. Whole chunks are appended, so the result may run
  // slightly over, and it falls short if the track ends early.
  while (heard.samples.size() < static_cast<std::size_t>(seconds * 48000)) {
    auto frame = co_await frames.next();
    if (!frame)
      break;
    auto chunk = decoder->decode(frame->payload);
    heard.samples.insert(heard.samples.end(), chunk.begin(), chunk.end());
  }
  co_return heard;
}

TEST_F(StreamVoice, TheMicrophonesToneReachesAViewerAsOpus) {
  pulse.emplace();
  feed_tone(1000);
  start(platform::audio::pulse_devices(), true);
  ASSERT_TRUE(eventually([&] { return relay.announced("voices/host.hang"); }));

  Heard heard = relay.await(listen_to_host(relay.relay(), 2.0));
  EXPECT_EQ(heard.config.codec, "opus");
  EXPECT_EQ(heard.config.sample_rate, 48000u);
  EXPECT_EQ(heard.config.channels, 1u);
  EXPECT_EQ(heard.config.bitrate, 32000u);
  ASSERT_TRUE(heard.config.description);
  // The description is hex text, so 16 digits cover the eight bytes of the signature.
  EXPECT_EQ(heard.config.description->substr(0, 16), "4f70757348656164");  // "OpusHead"
  // Must be fatal: with fewer samples, the iterator below would point before the start of the
  // vector.
  ASSERT_GE(heard.samples.size(), 48000u);
  // The last second: past the processing's settling.
  std::vector<float> tail(heard.samples.end() - 48000, heard.samples.end());
  EXPECT_GT(rms(tail), 0.005);
  EXPECT_NEAR(peak_frequency(tail, 1, 48000, 900, 1100), 1000, 20);
}

// A viewer who talks: the broadcast "voices/{id}.hang" with an Opus rendition playing a tone.
// With `damaged_every` set, every such packet is one that no decoder takes (a code 3 packet
// without its frame count).
async::Task<void> talk(relay::testing::TestRelay& relay, std::string path, double frequency,
                       std::shared_ptr<std::atomic<bool>> talking,
                       std::uint64_t damaged_every = 0) {
  // The path and the flag are held by value and live in the coroutine's frame; the relay is only a
  // reference and must outlive the coroutine.
  auto broadcast = relay.origin().create_broadcast(path);
  media::CatalogProducer catalog(broadcast);
  media::AudioConfig config;
  config.codec = "opus";
  config.sample_rate = 48000;
  config.channels = 1;
  config.bitrate = 32000;
  catalog.add_audio("audio", config);
  media::LegacyTrackWriter writer(broadcast.create_track("audio"));
  platform::audio::VoiceEncoder encoder({});
  auto executor = co_await boost::asio::this_coro::executor;
  boost::asio::steady_timer timer(executor);
  const auto begin = std::chrono::steady_clock::now();
  // The flag is read once per packet, so clearing it takes effect after the current 20 ms wait,
  // and the broadcast is then closed.
  for (std::uint64_t n = 0; talking->load(); ++n) {
    auto frame = sine(frequency, 0.3, 960, n * 960);
    auto packet = encoder.encode(frame.data(), 960);
    // With 10, packets 9, 19, 29 and so on are replaced. Testing for zero first avoids a modulo by
    // zero. The real frame was encoded all the same, so the encoder's state runs on without a gap.
    if (damaged_every != 0 && n % damaged_every == damaged_every - 1)
      packet = {0xFF};
    // Timestamps are in microseconds and step by 20000, matching 960 samples at 48 kHz: packet 5
    // is stamped 100000.
    writer.write(n * 20000, packet, n % 5 == 0);
    timer.expires_at(begin + std::chrono::milliseconds(20 * (n + 1)));
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
  broadcast.close();
}

TEST_F(StreamVoice, AViewersVoiceIsHeardUnlessThePolicyBlocksIt) {
  pulse.emplace();
  auto& stream = start(platform::audio::pulse_devices(), false);
  ASSERT_TRUE(eventually([&] { return events.saw_state("live"); }));

  // Shared ownership, because the detached coroutine may still read the flag after the test body
  // has returned.
  auto talking = std::make_shared<std::atomic<bool>>(true);
  boost::asio::co_spawn(relay.executor(), talk(relay.relay(), "voices/t1.hang", 440, talking),
                        boost::asio::detached);
  ASSERT_TRUE(eventually([&] {
    auto stats = last_stats();
    // Statistics are read by position: entry 18 lists the ids being heard, entry 17 counts those
    // talking. A field inserted before them shifts both indexes.
    return stats && json::write(stats->as_object()[18].second) == R"(["t1"])";
  })) << (last_stats() ? json::write(*last_stats()) : "");
  EXPECT_EQ(last_stats()->as_object()[17].second.as_u64(), 1u);  // talking

  auto played = vellora::testing::PulseServer::record_speaker(1.0);
  // A sine of amplitude 0.3 has an RMS of about 0.21, so the bound leaves room for losses in
  // coding and playback.
  EXPECT_GT(rms(played), 0.05);
  EXPECT_NEAR(peak_frequency(played, 2, 48000, 400, 480), 440, 9);

  // Applied to the running stream through its handle; the talker keeps sending, so any silence
  // comes from the policy.
  stream.handle->voice_policy->apply_voice_policy({"t1"}, std::nullopt);
  // The statistics say nobody is heard any more, and once what the sound server had queued has
  // played out the speaker goes quiet and stays quiet.
  ASSERT_TRUE(eventually([&] {
    auto stats = last_stats();
    return stats && json::write(stats->as_object()[18].second) == "[]";
  }));
  EXPECT_EQ(last_stats()->as_object()[17].second.as_u64(), 1u);  // still received
  // Short recordings repeat until the queued sound has drained; only then does the full second
  // below test for lasting silence.
  ASSERT_TRUE(
      eventually([] { return rms(vellora::testing::PulseServer::record_speaker(0.2)) < 0.001; }));
  played = vellora::testing::PulseServer::record_speaker(1.0);
  EXPECT_LT(rms(played), 0.001);

  talking->store(false);
  EXPECT_TRUE(eventually([&] { return last_stats()->as_object()[17].second.as_u64() == 0; }));
}

TEST_F(StreamVoice, ADamagedPacketNowAndThenCostsOnlyThatPacket) {
  pulse.emplace();
  start(platform::audio::pulse_devices(), false);
  ASSERT_TRUE(eventually([&] { return events.saw_state("live"); }));
  auto talking = std::make_shared<std::atomic<bool>>(true);
  boost::asio::co_spawn(relay.executor(), talk(relay.relay(), "voices/t2.hang", 440, talking, 10),
                        boost::asio::detached);
  ASSERT_TRUE(eventually([&] {
    auto stats = last_stats();
    return stats && json::write(stats->as_object()[18].second) == R"(["t2"])";
  }));
  // Seconds and dozens of damaged packets later, the voice is still heard.
  std::this_thread::sleep_for(2s);
  auto played = vellora::testing::PulseServer::record_speaker(1.0);
  EXPECT_GT(rms(played), 0.05);
  talking->store(false);
}

TEST_F(StreamVoice, WithoutASpeakerTheStreamGoesOnAndSaysSo) {
  // No sound server is started here: the fake refuses the output, which makes the failure and its
  // wording predictable.
  auto devices = std::make_shared<platform::audio::FakeDevices>();
  devices->fail_output("no sink");
  start(devices, false);
  ASSERT_TRUE(eventually([&] { return events.saw_state("live"); }));
  ASSERT_TRUE(eventually([&] {
    // The whole line is compared, so the session, the message text and the key order must all
    // match.
    for (const auto& line : events.lines())
      if (line == R"(mic-error {"session":"s1","message":"Couldn't open a speaker, so you won't )"
                  R"(hear viewers: no sink"})")
        return true;
    return false;
  }));
  EXPECT_TRUE(eventually([&] { return relay.announced("voices/host.hang"); }));
  // The missing speaker must cost only the sound: the broadcast is still announced and the
  // stream's thread is still running.
  EXPECT_FALSE(streams.back().handle->thread->exited());
}

}  // namespace
}  // namespace vellora::stream
