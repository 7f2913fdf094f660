/*
 * Turns the JSON text of a script into replies registered on a FakeService. apply_script parses
 * the text and walks its entries in order: a room entry goes to the service as a list of messages,
 * and any other is built by read_reply and registered as one-shot or standing. read_reply asks for
 * no method or path, so it also suits a reply that stands alone. What is refused ends in a
 * std::runtime_error thrown by bad.
 */
#include <stdexcept>

#include "base/json.hpp"
#include "fake_service/fake_service.hpp"

namespace vellora::fake {

namespace {

// Being noreturn lets the checks below go on without a return or an else after the call.
[[noreturn]] void bad(const std::string& problem) {
  throw std::runtime_error("bad fake service script: " + problem);
}

}  // namespace

Scripted read_reply(const json::Value& entry) {
  if (!entry.is_object())
    bad("a reply is not an object");
  // A missing key gives the fallback, but a key of another kind, such as "200" in quotes, throws.
  const auto number = [&](std::string_view key, std::uint64_t fallback) {
    const auto* v = entry.find(key);
    if (v == nullptr)
      return fallback;
    if (v->kind() != json::Kind::unsigned_integer)
      bad("`" + std::string(key) + "` is no count");
    return v->as_u64();
  };
  // More lenient than number: a missing key or a value that is no boolean, such as 1, counts as
  // false without an error.
  const auto flag = [&](std::string_view key) {
    const auto* v = entry.find(key);
    return v != nullptr && v->is_bool() && v->as_bool();
  };
  Scripted reply;
  reply.status = static_cast<int>(number("status", 200));
  if (reply.status < 100 || reply.status > 599)
    bad("`status` is no HTTP status");
  // "body" wins when both keys are there. It brings its own content type; "text" sets none, so a
  // script names one under "headers" if it matters.
  if (const auto* v = entry.find("body")) {
    reply.body = json::write(*v);
    reply.headers.emplace_back("content-type", "application/json");
  } else if (const auto* text = entry.find("text")) {
    if (!text->is_string())
      bad("`text` is not a text");
    reply.body = text->as_string();
  }
  if (const auto* v = entry.find("headers"); v && v->is_object()) {
    for (const auto& [name, value] : v->as_object()) {
      // A value that is not a string is skipped without an error.
      if (value.is_string())
        reply.headers.emplace_back(name, value.as_string());
    }
  }
  reply.delay = std::chrono::milliseconds(number("delay_ms", 0));
  reply.never_answer = flag("never_answer");
  reply.hang_up = flag("hang_up");
  reply.cut_body = flag("cut_body");
  reply.trickle = std::chrono::milliseconds(number("trickle_ms", 0));
  return reply;
}

// Entries take effect one by one, so when a later one throws, those before it stay registered.
void apply_script(FakeService& service, std::string_view text) {
  json::Value script;
  try {
    script = json::parse(text);
  } catch (const Error& e) {
    bad(e.text());
  }
  if (!script.is_array())
    bad("not a JSON array");
  for (const auto& entry : script.as_array()) {
    if (!entry.is_object())
      bad("an entry is not an object");
    // {"room": [messages], "token": "..."}: what the session room sends after the host's hello.
    if (const auto* room = entry.find("room")) {
      if (!room->is_array())
        bad("`room` is not a list of messages");
      std::vector<std::string> messages;
      for (const auto& message : room->as_array())
        messages.push_back(json::write(message));
      const auto* token = entry.find("token");
      service.room(std::move(messages),
                   token != nullptr && token->is_string() ? token->as_string() : "");
      // A room entry needs no method or path, and its other keys are not looked at.
      continue;
    }
    const auto text_of = [&](std::string_view key) -> std::string {
      const auto* v = entry.find(key);
      if (v == nullptr || !v->is_string())
        bad("an entry needs a text `" + std::string(key) + "`");
      return v->as_string();
    };
    const auto flag = [&](std::string_view key) {
      const auto* v = entry.find(key);
      return v != nullptr && v->is_bool() && v->as_bool();
    };
    Scripted reply = read_reply(entry);
    if (flag("once")) {
      service.once(text_of("method"), text_of("path"), std::move(reply));
    } else {
      service.on(text_of("method"), text_of("path"), std::move(reply));
    }
  }
}

}  // namespace vellora::fake
