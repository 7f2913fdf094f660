#pragma once
// The signed-in person's past sessions and the detail of one of them. Passed to the interface
// as the service gave them: nothing is sorted, filtered or interpreted.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/records/session.hpp"
#include "base/json.hpp"

namespace vellora::api {

struct PastSession {
  std::string id;
  std::string watch_url;
  std::uint64_t created_at = 0;
  // None while the session is still live.
  std::optional<std::uint64_t> ended_at;
  bool live = false;
  bool record = false;
  std::string recording;
  std::uint64_t duration_ms = 0;
  std::uint32_t screens = 0;
  std::uint32_t people_count = 0;

  static PastSession read_json(const json::Value& value);
  json::Value to_json() const;
};

struct PastSessions {
  std::vector<PastSession> sessions;

  static PastSessions read_json(const json::Value& value);
};

struct SessionScreen {
  std::string broadcast;
  std::optional<std::string> name;
  std::string status;
  std::optional<std::uint64_t> duration_ms;
  std::optional<std::uint64_t> size;

  static SessionScreen read_json(const json::Value& value);
  json::Value to_json() const;
};

struct SessionPerson {
  std::string id;
  std::string name;
  bool host = false;
  std::uint64_t joined_at = 0;

  static SessionPerson read_json(const json::Value& value);
  json::Value to_json() const;
};

struct SessionMessage {
  std::string id;
  std::string name;
  std::string body;
  bool host = false;
  bool pinned = false;
  std::optional<std::string> quote;
  // Seconds into the replay; none when the session was not recorded.
  std::optional<double> t;
  std::string broadcast;
  std::uint64_t created_at = 0;

  static SessionMessage read_json(const json::Value& value);
  json::Value to_json() const;
};

struct SessionCopy {
  std::string quote;
  std::uint32_t count = 0;
  bool live = false;
  bool replay = false;

  static SessionCopy read_json(const json::Value& value);
  json::Value to_json() const;
};

// A past session's keys and the detail's, in one object.
struct SessionDetail {
  PastSession session;
  std::string host_url;
  bool chat_off = false;
  std::uint64_t media_expires_at = 0;
  std::vector<SessionScreen> recordings;
  std::vector<SessionPerson> people;
  std::vector<SessionMessage> messages;
  std::vector<SessionCopy> copied;
  std::vector<SharedFile> files;

  static SessionDetail read_json(const json::Value& value);
  json::Value to_json() const;
};

PastSessions parse_past_sessions(std::string_view body);
SessionDetail parse_session_detail(std::string_view body);

// The sessions array alone.
std::string send_past_sessions(const std::vector<PastSession>& sessions);
std::string send_session_detail(const SessionDetail& detail);

}  // namespace vellora::api
