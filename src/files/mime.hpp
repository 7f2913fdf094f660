#pragma once
// The media type a shared file is announced with, from its name alone.
#include <string>
#include <string_view>

namespace vellora::files {

// The type of `name`'s extension (the text after its last full stop, ASCII letters compared
// without case); application/octet-stream for an unknown extension or none.
std::string mime_type_for(std::string_view name);

}  // namespace vellora::files
