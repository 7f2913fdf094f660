/*
 * Binds command names to the functions that carry them out. A handler reads its arguments from the
 * request by key, awaits one function and answers with JSON. The handlers capture nothing and take
 * the request by value, so what they need lives in the coroutine's own frame and stays valid while
 * they are suspended.
 */
#include "sessions/commands.hpp"

#include "app/app.hpp"
#include "sessions/file_commands.hpp"
#include "sessions/library_commands.hpp"
#include "sessions/pick_files.hpp"
#include "sessions/prepare.hpp"
#include "sessions/schedule_commands.hpp"

namespace vellora::sessions {

void attach_commands(app::Dispatcher& dispatcher) {
  using app::Request;
  using Answer = async::Task<json::Value>;

  // prepare_live returns a typed record, so the conversion to JSON happens here.
  dispatcher.attach("prepare_live", [](Request r) -> Answer {
    co_return (co_await prepare_live(r.app, r.args.boolean("record"))).to_json();
  });
  // discard_prepared returns nothing, so the answer is an empty JSON value.
  dispatcher.attach("discard_prepared", [](Request r) -> Answer {
    co_await discard_prepared(r.app);
    co_return json::Value();
  });

  dispatcher.attach("scheduled_sessions",
                    [](Request r) -> Answer { co_return co_await scheduled_sessions(r.app); });
  dispatcher.attach("schedule_session", [](Request r) -> Answer {
    co_return co_await schedule_session(r.app, r.args.plan("plan"));
  });
  dispatcher.attach("reschedule_session", [](Request r) -> Answer {
    // Read in its own statement, so the plan is always taken from the arguments before the id.
    auto plan = r.args.plan("plan");
    co_return co_await reschedule_session(r.app, r.args.text("id"), std::move(plan));
  });
  dispatcher.attach("cancel_scheduled", [](Request r) -> Answer {
    co_return co_await cancel_scheduled(r.app, r.args.text("id"));
  });
  dispatcher.attach("announce", [](Request r) -> Answer {
    co_return co_await announce(r.app, r.args.text("id"), r.args.text("body"));
  });
  dispatcher.attach("decide_request", [](Request r) -> Answer {
    co_return co_await decide_request(r.app, r.args.text("id"), r.args.text("participant"),
                                      r.args.boolean("approve"));
  });

  dispatcher.attach("my_sessions",
                    [](Request r) -> Answer { co_return co_await my_sessions(r.app); });
  dispatcher.attach("session_detail", [](Request r) -> Answer {
    co_return co_await session_detail(r.app, r.args.text("id"));
  });
  dispatcher.attach("search_library", [](Request r) -> Answer {
    co_return co_await search_library(r.app, r.args.text("query"));
  });

  dispatcher.attach("pick_files", [](Request r) -> Answer {
    // Needs only the shell, which may be null; pick_files then answers an empty array.
    co_return co_await pick_files(r.app.shell, std::move(r.window));
  });
  dispatcher.attach("session_files",
                    [](Request r) -> Answer { co_return co_await session_files(r.app); });
  dispatcher.attach("remove_file", [](Request r) -> Answer {
    co_return co_await remove_file(r.app, r.args.text("id"));
  });
  dispatcher.attach("upload_file", [](Request r) -> Answer {
    // The path must already be among the picked paths, which pick_files fills; otherwise
    // upload_file throws.
    co_return co_await upload_file(r.app, r.args.text("path"), r.args.text("upload"));
  });
}

}  // namespace vellora::sessions
