#pragma once
// A created or started session, and the files shared into a live session.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace vellora::api {

// Where and under which broadcast name a session publishes.
struct Grant {
  std::string relay_url;
  std::string broadcast;

  static Grant read_json(const json::Value& value);
};

struct Session {
  std::string id;
  std::string watch_url;
  std::string password;
  // The bearer token of every call made on the live session's behalf.
  std::string host_token;
  Grant publish;
  bool is_public = false;

  static Session read_json(const json::Value& value);
};

struct SharedFile {
  std::string id;
  std::string name;
  std::uint64_t size = 0;
  // Media type; empty when the service gives none.
  std::string kind;
  std::string status;
  std::uint64_t created_at = 0;
  std::uint32_t downloads = 0;

  static SharedFile read_json(const json::Value& value);
  json::Value to_json() const;
  friend bool operator==(const SharedFile&, const SharedFile&) = default;
};

struct Listed {
  std::vector<SharedFile> files;

  static Listed read_json(const json::Value& value);
};

// The answer of starting an upload.
struct Started {
  std::string id;
  std::uint64_t part_size = 0;

  static Started read_json(const json::Value& value);
};

// The answer of storing one part of an upload.
struct Uploaded {
  std::string etag;

  static Uploaded read_json(const json::Value& value);
};

Session parse_session(std::string_view body);
Listed parse_listed(std::string_view body);
Started parse_started(std::string_view body);
Uploaded parse_uploaded(std::string_view body);
SharedFile parse_shared_file(std::string_view body);

std::string send_shared_file(const SharedFile& file);
// A JSON array of the files, in list order.
std::string send_shared_files(const std::vector<SharedFile>& files);

}  // namespace vellora::api
