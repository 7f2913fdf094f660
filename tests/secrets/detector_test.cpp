#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "fixtures.hpp"
#include "secrets/families.hpp"

namespace vellora::secrets {
namespace {

using fixtures::cat;
using fixtures::grid;
using fixtures::hidden;
using fixtures::word;
using Texts = std::vector<std::string>;

const std::string kToken = cat({"gh", "p_", "Q7vR2mX9pL4sK8nB3tW6"});  // 24 characters

TEST(FindSecrets, NothingInNothing) {
  EXPECT_TRUE(find_secrets({}).empty());
  EXPECT_TRUE(find_secrets({{}, {}, {}}).empty());
  EXPECT_TRUE(hidden(grid({"int main() {", "  return 0;", "}"})).empty());
}

TEST(SortAndMerge, OverlappingAndTouchingHitsOfOneWordBecomeOne) {
  struct Case {
    detail::Hits in;
    detail::Hits out;
  };
  const Case cases[] = {
      {{{0, 0, 0, 5}, {0, 0, 5, 9}}, {{0, 0, 0, 9}}},
      {{{0, 0, 0, 4}, {0, 0, 5, 9}}, {{0, 0, 0, 4}, {0, 0, 5, 9}}},
      {{{0, 0, 3, 9}, {0, 0, 0, 5}, {0, 0, 4, 6}}, {{0, 0, 0, 9}}},
      {{{0, 0, 0, 9}, {0, 0, 2, 3}}, {{0, 0, 0, 9}}},
      {{{1, 0, 0, 4}, {0, 1, 0, 4}, {0, 0, 4, 8}, {0, 1, 0, 4}},
       {{0, 0, 4, 8}, {0, 1, 0, 4}, {1, 0, 0, 4}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(detail::sort_and_merge(c.in), c.out);
}

// A token hit that ends its word, and a fragment after it at `gap` pixels (characters are 10
// pixels wide).
Texts after_token(std::string fragment, uint32_t gap) {
  const auto n = static_cast<uint32_t>(fragment.size());
  return hidden({{word("key", 0, 30), word(kToken, 40, 240), word(fragment, 280 + gap, 10 * n)}});
}

TEST(SplitWords, AHitTakesInCloseFragmentsAfterIt) {
  const std::tuple<std::string, uint32_t, bool> cases[] = {
      {"aB3dE5", 7, true},      // 0.7 character widths
      {"aB3dE5", 8, true},      // 0.8: not greater than the limit
      {"aB3dE5", 10, true},     // 1.0: further than the recogniser's splits, still a fragment
      {"aB3dE5fG7", 10, true},  // more than 7 mixed characters: 1.3 widths
      {"aB3dE5fG7", 13, true},
      {"aB3dE5fG7", 140, true},  // however wide the gap
      {"abcdefghi", 10, false},  // long but of one class
      {"a", 0, false},           // too short to be a fragment
      {"aB3dE!", 0, false},      // outside the fragment alphabet
      {"a.b/c+d=e_f-g", 0, true},
  };
  for (const auto& [fragment, gap, taken] : cases) {
    const Texts expected = taken ? Texts{kToken, fragment} : Texts{kToken};
    EXPECT_EQ(after_token(fragment, gap), expected) << fragment << " at " << gap;
  }
  // Fragments chain, whatever the gaps, until an ordinary word stands between.
  EXPECT_EQ(hidden({{word(kToken, 0, 240), word("aB3dE5", 245, 60), word("xY9", 310, 30),
                     word("zz", 400, 20)}}),
            (Texts{kToken, "aB3dE5", "xY9"}));  // two letters at the end show nothing
  EXPECT_EQ(hidden({{word(kToken, 0, 240), word("aB3dE5", 245, 60), word("from", 330, 40),
                     word("xY9", 420, 30)}}),
            (Texts{kToken, "aB3dE5"}));
}

TEST(SplitWords, AHitTakesInCloseFragmentsBeforeIt) {
  EXPECT_EQ(hidden({{word("x9", 0, 20), word("A1", 25, 20), word(kToken, 50, 240)}}),
            (Texts{"x9", "A1", kToken}));
  EXPECT_EQ(hidden({{word("=", 40, 10), word(kToken, 52, 240)}}), (Texts{kToken}));
  // Backward too, whatever the gap.
  EXPECT_EQ(hidden({{word("aB3dE5fG7", 0, 90), word(kToken, 200, 240)}}),
            (Texts{"aB3dE5fG7", kToken}));
  EXPECT_EQ(hidden({{word("aB3dE5fG7", 0, 90), word(kToken, 98, 240)}}),
            (Texts{"aB3dE5fG7", kToken}));
}

TEST(WrappedLines, AHitEndingALineGoesOnAtTheStartOfTheNext) {
  const std::string end_of_line = "key " + kToken;
  // It goes on while the line it continues runs to the block's right edge.
  EXPECT_EQ(hidden(grid({"a", "b", "c", end_of_line, "aB3dE5", "Zx9Yw8 q", "Pq7Rs6"})),
            (Texts{kToken, "aB3dE5"}));
  EXPECT_EQ(hidden(grid({end_of_line, "aB3dE5 Zz", "Zx9Yw8"})), (Texts{kToken, "aB3dE5"}));
  const std::pair<std::string_view, bool> next_lines[] = {
      {"(aB3dE5),", true},                     // trimmed first
      {"ab3de5", true},    {"abcdef", false},  // no digit
      {"123456", false},                       // no letter
      {"aB3", false},                          // shorter than 4
      {"aB3.dE5", true},   {"", false},
  };
  for (const auto& [next, taken] : next_lines) {
    const Texts expected = taken ? Texts{kToken, std::string(next)} : Texts{kToken};
    EXPECT_EQ(hidden(grid({end_of_line, next})), expected) << next;
  }
  // A hit that does not end its line does not go on.
  EXPECT_EQ(hidden(grid({end_of_line + " x", "aB3dE5"})), (Texts{kToken}));
}

TEST(Repetitions, AHiddenTextIsHiddenWhereverItStandsAsAWord) {
  EXPECT_EQ(hidden(grid({"abc123 xabc123 (abc123),", "password: abc123", "echo abc123"})),
            (Texts{"abc123", "(abc123),", "abc123", "abc123"}));
  EXPECT_EQ(hidden(grid({"abc12", "password: abc12"})), (Texts{"abc12"}));     // 5 characters
  EXPECT_EQ(hidden(grid({"ABC123", "password: abc123"})), (Texts{"abc123"}));  // case matters
  // A word covered for where it stood, not for its shape, stands as itself elsewhere: a name
  // the reading was unsure of beside its key, then in code.
  auto unsure = grid({"password: hash_password", "echo hash_password done"});
  unsure[0][1].confidence = 10;
  EXPECT_EQ(hidden(unsure), (Texts{"hash_password"}));
  // Also words on lines that a key block passes over.
  const auto block = grid({cat({"-----BEGIN ", "PRIVATE KEY-----"}), "Zm9vYmFyYmF6",
                           "-----END PRIVATE KEY-----", "copy Zm9vYmFyYmF6"});
  EXPECT_EQ(hidden(block), (Texts{"Zm9vYmFyYmF6", "Zm9vYmFyYmF6"}));
}

TEST(FindSecrets, ResultIsSortedWithoutOverlaps) {
  const auto lines = grid({"export TOKEN=" + kToken + " password=" + kToken,
                           "?token=abcd1234&pwd=abcd1234 " + kToken + "," + kToken,
                           "1234 5678 9012 3456 " + fixtures::luhn_complete("411111111111111")});
  const auto hits = find_secrets(lines);
  ASSERT_FALSE(hits.empty());
  for (size_t i = 1; i < hits.size(); ++i) {
    const auto& a = hits[i - 1];
    const auto& b = hits[i];
    EXPECT_LT(a, b);
    if (a.line == b.line && a.word == b.word) {
      EXPECT_GT(b.start, a.end);
    }
  }
}

TEST(FindSecrets, MalformedTextIsSearchedAroundItsBadBytes) {
  const auto lines = grid({"\xff\xfe password=hunter22 \xc3", std::string("\xff") + kToken});
  EXPECT_EQ(hidden(lines), (Texts{"hunter22", kToken}));
}

// Random words built from the pieces the families look for, bad bytes included: every hit stays
// inside its word, and the result keeps its order.
TEST(FindSecrets, ArbitraryWordsGiveWellFormedHits) {
  const std::vector<std::string> atoms = {"a",          "B",
                                          "7",          "=",
                                          ":",          "?",
                                          "&",          "\"",
                                          "'",          "(",
                                          ")",          "-",
                                          "_",          ".",
                                          "/",          "@",
                                          "://",        "\u00e9",
                                          "\xff",       "\xe2\x80",
                                          "\u2026",     " ",
                                          "password",   "token",
                                          "bearer",     "basic",
                                          "identified", "by",
                                          "-----BEGIN", "PRIVATE",
                                          "KEY-----",   "-----END",
                                          "1234",       "4111",
                                          "sk-",        "gh",
                                          "p_",         "Q7vR2mX9pL4sK8nB",
                                          "eyJ",        "SG.",
                                          "\u0661",     "\t",
                                          "\n",         "=="};
  std::mt19937 rng(7);
  auto below = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  size_t total = 0;
  for (int round = 0; round < 2000; ++round) {
    std::vector<reading::TextLine> lines(below(5));
    for (auto& line : lines) {
      uint32_t x = 0;
      for (uint32_t n = below(8); n > 0; --n) {
        std::string text;
        for (uint32_t a = below(6); a > 0; --a)
          text += atoms[below(uint32_t(atoms.size()))];
        const uint32_t gap = below(30);
        const uint32_t width = below(200);
        line.push_back(reading::TextWord{text, x + gap, below(100), width, below(30)});
        x += gap + width;
      }
    }
    const auto hits = find_secrets(lines);
    total += hits.size();
    for (size_t i = 0; i < hits.size(); ++i) {
      const auto& h = hits[i];
      ASSERT_LT(h.line, lines.size());
      ASSERT_LT(h.word, lines[h.line].size());
      ASSERT_LE(h.start, h.end);
      ASSERT_LE(h.end, char_count(lines[h.line][h.word].text));
      if (i > 0) {
        ASSERT_LT(hits[i - 1], h);
        if (hits[i - 1].line == h.line && hits[i - 1].word == h.word) {
          ASSERT_GT(h.start, hits[i - 1].end);
        }
      }
    }
  }
  EXPECT_GT(total, 200u);  // the pieces do make secrets
}

TEST(FindSecrets, WorkersSearchConcurrently) {
  const auto lines = grid({"password: hunter22 " + kToken, "?token=abcd1234 Bearer abcdef"});
  const auto expected = find_secrets(lines);
  std::vector<std::thread> workers;
  std::vector<int> same(4, 0);
  for (size_t t = 0; t < same.size(); ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i)
        same[t] += find_secrets(lines) == expected;
    });
  }
  for (auto& w : workers)
    w.join();
  for (int s : same)
    EXPECT_EQ(s, 50);
}

}  // namespace
}  // namespace vellora::secrets
