/*
 * Compares each sample with an image of the screen as it was last read, so that only tiles whose
 * pixels differ need reading again. The baseline is the state the steps share: its pixels in
 * `base` and its words in `lines` go together, which is why a scroll or an accepted reading
 * updates both. A scroll is worked out from the changed tiles first and applied to the baseline
 * afterwards. Within a pass track_churn has to come before split_busy, which decides by the counts
 * it leaves.
 */
#include "text/publish/tracking.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string_view>
#include <unordered_map>

#include "reading/rebuild/rows.hpp"

namespace vellora::text {

namespace {

constexpr uint32_t kScrollMinRows = 128;
// A row whose content repeats more often than this (blank lines, rules) says nothing about where
// it came from.
constexpr size_t kScrollMaxRepeats = 16;
// Of the 2304 cells of a 64 x 36 sample grid, 13 are a little over half a percent.
constexpr size_t kStaleCells = 13;
constexpr int kStaleStep = 7;
// A tile is busy once its count exceeds this, so from the fourth changed pass in a row.
constexpr uint8_t kBusyChurn = 3;
constexpr auto kBusyInterval = std::chrono::seconds(3);

// Edges are half-open, so a centre on the border of two adjoining tiles belongs to one only: a
// word at x 20, 24 wide, has its centre at 32 and falls in the tile starting at 32, not the one
// ending there. The sums are 64-bit so that they cannot wrap.
bool centre_inside(const reading::TextWord& word, const Rect& r) {
  const uint64_t cx = uint64_t(word.x) + word.w / 2;
  const uint64_t cy = uint64_t(word.y) + word.h / 2;
  return r.x <= cx && cx < uint64_t(r.x) + r.w && r.y <= cy && cy < uint64_t(r.y) + r.h;
}

// The part of row y inside the area, or an empty view when it is all one grey level.
std::string_view segment(const uint8_t* image, uint32_t stride, uint32_t y, const Rect& area) {
  const auto* start = reinterpret_cast<const char*>(image + size_t(y) * stride + area.x);
  const std::string_view bytes(start, area.w);
  // A flat row looks like every other flat row of its shade, so it could match anywhere and would
  // only blur the vote.
  if (bytes.find_first_not_of(bytes.front()) == std::string_view::npos)
    return {};
  return bytes;
}

}  // namespace

TextBaseline new_baseline(const TextSample& sample, async::TimePoint now) {
  TextBaseline baseline;
  baseline.grid = reading::TileGrid::of(sample.width, sample.height);
  const size_t size = size_t(sample.width) * sample.height;
  // Zeros stand for "nothing read yet", but a fully black tile equals them and would not show up
  // as changed; hence the caller's duty to treat every tile as changed.
  baseline.base.assign(size, 0);
  baseline.previous.assign(sample.data(), sample.data() + size);
  baseline.churn.assign(baseline.grid.tile_count(), 0);
  // Starting the clock here makes busy tiles wait a full interval after a new baseline too.
  baseline.busy_read_at = now;
  return baseline;
}

bool tile_differs(const uint8_t* a, const uint8_t* b, uint32_t stride,
                  const reading::TileGrid& grid, uint32_t tile) {
  const Rect r = reading::tile_rect(grid, tile);
  for (uint32_t y = r.y; y < r.y + r.h; ++y) {
    const size_t at = size_t(y) * stride + r.x;
    if (std::memcmp(a + at, b + at, r.w) != 0)
      return true;
  }
  return false;
}

std::vector<uint32_t> tiles_changed_from_base(const TextBaseline& baseline,
                                              const TextSample& sample) {
  std::vector<uint32_t> changed;
  const reading::TileGrid& grid = baseline.grid;
  for (uint32_t tile = 0; tile < grid.tile_count(); ++tile) {
    if (tile_differs(baseline.base.data(), sample.data(), grid.width, grid, tile))
      changed.push_back(tile);
  }
  return changed;
}

std::optional<Scroll> detect_scroll(const TextBaseline& baseline, const TextSample& sample,
                                    const std::vector<uint32_t>& changed) {
  if (changed.empty())
    return std::nullopt;
  const Rect area = reading::tiles_bounds(baseline.grid, changed);
  if (area.h < kScrollMinRows)
    return std::nullopt;
  const uint32_t stride = baseline.grid.width;

  // The keys are views into the base image, so that image must stay untouched while the map is in
  // use.
  std::unordered_map<std::string_view, std::vector<uint32_t>> rows_by_content;
  for (uint32_t y = area.y; y < area.y + area.h; ++y) {
    const std::string_view content = segment(baseline.base.data(), stride, y, area);
    if (!content.empty())
      rows_by_content[content].push_back(y);
  }

  uint64_t counted = 0;
  std::map<int64_t, uint64_t> votes;
  for (uint32_t y = area.y; y < area.y + area.h; ++y) {
    const std::string_view content = segment(sample.data(), stride, y, area);
    if (content.empty())
      continue;
    const auto found = rows_by_content.find(content);
    if (found != rows_by_content.end() && found->second.size() > kScrollMaxRepeats)
      continue;
    // Rows that match nothing still count, since the share needed to win is taken of all telling
    // rows, including those that just scrolled into view.
    ++counted;
    if (found == rows_by_content.end())
      continue;
    // Content found at several base rows votes once for each possible origin; the true offset
    // gathers votes from many rows while the chance ones scatter. Sample row 300 matching base row
    // 340 votes for -40, a move up.
    for (uint32_t from : found->second)
      ++votes[int64_t(y) - int64_t(from)];
  }

  std::optional<std::pair<int64_t, uint64_t>> best;
  for (const auto& [offset, count] : votes) {
    // Only a strictly higher count replaces the leader, so on a tie the smallest offset wins, the
    // map being in ascending order.
    if (offset != 0 && (!best || count > best->second))
      best = {offset, count};
  }
  if (!best)
    return std::nullopt;
  const auto still = votes.find(0);
  const uint64_t unmoved = still == votes.end() ? 0 : still->second;
  // The winner needs at least half of the counted rows and three times the votes for no movement.
  // With 100 rows counted and 50 votes for the best offset, 16 unmoved rows pass (48) and 17 do
  // not (51).
  if (2 * best->second < counted || best->second < 3 * unmoved)
    return std::nullopt;
  return Scroll{area, best->first};
}

void apply_scroll(TextBaseline& baseline, const Scroll& scroll) {
  const Rect& r = scroll.area;
  const uint32_t stride = baseline.grid.width;
  // Source and target rows overlap, so copying within one image would read rows already
  // overwritten.
  const std::vector<uint8_t> before = baseline.base;
  const int64_t top = r.y, bottom = int64_t(r.y) + r.h;
  for (int64_t y = top; y < bottom; ++y) {
    const int64_t source = y - scroll.offset;
    // Rows with no source in the area keep their old pixels. For rows 100 to 299 and offset -40,
    // row 259 takes row 299, while 260 to 299 stay as they were.
    if (source < top || source >= bottom)
      continue;
    std::memcpy(baseline.base.data() + size_t(y) * stride + r.x,
                before.data() + size_t(source) * stride + r.x, r.w);
  }
  for (auto& line : baseline.lines) {
    std::erase_if(line, [&](reading::TextWord& word) {
      if (!centre_inside(word, r))
        return false;
      const int64_t moved = int64_t(word.y) + scroll.offset;
      // A word that would stick out of the area even partly is dropped, as its pixels are no
      // longer all there.
      if (moved < top || moved + int64_t(word.h) > bottom)
        return true;
      word.y = uint32_t(moved);
      return false;
    });
  }
  drop_empty_lines(baseline.lines);
}

bool is_stale(std::span<const uint8_t> reference, std::span<const uint8_t> grid) {
  if (reference.size() != grid.size())
    return true;
  size_t differing = 0;
  for (size_t k = 0; k < grid.size(); ++k) {
    // A difference of exactly 7 counts, and the loop stops at the 13th such cell; 12 are not
    // enough, however large their differences.
    if (std::abs(int(reference[k]) - int(grid[k])) >= kStaleStep && ++differing >= kStaleCells)
      return true;
  }
  return false;
}

void track_churn(TextBaseline& baseline, const TextSample& sample,
                 const std::vector<uint32_t>& changed) {
  const size_t size = size_t(sample.width) * sample.height;
  std::vector<uint8_t> flags(baseline.grid.tile_count(), 0);
  for (uint32_t tile : changed) {
    // The size check comes first because comparing tiles in a `previous` of another size could
    // read past its end. A tile that differs from the base but stands still gets no flag: it waits
    // for a reading without being busy.
    flags[tile] =
        baseline.previous.size() != size ||
        tile_differs(baseline.previous.data(), sample.data(), sample.width, baseline.grid, tile);
  }
  baseline.previous.assign(sample.data(), sample.data() + size);
  const size_t n = std::min(flags.size(), baseline.churn.size());
  for (size_t j = 0; j < n; ++j) {
    uint8_t& count = baseline.churn[j];
    // Stopping at 255 keeps a long-busy tile from wrapping to 0 and passing for a calm one.
    count = flags[j] ? uint8_t(std::min(count + 1, 255)) : 0;
  }
}

BusySplit split_busy(TextBaseline& baseline, const std::vector<uint32_t>& changed,
                     async::TimePoint now) {
  // Decided once for the whole pass, so busy tiles are let in together or not at all.
  const bool allowed = now - baseline.busy_read_at >= kBusyInterval;
  BusySplit split;
  bool busy_let_in = false;
  for (uint32_t tile : changed) {
    const bool busy = baseline.churn[tile] > kBusyChurn;
    if (allowed || !busy) {
      split.read.push_back(tile);
      busy_let_in = busy_let_in || busy;
    } else {
      split.deferred.push_back(tile);
    }
  }
  // Passes without busy tiles leave the time alone, so the next busy tile need not wait for an
  // interval that calm tiles started.
  if (busy_let_in)
    baseline.busy_read_at = now;
  return split;
}

void drop_deferred_words(TextBaseline& baseline, const std::vector<uint32_t>& deferred) {
  // Only the words go; the base image keeps its old pixels there, so these tiles still count as
  // changed while they differ from it.
  if (!deferred.empty())
    drop_words_centred_in(baseline.lines, reading::tile_rects(baseline.grid, deferred));
}

void accept_reading(TextBaseline& baseline, const TextSample& sample,
                    const std::vector<Rect>& regions, const std::vector<reading::TextLine>& read) {
  const uint32_t stride = baseline.grid.width;
  for (const Rect& r : regions) {
    for (uint32_t y = r.y; y < r.y + r.h; ++y) {
      const size_t at = size_t(y) * stride + r.x;
      std::memcpy(baseline.base.data() + at, sample.data() + at, r.w);
    }
  }
  // The old words must go before the new lines come in, or the fresh words in the same regions
  // would be dropped with them.
  drop_words_centred_in(baseline.lines, regions);
  std::vector<reading::TextLine> all = std::move(baseline.lines);
  all.insert(all.end(), read.begin(), read.end());
  // A region may cover only part of a row, so kept and new pieces are grouped into rows again.
  baseline.lines = reading::merge_rows(all);
}

void drop_words_centred_in(std::vector<reading::TextLine>& lines, const std::vector<Rect>& rects) {
  for (auto& line : lines) {
    std::erase_if(line, [&](const reading::TextWord& word) {
      return std::any_of(rects.begin(), rects.end(),
                         [&](const Rect& r) { return centre_inside(word, r); });
    });
  }
  drop_empty_lines(lines);
}

void drop_empty_lines(std::vector<reading::TextLine>& lines) {
  std::erase_if(lines, [](const reading::TextLine& line) { return line.empty(); });
}

}  // namespace vellora::text
