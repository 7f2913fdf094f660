#pragma once
// An update that the feed offered and that has not been installed yet: what the interface sees
// (version, notes, publication time) and what installing needs (download address, signature).
#include <optional>
#include <string>

namespace vellora::app {

struct AvailableUpdate {
  std::string version;
  std::optional<std::string> notes;
  // As the feed wrote it (RFC 3339).
  std::optional<std::string> pub_date;
  std::string url;
  // Base64 of the minisign signature file of the download.
  std::string signature;
};

}  // namespace vellora::app
