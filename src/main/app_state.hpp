#pragma once
// The state every command shares. Each field sits behind its own async mutex: granted in the
// order of asking and never blocking a thread.
//
// Lock rules: hold one field at a time where you can and do slow work without it. Where locks
// nest the order is `live`, then `account` or `prepared`, then `environment`; nobody takes `live`
// while holding another field. Code on the UI thread only ever tries a lock.
#include <optional>

#include "api/records/account.hpp"
#include "api/records/session.hpp"
#include "base/async.hpp"
#include "main/available_update.hpp"
#include "main/environment.hpp"
#include "main/live_session.hpp"

namespace vellora::app {

// A session created ahead of going live and not used yet, with the replay flag it was made with.
struct PreparedSession {
  api::Session session;
  bool record = false;
};

struct AppState {
  async::Locked<std::optional<LiveSession>> live;
  async::Locked<std::optional<AvailableUpdate>> update;
  async::Locked<Target> environment{Target::production};
  async::Locked<std::optional<PreparedSession>> prepared;
  async::Locked<std::optional<api::Signed>> account;
};

// Stores `choice` in the watched device choice; wakes its watchers and answers true only when the
// value changed (no device and no device, or the same id, is no change).
bool replace_device_choice(DeviceChoice& watched, std::optional<std::string> choice);

}  // namespace vellora::app
