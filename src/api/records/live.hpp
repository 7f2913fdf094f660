#pragma once
// The answers that carry a prepared or running live session to the interface, and the upload
// progress event. Only ever written.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace vellora::api {

struct PreparedSession {
  std::string id;
  std::string watch_url;
  std::string invite_url;
  std::string password;

  json::Value to_json() const;
};

struct LiveInfo {
  std::string id;
  std::string watch_url;
  std::string host_url;
  std::string invite_url;
  std::string password;
  // Milliseconds since the epoch.
  std::uint64_t started_at = 0;
  bool record = false;
  bool mic = false;
  bool camera = false;
  bool paused = false;
  bool redact = false;
  // The stream's last reported state: "connecting" or "live".
  std::string state = "connecting";
  // The display id each screen was asked for with, in streaming order; none for the primary
  // display asked for without an id.
  std::vector<std::optional<std::string>> screens;

  json::Value to_json() const;
};

struct ChatMoment {
  std::string broadcast;
  std::uint64_t stream_ms = 0;

  json::Value to_json() const;
};

struct FileProgress {
  std::string upload;
  std::uint64_t sent = 0;
  std::uint64_t total = 0;

  json::Value to_json() const;
};

// An event for every window: its name and its payload as JSON text.
struct EventPayload {
  std::string name;
  std::string payload;
};

std::string send_prepared(const PreparedSession& prepared);
std::string send_live_info(const LiveInfo& info);
// The answer of live_info: null when nothing is live.
std::string send_live_info(const std::optional<LiveInfo>& info);
// null when nothing is live.
std::string send_chat_moment(const std::optional<ChatMoment>& moment);
EventPayload send_file_progress(std::string name, const FileProgress& progress);

}  // namespace vellora::api
