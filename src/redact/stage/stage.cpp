#include "redact/stage/stage.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <tuple>

#include "base/error.hpp"
#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "base/rect.hpp"
#include "reading/rebuild/rows.hpp"
#include "redact/mask.hpp"
#include "redact/stage/scroll.hpp"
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

// How far past a display's side edge a line reaching it is followed, and how many rows above and
// below its region the strip read with it takes in (more past a top or bottom edge, where the
// line itself is cut).
constexpr int32_t kReachAcross = 2048;
constexpr int32_t kStripRows = 32;
constexpr int32_t kReachDown = 256;

PhysicalRect to_desktop(const DesktopLink& link, int64_t dx, int64_t dy, const Rect& r) {
  return PhysicalRect{int32_t(link.display.x + dx + r.x), int32_t(link.display.y + dy + r.y),
                      int32_t(r.w), int32_t(r.h)};
}

// The part of a desktop rectangle on the screen, in the screen's pixels.
std::optional<Rect> on_screen(const DesktopLink& link, const PhysicalRect& r) {
  const PhysicalRect part = intersection(r, link.display);
  if (part.empty())
    return std::nullopt;
  return Rect{uint32_t(part.x - link.display.x), uint32_t(part.y - link.display.y),
              uint32_t(part.w), uint32_t(part.h)};
}

// Copies the rows of an I420 picture's rectangle into another picture at (to_x, to_y); both
// corners and the rectangle's width are even.
void copy_i420(const std::vector<uint8_t>& from, uint32_t fw, uint32_t fh, const Rect& r,
               std::vector<uint8_t>& to, uint32_t tw, uint32_t th, uint32_t to_x, uint32_t to_y) {
  for (uint32_t y = 0; y < r.h; ++y)
    std::memcpy(to.data() + size_t(to_y + y) * tw + to_x, from.data() + size_t(r.y + y) * fw + r.x,
                r.w);
  const size_t fy = size_t(fw) * fh, fc = size_t(fw / 2) * (fh / 2);
  const size_t ty = size_t(tw) * th, tc = size_t(tw / 2) * (th / 2);
  for (size_t plane = 0; plane < 2; ++plane)
    for (uint32_t y = 0; y < r.h / 2; ++y)
      std::memcpy(to.data() + ty + plane * tc + size_t(to_y / 2 + y) * (tw / 2) + to_x / 2,
                  from.data() + fy + plane * fc + size_t(r.y / 2 + y) * (fw / 2) + r.x / 2,
                  r.w / 2);
}

// The display's edges with more of the X screen beyond that a region reaches (or comes within a
// gap between words of).
struct Edges {
  bool left = false, right = false, top = false, bottom = false;
  bool any() const { return left || right || top || bottom; }
};

Edges edges_reached(const DesktopLink& link, uint32_t width, uint32_t height, const Rect& region) {
  const PhysicalRect& d = link.display;
  const uint32_t near = reading::kLineGap;
  Edges e;
  e.left = region.x <= near && d.x > link.screen.x;
  e.right = uint64_t(region.x) + region.w + near >= width && d.right() < link.screen.right();
  e.top = region.y <= near && d.y > link.screen.y;
  e.bottom = uint64_t(region.y) + region.h + near >= height && d.bottom() < link.screen.bottom();
  return e;
}

// Whether `region` of a screen linked to a desktop reaches an edge of its display with more of
// the desktop beyond: what lies there is read with what lies beyond, never apart from it.
bool reaches_beyond(const RedactionState& state, uint32_t width, uint32_t height,
                    const Rect& region) {
  return state.desktop && edges_reached(*state.desktop, width, height, region).any();
}

// A region whose line reaches the display's edge, read from a strip of the X screen around it:
// the screen's own pixels where the strip lies on the display (what goes out is what was read),
// the X screen's beyond. None when the region lies away from every edge with the screen beyond,
// when nothing beyond can be grabbed, or when the line ends before the edge.
struct Extended {
  FrameCopy image;
  Rect region;
  RegionSource source;
};

std::optional<Extended> read_beyond(const DesktopLink& link, const FrameCopy& own,
                                    const Rect& region) {
  if (!link.grab || !link.boxes)
    return std::nullopt;
  const PhysicalRect& d = link.display;
  const Edges edges = edges_reached(link, own.width, own.height, region);
  const bool left = edges.left, right = edges.right, top = edges.top, bottom = edges.bottom;
  if (!edges.any())
    return std::nullopt;
  const PhysicalRect at = to_desktop(link, 0, 0, region);
  int64_t x0 = at.x - (left ? kReachAcross : 0), x1 = at.right() + (right ? kReachAcross : 0);
  int64_t y0 = at.y - (top ? kReachDown : kStripRows);
  int64_t y1 = at.bottom() + (bottom ? kReachDown : kStripRows);
  // The strip keeps the display's chroma pairs where it lies on it.
  x0 -= (x0 - d.x) & 1;
  y0 -= (y0 - d.y) & 1;
  x1 += (x1 - x0) & 1;
  y1 += (y1 - y0) & 1;
  std::optional<DesktopStrip> strip;
  try {
    strip = link.grab(PhysicalRect{int32_t(x0), int32_t(y0), int32_t(x1 - x0), int32_t(y1 - y0)});
  } catch (const std::exception& e) {
    log::debug(kTarget, "no picture beyond the display", {{"error", error_text(e)}});
    return std::nullopt;
  }
  if (!strip || !strip->pixels || strip->area.empty() || contains(d, strip->area) ||
      ((strip->area.x - d.x) & 1) != 0 || ((strip->area.y - d.y) & 1) != 0 ||
      strip->area.w % 2 != 0 || strip->area.h % 2 != 0)
    return std::nullopt;
  const auto sw = uint32_t(strip->area.w), sh = uint32_t(strip->area.h);
  if (strip->pixels->size() < i420_size(sw, sh))
    return std::nullopt;
  const std::optional<Rect> mine = on_screen(link, strip->area);
  if (!mine || mine->w % 2 != 0 || mine->h % 2 != 0)
    return std::nullopt;
  auto pixels = std::make_shared<std::vector<uint8_t>>(
      strip->pixels->begin(), strip->pixels->begin() + long(i420_size(sw, sh)));
  const int64_t dx = int64_t(strip->area.x) - d.x, dy = int64_t(strip->area.y) - d.y;
  copy_i420(*own.pixels, own.width, own.height, *mine, *pixels, sw, sh, uint32_t(mine->x - dx),
            uint32_t(mine->y - dy));
  const reading::LumaView luma = reading::plane_view(*pixels, sw, sh);
  const Rect in_strip{uint32_t(region.x - dx), uint32_t(region.y - dy), region.w, region.h};
  const Rect grown = reading::grow_to_background(luma, in_strip);
  const Rect own_part{uint32_t(mine->x - dx), uint32_t(mine->y - dy), mine->w, mine->h};
  if (contains(own_part, grown))
    return std::nullopt;
  Extended out;
  out.image = FrameCopy{std::move(pixels), sw, sh};
  out.region = grown;
  out.source.dx = dx;
  out.source.dy = dy;
  out.source.strip = std::move(strip);
  out.source.read = grown;
  return out;
}

// Whether the X screen beyond the display still shows, in the region read, what a strip was
// read from.
bool still_beyond(const DesktopLink& link, const RegionSource& source) {
  const DesktopStrip& strip = *source.strip;
  std::optional<DesktopStrip> now;
  try {
    now = link.grab(strip.area);
  } catch (const std::exception&) {
    return false;
  }
  if (!now || !now->pixels || now->area != strip.area ||
      now->pixels->size() < size_t(strip.area.w) * strip.area.h)
    return false;
  const auto sw = uint32_t(strip.area.w);
  const Rect& read = source.read;
  const std::optional<Rect> mine = on_screen(link, strip.area);
  for (uint32_t y = read.y; y < read.y + read.h; ++y) {
    for (uint32_t x = read.x; x < read.x + read.w; ++x) {
      const size_t at = size_t(y) * sw + x;
      if ((*strip.pixels)[at] == (*now->pixels)[at])
        continue;
      if (!mine ||
          !contains(*mine, uint32_t(int64_t(x) + source.dx), uint32_t(int64_t(y) + source.dy)))
        return false;
    }
  }
  return true;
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

// The parts of box `r` left and right of where the pictures differ under it, when what differs
// runs through its whole height, as a window laid over one end of it does; none otherwise.
std::vector<Rect> unchanged_ends(std::span<const uint8_t> held, std::span<const uint8_t> now,
                                 uint32_t width, uint32_t height, const Rect& r) {
  const Rect box = intersection(r, Rect{0, 0, width, height});
  if (box.empty())
    return {};
  const std::optional<Rect> changed = changed_bounds(held, now, width, box);
  if (!changed || changed->y > box.y || changed->bottom() < box.bottom())
    return {};
  // Narrower than about a character, an end is the box's margin, with nothing of the secret.
  const uint32_t least = std::max<uint32_t>(box.h / 2, 1);
  std::vector<Rect> ends;
  if (changed->x >= box.x + least)
    ends.push_back(Rect{box.x, box.y, changed->x - box.x, box.h});
  if (changed->right() + least <= box.right())
    ends.push_back(Rect{changed->right(), box.y, box.right() - changed->right(), box.h});
  return ends;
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

// A reading of a strip brought onto the screen: its boxes and words in the screen's pixels, the
// words of other displays let go, and every box that reaches beyond the display handed to the
// screens it lies on.
void place_on_screen(const DesktopLink& link, const RegionSource& source,
                     RedactionReading& reading) {
  std::vector<Rect> rects;
  for (const Rect& r : reading.rects) {
    const PhysicalRect at = to_desktop(link, source.dx, source.dy, r);
    if (!contains(link.display, at))
      link.boxes->post(link.id, at);
    if (auto local = on_screen(link, at))
      rects.push_back(*local);
  }
  reading.rects = std::move(rects);
  for (auto& line : reading.lines) {
    std::erase_if(line, [&](TextWord& w) {
      const PhysicalRect at = to_desktop(link, source.dx, source.dy, box_of(w));
      const auto local = on_screen(link, at);
      if (!local || !contains(link.display, at.x + at.w / 2, at.y + at.h / 2))
        return true;
      w.x = local->x, w.y = local->y, w.w = local->w, w.h = local->h;
      return false;
    });
  }
  std::erase_if(reading.lines, [](const reading::TextLine& line) { return line.empty(); });
}

void publish_words(RedactionState& state, const ActiveRedaction& active, uint64_t time_us) {
  if (!state.text_store)
    return;
  std::lock_guard lock(state.text_store->mutex);
  ++state.text_store->sequence;
  state.text_store->time_us = time_us;
  state.text_store->width = active.grid.width;
  state.text_store->height = active.grid.height;
  state.text_store->words = active.words;
}

void apply(RedactionState& state, ActiveRedaction& active, RedactionBatch& batch) {
  const uint32_t W = active.grid.width, H = active.grid.height;
  const std::span<const uint8_t> image(*batch.image.pixels);
  // A line read across the display's edge was judged with what lay beyond at the time; where
  // that changed while it was read, the screen's part stays held back and is read again.
  std::vector<Rect> unsettled;
  for (size_t i = 0; i < batch.sources.size(); ++i) {
    const RegionSource& source = batch.sources[i];
    if (!source.strip || !state.desktop)
      continue;
    place_on_screen(*state.desktop, source, *batch.results[i]);
    if (!still_beyond(*state.desktop, source))
      unsettled.push_back(batch.regions[i]);
  }
  for (size_t i = 0; i < batch.sources.size(); ++i) {
    if (!batch.sources[i].piece)
      continue;
    const Rect& part = batch.regions[i];
    for (auto& line : batch.results[i]->lines)
      std::erase_if(
          line, [&](const TextWord& w) { return !contains(part, w.x + w.w / 2, w.y + w.h / 2); });
    std::erase_if(batch.results[i]->lines,
                  [](const reading::TextLine& line) { return line.empty(); });
  }
  std::erase_if(batch.tiles, [&](uint32_t t) {
    const Rect tile = reading::tile_rect(active.grid, t);
    return std::any_of(unsettled.begin(), unsettled.end(),
                       [&](const Rect& r) { return crosses(r, tile); });
  });
  std::vector<Rect> tiles;
  tiles.reserve(batch.tiles.size());
  for (uint32_t t : batch.tiles)
    tiles.push_back(reading::tile_rect(active.grid, t));

  // A box over read tiles goes only when the pixels under it changed since it was found: a
  // reading that misses a secret the second time (a cursor blinking beside it changes the tile,
  // not the secret) never uncovers it. Where a window now lies over one end of it, the rest still
  // shows what was found, a piece of the secret whose key name may now be hidden: that part stays.
  std::vector<Rect> still_shown;
  std::erase_if(active.rects, [&](const Rect& r) {
    const bool read =
        std::any_of(tiles.begin(), tiles.end(), [&](const Rect& t) { return crosses(r, t); });
    if (!read || area_equal(active.held, image, W, H, r))
      return false;
    for (const Rect& part : unchanged_ends(active.held, image, W, H, r))
      still_shown.push_back(part);
    return true;
  });
  active.rects.insert(active.rects.end(), still_shown.begin(), still_shown.end());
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
  publish_words(state, active, batch.time_us);
}

// Boxes that other screens' readings found over this display: a line read across the edge from
// the other side covers its part here too.
void take_desktop_boxes(RedactionState& state, ActiveRedaction& active, uint64_t time_us) {
  if (!state.desktop || !state.desktop->boxes)
    return;
  bool any = false;
  for (const PhysicalRect& box : state.desktop->boxes->take(state.desktop->id)) {
    if (auto local = on_screen(*state.desktop, box)) {
      active.rects.push_back(*local);
      // Found on the screen as it is now: it covers the picture that goes out too.
      if (active.followed)
        active.followed->rects.push_back(*local);
      any = true;
    }
  }
  if (!any)
    return;
  settle_rects(active.rects);
  if (active.followed)
    settle_rects(active.followed->rects);
  const size_t before = active.words.size();
  std::erase_if(active.words, [&](const TextWord& w) {
    return std::any_of(active.rects.begin(), active.rects.end(),
                       [&](const Rect& r) { return crosses(box_of(w), r); });
  });
  if (active.words.size() != before)
    publish_words(state, active, time_us);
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

// A region grown over whole lines for a change in a few of its tiles is read only around the
// change: the changed words and a word or so either side. The rest of its lines keeps the words
// read there before, and the stage judges the lines whole from both (cover_secrets_read_in_parts).
// Only where every mark left out is one of those words: a part under a box, or never read as
// words, is read again with the change; and a region that reaches the display's edge is read
// whole, with what lies beyond.
Rect read_less(const RedactionState& state, const ActiveRedaction& active,
               std::span<const uint8_t> picture, const reading::LumaView& luma,
               const std::vector<uint32_t>& tiles, const Rect& region) {
  if (reaches_beyond(state, luma.width, luma.height, region))
    return region;
  // Where the pixels changed since the screen was read; a tile only pending is read whole.
  std::optional<Rect> changed;
  for (uint32_t t : tiles) {
    const Rect tile = intersection(reading::tile_rect(active.grid, t), region);
    if (tile.empty())
      continue;
    if (active.pending[t] != 0)
      return region;
    if (const auto part = changed_bounds(active.held, picture, luma.width, tile))
      changed = changed ? bounding(*changed, *part) : *part;
  }
  if (!changed)
    return region;
  const Rect narrow = reading::narrow_to_change(luma, region, *changed);
  if (narrow == region)
    return region;
  // The words that stay, those a reading of `narrow` does not replace, must hold every mark of
  // the region outside it (with a margin for the fringes of their glyphs).
  std::vector<Rect> kept{narrow};
  for (const TextWord& w : active.words) {
    if (contains(narrow, w.x + w.w / 2, w.y + w.h / 2) || !crosses(box_of(w), region))
      continue;
    kept.push_back(Rect{w.x > 3 ? w.x - 3 : 0, w.y > 3 ? w.y - 3 : 0, w.w + 6, w.h + 6});
  }
  if (!reading::ink_within(luma, region, kept))
    return region;
  return narrow;
}

// The workers the batch's regions leave idle read parts of its widest lines: a new line across
// the screen is read by all of them at once instead of by one while the others wait. A region
// that reaches the display's edge is read whole, with what lies beyond.
std::vector<reading::ReadPiece> share_among_readers(const RedactionState& state,
                                                    const reading::LumaView& luma,
                                                    std::vector<Rect> regions) {
  size_t idle = state.pool->workers > regions.size() ? state.pool->workers - regions.size() : 0;
  std::vector<size_t> widest(regions.size());
  for (size_t i = 0; i < widest.size(); ++i)
    widest[i] = i;
  std::stable_sort(widest.begin(), widest.end(),
                   [&](size_t a, size_t b) { return regions[a].w > regions[b].w; });
  std::vector<std::vector<reading::ReadPiece>> split(regions.size());
  for (size_t i : widest) {
    if (idle > 0 && !reaches_beyond(state, luma.width, luma.height, regions[i]))
      split[i] = reading::split_for_readers(luma, regions[i], idle + 1);
    else
      split[i] = {reading::ReadPiece{regions[i], regions[i]}};
    idle -= split[i].size() - 1;
  }
  std::vector<reading::ReadPiece> pieces;
  for (auto& parts : split)
    pieces.insert(pieces.end(), parts.begin(), parts.end());
  return pieces;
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
  for (Rect& region : regions)
    region = read_less(state, active, *image.pixels, luma, tiles, region);
  std::vector<reading::ReadPiece> pieces = share_among_readers(state, luma, std::move(regions));
  regions.clear();
  std::vector<RegionSource> sources(pieces.size());
  for (size_t i = 0; i < pieces.size(); ++i) {
    regions.push_back(pieces[i].part);
    sources[i].piece = pieces[i].read != pieces[i].part;
  }
  for (size_t i = 0; i < regions.size(); ++i) {
    RedactionJob job{state.replies, image, pieces[i].read, serial, i};
    if (state.desktop) {
      if (auto beyond = read_beyond(*state.desktop, image, regions[i])) {
        job.frame = std::move(beyond->image);
        job.region = beyond->region;
        sources[i] = std::move(beyond->source);
        const PhysicalRect at =
            to_desktop(*state.desktop, sources[i].dx, sources[i].dy, beyond->region);
        regions[i] = on_screen(*state.desktop, at).value_or(regions[i]);
      }
    }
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
  batch.sources = std::move(sources);
  batch.image = std::move(image);
  batch.serial = serial;
  batch.time_us = time_us;
  active.batch = std::move(batch);
  active.failed = false;
}

// Bands of one part of the screen, cut to be read apart, as one area again.
std::vector<Rect> whole_parts(std::vector<Rect> bands) {
  std::sort(bands.begin(), bands.end(), [](const Rect& a, const Rect& b) {
    return std::tie(a.x, a.w, a.y) < std::tie(b.x, b.w, b.y);
  });
  std::vector<Rect> parts;
  for (const Rect& b : bands) {
    if (!parts.empty() && parts.back().x == b.x && parts.back().w == b.w &&
        parts.back().bottom() == b.y)
      parts.back().h += b.h;
    else
      parts.push_back(b);
  }
  return parts;
}

// How many rows of `rows` (ascending) lie in [from, to).
size_t rows_within(const std::vector<uint32_t>& rows, int64_t from, int64_t to) {
  if (to <= from || to <= 0)
    return 0;
  const auto lo = std::lower_bound(rows.begin(), rows.end(), uint32_t(std::max<int64_t>(from, 0)));
  const auto hi = std::lower_bound(rows.begin(), rows.end(), uint32_t(to));
  return size_t(hi - lo);
}

// Changed tiles below which no scroll is looked for: typing, a clock, a cursor.
constexpr size_t kScrolledTiles = 8;

// The changed parts of the screen in which a scroll may have moved vetted lines: not over tiles
// not read yet, nor next to a display's edge with more of the desktop beyond (what was read there
// was judged with what lay beyond). Each is looked at against the held picture as the parts
// before it left it.
std::vector<Rect> scroll_areas(const RedactionState& state, const ActiveRedaction& active,
                               std::span<const uint8_t> now, const std::vector<bool>& changed) {
  const uint32_t W = active.grid.width, H = active.grid.height;
  std::vector<uint32_t> tiles;
  for (uint32_t i = 0; i < changed.size(); ++i)
    if (changed[i])
      tiles.push_back(i);
  if (tiles.size() < kScrolledTiles)
    return {};
  const reading::LumaView luma = reading::plane_view(now, W, H);
  std::vector<Rect> areas = whole_parts(reading::text_regions(active.grid, tiles, luma));
  std::erase_if(areas, [&](const Rect& area) {
    return reaches_beyond(state, W, H, area) ||
           std::any_of(tiles.begin(), tiles.end(), [&](uint32_t t) {
             return active.pending[t] != 0 && crosses(reading::tile_rect(active.grid, t), area);
           });
  });
  return areas;
}

// A box whose secret moved goes with it; it stays where it was too unless all it covered there is
// now lines that moved in, with their own boxes.
void move_boxes(std::vector<Rect>& rects, const Scroll& scroll, uint32_t height) {
  const std::vector<uint32_t>& to = scroll.rows;
  const int64_t dy = scroll.dy;
  std::vector<Rect> boxes;
  for (const Rect& r : rects) {
    if (r.x >= scroll.x1 || r.right() <= scroll.x0) {
      boxes.push_back(r);
      continue;
    }
    if (rows_within(to, int64_t(r.y) - dy, int64_t(r.bottom()) - dy) > 0) {
      const int64_t top = std::max<int64_t>(int64_t(r.y) - dy, 0);
      const int64_t bottom = std::min<int64_t>(int64_t(r.bottom()) - dy, height);
      if (bottom > top)
        boxes.push_back(Rect{r.x, uint32_t(top), r.w, uint32_t(bottom - top)});
    }
    const bool inside = r.x >= scroll.x0 && r.right() <= scroll.x1;
    if (!inside || rows_within(to, r.y, r.bottom()) < r.h)
      boxes.push_back(r);
  }
  rects = std::move(boxes);
  settle_rects(rects);
}

// A word goes with its line; one where a line moved in is gone.
void move_words(std::vector<TextWord>& words, const Scroll& scroll) {
  const std::vector<uint32_t>& to = scroll.rows;
  const int64_t dy = scroll.dy;
  std::erase_if(words, [&](TextWord& w) {
    const uint32_t cx = w.x + w.w / 2, cy = w.y + w.h / 2;
    if (cx < scroll.x0 || cx >= scroll.x1)
      return false;
    if (rows_within(to, int64_t(cy) - dy, int64_t(cy) - dy + 1) > 0) {
      w.y = uint32_t(std::max<int64_t>(int64_t(w.y) - dy, 0));
      return false;
    }
    return rows_within(to, cy, cy + 1) > 0;
  });
}

// A scroll moves lines that were vetted: the held picture, its boxes and its words follow them,
// and only what the scroll brought in is read. Not while a batch reads (its findings are placed
// on the held picture it was started from). True when the held picture moved.
bool follow_scrolls(RedactionState& state, ActiveRedaction& active, std::span<const uint8_t> now,
                    const std::vector<bool>& changed, uint64_t time_us) {
  const uint32_t W = active.grid.width, H = active.grid.height;
  bool moved = false;
  for (const Rect& area : scroll_areas(state, active, now, changed)) {
    const std::optional<Scroll> scroll = find_scroll(active.held, now, W, H, area);
    if (!scroll)
      continue;
    follow_scroll(active.held, now, W, H, *scroll);
    move_boxes(active.rects, *scroll, H);
    move_words(active.words, *scroll);
    moved = true;
  }
  if (moved)
    publish_words(state, active, time_us);
  return moved;
}

// While a batch reads, a log that scrolls faster than the readers read would hold the viewers'
// picture still: what goes out follows the scroll on a copy of the held picture and its boxes
// instead, the lines that merely moved shown where they are now and those it brought in held
// back until they are read. `changed` is against the copy when there is one. True when it moved.
bool follow_while_reading(const RedactionState& state, ActiveRedaction& active,
                          std::span<const uint8_t> now, const std::vector<bool>& changed) {
  const uint32_t W = active.grid.width, H = active.grid.height;
  // A part that keeps changing while it is read (a clock, typing) moved nothing else: a scroll is
  // looked for only where tiles changed beyond those the batch reads.
  const std::vector<uint32_t>& reading = active.batch->tiles;
  size_t beyond = 0;
  for (uint32_t i = 0; i < changed.size() && beyond < kScrolledTiles; ++i)
    if (changed[i] && !std::binary_search(reading.begin(), reading.end(), i))
      ++beyond;
  if (beyond < kScrolledTiles)
    return false;
  bool moved = false;
  for (const Rect& area : scroll_areas(state, active, now, changed)) {
    const std::optional<Scroll> scroll =
        find_scroll(active.followed ? active.followed->held : active.held, now, W, H, area);
    if (!scroll)
      continue;
    if (!active.followed)
      active.followed = FollowedPicture{active.held, active.rects};
    follow_scroll(active.followed->held, now, W, H, *scroll);
    move_boxes(active.followed->rects, *scroll, H);
    moved = true;
  }
  return moved;
}

// What goes out for a frame: the held picture where it changed, and these boxes.
struct Shown {
  const std::vector<uint8_t>& held;
  const std::vector<Rect>& rects;
};

Shown shown(const ActiveRedaction& active) {
  if (active.followed)
    return Shown{active.followed->held, active.followed->rects};
  return Shown{active.held, active.rects};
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
    const Shown picture = shown(*state.active);
    out.pixels = picture.held;
    for (const Rect& r : picture.rects)
      paint_box(out.pixels, W, H, r);
  } else {
    out.pixels = grey_picture(W, H);
  }
  return out;
}

}  // namespace

RedactionState::~RedactionState() {
  if (desktop && desktop->boxes)
    desktop->boxes->leave(desktop->id);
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

void link_desktop(RedactionState& state, DesktopLink link) {
  if (link.boxes)
    link.boxes->place(link.id, link.display);
  state.desktop = std::move(link);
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
    if (state.desktop && state.desktop->boxes)
      state.desktop->boxes->take(state.desktop->id);
    return frame;
  }
  if (!state.active || state.active->grid.width != frame.width ||
      state.active->grid.height != frame.height)
    state.active = new_active(state, frame);
  ActiveRedaction& active = *state.active;

  take_replies(state, active);
  if (!active.batch)
    active.followed.reset();
  take_desktop_boxes(state, active, time_us);
  const std::span<const uint8_t> pixels(frame.pixels.data(), i420_size(frame.width, frame.height));
  // Against the picture that goes out: the held one, or while a batch reads the copy of it that
  // follows a scroll.
  std::vector<bool> changed = changed_tiles(shown(active).held, pixels, active.grid);
  if (!active.batch) {
    if (follow_scrolls(state, active, pixels, changed, time_us))
      changed = changed_tiles(active.held, pixels, active.grid);
    start_batch(state, active, frame, changed, time_us);
  }
  if (active.batch && follow_while_reading(state, active, pixels, changed))
    changed = changed_tiles(active.followed->held, pixels, active.grid);

  const Shown picture = shown(active);
  const bool any_changed = std::find(changed.begin(), changed.end(), true) != changed.end();
  if (picture.rects.empty() && !any_changed)
    return frame;
  capture::CapturedFrame out;
  out.width = frame.width;
  out.height = frame.height;
  out.colour_space = frame.colour_space;
  out.captured_at = frame.captured_at;
  out.pixels.assign(pixels.begin(), pixels.end());
  for (uint32_t i = 0; i < active.grid.tile_count(); ++i)
    if (changed[i])
      copy_tile(picture.held, out.pixels, frame.width, frame.height,
                reading::tile_rect(active.grid, i));
  for (const Rect& r : picture.rects)
    paint_box(out.pixels, frame.width, frame.height, r);
  return out;
}

}  // namespace vellora::redact
