/*
 * Turns a search reply's JSON text into nested records and writes the session list back as JSON.
 * parse_found starts at Found, whose sessions hold their lines; send_found_sessions goes the other
 * way through the to_json methods and leaves out the outer object.
 */
#include "api/records/search.hpp"

#include "base/json_record.hpp"

namespace vellora::api {

using json::RecordReader;

FoundLine FoundLine::read_json(const json::Value& value) {
  RecordReader r(value, "struct FoundLine", 5);
  // Braces fill the members by position, so this order has to follow the struct's: four of the
  // five are strings, and swapping two would still compile. An absent recording becomes the empty
  // text, which to_json writes out as such.
  FoundLine out{r.required<std::string>("line"), r.required<double>("t"),
                r.defaulted<std::string>("recording", ""), r.required<std::string>("broadcast"),
                r.required<std::string>("screen")};
  r.finish();
  return out;
}

json::Value FoundLine::to_json() const {
  return json::Value::object({{"line", line},
                              {"t", t},
                              {"recording", recording},
                              {"broadcast", broadcast},
                              {"screen", screen}});
}

FoundSession FoundSession::read_json(const json::Value& value) {
  RecordReader r(value, "struct FoundSession", 5);
  FoundSession out{r.required<std::string>("id"), r.required<std::uint64_t>("created_at"),
                   r.required<std::string>("watch_url"), r.required<std::uint32_t>("count"),
                   r.required<std::vector<FoundLine>>("lines")};
  r.finish();
  return out;
}

json::Value FoundSession::to_json() const {
  return json::Value::object({{"id", id},
                              {"created_at", created_at},
                              {"watch_url", watch_url},
                              {"count", count},
                              {"lines", json::Value(lines)}});
}

Found Found::read_json(const json::Value& value) {
  RecordReader r(value, "struct Found", 1);
  // An absent sessions key is refused, while an empty array is a search that found nothing.
  Found out{r.required<std::vector<FoundSession>>("sessions")};
  r.finish();
  return out;
}

Found parse_found(std::string_view body) {
  return json::read<Found>(body);
}

std::string send_found_sessions(const std::vector<FoundSession>& sessions) {
  return json::write(json::Value(sessions));
}

}  // namespace vellora::api
