#pragma once
// The update feed: its address for this build, its answer, and what the interface is told.
//
// The feed answers 204 when there is no update, else a JSON object {"version", "notes",
// "pub_date", "url", "signature"}: `notes` and `pub_date` may be missing or null, `signature`
// is base64 of the minisign signature file of the download at `url`, whose trusted comment
// names the version and the file ("timestamp:{t}\tfile:{name}\tversion:{version}").
#include <optional>
#include <string>
#include <string_view>

#include "app/available_update.hpp"
#include "base/json.hpp"

namespace vellora::update {

// The endpoint template with {{current_version}}, {{target}} and {{arch}} filled in (each value
// percent-encoded as a query value) and, when `base` is given, its origin replaced by `base`:
// the feed lives on the same service as every other call.
std::string feed_url(std::string_view endpoint_template, std::string_view version,
                     std::string_view target, std::string_view arch,
                     std::string_view production_origin, std::string_view base);

// The operating system and processor names the feed is asked for.
std::string_view update_target();
std::string_view update_arch();

// Reads a 200 answer of the feed; none when it offers nothing newer than `current`. Throws
// vellora::Error naming what does not read.
std::optional<app::AvailableUpdate> read_feed(std::string_view body, std::string_view current);

// Checks that the signature's trusted comment names the release the feed offers: its `version`
// field is the feed's version and its `file` field the last segment of the download address
// (a leading "v" is ignored on both versions). The feed itself is not signed: without this,
// whoever serves it could offer an older signed build as a newer one. Throws vellora::Error.
void check_signed_release(std::string_view trusted_comment, const app::AvailableUpdate& update);

// "2025-03-07 9:00:00.0 +00:00:00" for "2025-03-07T09:00:00Z". Throws when it is not an RFC
// 3339 date-time.
std::string render_pub_date(std::string_view rfc3339);

// What `check_update` answers: {version, notes, date}.
json::Value update_info(const app::AvailableUpdate& update);

}  // namespace vellora::update
