#pragma once
// How a log line is written from a message and its fields.
#include <string>
#include <string_view>

#include "base/log.hpp"

namespace vellora::log {

// `text` safe to put on one log line: a line break, any other control character and a backslash
// are written as escapes (\n, \x1b, \u{85}, \\), so text from outside (a server's message, a
// file name) can never start a line of its own.
std::string escaped(std::string_view text);

// The message and fields as one line writes them: "message name=value ...", each part escaped.
std::string line(std::string_view message, Fields fields);

}  // namespace vellora::log
