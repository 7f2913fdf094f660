/*
 * Binds each command name of a live session to a small coroutine that reads its arguments out of
 * the request, awaits the function doing the work and turns the outcome into JSON. Handlers that
 * go live, stop or change screens share the hooks through a captured pointer; most others need
 * only the application state. State is reached through the request on each call, so nothing here
 * remembers whether a stream is running.
 */
#include "stream/commands.hpp"

#include <utility>

#include "app/app.hpp"
#include "base/async.hpp"
#include "base/json.hpp"
#include "stream/camera_commands.hpp"
#include "stream/handle.hpp"
#include "stream/live_commands.hpp"
#include "stream/screen_commands.hpp"
#include "stream/switch_commands.hpp"
#include "stream/voice_commands.hpp"
#include "voice/devices/devices.hpp"

namespace vellora::stream {

namespace {

// No ids give an empty array, not null, so the caller can always iterate over the reply.
json::Value ids_json(const DisplayIds& ids) {
  json::Value list = json::Value::array();
  for (const auto& id : ids)
    list.push_back(json::Value(id));
  return list;
}

}  // namespace

// `hooks` must not be null: two of its members are read while attaching. Requests are taken by
// value so that they live in the coroutine's frame, whereas captures stay in the attached handler.
void attach_commands(app::Dispatcher& dispatcher, std::shared_ptr<const LiveHooks> hooks) {
  using app::Request;
  using Answer = async::Task<json::Value>;

  // An empty display list, or one with any null entry, means the main display alone: ["a", null]
  // does not stream "a". The reply may come well after the stream starts, since `go_live` waits
  // for the crash note or the stream's end.
  dispatcher.attach("go_live", [hooks](Request r) -> Answer {
    GoLiveArgs args;
    args.displays = r.args.optional_text_list("displays");
    args.record = r.args.boolean("record");
    args.mic = r.args.boolean("mic");
    args.mic_device = r.args.optional_text("micDevice");
    args.camera = r.args.boolean("camera");
    args.camera_device = r.args.optional_text("cameraDevice");
    args.scheduled = r.args.optional_text("scheduled");
    co_return (co_await go_live(r.app, hooks, std::move(args))).to_json();
  });
  // Succeeds with nothing live too: the stop step is skipped, but the windows are still put away.
  dispatcher.attach("stop",
                    [hooks](Request r) -> Answer { co_return co_await stop(r.app, hooks); });
  // Waits while `go_live` holds the live lock, so it sees either no session or a complete record.
  dispatcher.attach("live_info", [](Request r) -> Answer {
    co_return json::Value(co_await live_info(r.app.state));
  });
  dispatcher.attach("chat_moment", [](Request r) -> Answer {
    co_return json::Value(co_await chat_moment(r.app.state));
  });

  // The member pointer picks the switch, letting pause and redact share one setter.
  dispatcher.attach("set_paused", [](Request r) -> Answer {
    co_await set_live_switch(r.app.state, &LiveControls::paused, r.args.boolean("paused"));
    co_return json::Value();
  });
  dispatcher.attach("set_redact", [](Request r) -> Answer {
    co_await set_live_switch(r.app.state, &LiveControls::redact, r.args.boolean("enabled"));
    co_return json::Value();
  });
  dispatcher.attach("set_mirror", [](Request r) -> Answer {
    co_await set_mirror(r.app.state, r.args.boolean("enabled"));
    co_return json::Value();
  });

  dispatcher.attach("add_screens", [hooks](Request r) -> Answer {
    co_return ids_json(co_await add_screens(r.app, hooks, r.args.optional_text_list("displays")));
  });
  dispatcher.attach("remove_screens", [hooks](Request r) -> Answer {
    co_return ids_json(
        co_await remove_screens(r.app, hooks, r.args.optional_text_list("displays")));
  });

  dispatcher.attach("set_camera", [](Request r) -> Answer {
    co_await set_camera(r.app.state, r.args.boolean("enabled"));
    co_return json::Value();
  });
  dispatcher.attach("set_camera_device", [](Request r) -> Answer {
    co_await set_camera_device(r.app.state, r.args.optional_text("device"));
    co_return json::Value();
  });
  dispatcher.attach("list_cameras", [cameras = hooks->camera.cameras](Request) -> Answer {
    co_return co_await list_cameras(cameras);
  });

  dispatcher.attach("set_mic", [](Request r) -> Answer {
    co_await set_mic_command(r.app.state, r.args.boolean("enabled"));
    co_return json::Value();
  });
  dispatcher.attach("set_mic_device", [](Request r) -> Answer {
    co_await set_mic_device(r.app.state, r.args.optional_text("device"));
    co_return json::Value();
  });
  dispatcher.attach("set_voice_policy", [](Request r) -> Answer {
    co_await set_voice_policy(r.app.state, r.args.text_list("blocked"),
                              r.args.optional_text_list_or_null("allowedOnly"));
    co_return json::Value();
  });
  // The captured devices may be null, as streams can run without sound devices.
  dispatcher.attach("list_microphones", [devices = hooks->audio](Request) -> Answer {
    co_return (co_await voice::list_microphones(devices)).to_json();
  });
}

}  // namespace vellora::stream
