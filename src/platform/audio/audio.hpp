#pragma once
// The computer's sound devices as the voice uses them: the microphones to list and read, and the
// speaker to play into. The implementation is chosen where the program is put together; tests
// hand down scripted devices.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vellora::platform::audio {

// One input device as its audio host lists it.
struct InputDevice {
  // The host's name and the system's own identifier of the device, joined by a colon: stable
  // across runs for the same device.
  std::string id;
  std::string name;
  std::string host;
  bool is_default = false;
  bool operator==(const InputDevice&) const = default;
};

// A microphone opened for reading: interleaved float samples at the device's own rate.
class Input {
 public:
  virtual ~Input() = default;
  virtual std::uint32_t rate() const = 0;
  virtual std::uint32_t channels() const = 0;
  virtual const InputDevice& device() const = 0;
  // Blocks until `frames` frames are in `out` (frames × channels samples). Throws vellora::Error
  // when the device fails or goes away.
  virtual void read(float* out, std::size_t frames) = 0;
};

// The speaker opened for playing interleaved float samples.
class Output {
 public:
  virtual ~Output() = default;
  virtual std::uint32_t rate() const = 0;
  virtual std::uint32_t channels() const = 0;
  // Blocks until the device has taken the frames (the device paces its writer). Throws
  // vellora::Error when the device fails.
  virtual void write(const float* samples, std::size_t frames) = 0;
};

class Devices {
 public:
  virtual ~Devices() = default;
  // The input devices of the host, in the host's order. Blocks; throws vellora::Error with a
  // text for people.
  virtual std::vector<InputDevice> list_inputs() = 0;
  // The input with that id, or the system's default input for none. Blocks; throws
  // vellora::Error.
  virtual std::unique_ptr<Input> open_input(const std::optional<std::string>& id) = 0;
  // The default speaker, playing `rate` Hz in `channels` channels. Blocks; throws vellora::Error.
  virtual std::unique_ptr<Output> open_output(std::uint32_t rate, std::uint32_t channels) = 0;
};

}  // namespace vellora::platform::audio
