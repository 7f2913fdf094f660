#pragma once
// The decoder of a viewer's voice, built from the audio configuration its catalog announces.
#include <memory>

#include "media/catalog.hpp"
#include "platform/audio/codec.hpp"

namespace vellora::voice {

// Throws vellora::Error with the reason a configuration is refused.
std::unique_ptr<platform::audio::Decoder> make_decoder(const media::AudioConfig& config);

}  // namespace vellora::voice
