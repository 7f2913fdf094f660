// What the reading copy loses before recognition: a terminal's cursor block, and nothing that
// could be a glyph.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reading/read/cursors.hpp"

namespace vellora::reading {
namespace {

// A picture drawn from rows of characters: '#' ink, '.' paper.
std::vector<uint8_t> draw(const std::vector<std::string>& rows) {
  std::vector<uint8_t> out;
  for (const auto& row : rows)
    for (char c : row)
      out.push_back(c == '#' ? 0 : 255);
  return out;
}

std::vector<std::string> block(size_t w, size_t h, bool hollow, size_t stroke = 1) {
  std::vector<std::string> rows(h + 4, std::string(w + 4, '.'));
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x) {
      const bool edge = x < stroke || y < stroke || x + stroke >= w || y + stroke >= h;
      if (!hollow || edge)
        rows[y + 2][x + 2] = '#';
    }
  return rows;
}

struct Case {
  const char* what;
  std::vector<std::string> rows;
  // What is left: nothing, all of it, or (when given) these rows.
  bool erased;
  std::vector<std::string> left = {};
};

TEST(TextCursors, CellBlocksGoAndGlyphLikeShapesStay) {
  std::vector<std::string> tall_bar = block(2, 20, false);
  std::vector<std::string> rounded = block(10, 20, true);
  rounded[2][2] = '.';  // a rounded corner, as an O's
  std::vector<std::string> open = block(10, 20, true);
  open[12][2] = '.';  // a gap in the left side, as a C's
  // A descender of the line above joined to the top edge, as half-size colour planes blur them.
  std::vector<std::string> descender = block(12, 24, true, 2);
  descender.insert(descender.begin(), 3, std::string(16, '.'));
  for (size_t y = 0; y < 5; ++y)
    descender[y].replace(5, 2, "##");
  std::vector<std::string> only_descender(descender.size(), std::string(16, '.'));
  for (size_t y = 0; y < 5; ++y)
    only_descender[y].replace(5, 2, "##");
  // A bowl as wide as high under its stem, as a d's or a b's, blurred alike.
  std::vector<std::string> bowl = block(11, 12, true, 2);
  bowl.insert(bowl.begin(), 6, std::string(15, '.'));
  for (size_t y = 0; y < 8; ++y)
    bowl[y].replace(10, 2, "##");
  std::vector<std::string> inside = block(10, 20, true);
  inside[3][5] = inside[4][5] = '#';  // a stroke down from the top edge, as a glyph's
  const std::vector<Case> cases = {
      {"an outlined cell, as an unfocused terminal's cursor", block(10, 20, true), true},
      {"a solid cell, as a focused terminal's cursor", block(10, 20, false), true},
      {"an outline two pixels thick", block(12, 24, true, 2), true},
      {"a thin bar, as l, I or |", tall_bar, false},
      {"an outline with a rounded corner", rounded, false},
      {"an outline open on one side", open, false},
      {"an outline with a stroke inside it", inside, false},
      {"an outline under a descender joined to it", descender, false, only_descender},
      {"a letter's bowl under its stem", bowl, false},
      {"a solid cell under a descender joined to it",
       [] {
         auto rows = block(10, 20, false);
         rows[1][6] = rows[0][6] = '#';
         return rows;
       }(),
       false,
       [] {
         std::vector<std::string> rows(24, std::string(14, '.'));
         rows[1][6] = rows[0][6] = '#';
         return rows;
       }()},
      {"a block wider than high, as a dash or a box", block(30, 12, false), false},
      {"a block too small for a cell, as a dot", block(4, 5, false), false},
  };
  for (const Case& c : cases) {
    const size_t w = c.rows.front().size(), h = c.rows.size();
    std::vector<uint8_t> image = draw(c.rows);
    const std::vector<uint8_t> before = image;
    erase_text_cursors(image, w, h, 255);
    if (c.erased)
      EXPECT_EQ(image, std::vector<uint8_t>(w * h, 255)) << c.what;
    else if (!c.left.empty())
      EXPECT_EQ(image, draw(c.left)) << c.what;
    else
      EXPECT_EQ(image, before) << c.what;
  }
}

}  // namespace
}  // namespace vellora::reading
