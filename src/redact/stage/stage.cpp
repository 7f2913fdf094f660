#include "redact/stage/stage.hpp"

#include <algorithm>
#include <chrono>

#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "base/rect.hpp"
#include "reading/rebuild/rows.hpp"
#include "redact/mask.hpp"
#include "redact/stage/tiles.hpp"

namespace vellora::redact {

namespace {

using reading::TextWord;

constexpr std::string_view kTarget = log_targets::kRedact;
constexpr auto kRetryAfter = std::chrono::milliseconds(500);

// Rectangles that only touch do not cross. Unlike overlaps(), a rectangle with no width or height
// still crosses one whose inside its edge runs through: a word read with zero width under a box
// goes with the box.
bool crosses(const Rect& a, const Rect& b) {
  return a.x < b.right() && b.x < a.right() && a.y < b.bottom() && b.y < a.bottom();
}

Rect box_of(const TextWord& w) {
  return Rect{w.x, w.y, w.w, w.h};
}

// The picture the capture path delivers: one buffer holding the three planes of an even size.
bool vettable(const capture::CapturedFrame& f) {
  return f.width > 0 && f.height > 0 && f.width % 2 == 0 && f.height % 2 == 0 &&
         f.pixels.size() >= i420_size(f.width, f.height);
}

std::vector<uint8_t> grey_picture(uint32_t width, uint32_t height) {
  std::vector<uint8_t> picture(i420_size(width, height), kBoxChroma);
  std::fill_n(picture.begin(), size_t(width) * height, kBoxLuma);
  return picture;
}

ActiveRedaction new_active(const RedactionState& state, const capture::CapturedFrame& frame) {
  ActiveRedaction active;
  active.grid = reading::TileGrid::of(frame.width, frame.height);
  const size_t size = i420_size(frame.width, frame.height);
  const capture::CapturedFrame* out = state.last_out.get();
  if (out && out->width == frame.width && out->height == frame.height &&
      out->pixels.size() >= size) {
    // Switched on over the screen as the viewers last saw it: those pixels went out already.
    // Whatever changed since is held back, and every tile is read once before boxes are known.
    active.held.assign(out->pixels.begin(), out->pixels.begin() + long(size));
    active.pending.assign(active.grid.tile_count(), 1);
  } else {
    active.held = grey_picture(frame.width, frame.height);
    active.pending.assign(active.grid.tile_count(), 0);
  }
  return active;
}

// Largest first (equal areas: lower, then further right, first); a box inside one kept before
// it goes.
void settle_rects(std::vector<Rect>& rects) {
  std::stable_sort(rects.begin(), rects.end(), [](const Rect& a, const Rect& b) {
    const uint64_t area_a = uint64_t(a.w) * a.h, area_b = uint64_t(b.w) * b.h;
    if (area_a != area_b)
      return area_a > area_b;
    if (a.y != b.y)
      return a.y > b.y;
    return a.x > b.x;
  });
  std::vector<Rect> kept;
  for (const Rect& r : rects)
    if (std::none_of(kept.begin(), kept.end(), [&](const Rect& k) { return contains(k, r); }))
      kept.push_back(r);
  rects = std::move(kept);
}

// Each reading judges the lines of its own region. A line read in parts, as it grew or as its
// tiles changed at different times, can hold a key name from one reading and its value from
// another: the words kept from every reading are judged again here as the screen's rows.
bool cover_secrets_read_in_parts(ActiveRedaction& active) {
  std::vector<reading::TextLine> words;
  words.reserve(active.words.size());
  for (const TextWord& w : active.words)
    words.push_back(reading::TextLine{w});
  std::vector<reading::TextLine> rows = reading::merge_rows(words);
  const std::vector<Rect> found = mask_secrets(rows);
  if (found.empty())
    return false;
  active.rects.insert(active.rects.end(), found.begin(), found.end());
  settle_rects(active.rects);
  return true;
}

void apply(RedactionState& state, ActiveRedaction& active, RedactionBatch& batch) {
  const uint32_t W = active.grid.width, H = active.grid.height;
  const std::span<const uint8_t> image(*batch.image.pixels);
  std::vector<Rect> tiles;
  tiles.reserve(batch.tiles.size());
  for (uint32_t t : batch.tiles)
    tiles.push_back(reading::tile_rect(active.grid, t));

  // A box over read tiles goes only when the pixels under it changed since it was found: a
  // reading that misses a secret the second time (a cursor blinking beside it changes the tile,
  // not the secret) never uncovers it.
  std::erase_if(active.rects, [&](const Rect& r) {
    const bool read =
        std::any_of(tiles.begin(), tiles.end(), [&](const Rect& t) { return crosses(r, t); });
    return read && !area_equal(active.held, image, W, H, r);
  });
  for (size_t i = 0; i < tiles.size(); ++i) {
    copy_tile(image, active.held, W, H, tiles[i]);
    active.pending[batch.tiles[i]] = 0;
  }
  for (const auto& result : batch.results)
    active.rects.insert(active.rects.end(), result->rects.begin(), result->rects.end());
  settle_rects(active.rects);

  std::erase_if(active.words, [&](const TextWord& w) {
    const uint32_t cx = w.x + w.w / 2, cy = w.y + w.h / 2;
    return std::any_of(batch.regions.begin(), batch.regions.end(),
                       [&](const Rect& region) { return contains(region, cx, cy); });
  });
  for (const auto& result : batch.results)
    for (const auto& line : result->lines)
      active.words.insert(active.words.end(), line.begin(), line.end());
  // Words under a box are neither published nor judged again (a masked value stays masked).
  const auto drop_covered_words = [&] {
    std::erase_if(active.words, [&](const TextWord& w) {
      return std::any_of(active.rects.begin(), active.rects.end(),
                         [&](const Rect& r) { return crosses(box_of(w), r); });
    });
  };
  drop_covered_words();
  if (cover_secrets_read_in_parts(active))
    drop_covered_words();

  if (state.text_store) {
    std::lock_guard lock(state.text_store->mutex);
    ++state.text_store->sequence;
    state.text_store->time_us = batch.time_us;
    state.text_store->width = W;
    state.text_store->height = H;
    state.text_store->words = active.words;
  }
}

void take_replies(RedactionState& state, ActiveRedaction& active) {
  while (auto reply = state.replies->try_next()) {
    if (!active.batch || reply->serial != active.batch->serial)
      continue;
    RedactionBatch& batch = *active.batch;
    if (reply->index >= batch.results.size() || batch.results[reply->index])
      continue;
    if (auto* reading = std::get_if<RedactionReading>(&reply->outcome)) {
      batch.results[reply->index] = std::move(*reading);
    } else {
      log::warn(kTarget, "reading a screen for redaction failed",
                {{"error", std::get<Error>(reply->outcome).text()}});
      active.failed = true;
      batch.results[reply->index] = RedactionReading{};
    }
    if (std::any_of(batch.results.begin(), batch.results.end(),
                    [](const auto& r) { return !r.has_value(); }))
      continue;
    RedactionBatch ended = std::move(batch);
    active.batch.reset();
    if (active.failed) {
      state.pool->failures.fetch_add(1);
      active.retry_at = state.clock->now() + kRetryAfter;
    } else {
      state.pool->failures.store(0);
      active.retry_at.reset();
      apply(state, active, ended);
    }
  }
}

void start_batch(RedactionState& state, ActiveRedaction& active,
                 const capture::CapturedFrame& frame, const std::vector<bool>& changed,
                 uint64_t time_us) {
  if (active.batch || (active.retry_at && state.clock->now() < *active.retry_at))
    return;
  std::vector<uint32_t> tiles = tiles_to_read(changed, active.pending);
  if (tiles.empty())
    return;
  const uint64_t serial = state.next_serial++;
  const size_t size = i420_size(frame.width, frame.height);
  FrameCopy image{std::make_shared<const std::vector<uint8_t>>(frame.pixels.begin(),
                                                               frame.pixels.begin() + long(size)),
                  frame.width, frame.height, frame.reading_colour};
  const reading::LumaView luma = reading::plane_view(*image.pixels, frame.width, frame.height);
  std::vector<Rect> regions = reading::text_regions(active.grid, tiles, luma);
  if (regions.empty())
    return;
  for (size_t i = 0; i < regions.size(); ++i) {
    RedactionJob job{state.replies, image, regions[i], serial, i};
    if (!submit_redaction_job(state.pool, std::move(job))) {
      // Replies to the jobs already taken match no batch and are let go.
      state.pool->broken.store(true);
      return;
    }
  }
  RedactionBatch batch;
  batch.tiles = std::move(tiles);
  batch.results.resize(regions.size());
  batch.regions = std::move(regions);
  batch.image = std::move(image);
  batch.serial = serial;
  batch.time_us = time_us;
  active.batch = std::move(batch);
  active.failed = false;
}

// The held picture with the boxes, in place of a frame that cannot be vetted.
capture::CapturedFrame held_or_grey(const RedactionState& state, capture::CapturedFrame frame) {
  const uint32_t W = (frame.width + 1) & ~1u, H = (frame.height + 1) & ~1u;
  capture::CapturedFrame out;
  out.width = W;
  out.height = H;
  out.colour_space = frame.colour_space;
  out.captured_at = frame.captured_at;
  if (state.active && state.active->grid.width == W && state.active->grid.height == H) {
    out.pixels = state.active->held;
    for (const Rect& r : state.active->rects)
      paint_box(out.pixels, W, H, r);
  } else {
    out.pixels = grey_picture(W, H);
  }
  return out;
}

}  // namespace

RedactionState::~RedactionState() {
  if (!replies)
    return;
  replies->close();
  // Replies that came before the close are let go with the loop, not with the last job.
  while (replies->try_next()) {
  }
}

RedactionState new_redaction_state(reading::ReadingPool pool,
                                   std::shared_ptr<SharedTextStore> text_store) {
  RedactionState state;
  if (pool) {
    state.pool = std::move(pool);
    state.replies = std::make_shared<ReplyInbox>();
    state.text_store = text_store ? std::move(text_store) : std::make_shared<SharedTextStore>();
  }
  return state;
}

void picture_went_out(RedactionState& state,
                      std::shared_ptr<const capture::CapturedFrame> picture) {
  if (state.pool)
    state.last_out = std::move(picture);
}

capture::CapturedFrame redact_frame(RedactionState& state, bool redact,
                                    capture::CapturedFrame frame, uint64_t time_us) {
  if (!state.pool || !state.replies)
    return frame;
  if (!vettable(frame)) {
    // Never sent as it is while the switch is on.
    if (!redact || frame.width == 0 || frame.height == 0)
      return frame;
    return held_or_grey(state, std::move(frame));
  }
  if (!redact) {
    state.active.reset();
    return frame;
  }
  if (!state.active || state.active->grid.width != frame.width ||
      state.active->grid.height != frame.height)
    state.active = new_active(state, frame);
  ActiveRedaction& active = *state.active;

  take_replies(state, active);
  const std::span<const uint8_t> pixels(frame.pixels.data(), i420_size(frame.width, frame.height));
  const std::vector<bool> changed = changed_tiles(active.held, pixels, active.grid);
  start_batch(state, active, frame, changed, time_us);

  const bool any_changed = std::find(changed.begin(), changed.end(), true) != changed.end();
  if (active.rects.empty() && !any_changed)
    return frame;
  capture::CapturedFrame out;
  out.width = frame.width;
  out.height = frame.height;
  out.colour_space = frame.colour_space;
  out.captured_at = frame.captured_at;
  out.pixels.assign(pixels.begin(), pixels.end());
  for (uint32_t i = 0; i < active.grid.tile_count(); ++i)
    if (changed[i])
      copy_tile(active.held, out.pixels, frame.width, frame.height,
                reading::tile_rect(active.grid, i));
  for (const Rect& r : active.rects)
    paint_box(out.pixels, frame.width, frame.height, r);
  return out;
}

}  // namespace vellora::redact
