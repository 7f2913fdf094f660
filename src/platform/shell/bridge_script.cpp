/*
 * Builds the script that gives a web page its link to the shell, and handles the text that crosses
 * it. The page posts messages over a webkit message channel and gets a promise for each answer;
 * events come the other way through __deliver. json_quote makes text fit to stand in the script's
 * source, and page_bytes decodes the Base64 that the script's invoke sends for byte arrays.
 */
#include "platform/shell/bridge_script.hpp"

#include <sodium.h>

#include <cstdint>
#include <cstdio>

#include "base/unicode.hpp"

namespace vellora::platform::shell {

std::string json_quote(std::string_view text) {
  const std::string valid = unicode::sanitize_utf8(text);
  std::string out = "\"";
  for (char c : valid) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // The cast matters where char is signed: the bytes of a multi-byte character would be
        // negative there and get escaped one by one.
        if (static_cast<unsigned char>(c) < 0x20 || c == '<') {
          // "<" too, so the text can never close a script element.
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned char>(c));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  // U+2028 and U+2029 end a line in older script grammars.
  for (std::string_view sep : {"\xE2\x80\xA8", "\xE2\x80\xA9"}) {
    // The search can resume at the same place, because the six ASCII characters just put there
    // cannot match again.
    for (size_t at = out.find(sep); at != std::string::npos; at = out.find(sep, at)) {
      out.replace(at, sep.size(), sep == "\xE2\x80\xA8" ? "\\u2028" : "\\u2029");
    }
  }
  return out + "\"";
}

std::optional<std::vector<std::uint8_t>> page_bytes(std::string_view text) {
  if (text.size() % 4 != 0)
    return std::nullopt;
  // An empty byte array arrives as empty text, which is a valid message and not a failure.
  if (text.empty())
    return std::vector<std::uint8_t>{};
  // Room for the unpadded case, cut to the decoded length below: "QQ==" reserves 3 bytes and keeps
  // 1.
  std::vector<std::uint8_t> out(text.size() / 4 * 3);
  size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(length);
  return out;
}

// The script does nothing when the bridge is already there or the page has no message channel. An
// answer must carry a string `value`, holding JSON or nothing; the promise resolves with the
// parsed value if `ok` is true and rejects with it otherwise. listen() registers its handler only
// after the shell has accepted the request, so a refused one leaves no listener behind. __deliver
// expects its payload as JSON text and walks a copy of the listeners, so handlers may unsubscribe
// during delivery, and one that throws does not stop the rest.
std::string bridge_script(std::string_view label) {
  // Byte arrays are turned into characters in pieces of 0x8000, since apply passes each byte as an
  // argument and engines limit how many a call may take; the pieces are joined before btoa, so
  // padding comes only at the end. A drag starts once the pointer is 4 pixels from the press: 3
  // across and 2 down (about 3.6) is still a click, 3 and 3 (about 4.2) is a drag. The second
  // press of a double click toggles maximizing and leaves `pressed` null, so it cannot start a
  // drag as well. The mouse listeners run in the capture phase, ahead of handlers on the elements
  // themselves.
  return "(() => {\n"
         "const label = " +
         json_quote(label) + ";\n" +
         R"JS(
if (window.__VELLORA_SHELL__) return;
const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vellora;
if (!channel) return;
// Bytes travel as Base64 text: the message channel carries plain values, and a typed array
// would reach the shell as an empty object.
const base64 = (bytes) => {
  let text = "";
  for (let at = 0; at < bytes.length; at += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(at, at + 0x8000));
  return btoa(text);
};
const post = (message) =>
  channel.postMessage(message).then((answer) => {
    if (!answer || typeof answer.value !== "string") throw "the shell gave no answer";
    const value = answer.value ? JSON.parse(answer.value) : null;
    if (answer.ok === true) return value;
    throw value;
  });
const listeners = new Map();
let next = 1;
const shell = {
  label,
  invoke(command, args) {
    if (args instanceof Uint8Array) return post({ cmd: String(command), bytes: base64(args) });
    return post({ cmd: String(command), args: JSON.stringify(args === undefined ? {} : args) });
  },
  async listen(event, handler) {
    await post({ cmd: "shell:event.listen", event: String(event) });
    const id = next++;
    listeners.set(id, { event: String(event), handler });
    return () => {
      if (listeners.delete(id)) post({ cmd: "shell:event.unlisten", event: String(event) }).catch(() => {});
    };
  },
  emit(event, payload) {
    return post({ cmd: "shell:event.emit", event: String(event), payload: JSON.stringify(payload === undefined ? null : payload) });
  },
  startDragging() {
    return post({ cmd: "shell:window.start_dragging" });
  },
  __deliver(event, payload) {
    let value;
    try {
      value = JSON.parse(payload);
    } catch {
      return;
    }
    for (const entry of [...listeners.values()]) {
      if (entry.event !== event) continue;
      try {
        entry.handler(value);
      } catch (error) {
        console.error(error);
      }
    }
  },
};
Object.defineProperty(window, "__VELLORA_SHELL__", { value: Object.freeze(shell), writable: false, configurable: false });
// Only a press on a marked element itself moves the window, and only once the pointer has moved
// a few pixels with the button held: a click on a control inside a marked bar stays a click.
let pressed = null;
document.addEventListener(
  "mousedown",
  (e) => {
    pressed = null;
    if (e.button !== 0 || !(e.target instanceof Element) || !e.target.hasAttribute("data-shell-drag-region")) return;
    if (e.detail === 2) {
      post({ cmd: "shell:window.toggle_maximize" }).catch(() => {});
      return;
    }
    pressed = { x: e.screenX, y: e.screenY };
  },
  true,
);
document.addEventListener(
  "mousemove",
  (e) => {
    if (pressed === null) return;
    if ((e.buttons & 1) === 0) {
      pressed = null;
      return;
    }
    if (Math.hypot(e.screenX - pressed.x, e.screenY - pressed.y) < 4) return;
    pressed = null;
    post({ cmd: "shell:window.start_dragging" }).catch(() => {});
  },
  true,
);
document.addEventListener(
  "mouseup",
  () => {
    pressed = null;
  },
  true,
);
})();
)JS";
}

}  // namespace vellora::platform::shell
