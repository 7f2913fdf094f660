/*
 * Connects the update commands to the updater through two replaceable hooks. A check stores what
 * it found in the application state; an install takes that offer out, downloads it, then replaces
 * and restarts the program. The live slot is looked at before the download and again after it,
 * because a stream may begin in the meantime.
 */
#include "update/commands.hpp"

#include <exception>
#include <utility>

#include "app/app.hpp"
#include "app/commands.hpp"
#include "app/environment.hpp"
#include "base/error.hpp"
#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "config/context.hpp"
#include "update/feed.hpp"

namespace vellora::update {

namespace {

constexpr const char* kStopFirst = "Stop streaming before updating.";

async::Task<bool> is_live(app::AppState& state) {
  auto live = co_await state.live.lock();
  co_return live->has_value();
}

}  // namespace

UpdateHooks builtin_update_hooks(std::shared_ptr<platform::http::Transport> transport) {
  UpdateHooks hooks;
  // Runs anew for each command, so the configuration and the executable's path are read at that
  // moment. The captured transport stays alive as long as the hook.
  hooks.obtain = [transport] {
    const config::AppConfig config = config::app_config();
    UpdaterSettings settings;
    settings.feed =
        feed_url(config.updater.endpoint, config.version, update_target(), update_arch(),
                 config.production_origin, app::api_base(app::Target::production));
    settings.pubkey = config.updater.pubkey;
    settings.current_version = config.version;
    settings.executable = own_executable();
    return Updater(std::move(settings), transport);
  };
  hooks.restart = [](const Updater& updater) { restart(updater.settings().executable); };
  return hooks;
}

void attach_commands(app::Dispatcher& dispatcher, UpdateHooks hooks) {
  dispatcher.attach("check_update", [hooks](app::Request request) -> async::Task<json::Value> {
    Updater updater = hooks.obtain();
    std::optional<app::AvailableUpdate> found = co_await updater.check();
    json::Value info;
    if (found)
      info = update_info(*found);
    // The slot is locked only after the network check is over, and info is filled before found is
    // moved away. When nothing was found, this clears an older offer.
    auto slot = co_await request.app.state.update.lock();
    *slot = std::move(found);
    co_return info;
  });

  dispatcher.attach("install_update", [hooks](app::Request request) -> async::Task<json::Value> {
    app::App& app = request.app;
    // Refusing before the update slot is touched leaves the offer in place for a later try.
    if (co_await is_live(app.state))
      throw Error(kStopFirst);
    std::optional<app::AvailableUpdate> update;
    {
      auto slot = co_await app.state.update.lock();
      // With the offer taken out, a second install_update running meanwhile finds nothing. A
      // download or install that fails does not put it back; another check_update has to.
      update = std::exchange(*slot, std::nullopt);
    }
    if (!update)
      throw Error("No update to install.");

    Updater updater = hooks.obtain();
    std::uint64_t downloaded = 0;
    app::Events& events = app.events;
    Download verified = co_await updater.download(
        *update, [&downloaded, &events](std::size_t length, std::optional<std::uint64_t> total) {
          // length is the size of one piece, so pieces of 1000 and 500 bytes report 1000 and then
          // 1500.
          downloaded += length;
          try {
            events.emit(app::kUpdateProgress,
                        json::Value::object({{"downloaded", downloaded}, {"total", total}}));
          } catch (const std::exception& e) {
            // A window that cannot take the event does not stop the download.
            log::debug(log_targets::kMain, "couldn't report the update's progress",
                       {{"error", error_text(e)}});
          }
        });
    // A stream may have started while the download ran: replacing the program under it would
    // end it without stopping its session. The live slot stays held through the restart, so no
    // stream can start in between.
    {
      auto live = co_await app.state.live.lock();
      if (live->has_value())
        throw Error(kStopFirst);
      updater.install(verified);
      hooks.restart(updater);
    }
    co_return json::Value();
  });
}

}  // namespace vellora::update
