#pragma once
// Which of the connected displays a request names.
#include <optional>
#include <string>
#include <vector>

#include "displays/display_info.hpp"

namespace vellora::stream {

// The screens of a go-live: the main display alone when the request is empty or names it (null),
// else the listed displays the request names, in the list's order. None when none is connected.
std::vector<displays::DisplayInfo> keep_requested_displays(
    const std::vector<displays::DisplayInfo>& listed,
    const std::vector<std::optional<std::string>>& requested);

}  // namespace vellora::stream
