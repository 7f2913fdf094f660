#pragma once
// The person picks files to share with the audience in the desktop's open dialog. What they pick
// becomes uploadable for the rest of this run.
#include <string>
#include <string_view>

#include "base/async.hpp"
#include "base/json.hpp"
#include "platform/shell/shell.hpp"

namespace vellora::sessions {

inline constexpr std::string_view kPickFilesTitle = "Share files with your audience";

// Shows the dialog modal to `window` and answers the chosen paths as a JSON array, in the
// dialog's order; [] when cancelled, or when there is no shell to show a dialog. Never fails.
async::Task<json::Value> pick_files(platform::shell::Shell* shell, std::string window);

}  // namespace vellora::sessions
