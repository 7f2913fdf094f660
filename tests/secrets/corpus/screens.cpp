#include "corpus/screens.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/unicode.hpp"

namespace vellora::secrets::corpus {
namespace {

using reading::testkit::Font;

std::string_view font_name(Font font) {
  switch (font) {
    case Font::mono:
      return "DejaVu Sans Mono";
    case Font::nimbus_mono:
      return "Nimbus Mono PS";
    case Font::sans:
      return "DejaVu Sans";
  }
  return "";
}

bool holds_centre(const Rect& box, const Rect& ink) {
  const uint64_t cx2 = 2 * uint64_t(ink.x) + ink.w, cy2 = 2 * uint64_t(ink.y) + ink.h;
  return 2 * uint64_t(box.x) <= cx2 && cx2 < 2 * (uint64_t(box.x) + box.w) &&
         2 * uint64_t(box.y) <= cy2 && cy2 < 2 * (uint64_t(box.y) + box.h);
}

// Whether a box whose middle lies within rows [top, bottom] covers the character; `other`
// whether any box does.
void cover_of(const std::vector<Rect>& boxes, const Rect& ink, uint32_t top, uint32_t bottom,
              bool& own, bool& other) {
  for (const Rect& b : boxes) {
    if (!holds_centre(b, ink))
      continue;
    const uint64_t mid2 = 2 * uint64_t(b.y) + b.h;
    if (2 * uint64_t(top) <= mid2 && mid2 <= 2 * uint64_t(bottom))
      own = true;
    else
      other = true;
  }
}

bool covered(const std::vector<Rect>& boxes, const Rect& ink) {
  return std::any_of(boxes.begin(), boxes.end(),
                     [&](const Rect& b) { return holds_centre(b, ink); });
}

// Where a line that must wrap is cut: inside its first secret, at the screen's width when that
// falls inside it, else in its middle.
size_t wrap_column(const Line& line, size_t columns) {
  if (line.secrets.empty())
    return columns;
  const auto [b, e] = line.secrets.front();
  if (b < columns && columns < e)
    return columns;
  return b + (e - b) / 2;
}

}  // namespace

namespace {

std::string_view theme_name(const Setting& s) {
  switch (s.shade) {
    case Setting::Shade::dim:
      return "dim";
    case Setting::Shade::selected:
      return "selected";
    default:
      return s.dark ? "dark" : "light";
  }
}

}  // namespace

std::string Setting::label() const {
  return fmt::format("{} {}px {}", font_name(font), pixel_size, theme_name(*this));
}

std::string Setting::font_theme() const {
  return fmt::format("{} {}", font_name(font), theme_name(*this));
}

std::vector<Setting> all_settings() {
  std::vector<Setting> out;
  for (Font font : {Font::mono, Font::nimbus_mono, Font::sans})
    for (uint32_t size = 11; size <= 18; ++size)
      for (bool dark : {false, true})
        out.push_back(Setting{font, size, dark});
  // Dim and selected text in each font at every other size.
  for (Font font : {Font::mono, Font::nimbus_mono, Font::sans})
    for (uint32_t size = 11; size <= 18; ++size)
      for (Setting::Shade shade : {Setting::Shade::dim, Setting::Shade::selected})
        if ((size + (shade == Setting::Shade::dim ? 0 : 1)) % 2 == 0)
          out.push_back(Setting{font, size, true, shade});
  return out;
}

Screen draw_screen(const std::vector<Item>& items, const Setting& setting, size_t columns) {
  Screen screen{setting, {}, items, {}, {}, {}};
  for (const Item& item : items) {
    std::vector<std::pair<size_t, size_t>> starts;
    for (const Line& line : item.lines) {
      const auto chars = unicode::to_scalars(line.text);
      size_t cut = item.must_wrap ? wrap_column(line, columns) : columns;
      starts.emplace_back(screen.rows.size(), 0);
      for (size_t from = 0; from < chars.size();) {
        const size_t n = std::min(cut, chars.size() - from);
        screen.rows.push_back(unicode::to_utf8(chars.substr(from, n)));
        from += n;
        cut = columns;
      }
    }
    screen.at.insert(screen.at.end(), starts.begin(), starts.end());
  }
  // Grey levels: a comment's #586e75 on #002b36 is 106 on 35; a terminal's selection is its
  // background colour on a light grey.
  const auto [fg, ground] = setting.shade == Setting::Shade::dim        ? std::pair{106, 35}
                            : setting.shade == Setting::Shade::selected ? std::pair{34, 196}
                            : setting.dark                              ? std::pair{215, 34}
                                                                        : std::pair{28, 248};
  auto page = reading::testkit::render_page(setting.font, setting.pixel_size, screen.rows,
                                            uint8_t(fg), uint8_t(ground), 2);
  screen.image = page.image;
  for (size_t r = 0; r < screen.rows.size(); ++r) {
    const auto chars = unicode::to_scalars(screen.rows[r]);
    std::vector<Rect> ink(chars.size());
    size_t word = 0, in_word = 0;
    bool inside = false;
    for (size_t i = 0; i < chars.size(); ++i) {
      if (chars[i] == U' ') {
        if (inside)
          ++word;
        inside = false;
        in_word = 0;
        continue;
      }
      inside = true;
      if (word < page.lines[r].size() && in_word < page.lines[r][word].chars.size())
        ink[i] = page.lines[r][word].chars[in_word];
      ++in_word;
    }
    screen.ink.push_back(std::move(ink));
  }
  return screen;
}

std::vector<reading::TextLine> truth_lines(const Screen& screen) {
  std::vector<reading::TextLine> lines;
  for (size_t r = 0; r < screen.rows.size(); ++r) {
    reading::TextLine line;
    const auto chars = unicode::to_scalars(screen.rows[r]);
    for (size_t i = 0; i < chars.size();) {
      if (chars[i] == U' ') {
        ++i;
        continue;
      }
      size_t j = i;
      uint32_t left = UINT32_MAX, top = UINT32_MAX, right = 0, bottom = 0;
      for (; j < chars.size() && chars[j] != U' '; ++j) {
        const Rect& c = screen.ink[r][j];
        if (c.w == 0)
          continue;
        left = std::min(left, c.x), right = std::max(right, c.x + c.w);
        top = std::min(top, c.y), bottom = std::max(bottom, c.y + c.h);
      }
      if (right > left)
        line.push_back(reading::TextWord{unicode::to_utf8(chars.substr(i, j - i)), left, top,
                                         right - left, bottom - top});
      i = j;
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

Outcome score(const Screen& screen, const std::vector<Rect>& boxes,
              const std::vector<reading::TextLine>& masked) {
  std::string read;
  for (const auto& line : masked)
    for (const auto& word : line)
      read += word.text;
  Outcome out;
  size_t item_line = 0;
  for (const Item& item : screen.items) {
    Figures f;
    bool leaked = false, touched = false, edged = false, any_secret = false, any_scored = false;
    for (const Line& line : item.lines) {
      const size_t row0 = screen.at[item_line++].first;
      any_scored = any_scored || line.scored;
      // The ink of the line's n-th character, wherever the screen put it.
      const size_t width = screen.rows.empty() ? 0 : unicode::to_scalars(screen.rows[row0]).size();
      auto ink_of = [&, width](size_t n) -> Rect {
        size_t row = row0, i = n;
        size_t w = width;
        while (row < screen.ink.size() && i >= w && w > 0) {
          i -= w;
          ++row;
          w = row < screen.ink.size() ? screen.ink[row].size() : 0;
        }
        return row < screen.ink.size() && i < screen.ink[row].size() ? screen.ink[row][i] : Rect{};
      };
      const size_t length = unicode::to_scalars(line.text).size();
      if (!line.scored)
        continue;
      if (line.secrets.empty()) {
        uint32_t top = UINT32_MAX, bottom = 0;
        for (size_t n = 0; n < length; ++n) {
          const Rect c = ink_of(n);
          if (c.w > 0)
            top = std::min(top, c.y), bottom = std::max(bottom, c.y + c.h);
        }
        for (size_t n = 0; n < length; ++n) {
          const Rect c = ink_of(n);
          if (c.w > 0)
            cover_of(boxes, c, top, bottom, touched, edged);
        }
        continue;
      }
      any_secret = true;
      const auto chars = unicode::to_scalars(line.text);
      for (const auto& [b, e] : line.secrets) {
        size_t run = 0;
        std::u32string piece;
        for (size_t n = b; n < e; ++n) {
          const Rect c = ink_of(n);
          if (c.w == 0)
            continue;  // a space or a glyph without ink: neither shows nor hides a piece
          run = covered(boxes, c) ? 0 : run + 1;
          leaked = leaked || run >= 6;
          piece += chars[n];
        }
        for (size_t k = 0; k + 6 <= piece.size() && !leaked; ++k)
          leaked = read.find(unicode::to_utf8(piece.substr(k, 6))) != std::string::npos;
      }
    }
    if (!any_scored)
      continue;  // drawn for its neighbours' sake, judged neither way
    if (any_secret) {
      f.secrets = 1;
      f.leaked = leaked;
    } else if (is_secret_family(item.family)) {
      continue;
    } else {
      f.clean = 1;
      f.covered_clean = touched;
      f.edged_clean = !touched && edged;
    }
    out.by_family[item.family].add(f);
    if (leaked || touched || edged) {
      std::string text;
      uint32_t top = UINT32_MAX, bottom = 0;
      for (size_t k = item_line - item.lines.size(); k < item_line; ++k) {
        const auto& line = item.lines[k - (item_line - item.lines.size())];
        text += line.text + " | ";
        const size_t n = unicode::to_scalars(line.text).size();
        for (size_t row = screen.at[k].first, seen = 0; row < screen.ink.size() && seen < n;
             seen += screen.ink[row].size(), ++row)
          for (const Rect& c : screen.ink[row])
            if (c.w > 0)
              top = std::min(top, c.y), bottom = std::max(bottom, c.y + c.h);
      }
      const size_t first_row = screen.at[item_line - item.lines.size()].first;
      if (first_row > 0)
        text += "after: " + screen.rows[first_row - 1] + " | ";
      text += "read:";
      for (const auto& line : masked)
        for (const auto& word : line)
          if (word.y + word.h / 2 >= top && word.y + word.h / 2 < bottom)
            text += " " + word.text;
      out.misses.push_back(fmt::format("[{}] {} {}: {}", screen.setting.label(),
                                       leaked    ? "leak"
                                       : touched ? "covered"
                                                 : "edged",
                                       family_name(item.family), text));
    }
  }
  return out;
}

}  // namespace vellora::secrets::corpus
