/*
 * Reads and writes scheduled sessions, the plans they are made from and the small records nested
 * in them. A reply enters through a parse function and json::read; ScheduledSession::read_json
 * then asks its reader for vectors of the nested records, each of which has its own read_json. On
 * the way out, to_json lists the keys and json::write makes the text. Each record names its keys
 * twice, once for reading and once for writing, and the two lists must change together.
 */
#include "api/records/schedule.hpp"

#include "base/json_record.hpp"

namespace vellora::api {

using json::RecordReader;

Plan Plan::read_json(const json::Value& value) {
  RecordReader r(value, "struct Plan", 8);
  // Only `at` is required. An object holding nothing else gives a plan without title, about or
  // time zone, with an empty invite list and all three flags false. The reads run left to right in
  // the braces, so a new key needs the same place here as its member has in the struct.
  Plan out{r.optional<std::string>("title"),   r.optional<std::string>("about"),
           r.required<std::uint64_t>("at"),    r.defaulted<std::vector<std::string>>("invite", {}),
           r.defaulted<bool>("listed", false), r.defaulted<bool>("requests_while_live", false),
           r.defaulted<bool>("open", false),   r.optional<std::string>("time_zone", true)};
  r.finish();
  return out;
}

// Lists all eight keys whatever their values, so a plan with default settings states them outright
// instead of leaving them out.
json::Value Plan::to_json() const {
  return json::Value::object({{"title", title},
                              {"about", about},
                              {"at", at},
                              {"invite", invite},
                              {"listed", listed},
                              {"requests_while_live", requests_while_live},
                              {"open", open},
                              {"time_zone", time_zone}});
}

Invited Invited::read_json(const json::Value& value) {
  RecordReader r(value, "struct Invited", 2);
  // `arrived` has no fallback: an entry without it is refused, not taken as someone who has yet to
  // arrive.
  Invited out{r.required<std::string>("email"), r.required<bool>("arrived")};
  r.finish();
  return out;
}

json::Value Invited::to_json() const {
  return json::Value::object({{"email", email}, {"arrived", arrived}});
}

JoinRequest JoinRequest::read_json(const json::Value& value) {
  RecordReader r(value, "struct JoinRequest", 5);
  // `interest` alone may be none; a request that lacks the id, name, email or time is refused, and
  // with it the reply that contains it.
  JoinRequest out{r.required<std::string>("id"), r.required<std::string>("name"),
                  r.required<std::string>("email"), r.optional<std::string>("interest"),
                  r.required<std::uint64_t>("asked_at")};
  r.finish();
  return out;
}

json::Value JoinRequest::to_json() const {
  return json::Value::object({{"id", id},
                              {"name", name},
                              {"email", email},
                              {"interest", interest},
                              {"asked_at", asked_at}});
}

Subscriber Subscriber::read_json(const json::Value& value) {
  RecordReader r(value, "struct Subscriber", 2);
  Subscriber out{r.required<std::string>("name"), r.required<std::uint64_t>("subscribed_at")};
  r.finish();
  return out;
}

json::Value Subscriber::to_json() const {
  return json::Value::object({{"name", name}, {"subscribed_at", subscribed_at}});
}

Announcement Announcement::read_json(const json::Value& value) {
  RecordReader r(value, "struct Announcement", 2);
  // Both keys are required, so an announcement may have an empty body but not a missing one.
  Announcement out{r.required<std::string>("body"), r.required<std::uint64_t>("posted_at")};
  r.finish();
  return out;
}

json::Value Announcement::to_json() const {
  return json::Value::object({{"body", body}, {"posted_at", posted_at}});
}

Waiting Waiting::read_json(const json::Value& value) {
  RecordReader r(value, "struct Waiting", 4);
  Waiting out{r.required<std::string>("id"), r.required<std::string>("name"),
              r.required<std::uint64_t>("came_at"), r.required<bool>("here")};
  r.finish();
  return out;
}

json::Value Waiting::to_json() const {
  return json::Value::object({{"id", id}, {"name", name}, {"came_at", came_at}, {"here", here}});
}

ScheduledSession ScheduledSession::read_json(const json::Value& value) {
  RecordReader r(value, "struct ScheduledSession", 19);
  // Seven keys are required, two are optional and ten have fallbacks, which makes the 19 given to
  // the reader; adding a key means changing that number too. `listed`, `requests_while_live` and
  // `open` are adjacent bools, so a swapped pair would compile and quietly cross their values. The
  // fallbacks let a reply that leaves out the lists, flags, reminder or host address still read,
  // with empty lists, false, 0 and empty text.
  ScheduledSession out{r.required<std::string>("id"),
                       r.required<std::string>("watch_url"),
                       r.required<std::string>("invite_url"),
                       r.required<std::string>("password"),
                       r.optional<std::string>("title"),
                       r.optional<std::string>("about"),
                       r.required<std::uint64_t>("scheduled_for"),
                       r.required<std::uint64_t>("first_scheduled_for"),
                       r.required<bool>("lapsed"),
                       r.defaulted<bool>("listed", false),
                       r.defaulted<bool>("requests_while_live", false),
                       r.defaulted<bool>("open", false),
                       r.defaulted<std::vector<Invited>>("invited", {}),
                       r.defaulted<std::vector<JoinRequest>>("requests", {}),
                       r.defaulted<std::vector<Subscriber>>("subscribers", {}),
                       r.defaulted<std::uint64_t>("reminder_before", 0),
                       r.defaulted<std::vector<Announcement>>("announcements", {}),
                       r.defaulted<std::vector<Waiting>>("waiting", {}),
                       r.defaulted<std::string>("host_url", "")};
  r.finish();
  return out;
}

// Writes the same 19 keys in the order read_json takes them, so a session written here can be read
// back. The password and the host address are part of the output.
json::Value ScheduledSession::to_json() const {
  return json::Value::object({{"id", id},
                              {"watch_url", watch_url},
                              {"invite_url", invite_url},
                              {"password", password},
                              {"title", title},
                              {"about", about},
                              {"scheduled_for", scheduled_for},
                              {"first_scheduled_for", first_scheduled_for},
                              {"lapsed", lapsed},
                              {"listed", listed},
                              {"requests_while_live", requests_while_live},
                              {"open", open},
                              {"invited", invited},
                              {"requests", requests},
                              {"subscribers", subscribers},
                              {"reminder_before", reminder_before},
                              {"announcements", announcements},
                              {"waiting", waiting},
                              {"host_url", host_url}});
}

ScheduledSessions ScheduledSessions::read_json(const json::Value& value) {
  RecordReader r(value, "struct ScheduledSessions", 1);
  // `sessions` is required, so an empty schedule must arrive as an empty list; a reply without the
  // key is an error and not an empty schedule.
  ScheduledSessions out{r.required<std::vector<ScheduledSession>>("sessions")};
  r.finish();
  return out;
}

// Sends the plan exactly as it stands: neither the time nor the invited addresses are checked on
// the way.
std::string write_plan_body(const Plan& plan) {
  return json::write(plan.to_json());
}

ScheduledSession parse_scheduled_session(std::string_view body) {
  return json::read<ScheduledSession>(body);
}

ScheduledSessions parse_scheduled_sessions(std::string_view body) {
  return json::read<ScheduledSessions>(body);
}

std::string write_scheduled_session(const ScheduledSession& session) {
  return json::write(session.to_json());
}

std::string write_scheduled_sessions(const std::vector<ScheduledSession>& sessions) {
  // Writes the bare array, without the `sessions` wrapper that parse_scheduled_sessions expects,
  // so that function cannot read this text back. An empty vector gives an empty array.
  return json::write(json::Value(sessions));
}

}  // namespace vellora::api
