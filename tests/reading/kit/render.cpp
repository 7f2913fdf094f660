/*
 * Draws text with FreeType into an 8-bit luma canvas and takes the ink box of each word and
 * character from the pixels painted, so the truth comes from the drawing itself. A page is
 * measured first, since its canvas cannot grow, then drawn line by line, and the finished pixels
 * are copied into an image. Measuring and drawing share one process-wide cache of faces, opened on
 * first use.
 */
#include "kit/render.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>

#include "reading/ocr/chars.hpp"

namespace vellora::reading::testkit {
namespace {

const char* font_path(Font font) {
  switch (font) {
    case Font::mono:
      return "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
    case Font::sans:
      return "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    case Font::nimbus_mono:
      return "/usr/share/fonts/opentype/urw-base35/NimbusMonoPS-Regular.otf";
  }
  return "";
}

// One face per font and size, kept for the whole test run.
FT_Face face_for(Font font, uint32_t size) {
  static std::mutex mutex;
  static FT_Library library = nullptr;
  // Allocated with new and never deleted, so the faces outlive static destruction.
  static auto* faces = new std::map<std::pair<Font, uint32_t>, FT_Face>;
  std::lock_guard lock(mutex);
  if (!library && FT_Init_FreeType(&library))
    throw std::runtime_error("freetype");
  // A new key gets a null face here, which marks it as still to be opened. Its size is set only
  // once, because no two sizes share a face.
  auto& face = (*faces)[{font, size}];
  if (!face) {
    if (FT_New_Face(library, font_path(font), 0, &face))
      throw std::runtime_error(std::string("missing font ") + font_path(font));
    FT_Set_Pixel_Sizes(face, 0, size);
  }
  return face;
}

}  // namespace

Canvas::Canvas(uint32_t width, uint32_t height, uint8_t background)
    : width_(width), height_(height), pixels_(size_t(width) * height, background) {}

void Canvas::fill(const Rect& r, uint8_t level) {
  for (uint32_t y = r.y; y < std::min(r.y + r.h, height_); ++y)
    for (uint32_t x = r.x; x < std::min(r.x + r.w, width_); ++x)
      at(x, y) = level;
}

DrawnLine Canvas::text(Font font, uint32_t pixel_size, int x, int baseline, std::string_view utf8,
                       uint8_t level) {
  FT_Face face = face_for(font, pixel_size);
  DrawnLine line;
  bool in_word = false;
  int pen = x;
  uint32_t left = 0, top = 0, right = 0, bottom = 0;
  // Edges are inclusive, hence the + 1: columns 8 to 14 give a width of 7. A word without a strong
  // enough pixel still has left at UINT32_MAX and right at 0, and keeps its empty box.
  auto close_word = [&] {
    if (in_word && right >= left)
      line.back().ink = Rect{left, top, right - left + 1, bottom - top + 1};
    in_word = false;
  };
  for (char32_t c : to_scalars(utf8)) {
    if (c == U' ') {
      close_word();
    } else if (!in_word) {
      in_word = true;
      line.push_back(DrawnWord{"", {}});
      left = top = UINT32_MAX;
      right = bottom = 0;
    }
    // A character that fails to load adds neither text nor box and leaves the pen in place, so
    // text and chars still match one for one.
    if (FT_Load_Char(face, c, FT_LOAD_RENDER))
      continue;
    const FT_GlyphSlot g = face->glyph;
    uint32_t c_left = UINT32_MAX, c_top = UINT32_MAX, c_right = 0, c_bottom = 0;
    for (unsigned row = 0; row < g->bitmap.rows; ++row) {
      for (unsigned col = 0; col < g->bitmap.width; ++col) {
        const int a = g->bitmap.buffer[row * g->bitmap.pitch + col];
        if (!a)
          continue;
        const int px = pen + g->bitmap_left + int(col), py = baseline - g->bitmap_top + int(row);
        if (px < 0 || py < 0 || px >= int(width_) || py >= int(height_))
          continue;
        uint8_t& p = at(uint32_t(px), uint32_t(py));
        // Signed arithmetic lets ink be darker than its ground: 245 towards 20 at coverage 128
        // gives 245 - 112 = 133.
        p = uint8_t(int(p) + (int(level) - int(p)) * a / 255);
        // Fainter edge pixels are painted but do not widen the box.
        if (a > 96) {
          c_left = std::min(c_left, uint32_t(px)), c_right = std::max(c_right, uint32_t(px));
          c_top = std::min(c_top, uint32_t(py)), c_bottom = std::max(c_bottom, uint32_t(py));
        }
      }
    }
    if (c != U' ') {
      auto& word = line.back();
      word.text += to_utf8(std::u32string(1, c));
      if (c_right >= c_left) {
        word.chars.push_back(Rect{c_left, c_top, c_right - c_left + 1, c_bottom - c_top + 1});
        left = std::min(left, c_left), right = std::max(right, c_right);
        top = std::min(top, c_top), bottom = std::max(bottom, c_bottom);
      } else {
        word.chars.push_back(Rect{});
      }
    }
    // The advance is in 1/64 pixel, and the shift drops the fraction. Spaces get here too, which
    // is what separates the words.
    pen += int(g->advance.x >> 6);
  }
  close_word();
  return line;
}

GreyImage Canvas::image() const {
  return GreyImage{std::make_shared<const std::vector<uint8_t>>(pixels_), 0, width_, height_};
}

Metrics metrics(Font font, uint32_t pixel_size) {
  FT_Face face = face_for(font, pixel_size);
  FT_Load_Char(face, U'M', FT_LOAD_DEFAULT);
  return Metrics{int(face->size->metrics.height >> 6), int(face->size->metrics.ascender >> 6),
                 int(face->glyph->advance.x >> 6)};
}

Page render_page(Font font, uint32_t pixel_size, const std::vector<std::string>& lines, uint8_t ink,
                 uint8_t background, int leading, uint32_t min_width) {
  Metrics m = metrics(font, pixel_size);
  m.line_height += leading;
  size_t longest = 0;
  for (const auto& l : lines)
    longest = std::max(longest, scalar_count(l));
  // Two 8 px margins and one spare advance: 10 characters at an advance of 8 give 16 + 80 + 8 =
  // 104.
  const uint32_t width =
      std::max<uint32_t>(min_width, uint32_t(16 + longest * m.advance + m.advance));
  const uint32_t height = uint32_t(16 + lines.size() * m.line_height);
  Canvas canvas(width, height, background);
  Page page;
  for (size_t i = 0; i < lines.size(); ++i)
    page.lines.push_back(
        canvas.text(font, pixel_size, 8, int(8 + i * m.line_height + m.ascent), lines[i], ink));
  page.image = canvas.image();
  return page;
}

GreyImage terminal_screen(std::span<const char* const> tokens, uint32_t width, uint32_t height,
                          uint32_t seed) {
  std::mt19937 random(seed);
  // Both bounds are inclusive, hence the - 1; with no tokens it would wrap around.
  std::uniform_int_distribution<size_t> pick(0, tokens.size() - 1);
  Canvas canvas(width, height, 30);
  const auto m = metrics(Font::mono, 14);
  for (int baseline = 8 + m.ascent; baseline + 4 < int(height); baseline += m.line_height + 3) {
    std::string line;
    // The added space ends this loop even if a token is empty; text past the right edge is clipped
    // when drawn.
    while (line.size() < 200)
      line += std::string(tokens[pick(random)]) + " ";
    canvas.text(Font::mono, 14, 8, baseline, line, 225);
  }
  return canvas.image();
}

}  // namespace vellora::reading::testkit
