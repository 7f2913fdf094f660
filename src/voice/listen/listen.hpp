#pragma once
// Viewers' voices: the listener follows the relay's announcements under "voices/" and keeps one
// voice task per announced voice, which reads the voice's catalog, decodes its audio rendition,
// drops what the policy blocks, marks loud chunks and plays the rest through the speaker.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/async/task.hpp"
#include "platform/audio/speaker.hpp"
#include "relay/model.hpp"
#include "voice/listen/policy.hpp"

namespace vellora::voice {

using TalkingCounter = std::shared_ptr<std::atomic<std::uint64_t>>;

inline constexpr std::string_view kHostVoice = "voices/host.hang";
// A chunk whose root mean square is above this is loud.
inline constexpr double kLoudRms = 0.02;
inline constexpr auto kVoiceLatency = std::chrono::milliseconds(300);

// "voices/" followed by at least one character and no further "/".
bool is_voice_path(std::string_view path);
// The path without a leading "voices/" and then without a trailing ".hang".
std::string voice_id(std::string_view path);
// Whether interleaved float samples are loud: the root mean square over all of them (a trailing
// partial sample of `bytes` is ignored).
bool is_loud(const float* samples, std::size_t bytes);

// Completes only when the announcements end (all voice tasks are then aborted); without a speaker
// it never follows anything and never completes. Run it on the stream thread: the voice tasks
// are spawned on the same executor.
async::Task<void> listen_to_viewers(std::shared_ptr<platform::audio::Speaker> speaker,
                                    relay::Origin consume, TalkingCounter talking,
                                    std::shared_ptr<VoicePolicy> policy);

// Plays one voice until its track ends; throws vellora::Error when it cannot.
async::Task<void> play_voice(relay::BroadcastConsumer broadcast,
                             std::shared_ptr<platform::audio::Speaker> speaker, std::string id,
                             std::shared_ptr<VoicePolicy> policy);

}  // namespace vellora::voice
