#pragma once
// The sound devices of the PulseAudio server of the desktop session (PipeWire's Pulse server
// serves as well). The server's address comes from the usual environment (PULSE_SERVER, the
// session's runtime folder).
#include <memory>

#include "platform/audio/audio.hpp"

namespace vellora::platform::audio {

inline constexpr std::string_view kPulseHost = "PulseAudio";

std::shared_ptr<Devices> pulse_devices();

}  // namespace vellora::platform::audio
