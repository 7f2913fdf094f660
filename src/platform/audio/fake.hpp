#pragma once
// Scripted sound devices for tests: a listing that can change or fail, microphones that play a
// given signal in real time (and fail once they are no longer listed), and a speaker that keeps
// what it was given.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/audio.hpp"

namespace vellora::platform::audio {

class FakeDevices : public Devices {
 public:
  // The sample at frame n of a microphone (mono, 48 kHz).
  using Signal = std::function<float(std::uint64_t n)>;

  explicit FakeDevices(std::vector<InputDevice> inputs = {});

  void set_inputs(std::vector<InputDevice> inputs);
  // While set, listing fails with this text.
  void fail_listing(std::optional<std::string> error);
  void set_signal(Signal signal);
  // While set, opening or reading a microphone fails with this text.
  void fail_input(std::optional<std::string> error);
  // While set, opening the speaker fails with this text.
  void fail_output(std::optional<std::string> error);

  // What opened microphones were asked for, in order (none: the default).
  std::vector<std::optional<std::string>> opened() const;
  std::size_t listings() const;
  // Every sample played so far, interleaved.
  std::vector<float> played() const;

  std::vector<InputDevice> list_inputs() override;
  std::unique_ptr<Input> open_input(const std::optional<std::string>& id) override;
  std::unique_ptr<Output> open_output(std::uint32_t rate, std::uint32_t channels) override;

 private:
  friend class FakeInput;
  friend class FakeOutput;
  mutable std::mutex mutex_;
  std::vector<InputDevice> inputs_;
  std::optional<std::string> listing_error_;
  std::optional<std::string> input_error_;
  std::optional<std::string> output_error_;
  Signal signal_;
  std::vector<std::optional<std::string>> opened_;
  std::size_t listings_ = 0;
  std::vector<float> played_;
};

}  // namespace vellora::platform::audio
