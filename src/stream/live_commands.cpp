#include "stream/live_commands.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/url/parse.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <utility>

#include "analytics/analytics.hpp"
#include "api/address.hpp"
#include "api/call.hpp"
#include "api/context.hpp"
#include "api/records/session.hpp"
#include "api/reply.hpp"
#include "app/environment.hpp"
#include "app/service.hpp"
#include "base/async/blocking_pool.hpp"
#include "base/error.hpp"
#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "base/window_labels.hpp"
#include "overlay/pointer_sheets.hpp"
#include "platform/shell/shell.hpp"
#include "stream/screen.hpp"
#include "stream/screen_commands.hpp"
#include "stream/switch_commands.hpp"
#include "stream/thread.hpp"
#include "unfinished/stop_request.hpp"
#include "windows/windows.hpp"

namespace vellora::stream {

namespace {

constexpr std::string_view kTarget = log_targets::kMain;

// Go-lives of this run, numbered from 1: the clean-up of one never touches a later one.
std::atomic<std::uint64_t> next_generation{1};

// Where the crash notes are sealed, one after the other: a keyring that never answers holds this
// one thread, never the shared blocking pool that listing displays and joining a stream thread
// need; a note whose session was stopped before its turn asks the keyring nothing. Never
// destroyed: a sealing may still wait on the keyring while the process ends.
boost::asio::thread_pool& sealing_thread() {
  static auto* thread = new boost::asio::thread_pool(1);
  return *thread;
}

std::uint64_t wall_clock_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

// A session obtained for a go-live that then failed is ended again; best effort.
async::Task<void> end_obtained_session(platform::http::Transport& transport, std::string base,
                                       api::Session session) {
  std::optional<std::string> failure;
  try {
    auto context = api::make_api_context(transport, base);
    co_await unfinished::post_session_stop(context, session.id, session.host_token);
  } catch (const std::exception& e) {
    failure = error_text(e);
  }
  if (failure)
    log::warn(kTarget, "couldn't end the session of a failed go-live", {{"error", *failure}});
}

async::Task<api::Session> obtain_session(app::AppState& state, api::ApiContext& context,
                                         const GoLiveArgs& args) {
  json::Value fields = json::Value::object({{"record", args.record}});
  if (args.scheduled) {
    const std::string path = "/api/sessions/" + api::path_segment(*args.scheduled) + "/start";
    auto request = context.fields_request(api::Method::post, path, fields);
    co_return co_await api::call(context, std::move(request), api::Reach::unreachable_at,
                                 api::check_reply, api::parse_session);
  }
  auto slot = co_await state.prepared.lock();
  auto prepared = std::exchange(*slot, std::nullopt);
  if (prepared && prepared->record == args.record)
    co_return std::move(prepared->session);
  if (prepared) {
    std::optional<std::string> failure;
    try {
      co_await unfinished::post_session_stop(context, prepared->session.id,
                                             prepared->session.host_token);
    } catch (const std::exception& e) {
      failure = error_text(e);
    }
    if (failure)
      log::warn(kTarget, "couldn't end an unused session", {{"error", *failure}});
  }
  auto request = context.fields_request(api::Method::post, "/api/sessions", fields);
  co_return co_await api::call(context, std::move(request), api::Reach::unreachable_at,
                               api::check_status, api::parse_session);
}

bool parses_as_absolute_url(const std::string& url) {
  return boost::urls::parse_absolute_uri(url).has_value();
}

}  // namespace

LiveHooks program_live_hooks(windows::SessionEnd end, ScreenPlatform chosen,
                             std::shared_ptr<unfinished::LiveNote> note) {
  LiveHooks hooks;
  hooks.list_displays = [open_desktop = chosen.desktop] {
    return displays::list_displays(open_desktop).value();
  };
  hooks.camera.open_encoder = chosen.encoder;
  hooks.screens = program_screen_hooks(std::move(chosen));
  // Each streamed display gets its pointer sheet, placed where the desktop shows the display.
  hooks.extras.start = [locate = hooks.screens.locate](app::App& app, const std::string& base,
                                                       std::uint64_t index,
                                                       const displays::DisplayInfo& display) {
    if (app.shell != nullptr)
      overlay::open_pointer_sheet(*app.shell, broadcast_name(base, index), index, display, locate);
  };
  hooks.extras.stop = [](app::App& app, std::uint64_t index) {
    if (app.shell != nullptr)
      overlay::close_pointer_sheet(*app.shell, index);
  };
  hooks.note = std::move(note);
  hooks.end = std::move(end);
  return hooks;
}

api::LiveInfo live_info_record(const app::LiveSession& session) {
  api::LiveInfo info;
  const LiveControls controls = session.stream ? session.stream->controls->get() : LiveControls{};
  info.id = session.id;
  info.watch_url = session.watch_url;
  info.host_url = session.watch_url + "#host=" + session.host_token;
  info.invite_url =
      session.is_public ? session.watch_url : session.watch_url + "#p=" + session.password;
  info.password = session.password;
  info.started_at = session.started_at;
  info.record = session.record;
  info.mic = controls.mic;
  info.camera = controls.camera;
  info.paused = controls.paused;
  info.redact = controls.redact;
  info.state = session.stream && session.stream->published->load() ? "live" : "connecting";
  for (const auto& screen : session.screens)
    info.screens.push_back(screen.display_info.id);
  return info;
}

async::Task<api::LiveInfo> go_live(app::App& app, std::shared_ptr<const LiveHooks> hooks,
                                   GoLiveArgs args) {
  app::AppState& state = app.state;
  auto live = co_await state.live.lock();

  // A stream that ended by itself but was not cleared yet is stopped at the service first.
  if (*live && stream_ended(**live)) {
    app::LiveSession ended = std::move(**live);
    *live = std::nullopt;
    auto side = co_await state.environment.lock();
    const std::string base = app::api_base(*side);
    if (hooks->end.stop)
      co_await hooks->end.stop(std::move(ended), base);
  }
  if (*live)
    throw Error("already live");

  std::vector<displays::DisplayInfo> screens;
  const bool main_only =
      args.displays.empty() ||
      std::any_of(args.displays.begin(), args.displays.end(), [](const auto& id) { return !id; });
  if (main_only) {
    screens.push_back(displays::main_display());
  } else {
    // Off the runtime's threads: the display server's answer blocks.
    auto list = hooks->list_displays;
    auto listed = co_await async::run_blocking(std::move(list));
    screens = keep_requested_displays(listed, args.displays);
    if (screens.empty())
      throw Error("The selected screens are no longer connected.");
  }

  api::ApiContext context = co_await app::account_api_context(app);
  api::Session session = co_await obtain_session(state, context, args);

  // From here on the session exists at the service: a failure ends it there again.
  std::optional<std::string> failure;
  std::string base;
  StartedStream started;
  const std::uint64_t generation = next_generation.fetch_add(1);
  // Settled once, by whichever comes first: the crash note is down, or the stream has ended. The
  // answer waits for the note only while the session lasts.
  auto [settled_tx, settled_rx] = async::oneshot<bool>();
  auto settled = std::make_shared<async::OneshotSender<bool>>(std::move(settled_tx));
  try {
    if (!parses_as_absolute_url(session.publish.relay_url))
      throw Error("invalid relay url");
    base = co_await app::current_base(state);

    StreamStart start;
    start.session = session.id;
    start.relay_url = session.publish.relay_url;
    start.broadcast = session.publish.broadcast;
    start.request = StreamRequest{screens,     args.mic_device, args.camera_device,
                                  args.record, args.mic,        args.camera};
    if (hooks->analytics) {
      start.analytics = analytics::start_analytics(app.runtime, app.http, context.base, session.id,
                                                   session.host_token);
    }
    start.emit = [&events = app.events](std::string_view event, const json::Value& payload) {
      try {
        events.emit(event, payload);
      } catch (const std::exception& e) {
        // An event that cannot be delivered is dropped; the stream goes on.
        log::debug(kTarget, "an event of the stream was not delivered",
                   {{"event", std::string(event)}, {"error", error_text(e)}});
      }
    };
    start.after_end = [&app, hooks, id = session.id, generation, base, settled] {
      settled->send(false);
      windows::after_stream_end(windows::EndedStream{&app, &hooks->end, id, generation, base});
    };
    start.screen_hooks = hooks->screens;
    start.camera = hooks->camera;
    start.relay = hooks->relay;
    start.audio = hooks->audio;
    started = start_stream(std::move(start));
  } catch (const Error& e) {
    failure = e.links().front();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (failure) {
    co_await end_obtained_session(app.http, base.empty() ? context.base : base, session);
    throw Error(*failure);
  }

  app::LiveSession record;
  record.id = session.id;
  record.host_token = session.host_token;
  record.base = base;
  record.is_public = session.is_public;
  record.generation = generation;
  record.mic_device = started.mic_device;
  record.camera_device = started.camera_device;
  record.stop_run = [handle = started.handle] { return stop_stream(handle); };
  record.watch_url = session.watch_url;
  record.password = session.password;
  record.broadcast = session.publish.broadcast;
  for (std::size_t i = 0; i < screens.size(); ++i)
    record.screens.push_back({i, screens[i]});
  record.started_at = wall_clock_ms();
  record.record = args.record;
  record.stream = started.handle;
  api::LiveInfo info = live_info_record(record);

  *live = std::move(record);

  if (hooks->extras.start) {
    for (const auto& screen : (*live)->screens)
      hooks->extras.start(app, session.publish.broadcast, screen.index, screen.display_info);
  }
  if (app.shell != nullptr) {
    try {
      windows::open_live_panel(*app.shell);
    } catch (const std::exception& e) {
      log::warn(kTarget, "couldn't open the live panel", {{"error", error_text(e)}});
    }
    try {
      windows::open_chat_window(*app.shell);
    } catch (const std::exception& e) {
      log::warn(kTarget, "couldn't open the chat", {{"error", error_text(e)}});
    }
  }
  live.unlock();
  // Sealing the host token may wait on the keyring (for its key, for a prompt, or for ever when
  // it took the call and never replies): never while the live session is held, so that stopping
  // or quitting does not wait with it, and the answer no longer than the session lasts. The
  // sealing runs on by itself and holds only what it owns; a session whose stop the service
  // confirmed meanwhile gets no note.
  if (hooks->note) {
    boost::asio::post(
        sealing_thread(),
        [note = hooks->note, noted = api::Unfinished{session.id, session.host_token, base},
         generation, settled] {
          note->note(noted, generation);
          settled->send(true);
        });
    co_await settled_rx.receive();
  }
  co_return info;
}

async::Task<json::Value> stop(app::App& app, std::shared_ptr<const LiveHooks> hooks) {
  const std::string base = co_await app::current_base(app.state);
  {
    auto live = co_await app.state.live.lock();
    std::optional<app::LiveSession> taken = std::exchange(*live, std::nullopt);
    if (taken && hooks->end.stop)
      co_await hooks->end.stop(std::move(*taken), base);
  }
  if (app.shell != nullptr) {
    platform::shell::Shell& shell = *app.shell;
    windows::close_pointer_sheets(shell);
    try {
      if (auto chat = shell.window(window_labels::kChat))
        chat->hide();
    } catch (const std::exception& e) {
      log::warn(kTarget, "couldn't put the chat away", {{"error", error_text(e)}});
    }
    try {
      windows::restore_main_window(shell);
    } catch (const Error& e) {
      throw Error(e.links().front());
    }
  }
  co_return json::Value();
}

async::Task<std::optional<api::LiveInfo>> live_info(app::AppState& state) {
  auto live = co_await state.live.lock();
  if (!*live)
    co_return std::nullopt;
  co_return live_info_record(**live);
}

async::Task<std::optional<api::ChatMoment>> chat_moment(app::AppState& state) {
  auto live = co_await state.live.lock();
  if (!*live)
    co_return std::nullopt;
  const app::LiveSession& session = **live;
  api::ChatMoment moment;
  moment.broadcast = session.broadcast;
  if (session.stream) {
    const auto elapsed = async::monotonic_clock().now() - session.stream->epoch;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    moment.stream_ms = ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
  }
  co_return moment;
}

}  // namespace vellora::stream
