#pragma once
// The character view of recognised words that every secret family shares: counting and slicing
// by Unicode scalar values, trimming the punctuation around a token, and a line's typical
// character width.
#include <cstddef>
#include <string>
#include <string_view>

#include "reading/types.hpp"
#include "secrets/hit.hpp"

namespace vellora::secrets {

// Characters are counted by their lead bytes, so a malformed sequence never makes an index run
// past the text.
size_t char_count(std::string_view text);
// The byte offset at which character `index` starts (the text's size past the last one).
size_t byte_offset(std::string_view text, size_t index);
// Characters [from, to) of the text, both clamped to its character count.
std::string_view char_slice(std::string_view text, size_t from, size_t to);

bool is_unicode_space(char32_t c);
// The text without Unicode white space at either end.
std::string_view trim_space(std::string_view text);
// The text without Unicode white space and the quotes, brackets and punctuation that surround a
// token in code and prose at either end. Angle brackets, colon, equals sign and hyphen stay.
std::string_view trim_token(std::string_view text);

// Inside a word the reading puts a bracket or a bar for a thin letter (`]` for a `j`, `|` for
// an `l`): whether character `i` of `text` is one, and the text with each read as an `l`. At
// either end they are the word's own (a cursor, a closing bracket).
bool thin_letter_at(std::string_view text, size_t i);
std::string with_thin_letters(std::string_view text);

// The width of one character on this line: the upper median of width / characters over the
// words that hold text (the placeholder for unread text left out); 1.0 when there is none.
double median_char_width(const reading::TextLine& words);

// A hit from byte offsets of a match in the word's own text.
SecretHit span_hit(uint64_t line, uint64_t word, std::string_view text, size_t b0, size_t b1);
SecretHit whole_hit(uint64_t line, uint64_t word, std::string_view text);

}  // namespace vellora::secrets
