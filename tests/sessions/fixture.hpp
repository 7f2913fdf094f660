/*
 * Gives each test a fresh service, runtime, state, event recorder and dispatcher. SetUp points
 * VELLORA_API_URL at the service and attaches the commands; a test then prepares the state with
 * sign_in or go_live, scripts the service's replies and runs a command with call. What happened
 * can be read from the answer, from the service's requests and from the recorded events.
 */
#pragma once
// Commands of the session book called through the dispatcher against the loopback service.
#include <stdlib.h>

#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/dispatch.hpp"
#include "base/json.hpp"
#include "fake_service/fake_service.hpp"
#include "sessions/commands.hpp"
#include "support/commands.hpp"
#include "support/curl_transport.hpp"

namespace vellora::sessions {

// Keeps each event as its name, a space and its JSON, in order of arrival. The mutex lets a test
// read while another thread emits.
class RecordedEvents final : public app::Events {
 public:
  void emit(std::string_view event, const json::Value& payload) override {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::string(event) + " " + json::write(payload));
  }
  // Returns a copy made under the lock, so a comparison isn't disturbed by later events.
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

using vellora::testing::Answer;

inline Answer ok(std::string json) {
  return {true, std::move(json)};
}
inline Answer error(std::string text) {
  return {false, std::move(text)};
}

class CommandTest : public ::testing::Test {
 protected:
  // The order of these members matters: application is built from state, runtime and events, and
  // dispatcher from application. Destruction runs the other way round, so the users go first.
  fake::FakeService service;
  async::Runtime runtime{2};
  app::AppState state;
  RecordedEvents events;
  app::App application{state, runtime, events, vellora::testing::curl_transport()};
  app::Dispatcher dispatcher{application};

  void SetUp() override {
    ::setenv("VELLORA_API_URL", service.base().c_str(), 1);
    sessions::attach_commands(dispatcher);
  }

  // The answer's JSON, or the error's own text.
  Answer call(const std::string& name, const std::string& args = "{}") {
    return vellora::testing::error_as_text(vellora::testing::call(dispatcher, name, args));
  }

  // The lock is tried once and not waited for, so call this, like go_live, while no command is
  // running.
  void sign_in(std::string token) {
    *state.account.try_lock().value() = api::Signed{{"u1", "a@example.com", "A"}, std::move(token)};
  }

  // Writes the session straight into the state without a request, so the service's list holds only
  // what the commands send.
  void go_live(std::string id, std::string host_token) {
    app::LiveSession live;
    live.id = std::move(id);
    live.host_token = std::move(host_token);
    live.base = service.base();
    *state.live.try_lock().value() = std::move(live);
  }

  static std::string upload_args(const std::string& path, const std::string& upload) {
    // Built as a value and not pasted together, so quotes or backslashes in a path are escaped.
    json::Value v = json::Value::object();
    v.add_member("path", json::Value(path));
    v.add_member("upload", json::Value(upload));
    return json::write(v);
  }

  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    for (const auto& r : service.requests())
      out.push_back(r.method + " " + r.target);
    return out;
  }
};

}  // namespace vellora::sessions
