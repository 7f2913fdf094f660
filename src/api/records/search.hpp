#pragma once
// The library search reply: sessions holding matching lines of screen text, as the service gave
// them.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace vellora::api {

struct FoundLine {
  std::string line;
  // Seconds into the replay.
  double t = 0;
  std::string recording;
  std::string broadcast;
  std::string screen;

  static FoundLine read_json(const json::Value& value);
  json::Value to_json() const;
};

struct FoundSession {
  std::string id;
  std::uint64_t created_at = 0;
  std::string watch_url;
  // As the service counts them; not checked against `lines`.
  std::uint32_t count = 0;
  std::vector<FoundLine> lines;

  static FoundSession read_json(const json::Value& value);
  json::Value to_json() const;
};

struct Found {
  std::vector<FoundSession> sessions;

  static Found read_json(const json::Value& value);
};

Found parse_found(std::string_view body);
// The sessions array alone.
std::string send_found_sessions(const std::vector<FoundSession>& sessions);

}  // namespace vellora::api
