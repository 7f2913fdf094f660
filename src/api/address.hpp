#pragma once
// Building request addresses: ids as path segments and query values.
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

}  // namespace vellora::api
