#include "secrets/detector.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <string_view>

#include "secrets/ascii.hpp"
#include "secrets/families.hpp"
#include "secrets/keys.hpp"
#include "secrets/noise.hpp"
#include "secrets/words.hpp"

namespace vellora::secrets {
namespace {

using detail::Hits;
using detail::Lines;

constexpr auto is_ascii_alnum = ascii::is_alnum;

// Characters that a token broken apart by recognition may hold.
bool in_fragment_alphabet(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return is_ascii_alnum(c) || c == '+' || c == '-' || c == '.' || c == '/' || c == '=' ||
           c == '_';
  });
}

double gap_between(const reading::TextWord& left, const reading::TextWord& right) {
  return static_cast<double>(right.x) - (static_cast<double>(left.x) + static_cast<double>(left.w));
}

std::string join_words(const reading::TextLine& words) {
  std::string joined;
  for (size_t w = 0; w < words.size(); ++w) {
    if (w > 0)
      joined += ' ';
    joined += words[w].text;
  }
  return joined;
}

void examine_words(const Lines& lines, uint64_t line, Hits& hits) {
  const reading::TextLine& words = lines[line];
  detail::LineWidth width(words);
  for (size_t w = 0; w < words.size(); ++w) {
    try {
      detail::provider_step(line, words, w, hits);
      detail::url_step(line, words, w, hits);
      detail::query_step(line, words, w, hits);
      detail::assignment_step(lines, line, w, hits);
      detail::authorization_step(line, words, w, hits);
      // A word that passes the token tests is a secret wherever it stands, a key's place too.
      detail::bare_token_step(line, words, w, width, hits);
      detail::card_run_step(line, words, w, hits);
      detail::grouped_card_step(line, words, w, hits);
    } catch (const SearchFailed&) {
      // Not knowing what a word holds is no reason to show it.
      hits.push_back(whole_hit(line, w, words[w].text));
    }
  }
  detail::digit_group_step(line, words, hits);
  try {
    detail::confused_prefix_step(lines, line, hits);
    detail::credential_context_step(lines, line, hits);
    detail::unsure_word_step(lines, line, hits);
    detail::fragment_run_step(lines, line, hits);
    detail::misread_run_step(lines, line, hits);
    detail::labelled_value_step(lines, line, hits);
  } catch (const SearchFailed&) {
    for (size_t w = 0; w < words.size(); ++w)
      hits.push_back(whole_hit(line, w, words[w].text));
  }
}

// Recognition breaks some tokens into words that stand close together: a hit that reaches a
// word's edge takes in the neighbouring fragments.
void extend_over_split_words(const Lines& lines, Hits& hits) {
  const Hits walked = hits;
  std::vector<std::optional<double>> widths(lines.size());
  for (const SecretHit& hit : walked) {
    const reading::TextLine& words = lines[hit.line];
    auto& width = widths[hit.line];
    if (!width)
      width = median_char_width(words);
    const double cw = *width;
    if (hit.end >= char_count(words[hit.word].text)) {
      for (size_t cur = hit.word; cur + 1 < words.size(); ++cur) {
        const reading::TextWord& next = words[cur + 1];
        const size_t n = char_count(next.text);
        if (n < 2 || !in_fragment_alphabet(next.text))
          break;
        const double factor = n > 7 && has_mixed_classes(next.text) ? 1.3 : 0.8;
        if (gap_between(words[cur], next) > factor * cw)
          break;
        hits.push_back(whole_hit(hit.line, cur + 1, next.text));
      }
    }
    if (hit.start == 0) {
      for (size_t cur = hit.word; cur > 0; --cur) {
        const reading::TextWord& prev = words[cur - 1];
        if (char_count(prev.text) < 2 || !in_fragment_alphabet(prev.text))
          break;
        if (gap_between(prev, words[cur]) > 0.8 * cw)
          break;
        hits.push_back(whole_hit(hit.line, cur - 1, prev.text));
      }
    }
  }
}

// Letters mixed with digits, or both cases over some length, and not an ordinary word.
bool looks_random(std::string_view t) {
  const bool digit = std::any_of(t.begin(), t.end(), ascii::is_digit);
  const bool upper = std::any_of(t.begin(), t.end(), ascii::is_upper);
  const bool lower = std::any_of(t.begin(), t.end(), ascii::is_lower);
  return !detail::is_ordinary_word(t) &&
         ((digit && (upper || lower)) || (upper && lower && t.size() >= 8));
}

// A secret shown once is hidden wherever the same text stands as a word on its own.
void repeat_hidden_texts(const Lines& lines, Hits& hits) {
  std::set<std::string_view, std::less<>> hidden;
  size_t shortest = std::string_view::npos;
  for (const SecretHit& hit : hits) {
    const std::string_view text = lines[hit.line][hit.word].text;
    const std::string_view t = trim_token(char_slice(text, hit.start, hit.end));
    // Only what looks like a secret itself: a word that was covered for where it stood (a
    // name, a keyword, a date) is no secret where it stands again.
    if (char_count(t) > 5 && looks_random(t)) {
      hidden.insert(t);
      shortest = std::min(shortest, t.size());
    }
  }
  if (hidden.empty())
    return;
  for (size_t l = 0; l < lines.size(); ++l) {
    for (size_t w = 0; w < lines[l].size(); ++w) {
      if (lines[l][w].text.size() < shortest)
        continue;  // too short to equal any of them
      if (hidden.contains(trim_token(lines[l][w].text))) {
        hits.push_back(whole_hit(l, w, lines[l][w].text));
      }
    }
  }
}

// The words that share in a key block's markers or text are left to the block: only the
// ordinary text around the blocks keeps the hits found in it.
void drop_hits_in_blocks(const reading::TextLine& words, uint64_t line,
                         const std::vector<Span>& blocks, Hits& hits, size_t from) {
  if (blocks.empty())
    return;
  std::vector<bool> in_block(words.size(), false);
  size_t offset = 0;
  for (size_t w = 0; w < words.size(); ++w) {
    const size_t end = offset + words[w].text.size();
    in_block[w] = std::any_of(blocks.begin(), blocks.end(), [&](const Span& b) {
      return b.begin < std::max(end, offset + 1) && offset < b.end;
    });
    offset = end + 1;
  }
  const auto dropped =
      std::remove_if(hits.begin() + static_cast<std::ptrdiff_t>(from), hits.end(),
                     [&](const SecretHit& h) { return h.line == line && in_block[h.word]; });
  hits.erase(dropped, hits.end());
}

// A mask of stars after a key name (`password: ********`) is read as letters (`SROKA OK ROKK`,
// `Nkkk kee`), but its glyphs stand at half the height of the key's: a value in letters of that
// height and no digit is the mask, not a secret. Real values hold a capital or a digit, as tall
// as the key's letters.
void keep_star_masks_shown(const Lines& lines, Hits& hits) {
  std::vector<std::vector<bool>> mask(lines.size());
  for (size_t l = 0; l < lines.size(); ++l) {
    const reading::TextLine& words = lines[l];
    mask[l].assign(words.size(), false);
    for (size_t k = 0; k + 1 < words.size(); ++k) {
      const std::string_view key = trim_token(words[k].text);
      if (key.empty() || (key.back() != ':' && key.back() != '=') || words[k].h < 10 ||
          classify_key(key) == KeyClass::none)
        continue;
      for (size_t v = k + 1; v < words.size(); ++v) {
        const std::string_view t = words[v].text;
        const bool low = 100 * uint64_t(words[v].h) <= 55 * uint64_t(words[k].h);
        if (!low || std::any_of(t.begin(), t.end(), ascii::is_digit))
          break;
        mask[l][v] = true;
      }
    }
  }
  std::erase_if(hits, [&](const SecretHit& h) { return mask[h.line][h.word]; });
}

}  // namespace

Hits detail::sort_and_merge(Hits hits) {
  std::sort(hits.begin(), hits.end());
  Hits merged;
  merged.reserve(hits.size());
  for (const SecretHit& hit : hits) {
    if (!merged.empty()) {
      SecretHit& kept = merged.back();
      if (kept.line == hit.line && kept.word == hit.word && hit.start <= kept.end) {
        kept.end = std::max(kept.end, hit.end);
        continue;
      }
    }
    merged.push_back(hit);
  }
  return merged;
}

std::vector<SecretHit> find_secrets(const std::vector<reading::TextLine>& read) {
  // Judged as the screen shows them: one ASCII character for each typographic one, so the hits
  // index the words given.
  const Lines lines = detail::as_ascii(read);
  Hits hits;
  bool in_block = false;
  for (size_t line = 0; line < lines.size(); ++line) {
    const std::string joined = join_words(lines[line]);
    std::vector<Span> blocks;
    try {
      blocks = detail::key_block_step(in_block, joined, lines[line], line, hits);
    } catch (const SearchFailed&) {
      // The search for key blocks runs over the whole line: the line's words are all hidden.
      for (size_t w = 0; w < lines[line].size(); ++w)
        hits.push_back(whole_hit(line, w, lines[line][w].text));
      continue;
    }
    if (blocks.size() == 1 && blocks[0].begin == 0 && blocks[0].end == joined.size())
      continue;
    const size_t before = hits.size();
    examine_words(lines, line, hits);
    drop_hits_in_blocks(lines[line], line, blocks, hits, before);
  }
  detail::key_text_step(lines, hits);
  extend_over_split_words(lines, hits);
  detail::take_in_fragments(lines, hits);
  detail::continue_wrapped_values(lines, hits);
  detail::take_in_fragments(lines, hits);
  repeat_hidden_texts(lines, hits);
  keep_star_masks_shown(lines, hits);
  return detail::sort_and_merge(std::move(hits));
}

}  // namespace vellora::secrets
