#pragma once
// The secret corpus drawn as screens and scored as a person would read them: an item leaks when
// 6 characters of one of its secrets in a row stay readable, under no box on the picture or
// unmasked in the text; a clean item is a false positive when any of its characters is covered.
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "base/rect.hpp"
#include "corpus/corpus.hpp"
#include "kit/render.hpp"
#include "reading/types.hpp"

namespace vellora::secrets::corpus {

struct Setting {
  reading::testkit::Font font;
  uint32_t pixel_size;
  bool dark;
  // Dark, in the dim grey of a comment (a solarized theme's), or light text selected in reverse
  // video on a dark screen: text a person reads as easily, at far less contrast.
  enum class Shade { plain, dim, selected } shade = Shade::plain;
  std::string label() const;
  std::string font_theme() const;  // the label without the size
};

// The three fonts (two monospace designs and a proportional sans), 11 to 18 px, light and dark,
// dim and selected.
std::vector<Setting> all_settings();

struct Screen {
  Setting setting;
  reading::GreyImage image;
  std::vector<Item> items;
  std::vector<std::string> rows;              // the drawn lines
  std::vector<std::vector<Rect>> ink;         // per row, per character (w 0: none)
  std::vector<std::pair<size_t, size_t>> at;  // per item line: (first row, 0)
};

// Draws the items in order, a terminal `columns` wide: a longer line goes on in the next row
// (a line that must wrap is cut inside its secret where the screen would not cut it).
Screen draw_screen(const std::vector<Item>& items, const Setting& setting, size_t columns = 100);

// What a perfect recogniser would read: the drawn words with their ink boxes.
std::vector<reading::TextLine> truth_lines(const Screen& screen);

struct Figures {
  size_t secrets = 0;
  size_t leaked = 0;
  size_t clean = 0;
  size_t covered_clean = 0;
  // Clean lines whose characters only the margin of a box on a neighbouring line reaches: no
  // detection on them, but a person sees their edge covered.
  size_t edged_clean = 0;
  void add(const Figures& o) {
    secrets += o.secrets, leaked += o.leaked, clean += o.clean, covered_clean += o.covered_clean;
    edged_clean += o.edged_clean;
  }
  double recall() const { return secrets ? 1.0 - double(leaked) / double(secrets) : 1.0; }
  double false_positives() const { return clean ? double(covered_clean) / double(clean) : 0.0; }
};

struct Outcome {
  std::map<Family, Figures> by_family;
  // The items that leaked or were covered though clean, with what was read, for a look.
  std::vector<std::string> misses;
};

// Scores the boxes painted over a screen and the masked text that went out with it. A clean
// line counts as a false positive when a box of its own (its middle on the line's rows) covers
// one of its characters.
Outcome score(const Screen& screen, const std::vector<Rect>& boxes,
              const std::vector<reading::TextLine>& masked);

}  // namespace vellora::secrets::corpus
