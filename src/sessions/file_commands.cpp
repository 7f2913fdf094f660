/*
 * Lists, removes and uploads the files of the live session. The three commands first copy the
 * session's id and host token, then obtain the account context, then make their call, so they stop
 * early when nothing is live. The copy is not refreshed if the live session changes during the
 * call.
 */
#include "sessions/file_commands.hpp"

#include <utility>

#include "api/records/live.hpp"
#include "app/commands.hpp"
#include "app/service.hpp"
#include "base/error.hpp"
#include "files/picked.hpp"
#include "files/upload.hpp"

namespace vellora::sessions {

async::Task<files::LiveTarget> live_files_target(app::AppState& state) {
  // The lock lasts only until this coroutine returns, so callers do not hold it during their
  // network calls.
  auto live = co_await state.live.lock();
  if (!*live)
    throw Error(std::string(kNotLive));
  co_return files::LiveTarget{(*live)->id, (*live)->host_token};
}

async::Task<json::Value> session_files(app::App& app) {
  app::AppState& state = app.state;
  auto target = co_await live_files_target(state);
  auto context = co_await app::account_api_context(app);
  auto listed = co_await files::list_session_files(context, target);
  co_return json::Value(listed);
}

async::Task<json::Value> remove_file(app::App& app, std::string id) {
  app::AppState& state = app.state;
  auto target = co_await live_files_target(state);
  auto context = co_await app::account_api_context(app);
  co_await files::delete_session_file(context, target, id);
  co_return json::Value();
}

async::Task<json::Value> upload_file(app::App& app, std::string path, std::string upload) {
  auto target = co_await live_files_target(app.state);
  // Looked up before the account context is requested, so an unpicked path ends the command
  // without that work.
  auto picked = files::picked_paths().find(path);
  if (!picked)
    throw Error(std::string(files::kNotPicked));
  auto context = co_await app::account_api_context(app);
  auto& events = app.events;
  // The callback holds a reference to the app's events, so the app must outlive the upload awaited
  // here.
  auto shared = co_await files::upload_session_file(
      context, std::move(target), std::move(*picked), std::move(upload),
      [&events](const api::FileProgress& progress) {
        events.emit(app::kFileProgress, progress.to_json());
      });
  co_return shared.to_json();
}

}  // namespace vellora::sessions
