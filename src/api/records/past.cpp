/*
 * Reads past sessions and their details from service replies and writes them out again for the
 * interface. The ten keys of a past session are handled in one pair of helpers, one reading and
 * one writing, because they occur both as a record of their own and mixed into the flat object of
 * a detail. A list or detail reads its nested records by asking the reader for vectors of them.
 * Each read_json must call finish() after its last key, since that closes the checks on the
 * record.
 */
#include "api/records/past.hpp"

#include "base/json_record.hpp"

namespace vellora::api {

using json::RecordReader;

namespace {

// The ten keys of a past session, read from `r` (an object, or an array in that order).
PastSession read_past_keys(RecordReader& r) {
  // Braces evaluate left to right, so this list fixes the order of the reads as well as the member
  // each value lands in. `live` and `record` are both bool: swapping their lines would still
  // compile, but would cross the two values. The last four keys fall back when absent, so an
  // object without them gives an empty recording and zeros.
  return PastSession{r.required<std::string>("id"),
                     r.required<std::string>("watch_url"),
                     r.required<std::uint64_t>("created_at"),
                     r.optional<std::uint64_t>("ended_at", true),
                     r.required<bool>("live"),
                     r.required<bool>("record"),
                     r.defaulted<std::string>("recording", ""),
                     r.defaulted<std::uint64_t>("duration_ms", 0),
                     r.defaulted<std::uint32_t>("screens", 0),
                     r.defaulted<std::uint32_t>("people_count", 0)};
}

// Returns the bare member list instead of a finished value so that SessionDetail::to_json can
// append its own keys to the same object.
json::Object past_members(const PastSession& s) {
  return json::Object{{"id", s.id},
                      {"watch_url", s.watch_url},
                      {"created_at", s.created_at},
                      {"ended_at", s.ended_at},
                      {"live", s.live},
                      {"record", s.record},
                      {"recording", s.recording},
                      {"duration_ms", s.duration_ms},
                      {"screens", s.screens},
                      {"people_count", s.people_count}};
}

}  // namespace

PastSession PastSession::read_json(const json::Value& value) {
  RecordReader r(value, "struct PastSession", 10);
  auto out = read_past_keys(r);
  r.finish();
  return out;
}

json::Value PastSession::to_json() const {
  return json::Value(past_members(*this));
}

PastSessions PastSessions::read_json(const json::Value& value) {
  RecordReader r(value, "struct PastSessions", 1);
  // The reply wraps the list in an object under `sessions`. There is no to_json to match, because
  // send_past_sessions writes the list without this wrapper.
  PastSessions out{r.required<std::vector<PastSession>>("sessions")};
  r.finish();
  return out;
}

SessionScreen SessionScreen::read_json(const json::Value& value) {
  RecordReader r(value, "struct SessionScreen", 5);
  SessionScreen out{r.required<std::string>("broadcast"), r.optional<std::string>("name"),
                    r.required<std::string>("status"), r.optional<std::uint64_t>("duration_ms"),
                    r.optional<std::uint64_t>("size")};
  r.finish();
  return out;
}

json::Value SessionScreen::to_json() const {
  return json::Value::object({{"broadcast", broadcast},
                              {"name", name},
                              {"status", status},
                              {"duration_ms", duration_ms},
                              {"size", size}});
}

SessionPerson SessionPerson::read_json(const json::Value& value) {
  RecordReader r(value, "struct SessionPerson", 4);
  SessionPerson out{r.required<std::string>("id"), r.required<std::string>("name"),
                    r.required<bool>("host"), r.required<std::uint64_t>("joined_at")};
  r.finish();
  return out;
}

json::Value SessionPerson::to_json() const {
  return json::Value::object(
      {{"id", id}, {"name", name}, {"host", host}, {"joined_at", joined_at}});
}

SessionMessage SessionMessage::read_json(const json::Value& value) {
  RecordReader r(value, "struct SessionMessage", 9);
  // `quote` and `t` may be none, and an absent `t` stays distinct from 0, which is the very start
  // of the replay.
  SessionMessage out{r.required<std::string>("id"),
                     r.required<std::string>("name"),
                     r.required<std::string>("body"),
                     r.required<bool>("host"),
                     r.required<bool>("pinned"),
                     r.optional<std::string>("quote"),
                     r.optional<double>("t"),
                     r.required<std::string>("broadcast"),
                     r.required<std::uint64_t>("created_at")};
  r.finish();
  return out;
}

json::Value SessionMessage::to_json() const {
  return json::Value::object({{"id", id},
                              {"name", name},
                              {"body", body},
                              {"host", host},
                              {"pinned", pinned},
                              {"quote", quote},
                              {"t", t},
                              {"broadcast", broadcast},
                              {"created_at", created_at}});
}

SessionCopy SessionCopy::read_json(const json::Value& value) {
  RecordReader r(value, "struct SessionCopy", 4);
  SessionCopy out{r.required<std::string>("quote"), r.required<std::uint32_t>("count"),
                  r.required<bool>("live"), r.required<bool>("replay")};
  r.finish();
  return out;
}

json::Value SessionCopy::to_json() const {
  return json::Value::object(
      {{"quote", quote}, {"count", count}, {"live", live}, {"replay", replay}});
}

SessionDetail SessionDetail::read_json(const json::Value& value) {
  // No element count is passed, unlike for the other records here. The reads below also run in
  // another order than to_json writes, so the keys have to be found by name and not by position.
  RecordReader r(value, "struct SessionDetail");
  // The detail's own keys first: an absent one of them is named before an absent past-session
  // key.
  SessionDetail out;
  out.host_url = r.defaulted<std::string>("host_url", "");
  out.chat_off = r.required<bool>("chat_off");
  out.media_expires_at = r.required<std::uint64_t>("media_expires_at");
  out.recordings = r.required<std::vector<SessionScreen>>("recordings");
  out.people = r.required<std::vector<SessionPerson>>("people");
  out.messages = r.required<std::vector<SessionMessage>>("messages");
  // `copied` and `files` become empty lists when absent, while the three lists before them must be
  // present even if they are empty.
  out.copied = r.defaulted<std::vector<SessionCopy>>("copied", {});
  out.files = r.defaulted<std::vector<SharedFile>>("files", {});
  out.session = read_past_keys(r);
  r.finish();
  return out;
}

json::Value SessionDetail::to_json() const {
  auto members = past_members(session);
  // Ten shared keys plus the eight below make 18, so the list grows once at most. Raise the 8 when
  // adding a key; a stale number costs a reallocation, not correctness.
  members.reserve(members.size() + 8);
  members.emplace_back("host_url", host_url);
  members.emplace_back("chat_off", chat_off);
  members.emplace_back("media_expires_at", media_expires_at);
  members.emplace_back("recordings", json::Value(recordings));
  members.emplace_back("people", json::Value(people));
  members.emplace_back("messages", json::Value(messages));
  members.emplace_back("copied", json::Value(copied));
  members.emplace_back("files", json::Value(files));
  return json::Value(std::move(members));
}

PastSessions parse_past_sessions(std::string_view body) {
  return json::read<PastSessions>(body);
}
SessionDetail parse_session_detail(std::string_view body) {
  return json::read<SessionDetail>(body);
}

std::string send_past_sessions(const std::vector<PastSession>& sessions) {
  // Takes the vector, not PastSessions, so two sessions come out as an array of two objects and
  // none as an empty array.
  return json::write(json::Value(sessions));
}

std::string send_session_detail(const SessionDetail& detail) {
  return json::write(detail.to_json());
}

}  // namespace vellora::api
