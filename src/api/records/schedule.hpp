#pragma once
// Scheduled sessions: the plan the person fills in, and the sessions as the service reports
// them. Only their form is checked; what makes a plan valid is the interface's and the
// service's business.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace vellora::api {

struct Plan {
  std::optional<std::string> title;
  std::optional<std::string> about;
  // The planned start, seconds since the epoch.
  std::uint64_t at = 0;
  std::vector<std::string> invite;
  bool listed = false;
  bool requests_while_live = false;
  bool open = false;
  // An IANA time-zone name.
  std::optional<std::string> time_zone;

  static Plan read_json(const json::Value& value);
  json::Value to_json() const;
};

struct Invited {
  std::string email;
  bool arrived = false;

  static Invited read_json(const json::Value& value);
  json::Value to_json() const;
};

struct JoinRequest {
  std::string id;
  std::string name;
  std::string email;
  std::optional<std::string> interest;
  std::uint64_t asked_at = 0;

  static JoinRequest read_json(const json::Value& value);
  json::Value to_json() const;
};

struct Subscriber {
  std::string name;
  std::uint64_t subscribed_at = 0;

  static Subscriber read_json(const json::Value& value);
  json::Value to_json() const;
};

struct Announcement {
  std::string body;
  std::uint64_t posted_at = 0;

  static Announcement read_json(const json::Value& value);
  json::Value to_json() const;
};

struct Waiting {
  std::string id;
  std::string name;
  std::uint64_t came_at = 0;
  bool here = false;

  static Waiting read_json(const json::Value& value);
  json::Value to_json() const;
};

struct ScheduledSession {
  std::string id;
  std::string watch_url;
  std::string invite_url;
  std::string password;
  std::optional<std::string> title;
  std::optional<std::string> about;
  std::uint64_t scheduled_for = 0;
  std::uint64_t first_scheduled_for = 0;
  bool lapsed = false;
  bool listed = false;
  bool requests_while_live = false;
  bool open = false;
  std::vector<Invited> invited;
  std::vector<JoinRequest> requests;
  std::vector<Subscriber> subscribers;
  // Seconds before the start that reminders go out; 0 for none.
  std::uint64_t reminder_before = 0;
  std::vector<Announcement> announcements;
  std::vector<Waiting> waiting;
  std::string host_url;

  static ScheduledSession read_json(const json::Value& value);
  json::Value to_json() const;
};

struct ScheduledSessions {
  std::vector<ScheduledSession> sessions;

  static ScheduledSessions read_json(const json::Value& value);
};

// The request body: every key in declared order, defaults filled in, compact.
std::string write_plan_body(const Plan& plan);

ScheduledSession parse_scheduled_session(std::string_view body);
ScheduledSessions parse_scheduled_sessions(std::string_view body);
std::string write_scheduled_session(const ScheduledSession& session);
// The sessions array alone.
std::string write_scheduled_sessions(const std::vector<ScheduledSession>& sessions);

}  // namespace vellora::api
