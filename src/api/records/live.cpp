/*
 * Builds the JSON text that tells the interface about prepared and running sessions, chat moments
 * and upload progress. Each send function calls the record's to_json and passes the result to
 * json::write; nothing here reads JSON back.
 */
#include "api/records/live.hpp"

namespace vellora::api {

json::Value PreparedSession::to_json() const {
  return json::Value::object(
      {{"id", id}, {"watch_url", watch_url}, {"invite_url", invite_url}, {"password", password}});
}

// The keys follow the list below, not the struct: `screens` is written before `state`, although
// the struct declares `state` first.
json::Value LiveInfo::to_json() const {
  return json::Value::object({{"id", id},
                              {"watch_url", watch_url},
                              {"host_url", host_url},
                              {"invite_url", invite_url},
                              {"password", password},
                              {"started_at", started_at},
                              {"record", record},
                              {"mic", mic},
                              {"camera", camera},
                              {"paused", paused},
                              {"redact", redact},
                              {"screens", screens},
                              {"state", state}});
}

json::Value ChatMoment::to_json() const {
  return json::Value::object({{"broadcast", broadcast}, {"stream_ms", stream_ms}});
}

json::Value FileProgress::to_json() const {
  return json::Value::object({{"upload", upload}, {"sent", sent}, {"total", total}});
}

std::string send_prepared(const PreparedSession& prepared) {
  return json::write(prepared.to_json());
}

std::string send_live_info(const LiveInfo& info) {
  return json::write(info.to_json());
}

std::string send_live_info(const std::optional<LiveInfo>& info) {
  // `*info` is a plain LiveInfo, so this picks the overload above and does not call itself. The
  // literal is finished JSON text and bypasses json::write.
  return info ? send_live_info(*info) : "null";
}

std::string send_chat_moment(const std::optional<ChatMoment>& moment) {
  return moment ? json::write(moment->to_json()) : "null";
}

EventPayload send_file_progress(std::string name, const FileProgress& progress) {
  // `name` is taken by value and moved into the event; only the progress becomes JSON, so the name
  // stays plain text.
  return {std::move(name), json::write(progress.to_json())};
}

}  // namespace vellora::api
