#include "secrets/patterns.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace vellora::secrets {
namespace {

// Far above what any pattern here needs on a word of several thousand characters, so that a
// long word is searched to the end instead of failing part-way.
constexpr uint32_t kMatchLimit = 100'000'000;
constexpr uint32_t kDepthLimit = 10'000'000;

std::atomic<uint32_t> match_limit{kMatchLimit};

// Per-thread search settings, kept in step with the match limit.
struct ThreadMatchContext {
  pcre2_match_context* context = pcre2_match_context_create(nullptr);
  uint32_t limit = 0;
  ThreadMatchContext() { pcre2_set_depth_limit(context, kDepthLimit); }
  ThreadMatchContext(const ThreadMatchContext&) = delete;
  ThreadMatchContext& operator=(const ThreadMatchContext&) = delete;
  ~ThreadMatchContext() { pcre2_match_context_free(context); }
};

pcre2_match_context* match_context(uint32_t limit) {
  thread_local ThreadMatchContext settings;
  if (settings.limit != limit) {
    pcre2_set_match_limit(settings.context, limit);
    settings.limit = limit;
  }
  return settings.context;
}

// Per-thread scratch space for searches; large enough for every pattern's groups.
struct ThreadMatchData {
  pcre2_match_data* data = pcre2_match_data_create(static_cast<uint32_t>(Groups{}.size()), nullptr);
  ThreadMatchData() = default;
  ThreadMatchData(const ThreadMatchData&) = delete;
  ThreadMatchData& operator=(const ThreadMatchData&) = delete;
  ~ThreadMatchData() { pcre2_match_data_free(data); }
};

pcre2_match_data* thread_match_data() {
  thread_local ThreadMatchData scratch;
  return scratch.data;
}

const Regex* make(std::string_view pattern, std::string_view name, uint32_t options = 0) {
  return new Regex(pattern, options, name);  // lives until the process ends
}

}  // namespace

Regex::Regex(std::string_view pattern, uint32_t extra_options, std::string_view name)
    : name_(name) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF | extra_options,
                                   &error, &offset, nullptr);
  if (code == nullptr) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(name.size()), name.data());
    std::abort();
  }
  // Without JIT support the interpreter gives the same matches, only slower.
  (void)pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  uint32_t min_length = 0;
  if (pcre2_pattern_info(code, PCRE2_INFO_MINLENGTH, &min_length) == 0)
    min_length_ = min_length;
  code_ = code;
}

Regex::~Regex() {
  pcre2_code_free(static_cast<pcre2_code*>(code_));
}

SearchResult Regex::search(std::string_view subject, size_t from, Groups& groups) const {
  if (from > subject.size())
    return SearchResult::none;
  auto* code = static_cast<pcre2_code*>(code_);
  pcre2_match_data* data = thread_match_data();
  // A lowered limit is counted as the interpreter counts it: compiled code counts far fewer
  // steps, so a test could not rely on reaching it.
  const uint32_t limit = match_limit.load(std::memory_order_relaxed);
  const uint32_t options = limit == kMatchLimit ? 0 : PCRE2_NO_JIT;
  const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                             from, options, data, match_context(limit));
  if (rc == PCRE2_ERROR_NOMATCH)
    return SearchResult::none;
  if (rc < 0)
    return SearchResult::error;
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
  const uint32_t pairs = pcre2_get_ovector_count(data);
  for (size_t i = 0; i < groups.size(); ++i) {
    groups[i] = Span{};
    if (i >= pairs || (rc > 0 && i >= static_cast<size_t>(rc)))
      continue;
    const PCRE2_SIZE b = ovector[2 * i];
    const PCRE2_SIZE e = ovector[2 * i + 1];
    if (b == PCRE2_UNSET || e == PCRE2_UNSET)
      continue;
    groups[i] = Span{b, e, true};
  }
  // A match that ends before it starts (possible with \K in a lookahead) is no usable match.
  if (!groups[0].set || groups[0].end < groups[0].begin)
    return SearchResult::none;
  return SearchResult::match;
}

bool Regex::find(std::string_view subject, size_t from, Groups& groups) const {
  const SearchResult result = search(subject, from, groups);
  if (result == SearchResult::error)
    throw SearchFailed(name_);
  return result == SearchResult::match;
}

void set_match_limit_for_tests(uint32_t limit) {
  match_limit.store(limit == 0 ? kMatchLimit : limit, std::memory_order_relaxed);
}

const Regex& PatternSet::key_begin() {
  static const Regex* const r =
      make(R"(\bbegin\b[^\r\n]{0,24}\bprivate\s*key\b)", "key pattern", PCRE2_CASELESS);
  return *r;
}

const Regex& PatternSet::key_end() {
  static const Regex* const r =
      // The armour's dashes around END close a block however the reading spelt its words, so
      // that a misread end marker does not hide everything after the key.
      make(R"(\bend\b[^\r\n]{0,24}\bprivate\s*key\b|-{3,}\s*end\b[^\r\n]{0,30}-{3,})",
           "key pattern", PCRE2_CASELESS);
  return *r;
}

std::span<const Regex* const> PatternSet::providers() {
  static const std::array<const Regex*, 16> list = [] {
    constexpr std::string_view name = "provider pattern";
    return std::array<const Regex*, 16>{
        // secret keys of AI services
        make(R"(sk-[A-Za-z0-9_\-]{12,})", name),
        // payment secret and restricted keys; recognition reads the l of live as 1 or I
        make(R"((?:sk|rk)_(?:[l1I]ive|test)_[A-Za-z0-9]{10,})", name),
        // code hosting tokens by kind: personal, OAuth, user-to-server, server-to-server, refresh
        make(R"(gh[pousr]_[A-Za-z0-9]{12,})", name),
        make(R"(github_pat_[A-Za-z0-9_]{12,})", name),
        make(R"(glpat-[A-Za-z0-9_\-]{12,})", name),
        // chat workspace tokens: bot, app, user, refresh, session, configuration
        make(R"(xox[abeprs]-[A-Za-z0-9\-]{10,})", name),
        // cloud access key ids, long-term and temporary
        make(R"((?:AKIA|ASIA)[A-Z0-9]{12,})", name),
        make(R"(AIza[A-Za-z0-9_\-]{12,})", name),
        make(R"(ya29\.[A-Za-z0-9_\-]{12,})", name),
        make(R"(npm_[A-Za-z0-9]{12,})", name),
        make(R"(pypi-[A-Za-z0-9_\-]{12,})", name),
        make(R"(hf_[A-Za-z0-9]{12,})", name),
        make(R"(dop_v1_[a-f0-9]{12,})", name),
        // shop tokens: admin access, custom app, private app, shared secret
        make(R"(shp(?:at|ca|pa|ss)_[A-Fa-f0-9]{12,})", name),
        make(R"(SG\.[A-Za-z0-9_\-]{16,}\.[A-Za-z0-9_\-]{16,})", name),
        // signed web tokens: a base64url header that opens with {"
        make(R"(eyJ[A-Za-z0-9_\-]{10,}\.[A-Za-z0-9_\-]{10,}\.[A-Za-z0-9_\-]{8,})", name),
    };
  }();
  return list;
}

const Regex& PatternSet::provider_prefixes() {
  static const Regex* const r = make(
      R"((?:sk-|[sr]k_(?:[l1I]ive|test)_|gh[pousr]_|github_pat_|glpat-|xox[abeprs]-|A[KS]IA|AIza)"
      R"(|ya29\.|npm_|pypi-|hf_|dop_v1_|shp(?:at|ca|pa|ss)_|SG\.|eyJ))",
      "provider pattern");
  return *r;
}

const Regex& PatternSet::url() {
  // The password runs to the last @ before the host's part: a 0 the reading took for an @
  // stays inside it.
  static const Regex* const r =
      make(R"([A-Za-z][A-Za-z0-9+.\-]*://[^/\s:@]*:([^/\s]+)@)", "URL pattern");
  return *r;
}

const Regex& PatternSet::query() {
  static const Regex* const r = make(R"([?&]([A-Za-z0-9_.\-]++)=([^&#\s]+))", "query pattern");
  return *r;
}

const Regex& PatternSet::assignment() {
  // The key never shares a character with what may follow it, so it is taken whole and only
  // where a run of key characters starts: the same first match as an unanchored search, found
  // in time linear in the word.
  static const Regex* const r =
      make(R"((?<![A-Za-z0-9_.\-])([A-Za-z0-9_.\-]++)["']?\??\s*+(:=|=>|=|:)(.*+)$)",
           "assignment pattern");
  return *r;
}

const Regex& PatternSet::card_run() {
  static const Regex* const r = make(R"(\b\d{15,19}\b)", "card run pattern");
  return *r;
}

const Regex& PatternSet::card() {
  static const Regex* const r =
      make(R"(\b\d{4}(?:[ \-]\d{4,6}){2,3}(?:[ \-]\d{1,4})?\b)", "card pattern");
  return *r;
}

}  // namespace vellora::secrets
