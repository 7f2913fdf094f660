// The bridge between the pages and the program: a page's calls routed to the command handler
// with their answers, and the program's events delivered to the pages.
#include "platform/shell/gtk_internal.hpp"

#include "base/json.hpp"
#include "platform/shell/bridge_script.hpp"

namespace vellora::platform::shell::gtk {

namespace {

// A property that is absent or not a string reads as empty, so callers that must tell these apart
// have to look at the property themselves. Both the value and its text are owned here and
// released.
std::string property_text(JSCValue* object, const char* name) {
  JSCValue* v = jsc_value_object_get_property(object, name);
  std::string out;
  if (v != nullptr && jsc_value_is_string(v)) {
    gchar* s = jsc_value_to_string(v);
    out = s ? s : "";
    g_free(s);
  }
  if (v != nullptr)
    g_object_unref(v);
  return out;
}

}  // namespace

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto* w = static_cast<GtkWindowHandle*>(data);
  w->shell_.on_page_message(*w, value, reply);
  // TRUE tells WebKit that the message is taken and its reply may come later.
  return TRUE;
}

void GtkShell::on_page_message(GtkWindowHandle& w, JSCValue* value,
                               WebKitScriptMessageReply* reply) {
  // The answer can come long after this handler returns, so the reply and its context are kept
  // alive here. Sending releases both, so a message must be answered no more than once.
  webkit_script_message_reply_ref(reply);
  JSCContext* js = jsc_value_get_context(value);
  g_object_ref(js);
  // The page's promise is answered on the UI thread, whichever thread replies.
  auto answer = [this, reply, js](bool ok, std::string text) {
    // The text is cleaned and copied here, because the caller's string may be gone when a queued
    // send runs, and JavaScriptCore expects valid UTF-8.
    auto send = [reply, js, ok, text = unicode::sanitize_utf8(text)] {
      JSCValue* object = jsc_value_new_object(js, nullptr, nullptr);
      JSCValue* flag = jsc_value_new_boolean(js, ok);
      JSCValue* body = jsc_value_new_string(js, text.c_str());
      jsc_value_object_set_property(object, "ok", flag);
      jsc_value_object_set_property(object, "value", body);
      webkit_script_message_reply_return_value(reply, object);
      g_object_unref(body);
      g_object_unref(flag);
      g_object_unref(object);
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    };
    if (on_ui_thread()) {
      send();
    } else if (!enqueue({send, {}})) {
      // The loop is gone; the page goes with it.
    }
  };

  PageCall call;
  call.window = w.label();
  const char* uri = w.view != nullptr ? webkit_web_view_get_uri(w.view) : nullptr;
  // Judged by the address the view shows now, not by anything in the message. Without a view or an
  // address the call counts as foreign.
  call.own_origin = uri != nullptr && is_app_uri(uri);
  call.reply = answer;
  if (!jsc_value_is_object(value)) {
    answer(false, json::write(json::Value("invalid command call")));
    return;
  }
  call.name = property_text(value, "cmd");
  call.event = property_text(value, "event");
  call.event_payload = property_text(value, "payload");
  JSCValue* bytes = jsc_value_object_get_property(value, "bytes");
  // A missing property reads as undefined and means there are no bytes. A null is not undefined,
  // so {bytes: null} counts as bytes, fails the string test and is refused.
  const bool has_bytes = bytes != nullptr && !jsc_value_is_undefined(bytes);
  const bool bytes_text = has_bytes && jsc_value_is_string(bytes);
  if (bytes != nullptr)
    g_object_unref(bytes);
  if (has_bytes) {
    // Bytes take precedence, and args is then not read. "QUI=" becomes the two bytes 0x41 0x42;
    // text that does not decode is answered with an error and never reaches the handler.
    auto decoded = bytes_text ? page_bytes(property_text(value, "bytes")) : std::nullopt;
    if (!decoded) {
      answer(false, json::write(json::Value("invalid command call")));
      return;
    }
    call.payload = std::move(*decoded);
  } else {
    std::string args = property_text(value, "args");
    // A call without arguments gets an empty JSON object, so the payload text is not empty.
    call.payload = args.empty() ? std::string("{}") : std::move(args);
  }
  route(context_->permissions, handler_, *this, std::move(call));
}

// Events for a window without a view are dropped. The JSON is passed to the page as a string, and
// with no callback given, a failure in the page's script is not reported back here.
void GtkShell::deliver(GtkWindowHandle& w, const std::string& event, const std::string& json) {
  if (w.view == nullptr)
    return;
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "event", "s", event.c_str());
  g_variant_dict_insert(&args, "payload", "s", json.c_str());
  // Event and payload reach the page as arguments, never as script text.
  webkit_web_view_call_async_javascript_function(
      w.view, "const shell = window.__VELLORA_SHELL__; if (shell) shell.__deliver(event, payload);",
      -1, g_variant_dict_end(&args), nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace vellora::platform::shell::gtk
