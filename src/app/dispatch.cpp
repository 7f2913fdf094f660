/*
 * Routes a named call to its attached handler and turns the outcome into a reply. attach and
 * attach_ui check the name against the command table and fill the map; invoke looks the call up
 * there, then either runs the UI handler on the spot or spawns run_command on the runtime. Both
 * paths build the Request with make_request and report through an Answer, so a std::exception from
 * decoding or from the handler becomes the same kind of failure reply.
 */
#include "app/dispatch.hpp"

#include <fmt/format.h>

#include <memory>
#include <stdexcept>

#include "app/app.hpp"
#include "base/async.hpp"
#include "base/error.hpp"
#include "base/log.hpp"

namespace vellora::app {

namespace {

std::string error_json(std::string_view text) {
  return json::write(json::Value(text));
}

// The payload as JSON; raw bytes stand for themselves. A JSON text that does not read has no
// keys, so every required argument reports itself missing.
json::Value payload_object(const Call& call) {
  if (const auto* text = std::get_if<std::string>(&call.payload)) {
    if (text->empty())
      return json::Value::object();
    try {
      return json::parse(*text);
    } catch (const json::Error&) {
      return json::Value::object();
    }
  }
  return json::Value::object();
}

Request make_request(App& app, const CommandInfo& command, const Call& call) {
  json::Value object = payload_object(call);
  // Decoding has to come before the move below, which gives `object` away. For raw bytes the
  // arguments are decoded from an empty object.
  Args args = Args::decode(command, object);
  Request request{app, std::move(args), call.window, {}};
  if (const auto* bytes = std::get_if<std::vector<uint8_t>>(&call.payload)) {
    request.payload = *bytes;
  } else {
    request.payload = std::move(object);
  }
  return request;
}

// Answers once, whatever happens to the handler.
class Answer {
 public:
  explicit Answer(std::function<void(bool, std::string)> reply) : reply_(std::move(reply)) {}
  Answer(const Answer&) = delete;
  Answer& operator=(const Answer&) = delete;
  ~Answer() {
    if (reply_)
      reply_(false, error_json("the command ended without an answer"));
  }
  void ok(const json::Value& value) { send(true, json::write(value)); }
  void fail(std::string_view text) { send(false, error_json(text)); }

 private:
  void send(bool ok, std::string json) {
    // The member is cleared before the call, so a second send or the destructor finds nothing left
    // to call. The explicit null is needed because a moved-from std::function has an unspecified
    // state.
    auto reply = std::move(reply_);
    reply_ = nullptr;
    if (reply)
      reply(ok, std::move(json));
  }
  std::function<void(bool, std::string)> reply_;
};

// `handler` and `call` are taken by value, so the coroutine frame keeps them alive across the
// await; `app` and `command` are references and must outlive the task.
async::Task<void> run_command(App& app, const CommandInfo& command, Handler handler, Call call) {
  Answer answer(std::move(call.reply));
  try {
    Request request = make_request(app, command, call);
    json::Value result = co_await handler(std::move(request));
    answer.ok(result);
  } catch (const std::exception& e) {
    answer.fail(error_text(e));
  }
}

}  // namespace

std::string not_found_text(std::string_view name) {
  return fmt::format("Command {} not found", name);
}

void Dispatcher::attach(std::string_view name, Handler handler) {
  const CommandInfo* command = find_command(name);
  if (command == nullptr || command->runs_on != RunsOn::runtime) {
    throw std::logic_error(fmt::format("no runtime command named {}", name));
  }
  // Attaching a name again replaces its earlier handler.
  entries_[std::string(name)] = Entry{command, std::move(handler), nullptr};
}

void Dispatcher::attach_ui(std::string_view name, UiHandler handler) {
  const CommandInfo* command = find_command(name);
  if (command == nullptr || command->runs_on != RunsOn::ui_thread) {
    throw std::logic_error(fmt::format("no UI-thread command named {}", name));
  }
  entries_[std::string(name)] = Entry{command, nullptr, std::move(handler)};
}

bool Dispatcher::has(std::string_view name) const {
  return entries_.find(name) != entries_.end();
}

bool Dispatcher::invoke(Call call) {
  auto it = entries_.find(call.name);
  if (it == entries_.end())
    return false;
  const Entry& entry = it->second;
  if (entry.ui_handler) {
    Answer answer(std::move(call.reply));
    try {
      answer.ok(entry.ui_handler(make_request(app_, *entry.command, call)));
    } catch (const std::exception& e) {
      answer.fail(error_text(e));
    }
    return true;
  }
  app_.runtime.spawn(run_command(app_, *entry.command, entry.handler, std::move(call)));
  return true;
}

}  // namespace vellora::app
