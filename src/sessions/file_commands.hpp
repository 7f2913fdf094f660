#pragma once
// The files of the live session as commands: the guard that refuses file work while nothing is
// live, the list, the removal and the upload.
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "base/async.hpp"
#include "base/json.hpp"
#include "files/session_files.hpp"

namespace vellora::sessions {

inline constexpr std::string_view kNotLive =
    "You're not live, so there's no session to share files with.";

// The live session's id and host token, copied under the `live` lock; throws kNotLive.
async::Task<files::LiveTarget> live_files_target(app::AppState& state);

async::Task<json::Value> session_files(app::App& app);
async::Task<json::Value> remove_file(app::App& app, std::string id);
// Uploads a file the person picked or dropped during this run; progress goes to every window.
async::Task<json::Value> upload_file(app::App& app, std::string path, std::string upload);

}  // namespace vellora::sessions
