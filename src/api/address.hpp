#pragma once
// Building request addresses: ids as path segments, query values, and which addresses may be
// reached without TLS.
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace vellora::api {

// An id (session, scheduled session, participant, file, upload) as one path segment: every
// character outside RFC 3986's unreserved set is percent-encoded, so an id can never add a
// segment, climb out of its collection or start a query. An empty id, "." or ".." cannot be a
// segment at all and throws Error("invalid id") before any request is built.
std::string path_segment(std::string_view id);

// `address` (a base address followed by a path) with the given query keys set, values encoded
// by the URL builder. An address that does not parse throws Error({"invalid API url", reason}).
std::string with_query(std::string_view address,
                       std::initializer_list<std::pair<std::string_view, std::string_view>> query);

// Whether `address` travels in the clear: its scheme is http or ws, in any letter case.
bool is_clear_text(std::string_view address);

// Whether `address` may be contacted: https and wss anywhere, plain http and ws only on a
// loopback host ("localhost", 127.0.0.0/8, ::1). Anything that does not parse is refused.
bool transport_allowed(std::string_view address);

}  // namespace vellora::api
