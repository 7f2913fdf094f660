#pragma once
// The compiled patterns of the secret families. Each is compiled once per process on first use
// and then shared read-only by every reading worker; the scratch space of a search belongs to
// the calling thread, so workers never wait on each other while they search.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vellora::secrets {

// A capture group's byte range in the searched text; `set` is false when the group took no
// part in the match.
struct Span {
  size_t begin = 0;
  size_t end = 0;
  bool set = false;
};

// Group 0 (the whole match) first; the families use at most three groups.
using Groups = std::array<Span, 4>;

enum class SearchResult { match, none, error };

// A search the engine gave up on (its match, depth or stack limit): what the text holds is not
// known, so the families treat the word searched as a secret.
class SearchFailed : public std::runtime_error {
 public:
  explicit SearchFailed(std::string_view pattern)
      : std::runtime_error(std::string(pattern) + " search failed") {}
};

class Regex {
 public:
  // Compiles in UTF and Unicode-property mode; a pattern the engine rejects stops the program
  // with `name` as the message, as the patterns are constants.
  Regex(std::string_view pattern, uint32_t extra_options, std::string_view name);
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  std::string_view name() const { return name_; }

  // The first match at or after byte `from`. A search error is reported as such (tests check
  // that none occurs on words of any length).
  SearchResult search(std::string_view subject, size_t from, Groups& groups) const;
  // Whether there is a match at or after byte `from`; throws SearchFailed when the search
  // could not be finished, so that an error is never read as "no secret here".
  bool find(std::string_view subject, size_t from, Groups& groups) const;

 private:
  void* code_ = nullptr;   // pcre2_code_8
  size_t min_length_ = 0;  // characters, so never more than the bytes of a text that matches
  std::string_view name_;
};

// The registry of patterns by family. Every accessor builds its patterns on its first call
// (a concurrent first call waits for that build) and never frees them.
class PatternSet {
 public:
  static const Regex& key_begin();
  static const Regex& key_end();
  // Provider token formats, in the order the detector tries them.
  static std::span<const Regex* const> providers();
  // Matches wherever any provider format's fixed prefix stands: a word without one cannot hold a
  // provider token, which spares most words the sixteen searches.
  static const Regex& provider_prefixes();
  static const Regex& url();
  static const Regex& query();
  static const Regex& assignment();
  static const Regex& card_run();
  static const Regex& card();
};

// Sets the match limit of every later search on every thread (0: the normal one). Tests lower
// it to make searches fail on purpose; a lowered limit also leaves the compiled code aside.
void set_match_limit_for_tests(uint32_t limit);

}  // namespace vellora::secrets
