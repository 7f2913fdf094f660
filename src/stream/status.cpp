/*
 * Builds the JSON that reports on a stream: state changes, device problems and the statistics
 * sample. The functions keep no state and work from their arguments alone. The sample has a single
 * serialiser, used for both the viewers' frame and the interface's event, so a member added there
 * reaches both.
 */
#include "stream/status.hpp"

#include <cmath>
#include <string>

#include "base/unicode.hpp"

namespace vellora::stream {

namespace {

// JSON has no NaN or infinity, so such a value is sent as null, just like an absent one.
json::Value finite_or_null(const std::optional<double>& value) {
  if (!value || !std::isfinite(*value))
    return json::Value();
  return json::Value(*value);
}

}  // namespace

json::Value stream_status(std::string_view session, std::string_view state) {
  return json::Value::object({{"session", session}, {"state", state}});
}

json::Value stream_error_status(std::string_view session, std::string_view message) {
  return json::Value::object({{"session", session}, {"state", "error"}, {"message", message}});
}

json::Value stream_trouble_status(std::string_view session, std::string_view error,
                                  std::chrono::milliseconds retry_in) {
  constexpr std::size_t kMostShown = 300;
  // The limit counts bytes, so the cut can fall inside a multi-byte character; cleaning the text
  // after the cut deals with the broken tail. An error of exactly 300 bytes is shown without the
  // ellipsis, one of 301 loses its last byte and gets it.
  std::string shown = unicode::sanitize_utf8(error.substr(0, kMostShown));
  if (error.size() > kMostShown)
    shown += "\u2026";
  return json::Value::object({{"session", session},
                              {"state", "connecting"},
                              {"message", "Can't reach the relay: " + shown},
                              {"retry_in_ms", static_cast<std::int64_t>(retry_in.count())}});
}

json::Value device_error(std::string_view session, std::string_view message) {
  return json::Value::object({{"session", session}, {"message", message}});
}

// The order of the tests decides which state wins: a missing pool hides the switch, and a switch
// that is off hides a broken pool. Two failed batches still read as on, the third turns the state
// to failing.
Redaction redaction_status(bool has_pool, bool switch_on, bool pool_broken,
                           std::uint32_t failed_batches) {
  if (!has_pool)
    return Redaction::unavailable;
  if (!switch_on)
    return Redaction::off;
  if (pool_broken || failed_batches > 2)
    return Redaction::failing;
  return Redaction::on;
}

std::string_view redaction_text(Redaction redaction) {
  switch (redaction) {
    case Redaction::on:
      return "on";
    case Redaction::off:
      return "off";
    case Redaction::failing:
      return "failing";
    // Leaves the switch for the return below it, which also gives a value outside the enumerators
    // a text.
    case Redaction::unavailable:
      break;
  }
  return "unavailable";
}

json::Value StreamStats::to_json() const {
  json::Value list = json::Value::array();
  for (const auto& screen : screens)
    list.push_back(json::Value::object({{"broadcast", screen.broadcast}, {"name", screen.name}}));
  // The two floating-point figures go through finite_or_null, since a bare NaN could not be
  // written as valid JSON.
  return json::Value::object({{"rtt_ms", finite_or_null(rtt_ms)},
                              {"send_bps", send_bps},
                              {"loss", finite_or_null(loss)},
                              {"bitrate_bps", bitrate_bps},
                              {"watching", watching},
                              {"fps", fps},
                              {"fps_target", fps_target},
                              {"fps_limited", fps_limited},
                              {"max_fps", max_fps},
                              {"trail", trail},
                              {"zoom", zoom},
                              {"text", text},
                              {"mic", mic},
                              {"camera", camera},
                              {"paused", paused},
                              {"redaction", redaction_text(redaction)},
                              {"talking", talking},
                              {"speaking", speaking},
                              {"screens", std::move(list)},
                              {"record", record}});
}

std::string stats_frame_json(const StreamStats& stats) {
  return json::write(stats.to_json());
}

json::Value stream_stats_event(std::string_view session, const StreamStats& stats) {
  json::Value event = json::Value::object({{"session", session}});
  json::Value sample = stats.to_json();
  // The sample is a local value, so its members can be moved out; they follow the session in the
  // order to_json gave them.
  for (auto& [key, value] : sample.as_object())
    event.add_member(key, std::move(value));
  return event;
}

}  // namespace vellora::stream
