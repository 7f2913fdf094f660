/*
 * Keeps at most one session created ahead of time in the app's `prepared` slot. prepare_live
 * reuses it when the record flag matches and otherwise ends it and creates another;
 * discard_prepared empties the slot. Both hold the slot's lock across their network calls, so a
 * second caller waits and then sees the finished result.
 */
#include "sessions/prepare.hpp"

#include <exception>
#include <utility>

#include "api/call.hpp"
#include "app/service.hpp"
#include "base/error.hpp"
#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "unfinished/stop_request.hpp"

namespace vellora::sessions {

api::PreparedSession prepared_session_record(const api::Session& session) {
  api::PreparedSession prepared;
  prepared.id = session.id;
  prepared.watch_url = session.watch_url;
  // With the password "abc" a private link ends in "#p=abc". Browsers do not send the part after
  // "#" to the server when they load a page.
  prepared.invite_url =
      session.is_public ? session.watch_url : session.watch_url + "#p=" + session.password;
  prepared.password = session.password;
  return prepared;
}

async::Task<void> end_unused_session(api::ApiContext& context, const api::Session& session) {
  try {
    co_await unfinished::post_session_stop(context, session.id, session.host_token);
  } catch (const std::exception& e) {
    log::warn(log_targets::kMain, "couldn't end an unused session", {{"error", error_text(e)}});
  }
}

async::Task<api::PreparedSession> prepare_live(app::App& app, bool record) {
  app::AppState& state = app.state;
  auto context = co_await app::account_api_context(app);
  auto slot = co_await state.prepared.lock();
  if (*slot && (*slot)->record == record)
    co_return prepared_session_record((*slot)->session);
  // The slot is emptied before the old session is ended, so if creating the new one throws, no
  // ended session is left behind for reuse.
  if (auto old = std::exchange(*slot, std::nullopt))
    co_await end_unused_session(context, old->session);

  json::Value fields = json::Value::object();
  fields.add_member("record", json::Value(record));
  auto request = context.fields_request(api::Method::post, "/api/sessions", fields);
  auto session = co_await api::call(context, std::move(request), api::Reach::unreachable_at,
                                    api::check_status, api::parse_session);
  // Built before the session is moved into the slot, as it copies fields from it.
  auto answer = prepared_session_record(session);
  *slot = app::PreparedSession{std::move(session), record};
  co_return answer;
}

async::Task<void> discard_prepared(app::App& app) {
  app::AppState& state = app.state;
  auto slot = co_await state.prepared.lock();
  auto taken = std::exchange(*slot, std::nullopt);
  // With an empty slot there is nothing to end, so no context is requested.
  if (!taken)
    co_return;
  auto context = co_await app::api_context(app);
  co_await end_unused_session(context, taken->session);
}

}  // namespace vellora::sessions
