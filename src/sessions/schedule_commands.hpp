#pragma once
// The signed-in person's scheduled sessions: one authorised request to the account API each. The
// plan goes to the service as received; checking it is the interface's and the service's work.
#include <string_view>

#include "api/records/schedule.hpp"
#include "app/app.hpp"
#include "base/async.hpp"
#include "base/json.hpp"

namespace vellora::sessions {

async::Task<json::Value> scheduled_sessions(app::App& app);
async::Task<json::Value> schedule_session(app::App& app, api::Plan plan);
async::Task<json::Value> reschedule_session(app::App& app, std::string id, api::Plan plan);
async::Task<json::Value> cancel_scheduled(app::App& app, std::string id);
async::Task<json::Value> announce(app::App& app, std::string id, std::string body);
async::Task<json::Value> decide_request(app::App& app, std::string id, std::string participant,
                                        bool approve);

}  // namespace vellora::sessions
