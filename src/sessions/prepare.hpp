#pragma once
// The session created ahead of going live, so that its invitation can go out first.
#include "api/context.hpp"
#include "api/records/live.hpp"
#include "api/records/session.hpp"
#include "app/app.hpp"
#include "base/async.hpp"

namespace vellora::sessions {

// The invitation of `session`: its watch link alone when it is public, else the watch link with
// "#p=" and the password. Never the host token.
api::PreparedSession prepared_session_record(const api::Session& session);

// Ends a session that will never be used. A failure is only logged.
async::Task<void> end_unused_session(api::ApiContext& context, const api::Session& session);

// The prepared session for the replay choice `record`: the one in the slot when its flag
// matches, else a new one (the old one ended first).
async::Task<api::PreparedSession> prepare_live(app::App& app, bool record);

// Ends and forgets the prepared session, if any. Never fails.
async::Task<void> discard_prepared(app::App& app);

}  // namespace vellora::sessions
