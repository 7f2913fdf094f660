// Reads text lines on standard input, treats each as one recognised line (words split on spaces,
// boxes on a fixed-width grid) and prints every line with its secrets masked, so that secret
// detection can be checked on any corpus. All lines form one region, as a screen would.
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/unicode.hpp"
#include "redact/mask.hpp"
#include "secrets/words.hpp"

namespace {

constexpr uint32_t kCellWidth = 10;
constexpr uint32_t kRowHeight = 20;
constexpr uint32_t kGlyphHeight = 16;

struct Placed {
  size_t begin = 0;  // byte range of the word in its input line
  size_t end = 0;
};

void usage(std::FILE* to) {
  std::fputs(
      "usage: scan-text < lines\n"
      "Prints every line of standard input with the secrets it holds masked.\n",
      to);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    const std::string_view arg = argv[1];
    const bool help = arg == "-h" || arg == "--help";
    usage(help ? stdout : stderr);
    return help ? 0 : 2;
  }
  std::ios::sync_with_stdio(false);
  std::vector<std::string> input;
  std::vector<vellora::reading::TextLine> lines;
  std::vector<std::vector<Placed>> placed;
  std::string raw;
  while (std::getline(std::cin, raw)) {
    if (!raw.empty() && raw.back() == '\r')
      raw.pop_back();
    const std::string line = vellora::unicode::sanitize_utf8(raw);
    const auto row = static_cast<uint32_t>(lines.size());
    vellora::reading::TextLine words;
    std::vector<Placed> spans;
    uint32_t column = 0;
    size_t i = 0;
    while (i < line.size()) {
      if (line[i] == ' ') {
        ++column;
        ++i;
        continue;
      }
      const size_t end = std::min(line.find(' ', i), line.size());
      const std::string_view text = std::string_view(line).substr(i, end - i);
      const auto chars = static_cast<uint32_t>(vellora::secrets::char_count(text));
      words.push_back(vellora::reading::TextWord{std::string(text), column * kCellWidth,
                                                 row * kRowHeight, chars * kCellWidth,
                                                 kGlyphHeight});
      spans.push_back(Placed{i, end});
      column += chars;
      i = end;
    }
    input.push_back(line);
    lines.push_back(std::move(words));
    placed.push_back(std::move(spans));
  }
  vellora::redact::mask_secrets(lines);
  std::string out;
  for (size_t l = 0; l < input.size(); ++l) {
    size_t at = 0;
    for (size_t w = 0; w < placed[l].size(); ++w) {
      out.append(input[l], at, placed[l][w].begin - at);  // the spaces before the word
      out += lines[l][w].text;
      at = placed[l][w].end;
    }
    out.append(input[l], at);
    out += '\n';
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
