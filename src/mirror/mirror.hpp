#pragma once
// Pictures of what went out on each screen, for the screen cards while live. The capture loops
// hand small RGBA pictures over a channel with room for one; one thread per stream turns them
// into JPEG data URLs and emits the "mirror" event, so that no capture loop waits for an
// encoder.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/async/mailbox.hpp"
#include "base/json.hpp"

namespace vellora::mirror {

struct MirrorPicture {
  std::vector<uint8_t> pixels;        // RGBA, rows top-down, width * height * 4 bytes
  std::optional<std::string> screen;  // the display's id; none for the main-display screen
  uint32_t width = 0;
  uint32_t height = 0;
};

// The payload of the "mirror" event: {"screen", "image"} in that order, `screen` null when
// absent.
struct MirrorEvent {
  std::optional<std::string> screen;
  std::string image;

  json::Value to_json() const {
    return json::Value::object({{"screen", screen}, {"image", image}});
  }
};

// Emits one event to every window; its failures are ignored.
using EmitMirror = std::function<void(const MirrorEvent&)>;

// Encodes and emits every picture until every sender is gone. A picture that cannot be encoded
// is dropped (DEBUG "no picture of what went out").
void run_mirror(async::MailboxReceiver<MirrorPicture>& pictures, const EmitMirror& emit);

// Starts the stream's mirror thread, detached; it ends once the last sender is gone and the
// picture in hand is done.
void start_mirror_thread(async::MailboxReceiver<MirrorPicture> pictures, EmitMirror emit);

}  // namespace vellora::mirror
