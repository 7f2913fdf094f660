/*
 * Plays the part of sound hardware in real time. Each stream keeps a reference to the FakeDevices
 * that opened it, which must therefore outlive it: microphones look up the signal, the error and
 * the device list there on every read, and speakers append to its record. One mutex guards that
 * shared state. Streams take it only after their sleep, so a waiting stream does not hold up the
 * thread that scripts the devices.
 */
#include "platform/audio/fake.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/error.hpp"

namespace vellora::platform::audio {

// Two counters run side by side: next_ counts frames asked for and sets the pace, position_ counts
// frames delivered and picks the signal's sample. A failed read moves only the first, so the
// signal later resumes where it stopped.
class FakeInput : public Input {
 public:
  FakeInput(FakeDevices& devices, InputDevice device) : devices_(devices), device_(device) {
    started_ = std::chrono::steady_clock::now();
  }
  std::uint32_t rate() const override { return 48000; }
  std::uint32_t channels() const override { return 1; }
  const InputDevice& device() const override { return device_; }
  void read(float* out, std::size_t frames) override {
    // Real time, as a device would deliver it.
    next_ += frames;
    // The deadline counts from the opening, not from the last call, so delays do not add up: the
    // third read of 480 frames waits until 1440 × 1000000 / 48000 = 30000 µs. A late reader is
    // served at once until it has caught up.
    std::this_thread::sleep_until(started_ + std::chrono::microseconds(next_ * 1000000 / 48000));
    std::lock_guard lock(devices_.mutex_);
    if (devices_.input_error_)
      throw Error(*devices_.input_error_);
    // Matched by id alone, so a new list that still holds the id keeps this microphone going.
    const bool listed = std::any_of(devices_.inputs_.begin(), devices_.inputs_.end(),
                                    [this](const InputDevice& d) { return d.id == device_.id; });
    if (!listed)
      throw Error("the microphone went away");
    // The signal runs with the mutex held; one that calls back into FakeDevices would deadlock.
    // Without a signal the microphone is silent.
    for (std::size_t i = 0; i < frames; ++i)
      out[i] = devices_.signal_ ? devices_.signal_(position_ + i) : 0.0f;
    position_ += frames;
  }

 private:
  FakeDevices& devices_;
  InputDevice device_;
  std::chrono::steady_clock::time_point started_;
  std::uint64_t next_ = 0;
  std::uint64_t position_ = 0;
};

class FakeOutput : public Output {
 public:
  FakeOutput(FakeDevices& devices, std::uint32_t rate, std::uint32_t channels)
      : devices_(devices), rate_(rate), channels_(channels) {
    started_ = std::chrono::steady_clock::now();
  }
  std::uint32_t rate() const override { return rate_; }
  std::uint32_t channels() const override { return channels_; }
  void write(const float* samples, std::size_t frames) override {
    // Counted before the sleep, so a write lasts as long as its sound: the first 480 frames at
    // 48000 Hz return 10 ms after the opening.
    written_ += frames;
    std::this_thread::sleep_until(started_ + std::chrono::microseconds(written_ * 1000000 / rate_));
    std::lock_guard lock(devices_.mutex_);
    devices_.played_.insert(devices_.played_.end(), samples, samples + frames * channels_);
  }

 private:
  FakeDevices& devices_;
  std::uint32_t rate_;
  std::uint32_t channels_;
  std::chrono::steady_clock::time_point started_;
  std::uint64_t written_ = 0;
};

FakeDevices::FakeDevices(std::vector<InputDevice> inputs) : inputs_(std::move(inputs)) {}

void FakeDevices::set_inputs(std::vector<InputDevice> inputs) {
  std::lock_guard lock(mutex_);
  inputs_ = std::move(inputs);
}
void FakeDevices::fail_listing(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  listing_error_ = std::move(error);
}
void FakeDevices::set_signal(Signal signal) {
  std::lock_guard lock(mutex_);
  signal_ = std::move(signal);
}
void FakeDevices::fail_input(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  input_error_ = std::move(error);
}
// Consulted only in open_output; a speaker already open plays on.
void FakeDevices::fail_output(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  output_error_ = std::move(error);
}
std::vector<std::optional<std::string>> FakeDevices::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}
std::size_t FakeDevices::listings() const {
  std::lock_guard lock(mutex_);
  return listings_;
}
std::vector<float> FakeDevices::played() const {
  std::lock_guard lock(mutex_);
  return played_;
}

std::vector<InputDevice> FakeDevices::list_inputs() {
  std::lock_guard lock(mutex_);
  // Counted before the error check, so failed listings are included.
  ++listings_;
  if (listing_error_)
    throw Error(*listing_error_);
  return inputs_;
}

std::unique_ptr<Input> FakeDevices::open_input(const std::optional<std::string>& id) {
  std::lock_guard lock(mutex_);
  // Noted before the checks, so refused requests show in opened() too.
  opened_.push_back(id);
  if (input_error_)
    throw Error(*input_error_);
  // Without an id the first device marked as default wins.
  auto found = std::find_if(inputs_.begin(), inputs_.end(), [&](const InputDevice& device) {
    return id ? device.id == *id : device.is_default;
  });
  if (found == inputs_.end())
    throw Error(id ? "no microphone " + *id : std::string("no default microphone"));
  return std::make_unique<FakeInput>(*this, *found);
}

std::unique_ptr<Output> FakeDevices::open_output(std::uint32_t rate, std::uint32_t channels) {
  std::lock_guard lock(mutex_);
  if (output_error_)
    throw Error(*output_error_);
  return std::make_unique<FakeOutput>(*this, rate, channels);
}

}  // namespace vellora::platform::audio
