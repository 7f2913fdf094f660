#pragma once
// The redaction stage of a screen's capture loop. While the sharer's redaction switch is on, a
// part of the screen that changed reaches the viewers only once the reading pool has read it:
// the stage holds the screen as last vetted, shows every changed 32-pixel tile from it until a
// batch of readings has vetted that tile, and paints every secret found as a flat dark grey box
// into the picture that goes out. It also keeps the words read on the screen, minus those under
// a box, for the screen's text track.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/async/time.hpp"
#include "capture/frame.hpp"
#include "reading/pool/pool.hpp"
#include "reading/regions/regions.hpp"
#include "reading/types.hpp"
#include "redact/jobs/jobs.hpp"
#include "redact/reading/reading.hpp"
#include "redact/stage/desktop.hpp"

namespace vellora::redact {

// The words read on one screen, shared with its text track.
struct SharedTextStore {
  std::mutex mutex;
  std::vector<reading::TextWord> words;
  uint64_t sequence = 0;
  uint64_t time_us = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

// Where a region was read: from the screen's own frame, or from a strip of the X screen around it
// when its line reaches the display's edge.
struct RegionSource {
  // The strip's pixel (0, 0) in the screen's pixels; 0, 0 for the screen's own frame.
  int64_t dx = 0;
  int64_t dy = 0;
  // For a strip: where it lies on the desktop, and the X screen's picture of it as grabbed, and
  // the region read from it (its part beyond the display must not have changed meanwhile).
  std::optional<DesktopStrip> strip;
  Rect read;
  // A piece of a longer line, read with the words before it: only the words whose middle lies in
  // its part are its own.
  bool piece = false;
};

struct RedactionBatch {
  std::vector<uint32_t> tiles;  // ascending
  // Each region's part on the screen, in the screen's pixels, and where it was read.
  std::vector<Rect> regions;
  std::vector<RegionSource> sources;
  std::vector<std::optional<RedactionReading>> results;
  FrameCopy image;
  uint64_t serial = 0;
  uint64_t time_us = 0;
};

// The held picture and its boxes as a scroll moved them while a batch read: what goes out then.
// The batch's findings are placed on the held picture it was started from, which follows the
// scroll itself once they are in.
struct FollowedPicture {
  std::vector<uint8_t> held;
  std::vector<Rect> rects;
};

// What the stage keeps while the switch is on.
struct ActiveRedaction {
  std::vector<uint8_t> held;     // the screen as last vetted, I420
  std::vector<uint8_t> pending;  // per tile: 1 = read it even when unchanged
  std::vector<Rect> rects;
  std::vector<reading::TextWord> words;
  std::optional<RedactionBatch> batch;
  // Only while a batch reads, and only once a scroll moved the screen meanwhile.
  std::optional<FollowedPicture> followed;
  bool failed = false;
  std::optional<async::TimePoint> retry_at;
  reading::TileGrid grid;
};

struct RedactionState {
  // None when the stream has no reading pool: the stage then lets every frame pass.
  reading::ReadingPool pool;
  std::shared_ptr<ReplyInbox> replies;
  std::shared_ptr<SharedTextStore> text_store;
  uint64_t next_serial = 0;
  // The last picture that went out to the viewers. Switching on starts from it: a frame that
  // never went out (captured while paused, while nobody watched, or after the capture was let
  // go) is held back like any other change until it has been read.
  std::shared_ptr<const capture::CapturedFrame> last_out;
  std::optional<ActiveRedaction> active;
  async::Clock* clock = &async::monotonic_clock();
  // The desktop this screen is part of; none for a screen read alone.
  std::optional<DesktopLink> desktop;

  RedactionState() = default;
  RedactionState(const RedactionState&) = delete;
  RedactionState& operator=(const RedactionState&) = delete;
  RedactionState(RedactionState&&) = default;
  RedactionState& operator=(RedactionState&&) = default;
  // Replies still on their way are dropped once the screen's loop is gone.
  ~RedactionState();
};

// A screen's state; without a pool the stage does nothing.
RedactionState new_redaction_state(reading::ReadingPool pool,
                                   std::shared_ptr<SharedTextStore> text_store);

// Makes the screen's stage read and cover its display as part of the desktop `link` names.
void link_desktop(RedactionState& state, DesktopLink link);

// The frame to sample and encode: `frame` itself (moved through) when there is nothing to hold
// back or cover, else a new frame of the same size and colour. `redact` is the switch as read
// once for this frame; `time_us` the frame's time. Never fails: what cannot be vetted goes out as
// the held picture or grey.
capture::CapturedFrame redact_frame(RedactionState& state, bool redact,
                                    capture::CapturedFrame frame, uint64_t time_us);

// Tells the stage which picture the capture loop handed to the encoders: the one `redact_frame`
// answered. Only those pixels may be shown again unread when the switch goes on.
void picture_went_out(RedactionState& state, std::shared_ptr<const capture::CapturedFrame> picture);

}  // namespace vellora::redact
