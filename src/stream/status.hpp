#pragma once
// What a running stream tells the interface and its viewers: the stream's state, problems of its
// microphone and camera, and the statistics sample written once a second.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace vellora::stream {

// "stream-status": {session, state} with "connecting", "live" or "ended"; {session, state
// "error", message}.
json::Value stream_status(std::string_view session, std::string_view state);
json::Value stream_error_status(std::string_view session, std::string_view message);
// "stream-status" while the relay cannot be reached: {session, state "connecting", message
// "Can't reach the relay: {error}", retry_in_ms}, the error cut to a few hundred characters.
json::Value stream_trouble_status(std::string_view session, std::string_view error,
                                  std::chrono::milliseconds retry_in);

// "mic-error" and "camera-error": {session, message}.
json::Value device_error(std::string_view session, std::string_view message);

enum class Redaction { on, off, unavailable, failing };

// The redaction state of a sample: unavailable without a reading pool, off with the switch off,
// failing with a broken pool or 3 or more failed batches in a row, else on.
Redaction redaction_status(bool has_pool, bool switch_on, bool pool_broken,
                           std::uint32_t failed_batches);
std::string_view redaction_text(Redaction redaction);

struct StatsScreen {
  std::string broadcast;
  std::string name;
};

struct StreamStats {
  std::optional<double> rtt_ms;
  std::optional<std::uint64_t> send_bps;
  std::optional<double> loss;
  std::uint64_t bitrate_bps = 0;
  bool watching = false;
  std::optional<std::uint32_t> fps;
  std::optional<std::uint32_t> fps_target;
  bool fps_limited = false;
  std::uint32_t max_fps = 60;
  bool trail = true;
  bool zoom = true;
  bool text = true;
  bool mic = false;
  bool camera = false;
  bool paused = false;
  Redaction redaction = Redaction::unavailable;
  std::uint64_t talking = 0;
  std::vector<std::string> speaking;
  std::vector<StatsScreen> screens;
  bool record = false;

  // The twenty members in their order; floats that are absent or not finite are null.
  json::Value to_json() const;
};

// The "stats.json" frame: the sample's compact JSON.
std::string stats_frame_json(const StreamStats& stats);

// The "stream-stats" payload: the sample with `session` first.
json::Value stream_stats_event(std::string_view session, const StreamStats& stats);

}  // namespace vellora::stream
