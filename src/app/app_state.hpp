#pragma once
// The state every command shares. Each field sits behind its own async mutex: granted in the
// order of asking and never blocking a thread.
//
// Lock rules: hold one field at a time where you can and do slow work without it. Where locks
// nest the order is `live`, then one of `account`, `prepared` and `update`, then `environment`;
// nobody takes `live` while holding another field. Code on the UI thread only ever tries a lock.
// Debug builds check both rules at every wait for a field.
#include <optional>

#include "api/records/account.hpp"
#include "api/records/session.hpp"
#include "app/available_update.hpp"
#include "app/environment.hpp"
#include "app/live_session.hpp"
#include "base/async.hpp"
#include "base/async/ordered.hpp"

namespace vellora::app {

// A session created ahead of going live and not used yet, with the replay flag it was made with.
struct PreparedSession {
  api::Session session;
  bool record = false;
};

inline constexpr async::LockRank kLiveRank{1, "live"};
inline constexpr async::LockRank kUpdateRank{2, "update"};
inline constexpr async::LockRank kPreparedRank{2, "prepared"};
inline constexpr async::LockRank kAccountRank{2, "account"};
inline constexpr async::LockRank kEnvironmentRank{3, "environment"};

struct AppState {
  async::OrderedLocked<std::optional<LiveSession>> live{kLiveRank};
  async::OrderedLocked<std::optional<AvailableUpdate>> update{kUpdateRank};
  async::OrderedLocked<Target> environment{kEnvironmentRank, Target::production};
  async::OrderedLocked<std::optional<PreparedSession>> prepared{kPreparedRank};
  async::OrderedLocked<std::optional<api::Signed>> account{kAccountRank};
};

// Stores `choice` in the watched device choice; wakes its watchers and answers true only when the
// value changed (no device and no device, or the same id, is no change).
bool replace_device_choice(DeviceChoice& watched, std::optional<std::string> choice);

}  // namespace vellora::app
