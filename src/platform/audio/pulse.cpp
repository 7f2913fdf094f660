/*
 * Lists and opens sound devices through libpulse in two ways. Questions to the server go through
 * Query, a connection with its own main loop that is driven by hand until the answer is in; the
 * sound itself goes through the blocking pa_simple streams. Opening a microphone uses both: the
 * sources are listed to turn an id into a source name and rate, then a recording stream is opened
 * on that name. Failures are thrown as an Error that pairs what failed with the server's reason.
 */
#include "platform/audio/pulse.hpp"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/simple.h>

#include <string>
#include <utility>

#include "base/error.hpp"

namespace vellora::platform::audio {

namespace {

// The fallback matters because a std::string must not be built from a null pointer.
std::string pulse_text(int code) {
  const char* text = pa_strerror(code);
  return text ? text : "unknown error";
}

// One short-lived connection to the server for a query, driven until its answers are in.
class Query {
 public:
  // Connecting only starts the handshake; the context changes state as the loop runs, so the loop
  // is turned, blocking each time, until the context is ready. With NOAUTOSPAWN a server that is
  // not running is an error and is not started.
  Query() {
    loop_ = pa_mainloop_new();
    if (!loop_)
      throw Error("couldn't reach the sound server: out of memory");
    context_ = pa_context_new(pa_mainloop_get_api(loop_), "Vellora");
    if (!context_ || pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      fail();
    }
    for (;;) {
      const pa_context_state_t state = pa_context_get_state(context_);
      if (state == PA_CONTEXT_READY)
        break;
      if (!PA_CONTEXT_IS_GOOD(state))
        fail();
      if (pa_mainloop_iterate(loop_, 1, nullptr) < 0)
        fail();
    }
  }
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;
  ~Query() {
    if (context_) {
      // The context works through the loop's API, so it is let go before the loop is freed.
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (loop_)
      pa_mainloop_free(loop_);
  }

  pa_context* context() { return context_; }

  // Runs the loop until `op` is done.
  void wait(pa_operation* op) {
    // libpulse returns a null operation when the request could not be made.
    if (!op)
      fail();
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
      if (pa_mainloop_iterate(loop_, 1, nullptr) < 0) {
        // Released here because fail() throws and the release after the loop would not be reached.
        pa_operation_unref(op);
        fail();
      }
    }
    pa_operation_unref(op);
  }

  [[noreturn]] void fail() {
    // Without a context there is no error code to ask for, so a fixed one is used.
    const int code = context_ ? pa_context_errno(context_) : PA_ERR_CONNECTIONREFUSED;
    throw Error(std::vector<std::string>{"couldn't reach the sound server", pulse_text(code)});
  }

 private:
  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

struct Source {
  InputDevice device;
  std::uint32_t rate = 0;
  // What a speaker plays: listed as no microphone, though the system may make it its default.
  bool monitor = false;
};

// Filled by the callbacks in list_sources, the default's name before the sources.
struct Sources {
  std::string default_name;
  std::vector<Source> found;
};

// The id is the host and the source name, such as "PulseAudio:mic0"; open_input cuts the same
// prefix off again. A missing or empty description falls back to the source name.
InputDevice device_of(const pa_source_info& info, const std::string& default_name) {
  InputDevice device;
  device.id = std::string(kPulseHost) + ":" + info.name;
  device.name = info.description && *info.description ? info.description : info.name;
  device.host = std::string(kPulseHost);
  device.is_default = default_name == info.name;
  return device;
}

Sources list_sources(Query& query) {
  Sources sources;
  // This answer must be in before the sources are listed, because device_of compares each name
  // with the default's; the other way round no source would be marked as default. The callbacks
  // are plain C functions without captures, so they reach the result through the data pointer, and
  // they copy the strings, which libpulse lends only for the call.
  query.wait(pa_context_get_server_info(
      query.context(),
      [](pa_context*, const pa_server_info* info, void* data) {
        if (info && info->default_source_name)
          static_cast<Sources*>(data)->default_name = info->default_source_name;
      },
      &sources));
  query.wait(pa_context_get_source_info_list(
      query.context(),
      [](pa_context*, const pa_source_info* info, int eol, void* data) {
        auto* out = static_cast<Sources*>(data);
        // The list ends with a call whose eol is not zero and which carries no source.
        if (eol != 0 || !info || !info->name)
          return;
        out->found.push_back({device_of(*info, out->default_name), info->sample_spec.rate,
                              info->monitor_of_sink != PA_INVALID_INDEX});
      },
      &sources));
  return sources;
}

class PulseInput : public Input {
 public:
  PulseInput(const Source& source, const std::string& name) : device_(source.device) {
    // Recording at the source's own rate leaves resampling to the reader; a source that reports 0
    // is read at 48000 Hz. One channel is asked for, so the server mixes a stereo source down.
    rate_ = source.rate > 0 ? source.rate : 48000;
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, rate_, 1};
    // Small fragments: the voice wants its 10 ms steps as they happen.
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    // Counted in bytes: 48000 / 100 × 4 = 1920 for 10 ms.
    attr.fragsize = static_cast<std::uint32_t>(rate_ / 100 * sizeof(float));
    int code = 0;
    stream_ = pa_simple_new(nullptr, "Vellora", PA_STREAM_RECORD, name.c_str(), "voice", &spec,
                            nullptr, &attr, &code);
    if (!stream_)
      throw Error(std::vector<std::string>{"couldn't open the microphone", pulse_text(code)});
  }
  ~PulseInput() override {
    if (stream_)
      pa_simple_free(stream_);
  }
  std::uint32_t rate() const override { return rate_; }
  std::uint32_t channels() const override { return 1; }
  const InputDevice& device() const override { return device_; }
  void read(float* out, std::size_t frames) override {
    int code = 0;
    // Blocks until every byte asked for is there. Mono makes a frame a single float.
    if (pa_simple_read(stream_, out, frames * sizeof(float), &code) < 0)
      throw Error(std::vector<std::string>{"the microphone failed", pulse_text(code)});
  }

 private:
  InputDevice device_;
  std::uint32_t rate_ = 48000;
  pa_simple* stream_ = nullptr;
};

class PulseOutput : public Output {
 public:
  PulseOutput(std::uint32_t rate, std::uint32_t channels) : rate_(rate), channels_(channels) {
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, rate, static_cast<std::uint8_t>(channels)};
    // About 60 ms queued at the server: short enough for a conversation, long enough for a
    // busy desktop.
    const auto bytes_per_ms = static_cast<std::uint32_t>(rate / 1000 * channels * sizeof(float));
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    // At 48000 Hz stereo a millisecond is 48 × 2 × 4 = 384 bytes, so the target is 23040.
    attr.tlength = bytes_per_ms * 60;
    // The value -1 leaves the choice to the server; for prebuf it means that playback starts once
    // the target is filled.
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    int code = 0;
    stream_ = pa_simple_new(nullptr, "Vellora", PA_STREAM_PLAYBACK, nullptr, "viewers", &spec,
                            nullptr, &attr, &code);
    if (!stream_)
      throw Error(std::vector<std::string>{"couldn't open the speaker", pulse_text(code)});
  }
  ~PulseOutput() override {
    if (stream_)
      pa_simple_free(stream_);
  }
  std::uint32_t rate() const override { return rate_; }
  std::uint32_t channels() const override { return channels_; }
  void write(const float* samples, std::size_t frames) override {
    int code = 0;
    // Blocks while the server's queue is full, and this paces the caller.
    if (pa_simple_write(stream_, samples, frames * channels_ * sizeof(float), &code) < 0)
      throw Error(std::vector<std::string>{"the speaker failed", pulse_text(code)});
  }

 private:
  std::uint32_t rate_;
  std::uint32_t channels_;
  pa_simple* stream_ = nullptr;
};

class PulseDevices : public Devices {
 public:
  std::vector<InputDevice> list_inputs() override {
    // A new connection for each listing, so devices plugged in since the last one appear.
    Query query;
    std::vector<InputDevice> devices;
    // The microphones: every source that is not the monitor of a speaker.
    for (auto& source : list_sources(query).found) {
      if (!source.monitor)
        devices.push_back(std::move(source.device));
    }
    return devices;
  }

  std::unique_ptr<Input> open_input(const std::optional<std::string>& id) override {
    Sources sources;
    {
      // The inner scope ends the query's connection before the recording stream makes its own.
      Query query;
      sources = list_sources(query);
    }
    // Points into sources.found, which must stay unchanged until the stream is built. Monitors are
    // searched too, so one that is the server's default can be chosen when no id is given.
    const Source* chosen = nullptr;
    for (const auto& source : sources.found) {
      if (id ? source.device.id == *id : source.device.is_default)
        chosen = &source;
    }
    if (!chosen)
      throw Error(id ? "no microphone with that id" : "no microphone found");
    // Skips "PulseAudio" and the colon, 11 characters; later colons stay part of the name.
    const std::string name = chosen->device.id.substr(kPulseHost.size() + 1);
    return std::make_unique<PulseInput>(*chosen, name);
  }

  std::unique_ptr<Output> open_output(std::uint32_t rate, std::uint32_t channels) override {
    return std::make_unique<PulseOutput>(rate, channels);
  }
};

}  // namespace

std::shared_ptr<Devices> pulse_devices() {
  return std::make_shared<PulseDevices>();
}

}  // namespace vellora::platform::audio
