#pragma once
// What a screen's text track remembers of the screen, so that each new sample costs as little
// reading as possible: the screen as of the last reading of each area, the text read so far, and
// which 32-pixel tiles keep changing. It finds the tiles that differ from what was read, follows
// a vertical scroll by moving the known text instead of reading it again, tells a screen that
// changed greatly from one that changed a little, and holds back busy tiles so that they are read
// at most once every 3 seconds.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/async/time.hpp"
#include "reading/regions/regions.hpp"
#include "reading/types.hpp"
#include "text/sample/sample.hpp"

namespace vellora::text {

struct TextBaseline {
  // The luma image as of the last successful reading of each area; zeros at first.
  std::vector<uint8_t> base;
  // The sample grid of the image at the last publish step; empty at first.
  std::vector<uint8_t> reference_grid;
  // The luma pixels of the last sample that went through track_churn.
  std::vector<uint8_t> previous;
  // Per tile, the passes in a row in which it changed and differed from the previous sample.
  std::vector<uint8_t> churn;
  // The screen's current text as read (never masked), in pixels of the whole screen.
  std::vector<reading::TextLine> lines;
  // When busy tiles were last let into a reading.
  async::TimePoint busy_read_at{};
  reading::TileGrid grid;
};

// A vertical move of the content inside `area` by `offset` rows (positive: down).
struct Scroll {
  Rect area;
  int64_t offset = 0;
  friend bool operator==(const Scroll&, const Scroll&) = default;
};

struct BusySplit {
  std::vector<uint32_t> read;
  std::vector<uint32_t> deferred;
};

// A baseline for the sample's size; the caller treats every one of its tiles as changed.
TextBaseline new_baseline(const TextSample& sample, async::TimePoint now);

// Whether any row of the tile differs between two images of the grid's size.
bool tile_differs(const uint8_t* a, const uint8_t* b, uint32_t stride,
                  const reading::TileGrid& grid, uint32_t tile);

// Every tile where the sample differs from the base image, ascending. The sample must have the
// baseline's size.
std::vector<uint32_t> tiles_changed_from_base(const TextBaseline& baseline,
                                              const TextSample& sample);

// A vertical scroll of the changed area, found by matching rows of the sample with rows of the
// base image; none for an area under 128 rows or without a clear winner.
std::optional<Scroll> detect_scroll(const TextBaseline& baseline, const TextSample& sample,
                                    const std::vector<uint32_t>& changed);

// Moves the base image and the words inside the area by the offset; words pushed out of the area
// go.
void apply_scroll(TextBaseline& baseline, const Scroll& scroll);

// True when the grids differ in length, or at least 13 cells differ by at least 7.
bool is_stale(std::span<const uint8_t> reference, std::span<const uint8_t> grid);

// Counts, per changed tile, the passes in a row in which it also differed from the previous
// sample; every other tile starts over.
void track_churn(TextBaseline& baseline, const TextSample& sample,
                 const std::vector<uint32_t>& changed);

// The changed tiles to read now, and the busy ones held back until 3 s after busy tiles were last
// let in.
BusySplit split_busy(TextBaseline& baseline, const std::vector<uint32_t>& changed,
                     async::TimePoint now);

// Takes the words over held-back tiles out of the text.
void drop_deferred_words(TextBaseline& baseline, const std::vector<uint32_t>& deferred);

// Takes a successful reading of `regions` into the baseline: their pixels into the base image,
// their new lines in place of the old words centred inside them.
void accept_reading(TextBaseline& baseline, const TextSample& sample,
                    const std::vector<Rect>& regions, const std::vector<reading::TextLine>& read);

// Removes the words whose centre lies inside any of the rectangles, then the emptied lines.
void drop_words_centred_in(std::vector<reading::TextLine>& lines, const std::vector<Rect>& rects);
void drop_empty_lines(std::vector<reading::TextLine>& lines);

}  // namespace vellora::text
