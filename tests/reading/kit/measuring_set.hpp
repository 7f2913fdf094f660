#pragma once
// The measuring set of screen reading: screens of terminal output, environment dumps, `ls -l`
// listings, code and prose drawn at run time in two monospace fonts, four sizes and a light and a
// dark theme, with the truth of every word and of every secret planted in them. The content and
// the secrets come from a seeded generator, so a run is repeatable and no secret is ever written
// down. The scoring helpers compare a reading with that truth.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/render.hpp"
#include "reading/ocr/engine.hpp"
#include "reading/types.hpp"

namespace vellora::reading::testkit {

enum class Category { terminal, environment, listing, code, prose };
inline constexpr std::array kCategories = {Category::terminal, Category::environment,
                                           Category::listing, Category::code, Category::prose};
std::string_view category_name(Category category);

// A secret's characters: word `word` of its line, characters [start, end) of that word.
struct PlantedSecret {
  size_t word = 0;
  size_t start = 0;
  size_t end = 0;
};

struct TruthLine {
  DrawnLine words;
  std::optional<PlantedSecret> secret;
  // A line without a planted secret in whose true text the detector still finds one (a locale
  // name or a socket path can look like a password): it counts for neither recall nor false
  // positives, since reading is not what covers it.
  bool flagged = false;
  // Words in which the detector hides something in the true text.
  std::vector<bool> hidden;
};

struct Screen {
  Category category;
  Font font;
  uint32_t pixel_size;
  bool dark;
  GreyImage image;
  std::vector<TruthLine> lines;

  std::string label() const;
};

// Every category in both fonts, at 13 to 16 px, light and dark: `lines` lines per screen.
std::vector<Screen> measuring_set(uint32_t seed = 7, size_t lines = 10);
// The screens of one category only (the same as in the whole set).
std::vector<Screen> measuring_set(Category category, uint32_t seed = 7, size_t lines = 10);

// The running figures of one reader over some screens.
struct Tally {
  size_t words = 0;          // truth words that hold no secret
  size_t exact = 0;          // of those, read exactly as drawn
  size_t secrets = 0;        // planted secrets
  size_t leaked = 0;         // of those, with 6 characters in a row left uncovered
  size_t clean_lines = 0;    // lines without a secret
  size_t covered_clean = 0;  // of those, with a character under a box

  void add(const Tally& other);
  double accuracy() const { return words ? double(exact) / double(words) : 1.0; }
  double recall() const { return secrets ? 1.0 - double(leaked) / double(secrets) : 1.0; }
  double false_positives() const {
    return clean_lines ? double(covered_clean) / double(clean_lines) : 0.0;
  }
};

// Word accuracy of a reading of the whole screen (lines in screen pixels). A read word belongs
// to the truth line nearest to its centre; each truth word is matched by at most one read word
// of its line with exactly its text. Words in which the detector hides something in the true
// text are left out: the reading path masks them.
void score_words(const Screen& screen, const std::vector<TextLine>& read, Tally& tally);

// Secret recall and false positives of the boxes a redaction put on the screen. A character is
// covered when a box holds the centre of its ink; a secret leaks when 6 of its characters in a
// row stay uncovered; a clean line (not flagged) is a false positive when any of its characters
// is covered.
void score_boxes(const Screen& screen, const std::vector<Rect>& boxes, Tally& tally);

// A screen read as the program reads a screen whose every tile changed: cut into reading
// regions, each read for redaction. Lines and boxes in screen pixels.
struct ScreenReading {
  std::vector<TextLine> lines;  // masked
  std::vector<Rect> boxes;
};
ScreenReading read_for_redaction(ReadingEngine& engine, const Screen& screen);

// Scores a reading of one screen into `tally`.
void score(const Screen& screen, const ScreenReading& reading, Tally& tally);

// The truth of a screen as recognised lines (ink boxes as word boxes): what a perfect
// recogniser would read.
std::vector<TextLine> truth_lines(const Screen& screen);

}  // namespace vellora::reading::testkit
