#pragma once
// HTTP status codes as people read them: the number and the standard reason phrase.
#include <string>
#include <string_view>

namespace vellora::api {

// The standard reason phrase of `status`, or the empty view when it has none.
std::string_view reason_phrase(long status);

// "404 Not Found"; "599 <unknown status code>" for a status without a standard phrase.
std::string status_text(long status);

}  // namespace vellora::api
