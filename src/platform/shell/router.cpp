/*
 * Takes one page call from the origin check to its answer. A foreign page is refused first, then a
 * built-in command passes the permission check and runs through the actions, and other names go to
 * the handler. All paths share one ReplyOnce, so the first answer wins.
 */
#include "platform/shell/router.hpp"

#include <atomic>
#include <memory>

#include "base/error.hpp"
#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "platform/shell/bridge_script.hpp"

namespace vellora::platform::shell {

namespace {

// Answers a call once. A call that its handler dropped without answering still gets an answer,
// so the page's promise never hangs.
class ReplyOnce {
 public:
  explicit ReplyOnce(std::function<void(bool, std::string)> reply) : reply_(std::move(reply)) {}
  ReplyOnce(const ReplyOnce&) = delete;
  ReplyOnce& operator=(const ReplyOnce&) = delete;
  ~ReplyOnce() { fail("the command ended without an answer"); }

  void send(bool ok, std::string json) {
    // The atomic exchange lets only one of several answering threads see false and go on to
    // reply_.
    if (done_.exchange(true))
      return;
    if (reply_)
      reply_(ok, std::move(json));
  }
  void fail(std::string_view text) { send(false, json_quote(text)); }

 private:
  std::function<void(bool, std::string)> reply_;
  std::atomic<bool> done_{false};
};

std::string not_found(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

}  // namespace

bool is_app_uri(std::string_view uri) {
  if (!uri.starts_with(app_origin))
    return false;
  // What follows the origin must end the host name: a rest of "/index.html" passes, while
  // ".example" or ":80" would mean another host or port and fails.
  const auto rest = uri.substr(app_origin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

bool valid_event_name(std::string_view name) {
  if (name.empty())
    return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == ':' || c == '/';
    if (!ok)
      return false;
  }
  return true;
}

void route(const config::PermissionTable& permissions, const InvokeHandler& handler,
           BuiltinActions& actions, PageCall call) {
  // Shared because the reply stored in the Invocation must be copyable and ReplyOnce is not.
  auto reply = std::make_shared<ReplyOnce>(std::move(call.reply));
  if (!call.own_origin) {
    log::warn(log_targets::kMain, "refused a command from a page off the app's origin",
              {{"window", call.window}});
    reply->fail(std::string(off_origin_text));
    return;
  }

  if (config::is_builtin(call.name)) {
    if (!permissions.allows(call.name, call.window, call.own_origin)) {
      reply->fail(config::refusal_text(call.name, call.window));
      return;
    }
    try {
      // Listen and unlisten get only the name check here and then the common null answer; emit
      // alone reaches the actions.
      if (call.name == "shell:event.listen" || call.name == "shell:event.unlisten" ||
          call.name == "shell:event.emit") {
        if (!valid_event_name(call.event)) {
          reply->fail("invalid event name");
          return;
        }
        if (call.name == "shell:event.emit") {
          // An empty payload becomes null so that the event still carries valid JSON.
          actions.emit(call.event, call.event_payload.empty() ? "null" : call.event_payload);
        }
      } else if (call.name == "shell:window.start_dragging") {
        actions.start_dragging(call.window);
      } else if (call.name == "shell:window.toggle_maximize") {
        actions.toggle_maximize(call.window);
      } else {
        reply->fail(not_found(call.name));
        return;
      }
    } catch (const std::exception& e) {
      reply->fail(error_text(e));
      return;
    }
    reply->send(true, "null");
    return;
  }

  if (!handler) {
    reply->fail(not_found(call.name));
    return;
  }
  // The name is copied, not moved, since not_found reads it after the handler has run. The lambda
  // keeps the ReplyOnce alive, so a handler may answer after route has returned.
  Invocation invocation{call.name, std::move(call.payload), call.window,
                        [reply](bool ok, std::string json) { reply->send(ok, std::move(json)); }};
  try {
    // If the handler answered before it returned false or threw, the failure sent here is dropped.
    if (!handler(std::move(invocation)))
      reply->fail(not_found(call.name));
  } catch (const std::exception& e) {
    reply->fail(error_text(e));
  }
}

}  // namespace vellora::platform::shell
