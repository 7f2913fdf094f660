#pragma once
// The steps of the secret detector, one per family. Each appends hits and never removes or
// changes one; the detector decides which steps run for a line or a word.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "reading/types.hpp"
#include "secrets/hit.hpp"
#include "secrets/keys.hpp"
#include "secrets/patterns.hpp"

namespace vellora::secrets::detail {

using Hits = std::vector<SecretHit>;
using Lines = std::vector<reading::TextLine>;

// A line's median character width, computed when a step first needs it.
class LineWidth {
 public:
  explicit LineWidth(const reading::TextLine& words) : words_(words) {}
  double get();

 private:
  const reading::TextLine& words_;
  std::optional<double> width_;
};

// Private-key blocks over whole lines. `in_block` carries over from line to line within one
// call. Hides the key text of the line's blocks and answers the byte ranges of the joined line
// that belong to a block, markers included; the rest of the line is ordinary text.
std::vector<Span> key_block_step(bool& in_block, std::string_view joined,
                                 const reading::TextLine& words, uint64_t line, Hits& hits);

void provider_step(uint64_t line, const reading::TextLine& words, size_t w, Hits& hits);
void bare_token_step(uint64_t line, const reading::TextLine& words, size_t w, LineWidth& width,
                     Hits& hits);
// Whether the text of several fragments put together passes the token tests of a bare token
// (the first kind: token characters only), and is no digest and no path.
bool token_shaped_run(std::string_view t);
// The same for a token as the reading gives it back, its look-alikes already put back where it
// can (0 read as @): a misread digit may leave it one, so one digit is enough where its letters
// are random, not the words of an identifier.
bool misread_token_run(std::string_view t);
// The same for a token that holds other signs than a token's (`2KQN^I26!^aG@7&1K#Uw#D`): mixed
// case, a digit, three kinds of sign and no shape of code.
bool symbolic_token(std::string_view t);
void card_run_step(uint64_t line, const reading::TextLine& words, size_t w, Hits& hits);
void grouped_card_step(uint64_t line, const reading::TextLine& words, size_t w, Hits& hits);
void digit_group_step(uint64_t line, const reading::TextLine& words, Hits& hits);

void url_step(uint64_t line, const reading::TextLine& words, size_t w, Hits& hits);
void query_step(uint64_t line, const reading::TextLine& words, size_t w, Hits& hits);
void assignment_step(const Lines& lines, uint64_t line, size_t w, Hits& hits);
void authorization_step(uint64_t line, const reading::TextLine& words, size_t w, Hits& hits);

// Values named elsewhere than right before them: under or beside a label, in a field or a
// format's own place for them, on the line after the command that printed them.
void labelled_value_step(const Lines& lines, uint64_t line, Hits& hits);
// Lines of an armoured key's text, whether or not its markers are on the screen.
void key_text_step(const Lines& lines, Hits& hits);

Hits value_hits_from_word(uint64_t line, const reading::TextLine& words, size_t v, KeyClass key);
std::optional<SecretHit> next_line_value_hit(const Lines& lines, uint64_t line, size_t v,
                                             KeyClass key);

// Sorted by (line, word, start, end); hits of one word that overlap or touch become one.
Hits sort_and_merge(Hits hits);

}  // namespace vellora::secrets::detail
