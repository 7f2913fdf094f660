/*
 * Drives the compiled patterns of the secret detector on plain strings. The tests check that long
 * repetitive words are searched to their end without an error, that the assignment pattern agrees
 * with a simple reference regex, that groups are byte offsets, and that a pattern which doesn't
 * compile ends the process. repeat and all_patterns supply the long words and the patterns, so
 * each word meets each pattern; the same words then go through find_secrets as one line.
 */
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "secrets/patterns.hpp"

namespace vellora::secrets {
namespace {

// The last unit is cut at the byte where the length is reached: six-byte units fill 3996 of 4000
// bytes, then four bytes of the next follow. A unit of multi-byte characters must divide the
// length to stay valid UTF-8, as the four-byte one below does. An empty unit would loop forever.
std::string repeat(std::string_view unit, size_t length) {
  std::string out;
  while (out.size() < length)
    out += unit;
  out.resize(length);
  return out;
}

// Patterns outside providers() are listed by hand, so a new one has to be added here or the
// long-word test passes it by.
std::vector<const Regex*> all_patterns() {
  std::vector<const Regex*> all{&PatternSet::key_begin(),  &PatternSet::key_end(),
                                &PatternSet::url(),        &PatternSet::query(),
                                &PatternSet::assignment(), &PatternSet::card_run(),
                                &PatternSet::card(),       &PatternSet::provider_prefixes()};
  for (const Regex* p : PatternSet::providers())
    all.push_back(p);
  return all;
}

TEST(Patterns, LongWordsAreSearchedWithoutError) {
  constexpr size_t kLength = 4000;
  const std::vector<std::string> words = {
      repeat("a", kLength),
      repeat("7", kLength),
      repeat("aB3_-.", kLength),
      repeat("a=", kLength),
      repeat("a:", kLength),
      repeat("ab\"? ", kLength),
      repeat("?a=b&", kLength),
      repeat("1234-", kLength),
      repeat("1234 ", kLength),
      repeat("x://", kLength),
      "ab://" + repeat("u", kLength - 7) + ":p@",
      "ab://" + repeat("u:", kLength),
      repeat("begin ", kLength),
      repeat("begin private ", kLength),
      repeat("sk-", kLength),
      repeat("eyJaaaaaaaaaaaa.", kLength),
      repeat("SG.aaaaaaaaaaaaaaaaaa.", kLength),
      repeat("\u00e9\u0661", kLength),
      repeat("a\n", kLength),
      "key=" + repeat("v", kLength - 5) + "\n",
  };
  for (const Regex* pattern : all_patterns()) {
    for (const auto& w : words) {
      Groups g;
      size_t from = 0;
      SearchResult r;
      // Every match to the end, as the families that search a word repeatedly do.
      while ((r = pattern->search(w, from, g)) == SearchResult::match) {
        // An empty match ends where it begins, so going on from its end would find it again
        // forever; one at 5 goes on from 6.
        from = std::max(g[0].end, g[0].begin + 1);
      }
      // The loop ends on anything but a match, so this tells a word searched to its end from a
      // search that gave up.
      EXPECT_EQ(r, SearchResult::none) << pattern->name() << " on " << w.substr(0, 20);
    }
  }
  // The whole detector over a line of such words.
  std::vector<reading::TextLine> lines(1);
  for (const auto& w : words)
    lines[0].push_back(fixtures::word(w, 0, 10));
  EXPECT_FALSE(find_secrets(lines).empty());
}

TEST(Patterns, AssignmentFindsTheFirstKeyAndOperator) {
  // The same first match as the plain unanchored form of the pattern.
  const Regex plain(R"(([A-Za-z0-9_.\-]+)["']?\??\s*(:=|=>|=|:)(.*)$)", 0, "plain");
  const std::string_view words[] = {
      "a=b",    "password=x", "\"key\": 1", "x-api-key:abc", "a\"b=c",    "?a=b", "k:=v", "k=>v",
      "k?:v",   "a b",        "==x",        "k =v",          "k\u00a0=v", "é=1",  ".x:",  "a'b'c=d",
      "a\nb=c", "",           "a:b:c",      "k\u3000:=v",
  };
  for (auto w : words) {
    Groups mine;
    Groups theirs;
    const bool found = PatternSet::assignment().find(w, 0, mine);
    // Both must agree on whether there is a match before the groups can be compared.
    ASSERT_EQ(found, plain.find(w, 0, theirs)) << w;
    if (!found)
      continue;
    // Group 0 is the whole match, then key, operator and rest. For "a:b:c" they are bytes 0-5,
    // 0-1, 1-2 and 2-5: the first operator wins and the rest keeps the second colon.
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(mine[i].begin, theirs[i].begin) << w << " group " << i;
      EXPECT_EQ(mine[i].end, theirs[i].end) << w << " group " << i;
    }
  }
}

TEST(Patterns, GroupsAreByteRangesOfTheMatch) {
  Groups g;
  // Each é takes two bytes: the question mark is byte 2, the key starts at 3, and the value runs
  // from 9 up to the ampersand at 12.
  ASSERT_TRUE(PatternSet::query().find("\u00e9?token=v\u00e9&x", 0, g));
  EXPECT_EQ(g[1].begin, 3u);
  EXPECT_EQ(g[2].begin, 9u);
  EXPECT_EQ(g[2].end, 12u);
  // Starting at byte 1 leaves out the question mark, and a key without its separator is no match.
  EXPECT_FALSE(PatternSet::query().find("?token=v", 1, g));
}

TEST(PatternsDeathTest, ABrokenPatternStopsWithItsName) {
  // The statement runs in a child process, whose error output must contain the name given to the
  // pattern.
  EXPECT_DEATH(Regex("(unclosed", 0, "test pattern"), "test pattern");
}

}  // namespace
}  // namespace vellora::secrets
