#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "kit/render.hpp"
#include "reading/regions/regions.hpp"

namespace vellora::reading {
namespace {

using ::testing::ElementsAre;

struct Plane {
  uint32_t width, height;
  std::vector<uint8_t> px;
  Plane(uint32_t w, uint32_t h, uint8_t level = 240)
      : width(w), height(h), px(size_t(w) * h, level) {}
  void fill(const Rect& r, uint8_t level) {
    for (uint32_t y = r.y; y < r.y + r.h; ++y)
      for (uint32_t x = r.x; x < r.x + r.w; ++x)
        px[size_t(y) * width + x] = level;
  }
  LumaView view() const { return LumaView{px.data(), width, height}; }
};

TEST(Tiles, GridAndTileRectangles) {
  const auto grid = TileGrid::of(1920, 1080);
  EXPECT_EQ(grid.columns, 60u);
  EXPECT_EQ(grid.rows, 34u);
  EXPECT_EQ(tile_rect(grid, 2039), (Rect{1888, 1056, 32, 24}));
  EXPECT_EQ(tile_rect(grid, 61), (Rect{32, 32, 32, 32}));
  EXPECT_THAT(tile_rects(grid, {2039, 0}),
              ElementsAre(Rect{1888, 1056, 32, 24}, Rect{0, 0, 32, 32}));
  EXPECT_EQ(tiles_bounds(grid, {61, 2039, 62}), (Rect{32, 32, 1888, 1048}));
  EXPECT_THROW(tile_rect(grid, 2040), std::out_of_range);
}

TEST(Tiles, PlaneViewIsTheLumaOfAnI420Picture) {
  const std::vector<uint8_t> picture(4 * 2 + 2 * 2 * 1, 7);
  auto view = plane_view(picture, 4, 2);
  EXPECT_EQ(view.bytes, picture.data());
  EXPECT_EQ(view.width, 4u);
  EXPECT_EQ(view.height, 2u);
  EXPECT_THROW(plane_view(std::span(picture).first(7), 4, 2), std::length_error);
}

TEST(TextRegions, StartingRegionsAroundMarkedTiles) {
  // On a blank frame growing changes nothing, so the starting regions show: 256 columns either
  // side and 8 rows above and below (growing takes in the rest of a line the tiles cut).
  const Plane blank(1920, 1080);
  const auto grid = TileGrid::of(1920, 1080);
  EXPECT_THAT(text_regions(grid, {5 * 60 + 10}, blank.view()), ElementsAre(Rect{64, 152, 544, 48}));
  EXPECT_THAT(text_regions(grid, {0}, blank.view()), ElementsAre(Rect{0, 0, 288, 40}));
  EXPECT_THAT(text_regions(grid, {2039}, blank.view()), ElementsAre(Rect{1632, 1048, 288, 32}));
  EXPECT_TRUE(text_regions(grid, {}, blank.view()).empty());
  // Tiles of one run of rows need not be contiguous: the run spans its leftmost and rightmost.
  EXPECT_THAT(text_regions(grid, {5 * 60 + 10, 6 * 60 + 20}, blank.view()),
              ElementsAre(Rect{64, 152, 864, 80}));
}

TEST(TextRegions, RunsSplitByUnmarkedRowsAndMergeOnlyWhenOverlapping) {
  Plane plane(1920, 1080);
  const auto grid = TileGrid::of(1920, 1080);
  // Rows 5 and 7: two runs, regions rows 152..200 and 216..264 apart.
  EXPECT_THAT(text_regions(grid, {5 * 60 + 10, 7 * 60 + 10}, plane.view()),
              ElementsAre(Rect{64, 152, 544, 48}, Rect{64, 216, 544, 48}));
  // Ink from row 190 to 230 grows both over it; they overlap and merge into one.
  plane.fill(Rect{300, 190, 40, 40}, 20);
  EXPECT_THAT(text_regions(grid, {5 * 60 + 10, 7 * 60 + 10}, plane.view()),
              ElementsAre(Rect{64, 152, 544, 112}));
}

TEST(GrowToBackground, EdgesMoveUntilTheyLieOnBackground) {
  Plane plane(200, 100);
  plane.fill(Rect{40, 40, 100, 10}, 20);  // a text line
  // A rectangle on background is returned unchanged.
  EXPECT_EQ(grow_to_background(plane.view(), Rect{0, 0, 30, 30}), (Rect{0, 0, 30, 30}));
  // One cutting into the line's right part grows to the line's edges plus a background edge.
  EXPECT_EQ(grow_to_background(plane.view(), Rect{100, 30, 20, 15}), (Rect{39, 30, 102, 21}));
  // Ink up to the frame's edge stops the growing there.
  Plane edge(100, 50);
  edge.fill(Rect{50, 10, 50, 5}, 20);
  EXPECT_EQ(grow_to_background(edge.view(), Rect{60, 5, 10, 7}), (Rect{49, 5, 51, 11}));
  // A difference of 11 levels is background, 12 is not (#888 on #777 differs by 14).
  Plane faint(100, 50);
  faint.fill(Rect{50, 10, 30, 5}, 240 - 11);
  EXPECT_EQ(grow_to_background(faint.view(), Rect{60, 5, 10, 7}), (Rect{60, 5, 10, 7}));
  faint.fill(Rect{50, 10, 30, 5}, 240 - 12);
  EXPECT_EQ(grow_to_background(faint.view(), Rect{60, 5, 10, 7}), (Rect{49, 5, 32, 11}));
}

TEST(GrowToBackground, TakesInTheWholeLineAcrossGapsButNotAcrossAWindowEdge) {
  // Words of one line 10 and 40 columns apart, then one 41 columns further: the line is taken
  // in up to the gap wider than kLineGap.
  Plane plane(600, 60);
  plane.fill(Rect{20, 20, 80, 12}, 20);   // "password"
  plane.fill(Rect{110, 20, 10, 12}, 20);  // "="
  plane.fill(Rect{160, 20, 90, 12}, 20);  // the value, 40 columns on
  plane.fill(Rect{291, 20, 30, 12}, 20);  // 41 columns on: another column of output
  EXPECT_EQ(grow_to_background(plane.view(), Rect{200, 10, 20, 30}), (Rect{19, 10, 232, 30}));

  // A window's solid border between two windows is never jumped over.
  Plane windows(600, 60);
  windows.fill(Rect{20, 20, 80, 12}, 20);
  windows.fill(Rect{130, 0, 4, 60}, 20);  // the border
  windows.fill(Rect{150, 20, 80, 12}, 20);
  EXPECT_EQ(grow_to_background(windows.view(), Rect{40, 10, 20, 30}), (Rect{19, 10, 82, 30}));
}

TEST(GrowToBackground, ColourAloneIsInk) {
  // An I420 picture of grey with a line whose luma is the background's but whose V differs.
  const uint32_t W = 200, H = 40;
  std::vector<uint8_t> picture(W * H + 2 * (W / 2) * (H / 2), 128);
  std::fill_n(picture.begin(), W * H, 60);
  uint8_t* v = picture.data() + W * H + (W / 2) * (H / 2);
  for (uint32_t y = 10 / 2; y < 22 / 2; ++y)
    for (uint32_t x = 40 / 2; x < 140 / 2; ++x)
      v[y * (W / 2) + x] = 240;
  const LumaView view = plane_view(picture, W, H);
  // The starting rectangle is mostly background, as a tile row's region is.
  EXPECT_EQ(grow_to_background(view, Rect{80, 2, 10, 30}), (Rect{39, 2, 102, 30}));
  // Without the chroma planes nothing shows.
  EXPECT_EQ(grow_to_background(LumaView{picture.data(), W, H}, Rect{80, 2, 10, 30}),
            (Rect{80, 2, 10, 30}));
}

struct WrapCase {
  const char* name;
  uint32_t first_line_end;  // right end of the line the region starts on
  bool window_edge;         // a solid border right of the lines
  bool takes_next;
};

class Wrapping : public ::testing::TestWithParam<WrapCase> {};

TEST_P(Wrapping, ALineThatRunsToTheRightEdgeTakesInTheNext) {
  const auto& c = GetParam();
  Plane plane(400, 100);
  if (c.window_edge)
    plane.fill(Rect{360, 0, 4, 100}, 20);
  plane.fill(Rect{10, 20, c.first_line_end - 10, 12}, 20);  // "password = "Cu6mHg4e"
  plane.fill(Rect{10, 40, 80, 12}, 20);                     // "RdNzznXY""
  const Rect grown = grow_to_background(plane.view(), Rect{100, 8, 20, 28});
  EXPECT_EQ(grown.y + grown.h >= 52, c.takes_next) << grown.y << "+" << grown.h;
  EXPECT_LE(grown.x + grown.w, c.window_edge ? 360u : 400u);
}

INSTANTIATE_TEST_SUITE_P(Lines, Wrapping,
                         ::testing::Values(WrapCase{"to_the_picture_edge", 400, false, true},
                                           WrapCase{"to_a_window_border", 350, true, true},
                                           WrapCase{"short_of_the_border", 250, true, false},
                                           WrapCase{"short_of_the_edge", 300, false, false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A background plane `height` rows tall with a little ink in every row except `blank` ones.
Plane inked_rows(uint32_t height, const std::vector<uint32_t>& blank) {
  Plane plane(50, height);
  for (uint32_t y = 0; y < height; ++y)
    if (std::find(blank.begin(), blank.end(), y) == blank.end())
      plane.fill(Rect{10, y, 5, 1}, 20);
  return plane;
}

TEST(SplitBands, CutsNearEveryQuarterThousandRowsAtBackgroundRows) {
  // 1000 rows, background rows at 256 and 512: cut exactly there, then the rest is tried again;
  // of the last 488 rows, row 700 is out of reach (768 - 63 = 705) and row 710 is taken.
  auto plane = inked_rows(1000, {256, 512, 700, 710});
  EXPECT_THAT(split_bands(plane.view(), Rect{0, 0, 50, 1000}),
              ElementsAre(Rect{0, 0, 50, 256}, Rect{0, 256, 50, 256}, Rect{0, 512, 50, 198},
                          Rect{0, 710, 50, 290}));
  // Solid text with no background row between g + 193 and g + 319 stays one band.
  auto solid = inked_rows(500, {100, 400});
  EXPECT_THAT(split_bands(solid.view(), Rect{0, 0, 50, 500}), ElementsAre(Rect{0, 0, 50, 500}));
}

TEST(SplitBands, OnlyRegionsOverThreeHundredEightyFourRowsAreCut) {
  const Plane blank(10, 400);
  EXPECT_EQ(split_bands(blank.view(), Rect{0, 0, 10, 384}).size(), 1u);
  EXPECT_THAT(split_bands(blank.view(), Rect{0, 0, 10, 385}),
              ElementsAre(Rect{0, 0, 10, 256}, Rect{0, 256, 10, 129}));
  // The search looks below the cut point before above it at each distance: rows 251 (d = 5)
  // and 262 (d = 6) are background, 251 wins.
  auto plane = inked_rows(400, {251, 262});
  EXPECT_THAT(split_bands(plane.view(), Rect{0, 0, 50, 400}),
              ElementsAre(Rect{0, 0, 50, 251}, Rect{0, 251, 50, 149}));
}

TEST(SplitBands, AVeryLongWordAloneAtTheLeftMarginStaysWithTheLineAbove) {
  // Rows 256 and 257 are background, but the line below them (rows 258 to 270) is one long word
  // at the left margin, alone: the rest of a value wrapped from the line above. The cut goes to
  // the next background row instead, 271.
  Plane plane(120, 400);
  plane.fill(Rect{10, 0, 5, 400}, 20);
  plane.fill(Rect{0, 253, 120, 22}, 240);
  plane.fill(Rect{0, 258, 100, 13}, 20);
  EXPECT_THAT(split_bands(plane.view(), Rect{0, 0, 120, 400}),
              ElementsAre(Rect{0, 0, 120, 271}, Rect{0, 271, 120, 129}));
  // Where every cut within reach lies above such a word, it is cut there all the same.
  Plane alone(120, 400);
  alone.fill(Rect{10, 0, 5, 400}, 20);
  alone.fill(Rect{0, 253, 120, 5}, 240);
  alone.fill(Rect{0, 258, 100, 13}, 20);
  alone.fill(Rect{10, 258, 5, 13}, 20);
  EXPECT_EQ(split_bands(alone.view(), Rect{0, 0, 120, 400}).size(), 2u);
}

// A line of text at `r`: letter strokes 3 columns wide, 2 apart.
void write_line(Plane& plane, const Rect& r, uint8_t level) {
  for (uint32_t x = r.x; x < r.x + r.w; x += 5)
    plane.fill(Rect{x, r.y, std::min<uint32_t>(3, r.x + r.w - x), r.h}, level);
}

// Two "windows" side by side, 240 rows tall: a light one at columns [0, 300) and a dark one at
// [300, 600), each with lines of text every 20 rows that run up to a few columns from the edge,
// so that no row of the whole region is blank.
Plane side_by_side() {
  Plane plane(600, 240, 240);
  plane.fill(Rect{300, 0, 300, 240}, 40);
  for (uint32_t y = 4; y + 12 <= 240; y += 20)
    write_line(plane, Rect{8, y, 288, 12}, 20);
  for (uint32_t y = 14; y + 12 <= 240; y += 20)
    write_line(plane, Rect{304, y, 290, 12}, 220);
  return plane;
}

struct WindowEdgeCase {
  const char* name;
  Plane plane;
  Rect region;
  std::vector<Rect> parts;
};

TEST(SplitAtWindowEdges, CutsAtTheEdgesOfWindowsSideBySideOnly) {
  // One window, two columns of text with their lines a half line apart (no blank full-width row),
  // and one line across the middle, with a gap between two letters at columns 299 and 300.
  const auto write_lines = [](Plane& p) {
    for (uint32_t y = 4; y + 12 <= 200; y += 20) {
      write_line(p, Rect{8, y, 272, 12}, 20);
      write_line(p, Rect{320, y + 10, 272, 12}, 20);
    }
    write_line(p, Rect{8, 220, 291, 12}, 20);
    write_line(p, Rect{301, 220, 291, 12}, 20);
  };
  Plane one(600, 240, 240);
  write_lines(one);
  Plane rule(600, 240, 240);  // a rule drawn down the middle, behind the lines
  rule.fill(Rect{300, 0, 2, 240}, 120);
  write_lines(rule);
  Plane column(600, 240, 240);  // a highlighted column: the same level on its two sides
  column.fill(Rect{300, 0, 120, 240}, 200);
  write_lines(column);
  Plane word = side_by_side();  // a word drawn across the edge, in one row of lines
  word.fill(Rect{280, 44, 40, 12}, 120);
  Plane bordered = side_by_side();  // a border between the two, and a scroll bar at the right
  bordered.fill(Rect{298, 0, 3, 240}, 120);
  bordered.fill(Rect{590, 0, 10, 240}, 90);
  Plane stacked = side_by_side();  // the lower third is another window across both
  stacked.fill(Rect{0, 160, 600, 80}, 240);

  // Two windows of one level apart on the desktop, 41 columns of it between them, or 40.
  Plane apart(600, 240, 30);
  apart.fill(Rect{0, 0, 280, 200}, 220);
  apart.fill(Rect{321, 20, 279, 220}, 220);
  Plane near = apart;
  near.fill(Rect{320, 20, 1, 220}, 220);

  const std::vector<WindowEdgeCase> cases = {
      {"a strip of background wider than a line's gap",
       apart,
       Rect{0, 0, 600, 240},
       {Rect{0, 0, 300, 240}, Rect{300, 0, 300, 240}}},
      {"a strip as wide as a line's gap", near, Rect{0, 0, 600, 240}, {Rect{0, 0, 600, 240}}},
      {"two windows",
       side_by_side(),
       Rect{0, 0, 600, 240},
       {Rect{0, 0, 300, 240}, Rect{300, 0, 300, 240}}},
      {"two windows, region off their outer edges",
       side_by_side(),
       Rect{100, 20, 400, 200},
       {Rect{100, 20, 200, 200}, Rect{300, 20, 200, 200}}},
      {"a border and a scroll bar",
       bordered,
       Rect{0, 0, 600, 240},
       {Rect{0, 0, 298, 240}, Rect{298, 0, 302, 240}}},
      {"one window", one, Rect{0, 0, 600, 240}, {Rect{0, 0, 600, 240}}},
      {"a rule through the lines", rule, Rect{0, 0, 600, 240}, {Rect{0, 0, 600, 240}}},
      {"a highlighted column", column, Rect{0, 0, 600, 240}, {Rect{0, 0, 600, 240}}},
      {"a word across the edge", word, Rect{0, 0, 600, 240}, {Rect{0, 0, 600, 240}}},
      {"windows not the region's whole height",
       stacked,
       Rect{0, 0, 600, 240},
       {Rect{0, 0, 600, 240}}},
      {"an edge nearer the region's side than a part's width",
       side_by_side(),
       Rect{260, 0, 300, 240},
       {Rect{260, 0, 300, 240}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(split_at_window_edges(c.plane.view(), c.region), c.parts) << c.name;
}

TEST(TextRegions, WindowsSideBySideAreBandedApart) {
  // Every row of the screen's region holds ink, so it could not be banded; cut at the windows'
  // edge first, each window is read on its own.
  const Plane plane = side_by_side();
  const auto grid = TileGrid::of(600, 240);
  std::vector<uint32_t> all(grid.tile_count());
  for (uint32_t i = 0; i < all.size(); ++i)
    all[i] = i;
  EXPECT_THAT(text_regions(grid, all, plane.view()),
              ElementsAre(Rect{0, 0, 300, 240}, Rect{300, 0, 300, 240}));
}

// A long line shared among readers is cut only in the spaces between its words, in every font
// and size a screen shows, narrow glyphs side by side included; each piece is read with the words
// before it. A line without such a space, or too short to share, is read whole.
TEST(SplitForReaders, CutsALongLineOnlyBetweenWords) {
  const std::string line =
      "export DB_PASSWORD=il1lIi.j:l|Ij1 ill.i;l:1 4111 1111 1111 1111 "
      "postgres://app:f1iI.lj@db.ex.il/x sk_live_i1lIlj1i1lIl1ij ghp_lil1iIj1l.i1 "
      "tick 20044.437 -rw-r--r-- 1 user user 4096 Dec 26 ./i/l/j/1/. README.md";
  for (testkit::Font font : {testkit::Font::mono, testkit::Font::sans, testkit::Font::nimbus_mono})
    for (uint32_t size : {11u, 13u, 14u, 16u, 20u}) {
      const testkit::Page page = testkit::render_page(font, size, {line});
      const GreyImage& image = page.image;
      const LumaView luma{image.data(), image.width, image.height};
      const Rect region{0, 0, image.width, image.height};
      const std::vector<ReadPiece> pieces = split_for_readers(luma, region, 4);
      ASSERT_FALSE(pieces.empty());
      EXPECT_EQ(pieces.front().part.x, 0u);
      EXPECT_EQ(pieces.back().part.right(), region.right());
      for (size_t i = 0; i < pieces.size(); ++i) {
        const ReadPiece& p = pieces[i];
        EXPECT_EQ(p.part.y, 0u);
        EXPECT_EQ(p.part.h, image.height);
        EXPECT_GE(p.part.w, kLeastPiece);
        EXPECT_TRUE(contains(p.read, p.part));
        EXPECT_EQ(p.read.right(), p.part.right());
        if (i > 0) {
          EXPECT_EQ(p.part.x, pieces[i - 1].part.right());
          EXPECT_GE(p.part.x - p.read.x, std::min(p.part.x, kPieceContext));
        }
        for (const Rect cut : {p.part, p.read})
          for (const testkit::DrawnWord& w : page.lines[0])
            EXPECT_FALSE(w.ink.x < cut.x && cut.x < w.ink.right())
                << "cut at " << cut.x << " through \"" << w.text << "\", size " << size << " font "
                << int(font) << " part " << p.part.x << " read " << p.read.x;
      }
      if (font == testkit::Font::mono && size == 14) {
        EXPECT_EQ(pieces.size(), 4u) << "a terminal's line is shared";
      }
    }
  // Too short to share, or no space wide enough: whole.
  Plane solid(800, 20);
  solid.fill(Rect{10, 5, 780, 10}, 20);
  for (const auto& [plane, parts] : {std::pair{Plane(300, 20), size_t(4)},
                                     std::pair{solid, size_t(4)}, std::pair{solid, size_t(1)}}) {
    const Rect all{0, 0, plane.width, plane.height};
    EXPECT_THAT(split_for_readers(plane.view(), all, parts), ElementsAre(ReadPiece{all, all}));
  }
}

// Lines are shared first, a band of whole lines each, cut in the blank rows between them and read
// with the line above; parts to spare cut each band between words too.
TEST(SplitForReaders, CutsLinesApartBetweenThemAndReadsEachWithTheLineAbove) {
  const std::string words = "aws_access_key_id = AKIA2XQ7LMNP4RT6UVWY export TOKEN=ghp_x1lI";
  for (const auto& [lines, parts, bands, across] :
       {std::tuple{size_t(5), size_t(4), size_t(4), size_t(1)},
        std::tuple{size_t(2), size_t(4), size_t(2), size_t(2)},
        std::tuple{size_t(3), size_t(2), size_t(2), size_t(1)}}) {
    const std::vector<std::string> text(lines, words + " " + words);
    const testkit::Page page = testkit::render_page(testkit::Font::mono, 14, text);
    const GreyImage& image = page.image;
    const LumaView luma{image.data(), image.width, image.height};
    const Rect region{0, 0, image.width, image.height};
    const std::vector<ReadPiece> pieces = split_for_readers(luma, region, parts);
    ASSERT_EQ(pieces.size(), bands * across) << lines << " lines, " << parts << " parts";
    uint32_t y = 0;
    for (size_t b = 0; b < bands; ++b) {
      const ReadPiece& first = pieces[b * across];
      EXPECT_EQ(first.part.y, y);
      y = first.part.bottom();
      // No line's ink crosses the band's edges; the line above lies in what is read.
      const testkit::DrawnLine* above = nullptr;
      for (const testkit::DrawnLine& line : page.lines)
        for (const testkit::DrawnWord& w : line) {
          EXPECT_FALSE(w.ink.y < first.part.y && first.part.y < w.ink.bottom());
          if (w.ink.bottom() <= first.part.y)
            above = &line;
        }
      if (above) {
        for (const testkit::DrawnWord& w : *above)
          EXPECT_LE(first.read.y, w.ink.y) << "the line above, band " << b;
      } else {
        EXPECT_EQ(first.read, first.part);
      }
      for (size_t c = 0; c < across; ++c)
        EXPECT_EQ(pieces[b * across + c].part.y, first.part.y);
    }
    EXPECT_EQ(y, region.bottom());
  }
}

}  // namespace
}  // namespace vellora::reading
