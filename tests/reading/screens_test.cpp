// Real recognition of screens that are hard for a reader of plain dark-on-light text: a light
// window close to a dark edge of the screen, and text that differs from its background by colour
// rather than brightness. Each is read from the whole picture as a region of the screen is.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "kit/render.hpp"
#include "platform/ocr/tesseract.hpp"
#include "reading/read/region.hpp"

namespace vellora::reading {
namespace {

using testkit::Font;

ReadingEngine& engine() {
  static ReadingEngine* engine = [] {
    setenv("LC_ALL", "C.UTF-8", 1);
    return new ReadingEngine(new_ocr_engine([] { return platform::ocr::open_tesseract(); }));
  }();
  return *engine;
}

std::string text_of(const std::vector<TextLine>& lines) {
  std::string out;
  for (const auto& line : lines) {
    for (const auto& w : line)
      out += w.text + " ";
    out += "\n";
  }
  return out;
}

const char* const kKeyLine = R"(password = "Cu6mHg4eRdNzznXY")";
const char* const kTokenLine = "token ghp_R7fTq2LmVx9KcW3sZp8DnHy4BjQe6AuTg1Ko";

// The fewest edits that turn `needle` into some run of `text`.
size_t edits_to_nearest_run(const std::string& text, const std::string& needle) {
  std::vector<size_t> row(text.size() + 1, 0);
  for (size_t i = 1; i <= needle.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= text.size(); ++j) {
      const size_t up = row[j];
      row[j] =
          std::min({row[j] + 1, row[j - 1] + 1, diagonal + (needle[i - 1] == text[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return *std::min_element(row.begin(), row.end());
}

std::string without_spaces(std::string text) {
  std::erase_if(text, [](char c) { return c == ' ' || c == '\n'; });
  return text;
}

std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

// What a detector needs read exact: the key name and the token's prefix (in any case). Where
// `values`, the values too, as a person reads them (a slip in one character in ten at most).
void expect_secrets_read(const std::string& text, bool values) {
  EXPECT_NE(lowered(text).find("password ="), std::string::npos) << text;
  EXPECT_NE(lowered(text).find("token ghp_"), std::string::npos) << text;
  if (!values)
    return;
  EXPECT_LE(edits_to_nearest_run(without_spaces(text), "Cu6mHg4eRdNzznXY"), 2u) << text;
  EXPECT_LE(edits_to_nearest_run(without_spaces(text), "ghp_R7fTq2LmVx9KcW3sZp8DnHy4BjQe6AuTg1Ko"),
            4u)
      << text;
}

class LightWindowByADarkEdge : public ::testing::TestWithParam<uint32_t> {};

// The two lines drawn 8 pixels inside a white window from (inset, inset), on `screen`.
GreyImage window_picture(uint32_t inset, uint8_t screen) {
  testkit::Canvas canvas(760, 90 + inset, screen);
  canvas.fill(Rect{inset, inset, 760 - inset, 90}, 255);
  const int left = int(inset) + 8;
  canvas.text(Font::mono, 16, left, int(inset) + 26, kKeyLine, 0);
  canvas.text(Font::mono, 16, left, int(inset) + 58, kTokenLine, 0);
  return canvas.image();
}

std::string read_whole(const GreyImage& image) {
  return text_of(
      read_region(engine(), image.data(), image.width, Rect{0, 0, image.width, image.height})
          .lines);
}

TEST_P(LightWindowByADarkEdge, ReadsAsInTheMiddleOfTheScreen) {
  const uint32_t inset = GetParam();
  const std::string by_the_edge = read_whole(window_picture(inset, 0));
  expect_secrets_read(by_the_edge, true);
  // The same window on a white screen: the dark edge changes nothing.
  EXPECT_EQ(by_the_edge, read_whole(window_picture(inset, 255)));
}

INSTANTIATE_TEST_SUITE_P(Insets, LightWindowByADarkEdge,
                         ::testing::Values(0u, 4u, 8u, 12u, 20u, 24u, 32u, 40u, 44u, 48u));

// An I420 picture of text in one colour on another (BT.709, studio range, as the capture path
// converts), each pixel mixed between the two by the glyph's coverage.
struct Rgb {
  double r, g, b;
};

std::vector<uint8_t> coloured_picture(const GreyImage& coverage, Rgb ink, Rgb page,
                                      std::vector<uint8_t>* full_chroma = nullptr) {
  const uint32_t W = coverage.width, H = coverage.height;
  std::vector<uint8_t> out(size_t(W) * H + 2 * size_t(W / 2) * (H / 2));
  std::vector<double> us(size_t(W) * H), vs(size_t(W) * H);
  for (uint32_t y = 0; y < H; ++y) {
    for (uint32_t x = 0; x < W; ++x) {
      const double a = 1.0 - coverage.at(x, y) / 255.0;
      const double r = page.r + a * (ink.r - page.r), g = page.g + a * (ink.g - page.g),
                   b = page.b + a * (ink.b - page.b);
      const double luma = 0.2126 * r + 0.7152 * g + 0.0722 * b;
      out[size_t(y) * W + x] = uint8_t(std::lround(16 + 219 * luma / 255));
      us[size_t(y) * W + x] = 128 + 224 * (b - luma) / (1.8556 * 255);
      vs[size_t(y) * W + x] = 128 + 224 * (r - luma) / (1.5748 * 255);
    }
  }
  const size_t luma = size_t(W) * H, c = size_t(W / 2) * (H / 2);
  if (full_chroma) {
    full_chroma->resize(2 * luma);
    for (size_t i = 0; i < luma; ++i) {
      (*full_chroma)[i] = uint8_t(std::lround(us[i]));
      (*full_chroma)[luma + i] = uint8_t(std::lround(vs[i]));
    }
  }
  for (uint32_t y = 0; y < H / 2; ++y) {
    for (uint32_t x = 0; x < W / 2; ++x) {
      double u = 0, v = 0;
      for (uint32_t k = 0; k < 4; ++k) {
        const size_t i = size_t(2 * y + k / 2) * W + 2 * x + k % 2;
        u += us[i];
        v += vs[i];
      }
      out[luma + size_t(y) * (W / 2) + x] = uint8_t(std::lround(u / 4));
      out[luma + c + size_t(y) * (W / 2) + x] = uint8_t(std::lround(v / 4));
    }
  }
  return out;
}

struct ColourPair {
  const char* name;
  Rgb ink;
  Rgb page;
  // Colour alone is sampled at half size: values in it read with slips, key names and prefixes
  // still exact.
  bool values_exact = false;
};

// A grey of the same luma as `c`.
Rgb grey_like(Rgb c) {
  const double l = 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
  return Rgb{l, l, l};
}

class ColourOnly : public ::testing::TestWithParam<ColourPair> {};

TEST_P(ColourOnly, TextOfEqualBrightnessIsRead) {
  const auto& pair = GetParam();
  testkit::Canvas canvas(760, 80, 255);
  canvas.text(Font::mono, 16, 8, 26, kKeyLine, 0);
  canvas.text(Font::mono, 16, 8, 58, kTokenLine, 0);
  const auto picture = coloured_picture(canvas.image(), pair.ink, pair.page);
  const uint32_t W = canvas.width(), H = canvas.height();
  const PictureView view{picture.data(), W, picture.data() + size_t(W) * H,
                         picture.data() + size_t(W) * H + size_t(W / 2) * (H / 2), W / 2};
  const auto reading = read_region(engine(), view, Rect{0, 0, W, H});
  expect_secrets_read(text_of(reading.lines), pair.values_exact);
}

// With the chroma at full resolution, as the capture makes it from its colour picture, each
// glyph keeps its strokes: the values read as a person reads them, at a terminal's 16 px and at
// 13 px.
TEST_P(ColourOnly, TextOfEqualBrightnessIsReadExactlyFromFullResolutionColour) {
  const auto& pair = GetParam();
  for (uint32_t size : {16u, 13u}) {
    testkit::Canvas canvas(760, 80, 255);
    canvas.text(Font::mono, size, 8, 26, kKeyLine, 0);
    canvas.text(Font::mono, size, 8, 58, kTokenLine, 0);
    std::vector<uint8_t> chroma;
    const auto picture = coloured_picture(canvas.image(), pair.ink, pair.page, &chroma);
    const uint32_t W = canvas.width(), H = canvas.height();
    PictureView view{picture.data(), W, chroma.data(), chroma.data() + size_t(W) * H, W};
    view.full_chroma = true;
    const auto reading = read_region(engine(), view, Rect{0, 0, W, H});
    SCOPED_TRACE(size);
    expect_secrets_read(text_of(reading.lines), true);
  }
}

// A terminal's outlined cursor right under the newest line, in colour alone: the half-size
// colour planes blur the p's descender into the cursor's top edge, and the two must not be read
// as one tall word that hides the key name.
TEST(ColourOnlyTerminal, ACursorUnderTheLastLineLeavesItsKeyName) {
  testkit::Canvas canvas(760, 80, 255);
  const auto words = canvas.text(Font::mono, 16, 8, 22, kKeyLine, 0);
  const Rect key = words.front().ink;
  const uint32_t top = key.y + key.h;  // right under the p's descender
  for (const Rect& edge :
       {Rect{8, top, 10, 2}, Rect{8, top + 18, 10, 2}, Rect{8, top, 2, 20}, Rect{16, top, 2, 20}})
    canvas.fill(edge, 0);
  const auto picture = coloured_picture(canvas.image(), {255, 0, 0}, {54, 54, 54});
  const uint32_t W = canvas.width(), H = canvas.height();
  const PictureView view{picture.data(), W, picture.data() + size_t(W) * H,
                         picture.data() + size_t(W) * H + size_t(W / 2) * (H / 2), W / 2};
  const std::string text = text_of(read_region(engine(), view, Rect{0, 0, W, H}).lines);
  EXPECT_NE(lowered(text).find("password ="), std::string::npos) << text;
}

// Foreground colours of common terminal palettes, each on a grey of its own brightness, and
// two greys a little apart.
INSTANTIATE_TEST_SUITE_P(
    TerminalPalettes, ColourOnly,
    ::testing::Values(
        ColourPair{"red_on_363636", {255, 0, 0}, {54, 54, 54}},
        ColourPair{"grey88_on_grey77", {0x88, 0x88, 0x88}, {0x77, 0x77, 0x77}, true},
        ColourPair{"xterm_red", {205, 0, 0}, grey_like({205, 0, 0})},
        ColourPair{"xterm_green", {0, 205, 0}, grey_like({0, 205, 0})},
        ColourPair{"xterm_blue", {0, 0, 238}, grey_like({0, 0, 238})},
        ColourPair{"xterm_magenta", {205, 0, 205}, grey_like({205, 0, 205})},
        ColourPair{"tango_green", {0x4e, 0x9a, 0x06}, grey_like({0x4e, 0x9a, 0x06})},
        ColourPair{"solarized_red", {0xdc, 0x32, 0x2f}, grey_like({0xdc, 0x32, 0x2f})},
        ColourPair{"solarized_blue", {0x26, 0x8b, 0xd2}, grey_like({0x26, 0x8b, 0xd2})}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace vellora::reading
