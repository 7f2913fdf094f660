/*
 * Reads the service's session and file replies from JSON text into records, and writes shared
 * files back as JSON. Each parse function hands the body to json::read with its record type, and
 * that record's read_json picks out the keys, refusing the body when a required one is absent.
 * Only SharedFile has a way back to JSON; the password and host token of a Session are read here
 * but not written.
 */
#include "api/records/session.hpp"

#include "api/records/account.hpp"
#include "base/error.hpp"
#include "base/json_record.hpp"

namespace vellora::api {

using json::RecordReader;

Grant Grant::read_json(const json::Value& value) {
  RecordReader r(value, "struct Grant", 2);
  Grant out{r.required<std::string>("relay_url"), r.required<std::string>("broadcast")};
  r.finish();
  return out;
}

Session Session::read_json(const json::Value& value) {
  RecordReader r(value, "struct Session", 6);
  // The key is public, a C++ keyword, so the member is is_public. Members are filled by position,
  // and the first four are all strings: a swapped pair would compile.
  Session out{r.required<std::string>("id"),       r.required<std::string>("watch_url"),
              r.required<std::string>("password"), r.required<std::string>("host_token"),
              r.required<Grant>("publish"),        r.defaulted<bool>("public", false)};
  r.finish();
  // The token is sent as a bearer token, where a line break would cut the header line short. The
  // check comes after finish, so a malformed record is reported before a bad token.
  if (!is_usable_token(out.host_token))
    throw Error("the host token holds a line break or NUL");
  return out;
}

SharedFile SharedFile::read_json(const json::Value& value) {
  RecordReader r(value, "struct SharedFile", 7);
  // Three keys may be absent: a file with only id, name, size and status reads with an empty kind,
  // created_at 0 and downloads 0. to_json then writes these defaults out, so its result has all
  // seven keys.
  SharedFile out{r.required<std::string>("id"),
                 r.required<std::string>("name"),
                 r.required<std::uint64_t>("size"),
                 r.defaulted<std::string>("kind", ""),
                 r.required<std::string>("status"),
                 r.defaulted<std::uint64_t>("created_at", 0),
                 r.defaulted<std::uint32_t>("downloads", 0)};
  r.finish();
  return out;
}

json::Value SharedFile::to_json() const {
  return json::Value::object({{"id", id},
                              {"name", name},
                              {"size", size},
                              {"kind", kind},
                              {"status", status},
                              {"created_at", created_at},
                              {"downloads", downloads}});
}

Listed Listed::read_json(const json::Value& value) {
  RecordReader r(value, "struct Listed", 1);
  Listed out{r.required<std::vector<SharedFile>>("files")};
  r.finish();
  return out;
}

Started Started::read_json(const json::Value& value) {
  RecordReader r(value, "struct Started", 2);
  Started out{r.required<std::string>("id"), r.required<std::uint64_t>("part_size")};
  r.finish();
  return out;
}

Uploaded Uploaded::read_json(const json::Value& value) {
  RecordReader r(value, "struct Uploaded", 1);
  Uploaded out{r.required<std::string>("etag")};
  r.finish();
  return out;
}

Session parse_session(std::string_view body) {
  return json::read<Session>(body);
}
Listed parse_listed(std::string_view body) {
  return json::read<Listed>(body);
}
Started parse_started(std::string_view body) {
  return json::read<Started>(body);
}
Uploaded parse_uploaded(std::string_view body) {
  return json::read<Uploaded>(body);
}
SharedFile parse_shared_file(std::string_view body) {
  return json::read<SharedFile>(body);
}

std::string send_shared_file(const SharedFile& file) {
  return json::write(file.to_json());
}
std::string send_shared_files(const std::vector<SharedFile>& files) {
  return json::write(json::Value(files));
}

}  // namespace vellora::api
