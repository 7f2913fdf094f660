#pragma once
// `check_update` and `install_update`: the update slot of the application state, the
// `update-progress` event, and no install while live.
#include <functional>
#include <memory>

#include "app/dispatch.hpp"
#include "update/updater.hpp"

namespace vellora::update {

struct UpdateHooks {
  // The updater of this build; throws with the reason when it cannot be had.
  std::function<Updater()> obtain;
  // Starts the installed program in place of this one; returns only by throwing.
  std::function<void(const Updater&)> restart;
};

// The updater of this build: the configured feed (on the service that every call uses), the
// configured public key and the running executable, reached through `transport`.
UpdateHooks builtin_update_hooks(std::shared_ptr<platform::http::Transport> transport);

void attach_commands(app::Dispatcher& dispatcher, UpdateHooks hooks);

}  // namespace vellora::update
