/*
 * Lists, creates, changes and cancels scheduled sessions, posts announcements to them and decides
 * participants' requests. Paths below a single session start from scheduled_path, and commands
 * whose reply is a session finish in answer_session. Cancelling and deciding check the reply but
 * answer with an empty value. Nothing is kept between calls, so a caller that wants the current
 * list has to ask for it again.
 */
#include "sessions/schedule_commands.hpp"

#include <utility>

#include "api/address.hpp"
#include "api/call.hpp"
#include "app/service.hpp"

namespace vellora::sessions {

namespace {

std::string scheduled_path(std::string_view id) {
  return "/api/account/scheduled/" + api::path_segment(id);
}

// Takes the context by reference, so the caller must keep it alive until the answer arrives; the
// callers here await it with the context in their own frame.
async::Task<json::Value> answer_session(api::ApiContext& context, api::Request request) {
  auto session = co_await api::call(context, std::move(request), api::Reach::unreachable_at,
                                    api::check_reply, api::parse_scheduled_session);
  co_return session.to_json();
}

}  // namespace

async::Task<json::Value> scheduled_sessions(app::App& app) {
  auto context = co_await app::account_api_context(app);
  auto list = co_await api::call(
      context, context.request(api::Method::get, "/api/account/scheduled"),
      api::Reach::unreachable_at, api::check_reply, api::parse_scheduled_sessions);
  co_return json::Value(list.sessions);
}

async::Task<json::Value> schedule_session(app::App& app, api::Plan plan) {
  auto context = co_await app::account_api_context(app);
  // The plan is already written out as a body, hence json_request; announce and decide_request
  // hand a JSON object to fields_request instead.
  co_return co_await answer_session(
      context, context.json_request(api::Method::post, "/api/account/scheduled",
                                    api::write_plan_body(plan)));
}

async::Task<json::Value> reschedule_session(app::App& app, std::string id, api::Plan plan) {
  const auto path = scheduled_path(id);
  auto context = co_await app::account_api_context(app);
  // Sends the same kind of body as schedule_session, a whole plan rather than the changed parts;
  // the id in the path selects the session.
  co_return co_await answer_session(
      context, context.json_request(api::Method::post, path, api::write_plan_body(plan)));
}

async::Task<json::Value> cancel_scheduled(app::App& app, std::string id) {
  const auto path = scheduled_path(id);
  auto context = co_await app::account_api_context(app);
  // No parser is passed, so success rests on check_reply alone.
  co_await api::call(context, context.request(api::Method::del, path), api::Reach::unreachable_at,
                     api::check_reply);
  co_return json::Value();
}

async::Task<json::Value> announce(app::App& app, std::string id, std::string body) {
  const auto path = scheduled_path(id) + "/announcements";
  json::Value fields = json::Value::object();
  // `body` is moved from here and must not be read afterwards.
  fields.add_member("body", json::Value(std::move(body)));
  auto context = co_await app::account_api_context(app);
  co_return co_await answer_session(context,
                                    context.fields_request(api::Method::post, path, fields));
}

async::Task<json::Value> decide_request(app::App& app, std::string id, std::string participant,
                                        bool approve) {
  // The two ids go through path_segment separately, while the slashes between them are written
  // literally.
  const auto path = scheduled_path(id) + "/requests/" + api::path_segment(participant);
  json::Value fields = json::Value::object();
  // Approval and refusal go to the same path; only this flag tells them apart.
  fields.add_member("approve", json::Value(approve));
  auto context = co_await app::account_api_context(app);
  co_await api::call(context, context.fields_request(api::Method::post, path, fields),
                     api::Reach::unreachable_at, api::check_reply);
  co_return json::Value();
}

}  // namespace vellora::sessions
